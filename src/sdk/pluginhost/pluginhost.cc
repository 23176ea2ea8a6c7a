#include "sdk/pluginhost/pluginhost.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>

#include "fmt/format.h"

namespace ruleward::sdk::pluginhost {

namespace {

constexpr const char* libraryName = "libruleward_plugin_host.so";

// The directory of the running program.
std::string programDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

struct Loaded {
  HostLibrary* lib = nullptr;
  std::string err;
};

// Loads the library once: beside the program first, then where the build put it.
const Loaded& load() {
  static const Loaded loaded = [] {
    Loaded l;
    std::string tried;
    std::string candidates[] = {programDir() + "/" + libraryName,
#ifdef RULEWARD_PLUGIN_HOST_PATH
                                RULEWARD_PLUGIN_HOST_PATH
#endif
    };
    for (const std::string& path : candidates) {
      if (path.empty() || access(path.c_str(), F_OK) != 0) continue;
      void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        l.err = dlerror();
        return l;
      }
      using Entry = HostLibrary* (*)();
      auto entry = reinterpret_cast<Entry>(dlsym(handle, "ruleward_plugin_host_v1"));
      if (entry == nullptr) {
        l.err = dlerror();
        return l;
      }
      l.lib = entry();
      return l;
    }
    l.err = fmt::format("{} not found beside the program", libraryName);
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
