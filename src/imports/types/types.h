// The `types` import: `type_of(value)` gives the type name of any value ("undefined", "null",
// "bool", "int", "float", "string", "list" or "map"). It has no attributes and ignores its
// configuration.
//
// Thread-safe: the import keeps no state.
#pragma once

#include <memory>

#include "sdk/plugin.h"

namespace ruleward::imports::types {

// A new instance of the import.
std::shared_ptr<sdk::Plugin> New();

}  // namespace ruleward::imports::types
