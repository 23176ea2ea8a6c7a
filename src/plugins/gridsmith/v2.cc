// The second-version imports: gsplan/v2, gsconfig/v2 and gsstate/v2.
#include <memory>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "fmt/format.h"
#include "plugins/gridsmith/common.h"
#include "plugins/gridsmith/imports.h"
#include "plugins/gridsmith/plan.h"
#include "plugins/gridsmith/raw.h"
#include "sdk/framework/framework.h"
#include "util/quote.h"

namespace ruleward::gridsmith {
namespace {

using Entries = std::vector<std::pair<util::Value, util::Value>>;

// Loads the plan named by the configuration key `key` (or the field `name`).
util::Result<std::shared_ptr<const Plan>> loadPlan(const util::Value& config, std::string_view key,
                                                   std::string_view name) {
  // DecodeConfig writes the configured value through the pointer in `fields`; if the key is
  // absent, `path` stays empty and is rejected below.
  std::string path;
  const ConfigField fields[] = {{key, name, &path}};
  if (util::Status st = DecodeConfig(config, fields); !st) {
    return st.error().Wrap("invalid configuration: ");
  }
  // configV2 and stateV2 pass an empty key and the field name "Path", so their message reads "path
  // is required"; planV2's message names "plan_path".
  if (path.empty()) {
    return util::Error(fmt::format("invalid configuration: {} is required",
                                   key.empty() ? std::string("path") : std::string(key)));
  }
  util::Result<std::shared_ptr<const Plan>> plan = LoadPlanFromJSON(path);
  if (!plan) return plan.error().Wrap("error loading plan data: ");
  return plan;
}

// Builds the {actions, before, after, after_unknown} map for one change. actionCache pairs action
// lists with list values already built, so repeated lists such as many resources with the same
// actions reuse one value. It holds at most 8 lists; lists beyond those are built on every call.
// Passing nullptr builds every list fresh.
util::Value changeValue(
    const Change& c, std::vector<std::pair<std::vector<std::string>, util::Value>>* actionCache) {
  // Function-local statics, so the key strings are built once and shared by every call.
  static const util::Value kActions = S("actions"), kBefore = S("before"), kAfter = S("after"),
                           kAfterUnknown = S("after_unknown");
  util::Value actions;
  if (actionCache != nullptr) {
    // Compares whole vectors element by element; the scan stays short because the cache never
    // grows past 8 entries.
    for (const auto& [l, v] : *actionCache) {
      if (l == c.Actions) {
        actions = v;
        break;
      }
    }
  }
  // Still unset when no cache was given or no cached list matched.
  if (actions.IsNone()) {
    actions = StringList(c.Actions);
    if (actionCache != nullptr && actionCache->size() < 8)
      actionCache->emplace_back(c.Actions, actions);
  }
  // Only the boolean true means the whole after value is unknown: after becomes Undefined and
  // after_unknown is plain true. Any other AfterUnknown value, including a non-boolean one, is
  // passed through beside the given After.
  bool allUnknown = c.AfterUnknown.IsBool() && c.AfterUnknown.AsBool();
  return MapOf({
      {kActions, std::move(actions)},
      {kBefore, c.Before},
      {kAfter, allUnknown ? util::Value::Undefined() : c.After},
      {kAfterUnknown, allUnknown ? util::Value::Bool(true) : c.AfterUnknown},
  });
}

// Resource change key -> resource change value. A repeated key keeps the later change.
util::Result<util::Value> resourceChangesValue(const RecordList<ResourceChange>& changes) {
  static const util::Value kAddress = S("address"), kModuleAddress = S("module_address"),
                           kMode = S("mode"), kType = S("type"), kName = S("name"),
                           kIndex = S("index"), kProviderName = S("provider_name"),
                           kDeposed = S("deposed"), kChange = S("change");
  // `strings` is used for fields whose values repeat across changes (module address, mode, type,
  // provider, deposed); the address and name go through S directly.
  StringCache strings;
  std::vector<std::pair<std::vector<std::string>, util::Value>> actions;
  Entries out;
  out.reserve(changes.size());
  // Maps each key to its index in `out`, so a repeated key overwrites its earlier entry in place
  // instead of adding a second one.
  absl::flat_hash_map<std::string_view, size_t> seen;
  seen.reserve(changes.size());
  std::vector<std::string> deposedKeys;  // keys with a deposed suffix, kept for `seen`
  deposedKeys.reserve(16);
  for (const ResourceChange& rc : changes) {
    if (!rc.Change.has_value()) {
      return util::Error(fmt::format("resource change {} has no change", util::Quote(rc.Address)));
    }
    util::Value address = S(rc.Address);
    util::Value key = address;
    // A deposed object gets its own key, for example "aws_instance.a" with deposed "abc" gives
    // "aws_instance.a:abc", so it does not replace the current object at the same address.
    if (!rc.Deposed.empty()) key = S(rc.Address + ":" + rc.Deposed);
    util::Value v = MapOf({
        {kAddress, address},
        {kModuleAddress, strings.Get(rc.ModuleAddress)},
        {kMode, strings.Get(rc.Mode)},
        {kType, strings.Get(rc.Type)},
        {kName, S(rc.Name)},
        {kIndex, rc.Index.IsNone() ? util::Value::Null() : rc.Index},
        {kProviderName, strings.Get(rc.ProviderName)},
        {kDeposed, strings.Get(rc.Deposed)},
        {kChange, changeValue(*rc.Change, &actions)},
    });
    // Example: keys "x", "y", "x" give out = [x, y]; the third change overwrites out[0], so a key
    // keeps the position of its first change but holds the value of its last.
    auto [it, fresh] = seen.emplace(key.AsString(), out.size());
    if (fresh) {
      out.emplace_back(std::move(key), std::move(v));
    } else {
      out[it->second].second = std::move(v);
    }
  }
  // The only error is a change without a Change; an empty list gives an empty map.
  return MapOf(std::move(out));
}

// Output name -> {name, sensitive, value}; `unknown` tells which outputs have an unknown value.
util::Value stateOutputsValue(const std::map<std::string, StateOutput>& outputs,
                              const std::function<bool(const std::string&)>& unknown) {
  Entries out;
  for (const auto& [name, o] : outputs) {
    // `unknown` may be an empty function (stateV2 passes nullptr); the `unknown &&` test treats
    // that as no output being unknown, so every value is kept.
    util::Value value = unknown && unknown(name) ? util::Value::Undefined() : o.Value;
    out.emplace_back(S(name), MapOf({{S("name"), S(name)},
                                     {S("sensitive"), util::Value::Bool(o.Sensitive)},
                                     {S("value"), std::move(value)}}));
  }
  return MapOf(std::move(out));
}

// --- gsplan/v2

class planV2 final : public framework::Root, public framework::Namespace {
 public:
  util::Status Configure(const util::Value& config) override {
    // A failed load returns its error before `plan` is assigned, so with no earlier successful
    // load every Get answers "no plan loaded".
    RW_ASSIGN_OR_RETURN(plan, loadPlan(config, "plan_path", ""));
    return util::OkStatus();
  }

  // Each computed key goes through its own Lazy via cached(); a failure is returned as that key's
  // error. Keys not handled here return an empty framework::Value, not an error.
  util::Result<framework::Value> Get(std::string_view key) override {
    if (plan == nullptr) return util::Error("no plan loaded");
    if (key == "gridsmith_version") return framework::Value(S(plan->GridsmithVersion));
    if (key == "variables") {
      return cached(variables, [&]() -> util::Result<util::Value> {
        Entries out;
        for (const auto& [name, v] : plan->Variables) {
          out.emplace_back(S(name), MapOf({{S("name"), S(name)}, {S("value"), v.Value}}));
        }
        return MapOf(std::move(out));
      });
    }
    if (key == "resource_changes") {
      return cached(changes, [&] { return resourceChangesValue(plan->ResourceChanges); });
    }
    if (key == "resource_drift") {
      return cached(drift, [&] { return resourceChangesValue(plan->ResourceDrift); });
    }
    if (key == "output_changes") {
      return cached(outputChanges, [&]() -> util::Result<util::Value> {
        Entries out;
        for (const auto& [name, c] : plan->OutputChanges) {
          out.emplace_back(S(name),
                           MapOf({{S("name"), S(name)}, {S("change"), changeValue(c, nullptr)}}));
        }
        return MapOf(std::move(out));
      });
    }
    if (key == "planned_values") {
      // Unlike the other keys, a plan without planned values is an error here. When values exist,
      // the plannedNS object itself is returned, and its keys are built only when asked for.
      if (!plan->PlannedValues.has_value()) return util::Error("the plan has no planned values");
      return framework::Value(planned);
    }
    if (key == "raw") {
      return cached(raw, [&] { return RawPlan(*plan); });
    }
    return framework::Value();
  }

 private:
  // The planned values: outputs and resources as the state import has them, where an output
  // whose change leaves it unknown has no value.
  class plannedNS final : public framework::Map {
   public:
    // Back-pointer to the owning planV2, read at each Get, so this map always sees the plan
    // currently loaded.
    explicit plannedNS(planV2* root) : root(root) {}
    util::Result<framework::Value> Get(std::string_view key) override {
      // Dereferenced without a check; planV2::Get hands this object out only after confirming
      // PlannedValues is present.
      const StateValues& pv = *root->plan->PlannedValues;
      if (key == "outputs") {
        return cached(outputs, [&]() -> util::Result<util::Value> {
          // An output counts as unknown only when its output change has AfterUnknown equal to the
          // boolean true, the same rule changeValue uses. Outputs with no change entry keep their
          // planned value.
          return stateOutputsValue(pv.Outputs, [&](const std::string& name) {
            auto it = root->plan->OutputChanges.find(name);
            if (it == root->plan->OutputChanges.end()) return false;
            const util::Value& u = it->second.AfterUnknown;
            return u.IsBool() && u.AsBool();
          });
        });
      }
      if (key == "resources") {
        return cached(resources, [&] {
          // An absent root module is passed as nullptr; StateResourcesValue is left to decide what
          // that yields.
          return StateResourcesValue(pv.RootModule.has_value() ? &*pv.RootModule : nullptr);
        });
      }
      return framework::Value();
    }
    util::Result<framework::ValueMap> AsMap() override {
      static const std::string keys[] = {"outputs", "resources"};
      // MapFromKeys builds the map from the two listed keys by asking this object for each.
      return framework::MapFromKeys(*this, keys);
    }

   private:
    planV2* root;
    Lazy<util::Value> outputs, resources;
  };

  // Turns the Lazy's result, a value or an error, into a framework result; each key always passes
  // the same Lazy member.
  template <typename F>
  static util::Result<framework::Value> cached(Lazy<util::Value>& l, F make) {
    const util::Result<util::Value>& r = l.Get(make);
    if (!r) return r.error();
    return framework::Value(*r);
  }

  std::shared_ptr<const Plan> plan;
  Lazy<util::Value> variables, changes, drift, outputChanges, raw;
  // Built in the member initializer with a raw `this`, so the planned map is tied to the object it
  // was created in.
  std::shared_ptr<plannedNS> planned = std::make_shared<plannedNS>(this);
};

// --- gsconfig/v2

struct configMaps {
  // One flat list per collection covering the root module and every nested module the walk
  // reaches.
  Entries resources, provisioners, variables, outputs, moduleCalls;
};

// Depth-first walk over modules. `path` holds the call names from the root down to `m`. Each name
// is pushed before recursing and popped before the status is checked, so `path` is back to its old
// contents on return, even after a failure.
util::Status walkConfig(const ConfigModule& m, std::vector<std::string>& path, configMaps& out) {
  const std::string moduleAddress = ModuleAddress(path);
  const util::Value moduleAddressValue = S(moduleAddress);
  for (const ConfigResource& r : m.Resources) {
    std::string address = ResourceAddress(path, r.Address);
    std::vector<std::string_view> parts;
    // Splits ProviderConfigKey on ':', for example "module.a:aws" gives ["module.a", "aws"] and
    // "aws" gives ["aws"]; at the last piece find returns npos and substr takes the rest.
    for (size_t start = 0;;) {
      size_t colon = r.ProviderConfigKey.find(':', start);
      parts.push_back(std::string_view(r.ProviderConfigKey).substr(start, colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    if (parts.size() > 2) {
      return util::Error(
          fmt::format("invalid provider config key {}", util::Quote(r.ProviderConfigKey)));
    }
    // Only the last piece is kept. The prefix comes from this module's own ModuleAddress, so the
    // root gives just the provider part and a child gives "<module address>:<provider>".
    std::string providerKey = path.empty() ? "" : moduleAddress + ":";
    providerKey += parts.back();
    std::vector<util::Value> provisioners;
    // Each provisioner is stored twice: in the flat collection under "<resource address>:<index>",
    // for example "aws_instance.web:0", and in the resource's own provisioners list.
    for (size_t i = 0; i < r.Provisioners.size(); i++) {
      const Provisioner& p = r.Provisioners[i];
      util::Value pv = MapOf({{S("resource_address"), S(address)},
                              {S("index"), util::Value::Int(static_cast<int64_t>(i))},
                              {S("type"), S(p.Type)},
                              {S("config"), ExpressionMapValue(p.Expressions)}});
      out.provisioners.emplace_back(S(fmt::format("{}:{}", address, i)), pv);
      provisioners.push_back(std::move(pv));
    }
    out.resources.emplace_back(
        S(address), MapOf({{S("address"), S(address)},
                           {S("module_address"), moduleAddressValue},
                           {S("mode"), S(r.Mode)},
                           {S("type"), S(r.Type)},
                           {S("name"), S(r.Name)},
                           {S("provider_config_key"), S(providerKey)},
                           {S("provisioners"), util::Value::List(std::move(provisioners))},
                           {S("config"), ExpressionMapValue(r.Expressions)},
                           {S("depends_on"), StringList(r.DependsOn)},
                           {S("count"), ExpressionValue(r.CountExpression)},
                           {S("for_each"), ExpressionValue(r.ForEachExpression)}}));
  }
  for (const auto& [name, v] : m.Variables) {
    // CollectionKey combines the module path with the name, which serves as the key in the flat
    // map shared by all modules.
    out.variables.emplace_back(S(CollectionKey(path, name)),
                               MapOf({{S("module_address"), moduleAddressValue},
                                      {S("name"), S(name)},
                                      {S("default"), v.Default},
                                      {S("description"), S(v.Description)}}));
  }
  for (const auto& [name, o] : m.Outputs) {
    out.outputs.emplace_back(S(CollectionKey(path, name)),
                             MapOf({{S("module_address"), moduleAddressValue},
                                    {S("name"), S(name)},
                                    {S("sensitive"), util::Value::Bool(o.Sensitive)},
                                    {S("value"), ExpressionValue(o.Expression)},
                                    {S("description"), S(o.Description)},
                                    {S("depends_on"), StringList(o.DependsOn)}}));
  }
  for (const auto& [name, c] : m.ModuleCalls) {
    out.moduleCalls.emplace_back(
        S(CollectionKey(path, name)),
        MapOf({{S("module_address"), moduleAddressValue},
               {S("name"), S(name)},
               {S("source"), S(c.Source)},
               {S("config"), ExpressionMapValue(c.Expressions)},
               {S("version_constraint"), S(c.VersionConstraint)},
               {S("count"), ExpressionValue(c.CountExpression)},
               {S("for_each"), ExpressionValue(c.ForEachExpression)},
               {S("depends_on"), c.DependsOn.empty() ? util::Value() : StringList(c.DependsOn)}}));
  }
  // Runs as a second loop, so all of this module's calls are listed before any child's entries. A
  // call without a loaded Module is skipped.
  for (const auto& [name, c] : m.ModuleCalls) {
    if (c.Module == nullptr) continue;
    path.push_back(name);
    util::Status st = walkConfig(*c.Module, path, out);
    path.pop_back();
    RW_RETURN_IF_ERROR(st);
  }
  return util::OkStatus();
}

class configV2 final : public framework::Root, public framework::Call {
 public:
  util::Status Configure(const util::Value& config) override {
    // Unlike planV2, the path is matched only by the field name "Path", with no configuration key.
    RW_ASSIGN_OR_RETURN(plan, loadPlan(config, "", "Path"));
    return util::OkStatus();
  }

  util::Result<framework::Value> Get(std::string_view key) override {
    if (plan == nullptr) return util::Error("no plan loaded");
    if (key == "providers") {
      // Providers come straight from the plan's provider config, so this key never needs the
      // module walk.
      const util::Result<util::Value>& r = providers.Get([&] { return providersValue(); });
      if (!r) return r.error();
      return framework::Value(*r);
    }
    // The walk is shared by all five collection keys. It is requested before the key is checked,
    // so any key other than "providers" triggers it. A walk error is returned only for known keys
    // (below); an unknown key still gets an empty value.
    const util::Result<configMaps>& walked = maps.Get([&]() -> util::Result<configMaps> {
      configMaps out;
      if (plan->Config.has_value() && plan->Config->RootModule.has_value()) {
        std::vector<std::string> path;
        RW_RETURN_IF_ERROR(walkConfig(*plan->Config->RootModule, path, out));
      }
      return out;
    });
    // A pointer to member selects the collection, and `cache` selects the Lazy that holds its
    // built map.
    Entries configMaps::*member = nullptr;
    Lazy<util::Value>* cache = nullptr;
    if (key == "resources") {
      member = &configMaps::resources;
      cache = &resources;
    } else if (key == "provisioners") {
      member = &configMaps::provisioners;
      cache = &provisioners;
    } else if (key == "variables") {
      member = &configMaps::variables;
      cache = &variables;
    } else if (key == "outputs") {
      member = &configMaps::outputs;
      cache = &outputs;
    } else if (key == "module_calls") {
      member = &configMaps::moduleCalls;
      cache = &moduleCalls;
    } else {
      return framework::Value();
    }
    if (!walked) return walked.error();
    const util::Result<util::Value>& r =
        cache->Get([&]() -> util::Result<util::Value> { return MapOf((*walked).*member); });
    if (!r) return r.error();
    return framework::Value(*r);
  }

  std::optional<framework::Func> Func(std::string_view key) override {
    if (key != "strip_index") return std::nullopt;
    // The one function, strip_index, takes one argument declared as a string, which is why args[0]
    // is read with AsString directly.
    return framework::Func{{sdk::HostType::String()},
                           [](std::span<const util::Value> args) -> util::Result<framework::Value> {
                             return framework::Value(S(StripIndex(args[0].AsString())));
                           }};
  }

 private:
  util::Result<util::Value> providersValue() {
    Entries out;
    // A plan without configuration gives an empty map.
    if (!plan->Config.has_value()) return MapOf({});
    for (const auto& [unused, p] : plan->Config->ProviderConfig) {
      (void)unused;
      std::string moduleAddress = p.ModuleAddress;
      if (!moduleAddress.empty()) {
        // The version is checked only for providers that have a module address; if it cannot be
        // parsed, the whole providers value fails. For older versions, the address is split and
        // rebuilt through ModuleAddress.
        RW_ASSIGN_OR_RETURN(bool modern, AtLeast013(plan->GridsmithVersion));
        if (!modern) {
          std::vector<std::string> path;
          for (std::string_view part : SplitAddress(moduleAddress)) path.emplace_back(part);
          moduleAddress = ModuleAddress(path);
        }
      }
      // Example: name "aws", alias "east", module "module.a" gives "module.a:aws.east"; at the
      // root it is "aws.east". The module_address field keeps the address as written in the plan.
      std::string key = moduleAddress.empty() ? "" : moduleAddress + ":";
      key += p.Name;
      if (!p.Alias.empty()) key += "." + p.Alias;
      out.emplace_back(S(key), MapOf({{S("provider_config_key"), S(key)},
                                      {S("name"), S(p.Name)},
                                      {S("full_name"), S(p.FullName)},
                                      {S("alias"), S(p.Alias)},
                                      {S("module_address"), S(p.ModuleAddress)},
                                      {S("config"), ExpressionMapValue(p.Expressions)},
                                      {S("version_constraint"), S(p.VersionConstraint)}}));
    }
    return MapOf(std::move(out));
  }

  std::shared_ptr<const Plan> plan;
  Lazy<configMaps> maps;
  Lazy<util::Value> providers, resources, provisioners, variables, outputs, moduleCalls;
};

// --- gsstate/v2

class stateV2 final : public framework::Root, public framework::Map {
 public:
  util::Status Configure(const util::Value& config) override {
    // Reads the plan from the field "Path"; the state comes from the plan's prior state, not from
    // a separate file.
    RW_ASSIGN_OR_RETURN(plan, loadPlan(config, "", "Path"));
    return util::OkStatus();
  }

  util::Result<framework::Value> Get(std::string_view key) override {
    if (plan == nullptr) return util::Error("no plan loaded");
    // Without a prior state (the first plan of a workspace) no key has a value.
    if (!plan->PriorState.has_value()) return framework::Value();
    const State& st = *plan->PriorState;
    if (key == "gridsmith_version") return framework::Value(S(st.GridsmithVersion));
    if (key == "outputs") {
      const util::Result<util::Value>& r = outputs.Get([&]() -> util::Result<util::Value> {
        // Prior state without values gives an empty outputs map. The nullptr predicate keeps every
        // value.
        if (!st.Values.has_value()) return MapOf({});
        return stateOutputsValue(st.Values->Outputs, nullptr);
      });
      if (!r) return r.error();
      return framework::Value(*r);
    }
    if (key == "resources") {
      const util::Result<util::Value>& r = resources.Get([&] {
        // Missing values or a missing root module are passed as nullptr, as for planned values.
        const StateModule* root = st.Values.has_value() && st.Values->RootModule.has_value()
                                      ? &*st.Values->RootModule
                                      : nullptr;
        return StateResourcesValue(root);
      });
      if (!r) return r.error();
      return framework::Value(*r);
    }
    return framework::Value();
  }

  // Calls Get for each key and leaves out keys that come back empty, so with no prior state the
  // map is empty. The first error stops the loop and is returned.
  util::Result<framework::ValueMap> AsMap() override {
    framework::ValueMap out;
    for (std::string key : {"outputs", "resources"}) {
      RW_ASSIGN_OR_RETURN(framework::Value v, Get(key));
      if (!v.IsNothing()) out.emplace_back(key, std::move(v));
    }
    return out;
  }

 private:
  std::shared_ptr<const Plan> plan;
  Lazy<util::Value> outputs, resources;
};

}  // namespace

// Each factory wraps a newly created root in framework::Plugin, so no state is shared between
// plugin instances.
std::shared_ptr<sdk::Plugin> NewPlanV2() {
  return std::make_shared<framework::Plugin>(std::make_shared<planV2>());
}
std::shared_ptr<sdk::Plugin> NewConfigV2() {
  return std::make_shared<framework::Plugin>(std::make_shared<configV2>());
}
std::shared_ptr<sdk::Plugin> NewStateV2() {
  return std::make_shared<framework::Plugin>(std::make_shared<stateV2>());
}

}  // namespace ruleward::gridsmith
