// The `version` import: version texts parsed into objects with their parts (`major`, `minor`,
// `patch`, `prerelease`, `metadata`, `version`), comparisons with other versions and checks
// against constraint lists such as ">= 1.2, < 2.0" or "~> 2.0".
//
// Threading: the import keeps no state; values are immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/plugin.h"
#include "util/result.h"

namespace ruleward::imports::version {

struct Version {
  std::vector<int64_t> Segments;  // at least three; missing ones are 0
  size_t Written = 0;             // the number of segments in the text
  std::string Pre;                // pre-release, possibly empty
  std::string Metadata;           // build metadata, possibly empty
  std::string Original;           // the text as written

  // All segments joined by ".", then "-" and the pre-release, "+" and the metadata when present.
  std::string Canonical() const;
};

// Errors: "malformed version: %s", "error parsing version: %s" (a segment beyond 64 bits).
util::Result<Version> Parse(std::string_view text);

// -1, 0 or 1; build metadata never matters.
int Compare(const Version& a, const Version& b);

// True when `v` satisfies every constraint of the comma-separated list `constraints`.
// Errors: "malformed constraint: %s" and the version parser's.
util::Result<bool> Satisfies(const Version& v, std::string_view constraints);

// A new plugin.
std::shared_ptr<sdk::Plugin> New();

}  // namespace ruleward::imports::version
