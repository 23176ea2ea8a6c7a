/*
 * Tests the time import's RFC 3339 parser, formatter and duration reader. A seeded random round
 * trip covers the whole year range, fixed texts check their Unix seconds and formatted output, and
 * a table checks accepted and refused duration inputs.
 */
#include "imports/time/time.h"

#include <gtest/gtest.h>

#include <random>

#include "absl/time/civil_time.h"

namespace ruleward::imports::time {
namespace {

// The parser computes instants with its own calendar arithmetic and the formatter shows them
// through the zone library: both must agree everywhere in the years 0000 to 9999.
TEST(TimeTest, FormatAndParseAgreeAcrossTheRange) {
  // A fixed seed makes every run check the same 20000 times.
  std::mt19937_64 rng(16);
  constexpr int64_t First = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr int64_t Last = 253402300799;   // 9999-12-31T23:59:59Z
  // The first and last day are left out, so no offset up to ±23:59 can move the shown date past
  // 0000 or 9999.
  std::uniform_int_distribution<int64_t> sec(First + 86400, Last - 86400);
  std::uniform_int_distribution<int32_t> nsec(0, 999999999);
  // Whole minutes only, since the formatted offset drops seconds and the parser reads hh:mm.
  std::uniform_int_distribution<int> offset(-23 * 60 - 59, 23 * 60 + 59);
  for (int i = 0; i < 20000; i++) {
    Time t;
    t.Sec = sec(rng);
    // Every third time has no fraction and every fifth is in UTC, which covers output without a
    // fraction and with Z.
    t.Nsec = i % 3 == 0 ? 0 : nsec(rng);
    int off = i % 5 == 0 ? 0 : offset(rng) * 60;
    t.Zone = absl::FixedTimeZone(off);
    std::string text = FormatRFC3339(t);
    util::Result<Time> back = ParseRFC3339(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().Text();
    ASSERT_EQ(back->Sec, t.Sec) << text;
    ASSERT_EQ(back->Nsec, t.Nsec) << text;
    // The text's date is the civil date of the instant in its zone.
    absl::CivilSecond cs = t.Zone.At(absl::FromUnixSeconds(t.Sec)).cs;
    // Characters 0-3, 5-6 and 8-9 are the year, month and day of the fixed-width date.
    ASSERT_EQ(std::stoll(text.substr(0, 4)), cs.year()) << text;
    ASSERT_EQ(std::stoi(text.substr(5, 2)), cs.month()) << text;
    ASSERT_EQ(std::stoi(text.substr(8, 2)), cs.day()) << text;
  }
}

TEST(TimeTest, RFC3339Texts) {
  // out differs from in where the formatter normalizes: trailing fraction zeros are trimmed,
  // +00:00 becomes Z, and lower-case t and z are upper-cased.
  const struct {
    std::string in, out;
    int64_t sec;
  } cases[] = {
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", 0},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z", -62167219200},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z", 253402300799},
      {"2000-02-29T23:00:00-01:00", "2000-02-29T23:00:00-01:00", 951868800},
      {"2021-03-04T05:06:07.500+02:00", "2021-03-04T05:06:07.5+02:00", 1614827167},
      {"2021-03-04T05:06:07+00:00", "2021-03-04T05:06:07Z", 1614834367},
      {"2021-03-04t05:06:07z", "2021-03-04T05:06:07Z", 1614834367},
  };
  for (const auto& c : cases) {
    util::Result<Time> t = ParseRFC3339(c.in);
    ASSERT_TRUE(t.has_value()) << c.in;
    EXPECT_EQ(t->Sec, c.sec) << c.in;
    EXPECT_EQ(FormatRFC3339(*t), c.out) << c.in;
  }
}

TEST(TimeTest, DurationInputs) {
  // Texts without a unit are nanoseconds, floats are truncated toward zero, and 9.2e18 is below
  // 2^63, so it fits.
  const struct {
    util::Value in;
    int64_t want;
  } ok[] = {
      {util::Value::String(""), 0},
      {util::Value::String("90"), 90},
      {util::Value::String("-90"), -90},
      {util::Value::String("1h30m"), 5400000000000},
      {util::Value::String("2562047h47m16.854775807s"), 9223372036854775807},
      {util::Value::Int(-5), -5},
      {util::Value::Uint(5), 5},
      {util::Value::Float(-1.9), -1},
      {util::Value::Float(9.2e18), 9200000000000000000},
  };
  for (const auto& c : ok) {
    util::Result<int64_t> got = ParseDurationInput(c.in);
    ASSERT_TRUE(got.has_value()) << c.in.DebugString() << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.in.DebugString();
  }
  // Every refused input gives the same error text. 9.3e18, -9.3e18 and 2^63 lie outside int64, and
  // the empty value, the bool and the list have no duration reading.
  const util::Value bad[] = {util::Value(),
                             util::Value::Bool(true),
                             util::Value::Float(9.3e18),
                             util::Value::Uint(9223372036854775808u),
                             util::Value::Float(-9.3e18),
                             util::Value::List({})};
  for (const util::Value& v : bad) {
    util::Result<int64_t> got = ParseDurationInput(v);
    ASSERT_FALSE(got.has_value()) << v.DebugString();
    EXPECT_EQ(got.error().Text(), "could not parse duration from input") << v.DebugString();
  }
}

}  // namespace
}  // namespace ruleward::imports::time
