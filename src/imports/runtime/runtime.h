// The `runtime` import: the attribute `version`, the program's version text (the version, then
// "-" and the pre-release label when there is one, then "+" and the build metadata when there is
// any). Any other key is undefined; the configuration is ignored.
//
// Thread-safe: the import keeps no state.
#pragma once

#include <memory>

#include "sdk/plugin.h"

namespace ruleward::imports::runtime {

// A new instance of the import.
std::shared_ptr<sdk::Plugin> New();

}  // namespace ruleward::imports::runtime
