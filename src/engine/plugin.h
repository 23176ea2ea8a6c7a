// Plugin imports: the description of one plugin import (`ruleward::Plugin`), in-process or an
// external program, and the import that serves it (`NewPluginImport`).
//
// A plugin import keeps one configured instance per distinct configuration (keyed by the
// configuration's structural hash), so every policy that imports the plugin with the same
// configuration shares one instance. An external plugin's program is launched by the first
// import and shared by all of the import's instances; each import of an existing instance checks
// with a ping that the program is still alive. A dead program is stopped with everything the
// import holds, and the next import launches a fresh one and configures new instances; a program
// that is alive serves every further configuration (a new client is dispensed from it). Idle
// instances are closed by the engine's reaper (through `PluginImport`); the program ends with
// the import's `Close`.
//
// Threading: every operation may be called from any thread. The import's own lock is taken after
// the engine's `importsLock`; the fast path (an existing instance) takes it shared, creating and
// configuring an instance takes it exclusively, so concurrent imports configure it once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/import.h"
#include "runtime/importer/importer.h"
#include "sdk/plugin.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward {

// The description of one plugin import.
struct Plugin {
  // Makes the sdk plugin of an in-process plugin (built-in imports, mocks); its error is the
  // import's error. Absent for an external plugin.
  std::function<util::Result<std::shared_ptr<sdk::Plugin>>()> Func;
  // The executable of an external plugin (used when `Func` is absent), and its arguments.
  std::string Path;
  std::vector<std::string> Args;
  // Environment entries ("NAME=value") for the program; this process's environment follows them
  // and the launch protocol's own variables come last (the last entry of a name wins).
  std::vector<std::string> Env;
  // The default configuration passed to each instance's `Configure`.
  util::Value Config;
};

// A `Plugin` whose `Func` calls `factory`, which never fails.
Plugin SdkToPlugin(std::function<std::shared_ptr<sdk::Plugin>()> factory);

// The import of `plugin` under the import name `name` (used in messages), with no instance yet.
// Its `Init` returns a new, unconfigured instance that the import does not keep; the engine's
// importer asks it for configured instances through `PluginImport::ImportWith`, which fails with
// the factory's, launch's or dispense's error unchanged, or with "Error configuring import %q:
// %s" when the plugin refuses the configuration (nothing is kept then). `Close` closes every
// instance and stops the program, returning the instances' close errors as one error list.
// Two imports are equal (the engine keeps the current one when its table is replaced) when
// neither has a `Func` and their names, paths, arguments, environments and configurations
// are equal.
util::Result<std::shared_ptr<PluginImport>> NewPluginImport(std::string name, Plugin plugin);

}  // namespace ruleward
