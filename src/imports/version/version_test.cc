/*
 * Table-driven tests of the version import's parser, ordering and constraint checks. Each test
 * walks a table of cases and uses the `IsOk` and `HasError` matchers on the returned results. The
 * comparison and constraint tests parse their inputs with `Parse` first and assert that this
 * works, so a parser fault stops the case before `Compare` or `Satisfies` runs. Error cases check
 * the full message text, which quotes the offending input verbatim.
 */
#include "imports/version/version.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/testing/result_matchers.h"

namespace ruleward::imports::version {
namespace {

using ::ruleward::util::testing::HasError;
using ::ruleward::util::testing::IsOk;

// Each case gives the segments padded with zeros to three, how many were written, and the
// pre-release, metadata and canonical text. "1.0.0beta" shows that a pre-release needs no hyphen,
// though `Canonical` adds one. "007.08" shows that leading zeros are dropped, and the int64
// maximum still parses.
TEST(VersionTest, Parse) {
  struct Case {
    std::string text;
    std::vector<int64_t> segments;
    size_t written;
    std::string pre, meta, canonical;
  };
  const Case cases[] = {
      {"1.2", {1, 2, 0}, 2, "", "", "1.2.0"},
      {"v1.2.3", {1, 2, 3}, 3, "", "", "1.2.3"},
      {"1", {1, 0, 0}, 1, "", "", "1.0.0"},
      {"1.2.3.4", {1, 2, 3, 4}, 4, "", "", "1.2.3.4"},
      {"1.0.0-beta.1+build.5", {1, 0, 0}, 3, "beta.1", "build.5", "1.0.0-beta.1+build.5"},
      {"1.0.0beta", {1, 0, 0}, 3, "beta", "", "1.0.0-beta"},
      {"1.0.0-1a", {1, 0, 0}, 3, "1a", "", "1.0.0-1a"},
      {"1.0.0~rc1", {1, 0, 0}, 3, "~rc1", "", "1.0.0-~rc1"},
      {"1.0.0--x", {1, 0, 0}, 3, "-x", "", "1.0.0--x"},
      {"1.0.0+meta-data", {1, 0, 0}, 3, "", "meta-data", "1.0.0+meta-data"},
      {"007.08", {7, 8, 0}, 2, "", "", "7.8.0"},
      {"1.0.0-", {1, 0, 0}, 3, "-", "", "1.0.0--"},  // an identifier may start with "-"
      {"9223372036854775807", {9223372036854775807, 0, 0}, 1, "", "", "9223372036854775807.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    util::Result<Version> v = Parse(c.text);
    ASSERT_THAT(v, IsOk());
    EXPECT_EQ(v->Segments, c.segments);
    EXPECT_EQ(v->Written, c.written);
    EXPECT_EQ(v->Pre, c.pre);
    EXPECT_EQ(v->Metadata, c.meta);
    EXPECT_EQ(v->Canonical(), c.canonical);
    // `Original` keeps the text as written, including a "v" prefix that `Canonical` drops.
    EXPECT_EQ(v->Original, c.text);
  }
}

// Rejected texts get "malformed version: " followed by the input, so the empty text ends in ": ".
// A lowercase "v" is accepted but "V" is not. One past the int64 maximum yields the separate
// overflow message instead.
TEST(VersionTest, ParseErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "malformed version: "},
      {"v", "malformed version: v"},
      {"1.", "malformed version: 1."},
      {".1", "malformed version: .1"},
      {"1..2", "malformed version: 1..2"},
      {"1.0.0+", "malformed version: 1.0.0+"},
      {"1.0.0-beta..1", "malformed version: 1.0.0-beta..1"},
      {"1.0.0 ", "malformed version: 1.0.0 "},
      {"V1.0", "malformed version: V1.0"},
      {"1.0.0-be ta", "malformed version: 1.0.0-be ta"},
      {"9223372036854775808",
       "error parsing version: strconv.ParseInt: parsing \"9223372036854775808\": value out of "
       "range"},
  };
  for (const auto& [text, err] : cases) {
    EXPECT_THAT(Parse(text), HasError(err)) << text;
  }
}

TEST(VersionTest, Compare) {
  const struct {
    std::string a, b;
    int want;
  } cases[] = {
      {"1.0.0", "1.0.0", 0},
      {"1.0.0-beta", "1.0.0", -1},
      {"1.0.0", "1.0.0-beta", 1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},     // a missing part is less than a numeric one
      {"1.0.0-alpha.beta", "1.0.0-alpha", -1},  // and greater than a non-numeric one
      {"1.0.0-2", "1.0.0-10", -1},
      {"1.0.0-rc.10", "1.0.0-rc.9", 1},
      {"1.0.0-B", "1.0.0-a", -1},  // byte order
      {"1.0.0+build", "1.0.0", 0},
      {"1.0.0+a", "1.0.0+b", 0},
      {"1.2", "1.2.0", 0},
      {"1.2.0.0", "1.2", 0},
      {"1.2.0.1", "1.2", 1},
      {"1.2", "1.2.0.1", -1},
      {"2.0.0", "10.0.0", -1},
      {"1.10.0", "1.9.9", 1},
      // Segments of different lengths decide before pre-releases do.
      {"1.0.0.0-beta", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    // Both sides must parse; an ASSERT failure ends only this case's iteration body via
    // SCOPED_TRACE context.
    util::Result<Version> a = Parse(c.a), b = Parse(c.b);
    ASSERT_THAT(a, IsOk());
    ASSERT_THAT(b, IsOk());
    EXPECT_EQ(Compare(*a, *b), c.want);
  }
}

// "~>" pins every written segment but the last: "~> 2.0" admits 2.1.0 but not 3.0.0, while "~> 2"
// admits 3.5.0. A pre-release version meets an ordering constraint only when that constraint names
// a pre-release of the same numeric version. Spaces are optional, and a bare version means "=".
TEST(VersionTest, Satisfies) {
  const struct {
    std::string version, constraint;
    bool want;
  } cases[] = {
      {"2.1.0", "~> 2.0", true},
      {"2.1.0", "~> 2.0.0", false},
      {"2.0.5", "~> 2.0.0", true},
      {"3.0.0", "~> 2.0", false},
      {"2.0.0", "~> 2", true},
      {"3.5.0", "~> 2", true},
      {"1.9.9", "~> 2.0", false},
      {"2.0", "~> 2.0.0.0", false},  // fewer segments than the constraint
      {"2.0.0-beta", "~> 2.0.0", false},
      {"2.0.0-beta", "~> 2.0.0-alpha", true},
      {"2.0.1", "~> 2.0.0-alpha", false},  // the constraint's pre-release demands one
      {"2.0.0-beta", "~>2.0.0-alpha", true},
      {"1.2.0-beta", ">= 1.0", false},
      {"1.2.0-beta", ">= 1.2.0-alpha", true},
      {"1.2.0-alpha", ">= 1.2.0-beta", false},
      {"1.3.0-beta", ">= 1.2.0-alpha", false},  // another numeric version's pre-release
      {"1.2.0", ">= 1.2.0-alpha", true},
      {"1.5", ">= 1.2, < 2.0", true},
      {"2.0", ">= 1.2, < 2.0", false},
      {"1.0", ">= 1.2, < 2.0", false},
      {"1.2.3", "1.2.3", true},
      {"1.2.3", "=1.2.3", true},
      {"1.2.3", " = 1.2.3 ", true},
      {"1.2.3-rc", "= 1.2.3-rc", true},
      {"1.2.3-rc", "> 1.0", false},
      {"1.2.3", "!= 1.2.3", false},
      {"1.2.3", "!= 1.2.4", true},
      {"1.2.3-rc", "!= 1.2.4", true},
      {"1.2.3", "> 1.2.2, <= 1.2.3, != 1.2.0", true},
      {"1.2.3", "< 1.2.3", false},
      {"1.2.3", "<= v1.2.3", true},
      {"1.2.3+meta", "= 1.2.3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + " " + c.constraint);
    util::Result<Version> v = Parse(c.version);
    ASSERT_THAT(v, IsOk());
    util::Result<bool> got = Satisfies(*v, c.constraint);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
}

// The message quotes the failing item, not the whole list, and keeps that item's surrounding
// spaces. A trailing comma yields an empty item, and " >= x" keeps its leading space. An oversized
// version number reports the parser's overflow error instead.
TEST(VersionTest, MalformedConstraints) {
  util::Result<Version> v = Parse("1.0.0");
  ASSERT_THAT(v, IsOk());
  const std::pair<std::string, std::string> cases[] = {
      {"", "malformed constraint: "},
      {">=", "malformed constraint: >="},
      {">= 1.0,", "malformed constraint: "},
      {"=> 1.0", "malformed constraint: => 1.0"},
      {">= 1.0 < 2.0", "malformed constraint: >= 1.0 < 2.0"},
      {"~ 1.0", "malformed constraint: ~ 1.0"},
      {"< 1.0, >= x", "malformed constraint:  >= x"},  // read even after an unsatisfied item
      {">= 99999999999999999999",
       "error parsing version: strconv.ParseInt: parsing \"99999999999999999999\": value out of "
       "range"},
  };
  for (const auto& [constraint, err] : cases) {
    EXPECT_THAT(Satisfies(*v, constraint), HasError(err)) << constraint;
  }
}

}  // namespace
}  // namespace ruleward::imports::version
