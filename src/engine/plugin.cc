#include "engine/plugin.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "engine/hash.h"
#include "fmt/format.h"
#include "lang/object/heap.h"
#include "sdk/pluginhost/pluginhost.h"
#include "util/check.h"
#include "util/multi_error.h"
#include "util/quote.h"

namespace ruleward {

namespace {

// Closes `plugin` when it holds resources (remote instances do); others have nothing to close.
util::Status closePlugin(sdk::Plugin& plugin) {
  if (auto* c = dynamic_cast<sdk::Closer*>(&plugin)) return c->Close();
  return util::OkStatus();
}

// One configured (or, from `Init`, unconfigured) instance of a plugin import.
class rulewardPluginInstance final : public importer::ImportInstance {
 public:
  explicit rulewardPluginInstance(std::shared_ptr<sdk::Plugin> plugin)
      : Plugin(std::move(plugin)) {}

  util::Status Close() override { return closePlugin(*Plugin); }
  importer::ImportKind Kind() const override { return importer::ImportKindPlugin; }
  object::Object Object(object::Heap& heap) override {
    return heap.New<object::PluginObj>(object::PluginObj{Plugin});
  }
  void Touch() override {
    LastUsed.store(absl::ToUnixSeconds(absl::Now()), std::memory_order_relaxed);
  }

  // Unix seconds of the last import of this instance; read by the reaper without locks.
  std::atomic<int64_t> LastUsed{0};
  const std::shared_ptr<sdk::Plugin> Plugin;
};

// The import of one plugin. See plugin.h for the life of instances and of the program.
class rulewardPluginManager final : public PluginImport, public ComparableImport {
 public:
  rulewardPluginManager(std::string name, ruleward::Plugin plugin, uint64_t hash)
      : Name(std::move(name)), Plugin(std::move(plugin)), Hash(hash) {}

  util::Status Close() override {
    std::unique_lock<std::shared_mutex> lk(mu);
    return closeLocked();
  }

  util::Result<std::shared_ptr<importer::ImportInstance>> Init() override {
    std::unique_lock<std::shared_mutex> lk(mu);
    RW_ASSIGN_OR_RETURN(std::shared_ptr<rulewardPluginInstance> inst, initImport());
    return std::shared_ptr<importer::ImportInstance>(std::move(inst));
  }

  importer::ImportKind Kind() const override { return importer::ImportKindPlugin; }

  util::Result<std::shared_ptr<importer::ImportInstance>> ImportWith(const util::Value* config,
                                                                     uint64_t hash) override {
    if (config == nullptr) return doImport(Plugin.Config, Hash);
    return doImport(*config, hash);
  }

  std::vector<uint64_t> IdleInstances(int64_t cutoff) override {
    std::shared_lock<std::shared_mutex> lk(mu);
    std::vector<uint64_t> idle;
    for (const auto& [hash, inst] : Ready) {
      if (inst->LastUsed.load(std::memory_order_relaxed) < cutoff) idle.push_back(hash);
    }
    return idle;
  }

  void ReapInstance(uint64_t hash) override {
    std::shared_ptr<rulewardPluginInstance> gone;
    {
      std::unique_lock<std::shared_mutex> lk(mu);
      auto it = Ready.find(hash);
      if (it == Ready.end()) return;
      gone = std::move(it->second);
      Ready.erase(it);
    }
    // Closed without the lock, so imports of other configurations go on meanwhile.
    (void)gone->Close();  // a failed close leaves nothing to do
  }

  bool Equal(const importer::Import& other) const override {
    const auto* o = dynamic_cast<const rulewardPluginManager*>(&other);
    // Factories cannot be compared, so in-process plugins are never equal.
    return o != nullptr && !Plugin.Func && !o->Plugin.Func && o->Name == Name &&
           o->Plugin.Path == Plugin.Path && o->Plugin.Args == Plugin.Args &&
           o->Plugin.Env == Plugin.Env && o->Plugin.Config == Plugin.Config;
  }

 private:
  util::Result<std::shared_ptr<importer::ImportInstance>> doImport(const util::Value& config,
                                                                   uint64_t hash) {
    {
      std::shared_lock<std::shared_mutex> lk(mu);
      auto it = Ready.find(hash);
      // In-process plugins have no program to check.
      if (it != Ready.end() && (pluginClient == nullptr || pluginClient->Ping().has_value())) {
        it->second->Touch();
        return std::shared_ptr<importer::ImportInstance>(it->second);
      }
    }

    std::unique_lock<std::shared_mutex> lk(mu);
    checkPluginLocked();
    // Another caller may have configured the instance meanwhile.
    if (auto it = Ready.find(hash); it != Ready.end()) {
      it->second->Touch();
      return std::shared_ptr<importer::ImportInstance>(it->second);
    }
    RW_ASSIGN_OR_RETURN(std::shared_ptr<rulewardPluginInstance> inst, initImport());
    if (util::Status st = inst->Plugin->Configure(config); !st.has_value()) {
      return st.error().Wrap(fmt::format("Error configuring import {}: ", util::Quote(Name)));
    }
    inst->Touch();
    Ready.insert_or_assign(hash, inst);
    return std::shared_ptr<importer::ImportInstance>(std::move(inst));
  }

  // Stops everything when the program no longer answers, so that the next instance starts a
  // fresh one.
  void checkPluginLocked() {
    if (pluginClient != nullptr && !pluginClient->Ping().has_value()) {
      (void)closeLocked();  // the instances were lost with the program
    }
  }

  // A new, unconfigured instance. An external plugin's program is launched when none runs; a
  // running one serves the new instance too.
  util::Result<std::shared_ptr<rulewardPluginInstance>> initImport() {
    std::shared_ptr<sdk::Plugin> plugin;
    if (Plugin.Func) {
      RW_ASSIGN_OR_RETURN(plugin, Plugin.Func());
      RW_CHECK(plugin != nullptr, "plugin factory returned no plugin");
    } else {
      if (pluginClient == nullptr) {
        sdk::pluginhost::LaunchConfig lc;
        lc.Path = Plugin.Path;
        lc.Args = Plugin.Args;
        lc.Env = Plugin.Env;
        RW_ASSIGN_OR_RETURN(pluginClient, sdk::pluginhost::NewPluginProcess(std::move(lc)));
      }
      if (util::Status st = pluginClient->Connect(); !st.has_value()) {
        // Nothing is left running; the next import tries a fresh launch.
        pluginClient->Kill();
        pluginClient.reset();
        return st.error();
      }
      RW_ASSIGN_OR_RETURN(std::unique_ptr<sdk::Plugin> dispensed, pluginClient->Dispense("import"));
      plugin = std::move(dispensed);
    }
    auto inst = std::make_shared<rulewardPluginInstance>(std::move(plugin));
    inst->Touch();
    return inst;
  }

  // Closes every instance and stops the program. Returns the instances' close errors as one
  // list; stopping the program cannot fail.
  util::Status closeLocked() {
    util::MultiError errs;
    for (auto& [hash, inst] : Ready) {
      if (util::Status st = inst->Close(); !st.has_value()) errs.Append(st.error());
    }
    Ready.clear();
    if (pluginClient != nullptr) {
      pluginClient->Kill();
      pluginClient.reset();
    }
    return errs.ErrorOrNone();
  }

  const std::string Name;
  const ruleward::Plugin Plugin;
  const uint64_t Hash;  // of `Plugin.Config`

  std::shared_mutex mu;
  // Configured instances by configuration hash. Guarded by mu.
  std::map<uint64_t, std::shared_ptr<rulewardPluginInstance>> Ready;
  // The program of an external plugin, while one is launched. Guarded by mu.
  std::unique_ptr<sdk::pluginhost::PluginProcess> pluginClient;
};

}  // namespace

ruleward::Plugin SdkToPlugin(std::function<std::shared_ptr<sdk::Plugin>()> factory) {
  ruleward::Plugin p;
  p.Func = [factory = std::move(factory)]() -> util::Result<std::shared_ptr<sdk::Plugin>> {
    return factory();
  };
  return p;
}

util::Result<std::shared_ptr<PluginImport>> NewPluginImport(std::string name,
                                                            ruleward::Plugin plugin) {
  uint64_t hash = HashConfig(plugin.Config);
  return std::shared_ptr<PluginImport>(
      std::make_shared<rulewardPluginManager>(std::move(name), std::move(plugin), hash));
}

}  // namespace ruleward
