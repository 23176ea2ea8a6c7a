/*
 * Derives the version values at compile time from the RULEWARD_VERSION macro: SplitVersion runs on
 * that text with a newline appended, and the accessors return views into the constant.
 */
#include "version/version.h"

#ifndef RULEWARD_VERSION
#error "RULEWARD_VERSION must be defined by the build"
#endif

namespace ruleward::version {
namespace {

// Stored the way a version file reads, with its trailing newline.
constexpr std::string_view fullVersion = RULEWARD_VERSION "\n";
// Computed at compile time; its views point into fullVersion, which lives for the whole program.
constexpr Parts parts = SplitVersion(fullVersion);

}  // namespace

std::string_view Version() { return parts.Version; }
std::string_view VersionPrerelease() { return parts.VersionPrerelease; }
std::string_view VersionMetadata() { return {}; }

// Metadata is always empty here, so this gives Version plus "-prerelease" when a prerelease tag is
// set.
std::string VersionString() { return VersionString(parts, VersionMetadata()); }

std::string VersionString(Parts p, std::string_view metadata) {
  std::string s(p.Version);
  if (!p.VersionPrerelease.empty()) {
    s += '-';
    s += p.VersionPrerelease;
  }
  if (!metadata.empty()) {
    s += '+';
    s += metadata;
  }
  return s;
}

}  // namespace ruleward::version
