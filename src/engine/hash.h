// A structural 64-bit hash of configuration values, the same for equal values whatever the
// order of their map entries, so that equal import configurations share one plugin instance.
// Deterministic within one process (it never leaves it). Pure; thread-safe.
#pragma once

#include <cstdint>

#include "util/value.h"

namespace ruleward {

// Equal values (`util::Value` equality, maps compared as sets of entries) hash alike. Records
// hash as maps of their fields.
uint64_t HashConfig(const util::Value& v);

}  // namespace ruleward
