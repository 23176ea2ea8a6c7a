// The `units` import: the byte units `byte`, `kilobyte`, `megabyte`, `gigabyte`, `terabyte` and
// `petabyte` as integers (powers of 1024). Any other key is undefined; there are no functions
// and the configuration is ignored.
//
// Thread-safe: the import keeps no state.
#pragma once

#include <memory>

#include "sdk/plugin.h"

namespace ruleward::imports::units {

// A new instance of the import.
std::shared_ptr<sdk::Plugin> New();

}  // namespace ruleward::imports::units
