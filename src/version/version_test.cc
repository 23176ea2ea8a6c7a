/*
 * Tests SplitVersion and VersionString on sample texts, then checks the built version against
 * RULEWARD_EXPECTED_VERSION, which the build supplies.
 */
#include "version/version.h"

#include <gtest/gtest.h>

namespace ruleward::version {
namespace {

TEST(VersionTest, SplitAndString) {
  struct Case {
    std::string full, version, prerelease, metadata, str;
  } cases[] = {
      {"0.41.1\n", "0.41.1", "", "", "0.41.1"},
      {"1.2.3-beta1\n", "1.2.3", "beta1", "", "1.2.3-beta1"},
      {" 1.2.3-rc-2 ", "1.2.3", "rc-2", "", "1.2.3-rc-2"},
      {"1.2.3-dev", "1.2.3", "dev", "abc", "1.2.3-dev+abc"},
      {"1.2.3", "1.2.3", "", "abc", "1.2.3+abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    Parts p = SplitVersion(c.full);
    EXPECT_EQ(p.Version, c.version);
    EXPECT_EQ(p.VersionPrerelease, c.prerelease);
    // For example, " 1.2.3-rc-2 " is trimmed to "1.2.3-rc-2" and split at the first dash only,
    // giving the prerelease "rc-2".
    EXPECT_EQ(VersionString(p, c.metadata), c.str);
  }
}

TEST(VersionTest, BuiltVersionIsTheProjectVersion) {
  Parts want = SplitVersion(RULEWARD_EXPECTED_VERSION);
  EXPECT_FALSE(Version().empty());
  EXPECT_EQ(Version(), want.Version);
  EXPECT_EQ(VersionPrerelease(), want.VersionPrerelease);
  EXPECT_EQ(VersionMetadata(), "");
  // VersionString comes from the trimmed parts, so this whole-string match holds only if
  // RULEWARD_EXPECTED_VERSION has no surrounding white space and no metadata.
  EXPECT_EQ(VersionString(), RULEWARD_EXPECTED_VERSION);
}

}  // namespace
}  // namespace ruleward::version
