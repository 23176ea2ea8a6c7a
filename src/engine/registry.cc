/*
 * Keeps a map from import names to plugin factories behind a shared mutex. Register and Unregister
 * change it under the exclusive lock, and IsRegistered and Get read it under the shared one. Get
 * returns a copy, so callers can run factories without holding the lock. UnavailablePlugin builds
 * a factory whose every call fails with UnavailableImportError.
 */
#include "engine/registry.h"

#include <mutex>

#include "fmt/format.h"
#include "util/quote.h"

namespace ruleward {

void PluginRegistry::Register(const PluginFactories& add) {
  std::unique_lock lock(mu);
  for (const auto& [name, factory] : add) plugins.insert_or_assign(name, factory);
}

void PluginRegistry::Unregister(const std::vector<std::string>& names) {
  std::unique_lock lock(mu);
  for (const std::string& name : names) {
    if (auto it = plugins.find(name); it != plugins.end()) plugins.erase(it);
  }
}

bool PluginRegistry::IsRegistered(std::string_view name) const {
  std::shared_lock lock(mu);
  return plugins.find(name) != plugins.end();
}

PluginFactories PluginRegistry::Get() const {
  std::shared_lock lock(mu);
  return plugins;
}

util::Error UnavailableImportError(std::string_view name) {
  return util::Error(fmt::format("import {} is not available in this build", util::Quote(name)));
}

PluginFactory UnavailablePlugin(std::string name) {
  // The name is moved into the lambda, so every later call of the factory reports the same name
  // without the caller keeping it alive.
  return [name = std::move(name)]() -> util::Result<std::shared_ptr<sdk::Plugin>> {
    return UnavailableImportError(name);
  };
}

}  // namespace ruleward
