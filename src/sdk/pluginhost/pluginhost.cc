/*
 * Loads the plugin host library on the first `NewPluginProcess` call and hands each launch to the
 * factory it exports. The outcome, either the factory or the error text, is cached, so a failed
 * load is never retried and later calls repeat its error.
 */
#include "sdk/pluginhost/pluginhost.h"

#include <string>

#include "fmt/format.h"
#include "util/dynlib/dynlib.h"

namespace ruleward::sdk::pluginhost {

namespace {

struct Loaded {
  HostLibrary* lib = nullptr;
  std::string err;
};

// Loads the library once: beside the program first, then where the build put it.
const Loaded& load() {
  // Runs once, even under concurrent first calls.
  static const Loaded loaded = [] {
    Loaded l;
#ifdef RULEWARD_PLUGIN_HOST_PATH
    const char* buildPath = RULEWARD_PLUGIN_HOST_PATH;
#else
    const char* buildPath = "";
#endif
    util::Result<void*> entry =
        util::LoadEntryPoint("libruleward_plugin_host.so", buildPath, "ruleward_plugin_host_v1");
    if (!entry) {
      l.err = entry.error().Text();
      return l;
    }
    // The entry point is called once, and its factory serves all later launches.
    l.lib = reinterpret_cast<HostLibrary* (*)()>(*entry)();
    return l;
  }();
  return loaded;
}

}  // namespace

util::Result<std::unique_ptr<PluginProcess>> NewPluginProcess(LaunchConfig config) {
  const Loaded& l = load();
  if (l.lib == nullptr) {
    return util::Error(fmt::format("cannot load the plugin host library: {}", l.err));
  }
  return l.lib->NewPluginProcess(std::move(config));
}

}  // namespace ruleward::sdk::pluginhost
