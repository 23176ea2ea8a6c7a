#include "plugins/gridsmith/imports.h"

namespace ruleward::gridsmith {

std::vector<std::pair<std::string, std::function<std::shared_ptr<sdk::Plugin>()>>> Imports() {
  return {
      {"gsplan/v2", NewPlanV2},
      {"gsconfig/v2", NewConfigV2},
      {"gsstate/v2", NewStateV2},
  };
}

}  // namespace ruleward::gridsmith
