/*
 * Builds the table pairing each import name with the maker of its instances; each unsuffixed
 * first-generation name shares its maker with its "/v1" form.
 */
#include "plugins/gridsmith/imports.h"

namespace ruleward::gridsmith {

std::vector<std::pair<std::string, std::function<std::shared_ptr<sdk::Plugin>()>>> Imports() {
  return {
      {"gsplan", NewPlanV1},        {"gsplan/v1", NewPlanV1},     {"gsconfig", NewConfigV1},
      {"gsconfig/v1", NewConfigV1}, {"gsstate", NewStateV1},      {"gsstate/v1", NewStateV1},
      {"gsplan/v2", NewPlanV2},     {"gsconfig/v2", NewConfigV2}, {"gsstate/v2", NewStateV2},
  };
}

}  // namespace ruleward::gridsmith
