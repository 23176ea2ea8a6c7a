// The program's version values: `Version`, `VersionPrerelease` and `VersionMetadata`, derived
// from the full version text the build supplies ("0.41.1", or "0.2.0-beta1" for a prerelease).
// Everything here is constant and safe to use from any thread.
#pragma once

#include <string>
#include <string_view>

namespace ruleward::version {

struct Parts {
  std::string_view Version;
  std::string_view VersionPrerelease;  // empty when none
};

// Trims white space around `full` and splits it at the first "-": "1.2.3-rc1\n" gives
// {"1.2.3", "rc1"}, "1.2.3" gives {"1.2.3", ""}.
constexpr Parts SplitVersion(std::string_view full) {
  constexpr std::string_view space = " \t\r\n\v\f";
  size_t begin = full.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  full = full.substr(begin, full.find_last_not_of(space) + 1 - begin);
  size_t dash = full.find('-');
  if (dash == std::string_view::npos) return {full, {}};
  return {full.substr(0, dash), full.substr(dash + 1)};
}

// The release, such as "0.41.1".
std::string_view Version();
// The prerelease tag, such as "beta1"; empty for a release.
std::string_view VersionPrerelease();
// Build metadata; empty in this build.
std::string_view VersionMetadata();

// `Version`, then "-" and `VersionPrerelease` when that is not empty, then "+" and
// `VersionMetadata` when that is not empty.
std::string VersionString();
// The same from explicit values.
std::string VersionString(Parts parts, std::string_view metadata);

}  // namespace ruleward::version
