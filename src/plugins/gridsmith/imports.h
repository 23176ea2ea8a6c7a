// The provisioning-plan imports: in-process plugins on the namespace framework that expose a
// plan document to policies. `gsplan/v2`, `gsconfig/v2` and `gsstate/v2` present the planned
// changes, the configuration and the prior state as maps keyed by address; the first-generation
// `gsplan`, `gsconfig` and `gsstate` (also named with "/v1") present them as nested namespaces
// by module, type, name and index.
//
// Each import instance loads its document once, when configured, and builds every collection
// on its first lookup, keeping it for the life of the instance. Instances may serve concurrent
// evaluations.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/plugin.h"

namespace ruleward::gridsmith {

// A fresh, unconfigured instance of each import.
std::shared_ptr<sdk::Plugin> NewPlanV2();
std::shared_ptr<sdk::Plugin> NewConfigV2();
std::shared_ptr<sdk::Plugin> NewStateV2();
std::shared_ptr<sdk::Plugin> NewPlanV1();
std::shared_ptr<sdk::Plugin> NewConfigV1();
std::shared_ptr<sdk::Plugin> NewStateV1();

// Every import name with the maker of its instances: "gsplan", "gsplan/v1", "gsconfig",
// "gsconfig/v1", "gsstate", "gsstate/v1", "gsplan/v2", "gsconfig/v2", "gsstate/v2".
std::vector<std::pair<std::string, std::function<std::shared_ptr<sdk::Plugin>()>>> Imports();

}  // namespace ruleward::gridsmith
