/*
 * Table-driven tests of the pieces of configuration handling that need no files: which names the
 * loader skips, how legacy module paths are rewritten or refused, the text of a warning list, and
 * the identifier check a `Config` carries. Each loop checks every row and names the failing input
 * in its message.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/legacy.h"
#include "config/loader.h"

namespace ruleward::config {
namespace {

// A leading dot, a trailing '~', or a '#' at both ends marks a name as ignored, and a lone "#" or
// "~" counts too; a '#' at one end only or a '~' inside the name does not.
TEST(IsIgnoredFileTest, Names) {
  struct Case {
    std::string name;
    bool ignored;
  } cases[] = {
      {".hidden.fcl", true}, {".", true},
      {"backup.fcl~", true}, {"~", true},
      {"#notes.fcl#", true}, {"#", true},
      {"#notes.fcl", false}, {"notes.fcl#", false},
      {"a~b.fcl", false},    {"ruleward.fcl", false},
      {"a.b.fcl", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(loader::IsIgnoredFile(c.name), c.ignored) << c.name;
  }
}

TEST(LegacyModulePathTest, Rules) {
  struct Case {
    std::string path;
    // Relative paths gain "./" unless they already start with "./" or "../", so even "" becomes
    // "./". A word before a colon is refused as a remote URL, except where the rows show plain
    // paths: "1a:b" and ":b" have no scheme, and "dir/a:b" has a slash first. "a:%zz" and "a:b\tc"
    // stay paths, while "a:b?q=%zz" is still refused.
    std::string want;  // the rewritten path, or "error: " and the message
  } cases[] = {
      {"m.ruleward", "./m.ruleward"},
      {"mocks/b.ruleward", "./mocks/b.ruleward"},
      {"./m.ruleward", "./m.ruleward"},
      {"../m.ruleward", "../m.ruleward"},
      {"", "./"},
      {".m", "./.m"},
      {"/abs/m", "error: absolute paths are no longer supported"},
      {"https://example.test/m", "error: remote URLs are not supported in legacy configurations"},
      {"s3::https://b/m", "error: remote URLs are not supported in legacy configurations"},
      {"a:b", "error: remote URLs are not supported in legacy configurations"},
      // Not URLs: no scheme before the colon, or text a URL cannot hold.
      {"1a:b", "./1a:b"},
      {":b", "./:b"},
      {"dir/a:b", "./dir/a:b"},
      {"a:%zz", "./a:%zz"},
      {"a:b\tc", "./a:b\tc"},
      {"a:b?q=%zz", "error: remote URLs are not supported in legacy configurations"},
  };
  for (const Case& c : cases) {
    util::Result<std::string> got = LegacyModulePath(c.path);
    // Folding success and failure into one string lets a single expectation check either outcome.
    EXPECT_EQ(got.has_value() ? *got : "error: " + got.error().Text(), c.want) << c.path;
  }
}

TEST(WarningFormatFuncTest, Lists) {
  EXPECT_EQ(WarningFormatFunc({}), "");
  EXPECT_EQ(WarningFormatFunc({util::Error("w1")}), "1 warning occurred:\n\t* w1\n\n");
  EXPECT_EQ(WarningFormatFunc({util::Error("w1"), util::Error("w2")}),
            "2 warnings occurred:\n\t* w1\n\t* w2\n\n");
}

// The identifier check is the configuration's own: replacing it changes which names pass.
TEST(ConfigTest, IdentifierCheckIsReplaceable) {
  // The default check accepts a plain identifier, but rejects both the hyphenated name and "rule".
  // Assigning a new function changes the check for this instance only.
  Config c;
  EXPECT_TRUE(c.IdentifierCheck("limit"));
  EXPECT_FALSE(c.IdentifierCheck("my-param"));
  EXPECT_FALSE(c.IdentifierCheck("rule"));
  c.IdentifierCheck = [](std::string_view) { return true; };
  EXPECT_TRUE(c.IdentifierCheck("my-param"));
}

}  // namespace
}  // namespace ruleward::config
