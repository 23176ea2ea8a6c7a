/*
 * Keeps the process-wide flag table and the fixed list of features that read it. `New` builds a
 * fresh map outside the lock and swaps it in under `tableMu`, so a reader sees either the old
 * table or the new one as a whole. `Load` walks `All` in order and asks each feature whether its
 * flag is on. An active feature then takes the pointer it needs out of the untyped `Opts` map
 * through `option` and writes through it.
 */
#include "engine/features.h"

#include <mutex>

#include "engine/engine.h"
#include "plugins/gridsmith/imports.h"

namespace ruleward::features {
namespace {

std::mutex tableMu;
std::map<std::string, bool, std::less<>>& table() {  // Guarded by tableMu.
  // The table is allocated once and never deleted, so no destructor runs for it at exit. The error
  // below and the known-flag set follow the same pattern.
  static auto* t = new std::map<std::string, bool, std::less<>>();
  return *t;
}

const util::Error& invalidOpts() {
  static const util::Error* err = new util::Error("invalid feature opts");
  return *err;
}

// The option `name` as a `T*`; null when it is missing, of another type or null.
template <typename T>
T* option(const Opts& opts, std::string_view name) {
  auto it = opts.find(name);
  if (it == opts.end()) return nullptr;
  // `any_cast` on a pointer yields null instead of throwing when the stored type is not exactly
  // `T*`. So an int, or a pointer to another type, gives null just as a missing entry does.
  T* const* p = std::any_cast<T*>(&it->second);
  return p == nullptr ? nullptr : *p;
}

class gridsmithFeature final : public Feature {
 public:
  bool IsActive() const override { return features::IsActive(Gridsmith); }
  util::Status Load(const Opts& opts) const override {
    PluginRegistry* registry = option<PluginRegistry>(opts, RegistryOpt);
    // The option is looked at only here, after `Load` has found the flag on. With no flag set, an
    // empty `Opts` still loads fine.
    if (registry == nullptr) return invalidOpts();
    // Entries already registered under the same names are replaced, and other names are kept.
    registry->Register(GridsmithPlugins());
    return util::OkStatus();
  }
};

class applyAllFeature final : public Feature {
 public:
  bool IsActive() const override { return features::IsActive(ApplyAll); }
  util::Status Load(const Opts& opts) const override {
    EvalOpts* evalOpts = option<EvalOpts>(opts, EvalOptsOpt);
    if (evalOpts == nullptr) return invalidOpts();
    evalOpts->EvalAll = true;
    return util::OkStatus();
  }
};

}  // namespace

const std::set<std::string, std::less<>>& KnownFlags() {
  static const auto* known =
      new std::set<std::string, std::less<>>{std::string(Gridsmith), std::string(ApplyAll)};
  return *known;
}

void New(const std::map<std::string, bool>& flags, bool allowUnknown) {
  // Filtered before the lock is taken, so the lock covers only the swap. Example: with
  // {other:true, apply-all:true} and `allowUnknown` false, the table becomes {apply-all:true}.
  std::map<std::string, bool, std::less<>> next;
  for (const auto& [name, on] : flags) {
    if (allowUnknown || KnownFlags().contains(name)) next.emplace(name, on);
  }
  std::lock_guard lock(tableMu);
  table() = std::move(next);
}

bool IsActive(std::string_view name) {
  std::lock_guard lock(tableMu);
  auto it = table().find(name);
  // A flag stored as false and a missing flag both read as inactive.
  return it != table().end() && it->second;
}

const std::vector<const Feature*>& All() {
  static const gridsmithFeature gridsmith;
  static const applyAllFeature applyAll;
  // The function-local statics are built once, and the vector's order is the load order.
  static const std::vector<const Feature*> all = {&gridsmith, &applyAll};
  return all;
}

util::Status Load(const Opts& opts) {
  for (const Feature* f : All()) {
    if (!f->IsActive()) continue;
    // Effects of features loaded before a failure remain, and later features are skipped.
    if (util::Status st = f->Load(opts); !st) return st;
  }
  return util::OkStatus();
}

PluginFactories GridsmithPlugins() {
  PluginFactories out;
  for (const char* name : {"gsplan", "gsplan/v1", "gsconfig", "gsconfig/v1", "gsstate",
                           "gsstate/v1", "gsplan/v2", "gsconfig/v2", "gsstate/v2"}) {
    // Every name first gets a placeholder that fails when called. Names that `gridsmith::Imports`
    // supplies are overwritten below, and the rest keep the placeholder.
    out.emplace(name, UnavailablePlugin(name));
  }
  for (auto& [name, make] : gridsmith::Imports()) {
    // The factory is moved into the wrapper, and its result is converted to the registry's plugin
    // result type.
    out[name] = [make = std::move(make)]() -> util::Result<std::shared_ptr<sdk::Plugin>> {
      return make();
    };
  }
  return out;
}

}  // namespace ruleward::features
