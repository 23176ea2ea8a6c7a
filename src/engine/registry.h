// The registry of in-process plugins: import names bound to factories of sdk plugins. A command
// fills one with the standard imports, features add theirs, and the import assembly reads a copy
// of it when it builds the import table.
//
// Threading: a `PluginRegistry` may be used from any thread; writers take its lock exclusively,
// readers shared, and `Get` hands out a copy.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/plugin.h"
#include "util/error.h"
#include "util/result.h"

namespace ruleward {

// Makes the sdk plugin of an in-process import; its error is the import's error.
using PluginFactory = std::function<util::Result<std::shared_ptr<sdk::Plugin>>()>;
// Factories by import name.
using PluginFactories = std::map<std::string, PluginFactory, std::less<>>;

class PluginRegistry {
 public:
  explicit PluginRegistry(PluginFactories plugins = {}) : plugins(std::move(plugins)) {}

  // Adds every entry of `add`, replacing entries of the same name.
  void Register(const PluginFactories& add);
  // Removes each name; absent names are ignored.
  void Unregister(const std::vector<std::string>& names);
  bool IsRegistered(std::string_view name) const;
  // A copy of every entry.
  PluginFactories Get() const;

 private:
  mutable std::shared_mutex mu;
  PluginFactories plugins;  // Guarded by mu.
};

// The error of an import this build does not provide: "import %q is not available in this
// build".
util::Error UnavailableImportError(std::string_view name);

// A factory that stands in for an import this build does not provide: each call fails with
// `UnavailableImportError(name)`.
PluginFactory UnavailablePlugin(std::string name);

}  // namespace ruleward
