// Feature flags: named switches for optional behaviour, set from the configuration's `features`
// map and the commands' `-feature` flag. A process-wide table records which flags are on; each
// feature of the fixed list checks the table and, when active, changes the run through the
// options handed to `Load`: "gridsmith" registers the provisioning-plan imports in the plugin
// registry, "apply-all" makes evaluation go on past failing policies.
//
// Threading: the flag table is guarded by its own mutex and replaced as a whole by `New`; every
// function here may be called from any thread.
#pragma once

#include <any>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/registry.h"
#include "util/result.h"

namespace ruleward::features {

inline constexpr std::string_view Gridsmith = "gridsmith";
inline constexpr std::string_view ApplyAll = "apply-all";

// The recognised flag names: `Gridsmith` and `ApplyAll`.
const std::set<std::string, std::less<>>& KnownFlags();

// Replaces the flag table with the entries of `flags` whose names are known, or with all of
// them when `allowUnknown` is true. Unknown names are dropped without a message.
void New(const std::map<std::string, bool>& flags, bool allowUnknown);

// The stored value of flag `name`; false when the table lacks it.
bool IsActive(std::string_view name);

// The options of `Load`, by name. `RegistryOpt` holds a `PluginRegistry*`, `EvalOptsOpt` an
// `EvalOpts*` (engine.h).
using Opts = std::map<std::string, std::any, std::less<>>;
inline constexpr std::string_view RegistryOpt = "registry";
inline constexpr std::string_view EvalOptsOpt = "evalOpts";

class Feature {
 public:
  virtual ~Feature() = default;
  virtual bool IsActive() const = 0;
  // Applies the feature to the run. Fails with "invalid feature opts" when the option the
  // feature needs is missing or of another type.
  virtual util::Status Load(const Opts& opts) const = 0;
};

// Every feature, in load order: gridsmith, then apply-all.
const std::vector<const Feature*>& All();

// Loads every active feature in list order; the first error is returned and later features are
// not loaded.
util::Status Load(const Opts& opts);

// The plugin table the gridsmith feature registers: "gsplan", "gsconfig", "gsstate", each also
// with "/v1", and "gsplan/v2", "gsconfig/v2", "gsstate/v2". A name whose import is not in this
// build fails with "import %q is not available in this build".
PluginFactories GridsmithPlugins();

}  // namespace ruleward::features
