// The first-generation imports: gsplan, gsconfig and gsstate, which present a plan document as
// nested namespaces by module, resource type, name and index.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "fmt/format.h"
#include "plugins/gridsmith/common.h"
#include "plugins/gridsmith/imports.h"
#include "plugins/gridsmith/plan.h"
#include "sdk/framework/framework.h"
#include "util/quote.h"

namespace ruleward::gridsmith {
namespace {

using Entries = std::vector<std::pair<util::Value, util::Value>>;
using Getter = std::function<util::Result<framework::Value>(std::string_view)>;

// A namespace of a fixed key list, answered by a function, with optional functions of its own.
class fnNS final : public framework::Map, public framework::Call {
 public:
  // Keeps three things apart: the key list only shapes AsMap, the getter answers any key it is
  // asked for, and the named functions are served separately through Func.
  fnNS(std::vector<std::string> keys, Getter get,
       std::map<std::string, framework::Func, std::less<>> funcs = {})
      : keys(std::move(keys)), get(std::move(get)), funcs(std::move(funcs)) {}

  // Every key goes to the getter, including keys outside the list, so a getter must return an
  // empty value itself for keys it does not know.
  util::Result<framework::Value> Get(std::string_view key) override { return get(key); }
  // The map view is built from the fixed key list alone, so a key the getter answers but the list
  // omits never appears in it.
  util::Result<framework::ValueMap> AsMap() override { return framework::MapFromKeys(*this, keys); }
  // The std::less<> comparator on funcs lets a string_view key be looked up without building a
  // std::string first.
  std::optional<framework::Func> Func(std::string_view key) override {
    auto it = funcs.find(key);
    if (it == funcs.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::vector<std::string> keys;
  Getter get;
  std::map<std::string, framework::Func, std::less<>> funcs;
};

// The root of a first-generation import: configured once, then served by the namespace that
// `Configure` made.
class v1Root final : public framework::Root, public framework::Map, public framework::Call {
 public:
  using Maker = std::function<util::Result<std::shared_ptr<fnNS>>(const util::Value& config)>;
  // Stores the maker only; no plan is read until Configure runs it.
  explicit v1Root(Maker make) : make(std::move(make)) {}

  // The maker loads the data and builds the namespace; any error it returns is passed straight
  // back as the configuration status.
  util::Status Configure(const util::Value& config) override {
    RW_ASSIGN_OR_RETURN(ns, make(config));
    return util::OkStatus();
  }
  // Until a Configure call has succeeded, ns is null and every read fails with "no plan loaded".
  util::Result<framework::Value> Get(std::string_view key) override {
    if (ns == nullptr) return util::Error("no plan loaded");
    return ns->Get(key);
  }
  util::Result<framework::ValueMap> AsMap() override {
    if (ns == nullptr) return util::Error("no plan loaded");
    return ns->AsMap();
  }
  // Unlike Get and AsMap, an unconfigured root reports that it has no functions rather than an
  // error.
  std::optional<framework::Func> Func(std::string_view key) override {
    if (ns == nullptr) return std::nullopt;
    return ns->Func(key);
  }

 private:
  Maker make;
  // Null until Configure succeeds; it is shared so the namespace tree it roots stays alive for the
  // root's lifetime.
  std::shared_ptr<fnNS> ns;
};

framework::Value host(util::Value v) { return framework::Value(std::move(v)); }

util::Value pathValue(const std::vector<std::string>& path) { return StringList(path); }

// Turns a module path argument into names. A non-list argument gives an empty path, which callers
// treat as the root module. Non-string elements become empty names, so ["a", 1] gives {"a", ""}.
std::vector<std::string> pathArg(const util::Value& v) {
  std::vector<std::string> path;
  if (v.IsList()) {
    for (const util::Value& e : v.AsList()) path.push_back(e.IsString() ? e.AsString() : "");
  }
  return path;
}

// Wraps a path-taking function as a framework function with one parameter declared as a list of
// strings, and reads only the first argument.
framework::Func moduleFunc(
    std::function<util::Result<framework::Value>(std::vector<std::string>)> f) {
  return framework::Func{
      {sdk::HostType::List(sdk::HostType::String())},
      [f = std::move(f)](std::span<const util::Value> args) { return f(pathArg(args[0])); }};
}

// The text of a number for the older interface: plain decimal notation, the fewest digits that
// read back exactly.
std::string plainNumber(double d) {
  // Fixed notation of the largest doubles runs past 300 digits, so the buffer is sized to hold any
  // of them.
  char buf[400];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  // If to_chars reports an error, fmt's default formatting is used instead.
  if (ec != std::errc()) return fmt::format("{}", d);
  return std::string(buf, p);
}

// A value for the older interface: numbers and booleans as text, none as null.
util::Value olderValue(const util::Value& v) {
  // Only the top-level value is converted: 3.0 becomes "3", 7 becomes "7" and true becomes "true".
  // Strings, lists and maps come back unchanged, including any numbers nested inside them.
  switch (v.kind()) {
    case util::Value::Kind::None:
      return util::Value::Null();
    case util::Value::Kind::Float:
      return S(plainNumber(v.AsFloat()));
    case util::Value::Kind::Int:
      return S(std::to_string(v.AsInt()));
    case util::Value::Kind::Bool:
      return S(v.AsBool() ? "true" : "false");
    default:
      return v;
  }
}

// --- Configuration expressions

util::Value configOf(const ExpressionMap& m);
util::Value referencesOf(const ExpressionMap& m);

// Builds the config map of an expression map. Nested blocks become lists of recursively built
// maps, attributes with an unknown constant are left out, and a none constant becomes an explicit
// null. For example {a: constant 1, b: unknown} gives {a: 1}.
util::Value configOf(const ExpressionMap& m) {
  Entries out;
  for (const auto& [name, e] : m) {
    if (e.IsBlocks) {
      std::vector<util::Value> blocks;
      for (const Block& b : e.NestedBlocks) blocks.push_back(configOf(b.Attributes));
      out.emplace_back(S(name), util::Value::List(std::move(blocks)));
    } else if (!e.UnknownConstant) {
      out.emplace_back(S(name), e.ConstantValue.IsNone() ? util::Value::Null() : e.ConstantValue);
    }
  }
  return MapOf(std::move(out));
}

// Unlike configOf, every attribute appears here, including unknown ones. An attribute without
// references maps to an empty list, and blocks mirror the same nested list-of-maps shape.
util::Value referencesOf(const ExpressionMap& m) {
  Entries out;
  for (const auto& [name, e] : m) {
    if (e.IsBlocks) {
      std::vector<util::Value> blocks;
      for (const Block& b : e.NestedBlocks) blocks.push_back(referencesOf(b.Attributes));
      out.emplace_back(S(name), util::Value::List(std::move(blocks)));
    } else {
      out.emplace_back(S(name), StringList(e.References));
    }
  }
  return MapOf(std::move(out));
}

// --- gsconfig

struct configCtx {
  // Held so that the module pointers captured by namespaces stay valid while those namespaces
  // exist.
  std::shared_ptr<const Plan> plan;
  // Never null after configRootNS: it points either into the plan or at a static empty module.
  const ConfigModule* root = nullptr;
};

// Mode is "managed" or "data". The result is ordered by type and then name, because both levels
// are std::map.
util::Value resourcesOfMode(const ConfigModule& m, std::string_view mode) {
  // type -> name -> resource; the first resource of a type and name counts.
  std::map<std::string, std::map<std::string, util::Value>> byType;
  for (const ConfigResource& r : m.Resources) {
    if (r.Mode != mode) continue;
    auto& names = byType[r.Type];
    if (names.contains(r.Name)) continue;
    // Provisioners keep document order, and each one carries its own config, references and type.
    std::vector<util::Value> provisioners;
    for (const Provisioner& p : r.Provisioners) {
      provisioners.push_back(MapOf({{S("config"), configOf(p.Expressions)},
                                    {S("references"), referencesOf(p.Expressions)},
                                    {S("type"), S(p.Type)}}));
    }
    names.emplace(r.Name, MapOf({{S("config"), configOf(r.Expressions)},
                                 {S("provisioners"), util::Value::List(std::move(provisioners))},
                                 {S("references"), referencesOf(r.Expressions)}}));
  }
  // Re-emits the sorted two-level map as nested plain maps.
  Entries out;
  for (auto& [type, names] : byType) {
    Entries n;
    for (auto& [name, v] : names) n.emplace_back(S(name), std::move(v));
    out.emplace_back(S(type), MapOf(std::move(n)));
  }
  return MapOf(std::move(out));
}

// The provider type namespace over the configurations of one provider name.
class providerTypeNS final : public framework::Map {
 public:
  // Takes the configurations of one provider name in document order. Aliased ones are collected
  // into the alias map; the unaliased one becomes the plain entry.
  explicit providerTypeNS(std::vector<const ProviderConfig*> configs) {
    Entries aliases;
    for (const ProviderConfig* p : configs) {
      util::Value entry = MapOf({{S("config"), configOf(p->Expressions)},
                                 {S("references"), referencesOf(p->Expressions)},
                                 {S("version"), S(p->VersionConstraint)}});
      if (p->Alias.empty()) {
        plain = entry;  // the last one in document order
      } else {
        aliases.emplace_back(S(p->Alias), entry);
      }
    }
    alias = MapOf(std::move(aliases));
  }
  // "alias" is always answered. Other keys are read from the plain entry, including "references",
  // which AsMap does not list. With no unaliased configuration, every key except "alias" is empty.
  util::Result<framework::Value> Get(std::string_view key) override {
    if (key == "alias") return host(alias);
    if (plain.IsNone()) return framework::Value();
    const util::Value* v = plain.Find(key);
    return v == nullptr ? framework::Value() : host(*v);
  }
  // config and version are always present in a plain entry because the constructor builds it with
  // them, so dereferencing the Find results here is sound.
  util::Result<framework::ValueMap> AsMap() override {
    framework::ValueMap out{{"alias", host(alias)}};
    if (!plain.IsNone()) {
      out.emplace_back("config", host(*plain.Find("config")));
      out.emplace_back("version", host(*plain.Find("version")));
    }
    return out;
  }

 private:
  util::Value alias;
  util::Value plain;
};

// Lists the providers configured in the module at path. An empty path means the root address ""
// and skips the version check. From 0.13 the address comes from ModuleAddress; older versions join
// the names with dots, so {"a","b"} gives "a.b". An error from the version parse is returned.
util::Result<framework::Value> providersOf(const configCtx& ctx,
                                           const std::vector<std::string>& path) {
  std::string want;
  if (!path.empty()) {
    RW_ASSIGN_OR_RETURN(bool modern, AtLeast013(ctx.plan->GridsmithVersion));
    if (modern) {
      want = ModuleAddress(path);
    } else {
      for (const std::string& name : path) want += (want.empty() ? "" : ".") + name;
    }
  }
  // Groups by provider name, sorted by name.
  std::map<std::string, std::vector<const ProviderConfig*>> byName;
  if (ctx.plan->Config.has_value()) {
    // The configuration map's own key is not used; membership is decided only by each
    // configuration's module address.
    for (const auto& [unused, p] : ctx.plan->Config->ProviderConfig) {
      (void)unused;
      if (p.ModuleAddress == want) byName[p.Name].push_back(&p);
    }
  }
  framework::ValueMap out;
  for (auto& [name, configs] : byName) {
    out.emplace_back(name, std::make_shared<providerTypeNS>(std::move(configs)));
  }
  return framework::Value::FromMap(std::move(out));
}

// Every key is recomputed on each Get, with no caching. m points into the plan held by ctx, or at
// the static empty module, so the captured ctx keeps it alive.
std::shared_ptr<fnNS> configModuleNS(configCtx ctx, std::vector<std::string> path,
                                     const ConfigModule* m) {
  return std::make_shared<fnNS>(
      std::vector<std::string>{"data", "modules", "outputs", "providers", "resources", "variables"},
      [ctx, path, m](std::string_view key) -> util::Result<framework::Value> {
        if (key == "resources") return host(resourcesOfMode(*m, "managed"));
        if (key == "data") return host(resourcesOfMode(*m, "data"));
        if (key == "providers") return providersOf(ctx, path);
        // Each module call reports its source, version constraint, config and references.
        if (key == "modules") {
          Entries out;
          for (const auto& [name, c] : m->ModuleCalls) {
            out.emplace_back(S(name), MapOf({{S("source"), S(c.Source)},
                                             {S("version"), S(c.VersionConstraint)},
                                             {S("config"), configOf(c.Expressions)},
                                             {S("references"), referencesOf(c.Expressions)}}));
          }
          return host(MapOf(std::move(out)));
        }
        if (key == "outputs") {
          Entries out;
          for (const auto& [name, o] : m->Outputs) {
            const Expression& e = o.Expression;
            util::Value value, refs;
            // A block-valued output gives two parallel lists, one config map and one references
            // map per block.
            if (e.IsBlocks) {
              std::vector<util::Value> values, refMaps;
              for (const Block& b : e.NestedBlocks) {
                values.push_back(configOf(b.Attributes));
                refMaps.push_back(referencesOf(b.Attributes));
              }
              value = util::Value::List(std::move(values));
              refs = util::Value::List(std::move(refMaps));
            } else {
              // An unknown constant is reported as undefined, which differs from a none constant,
              // which becomes null.
              value = e.UnknownConstant          ? util::Value::Undefined()
                      : e.ConstantValue.IsNone() ? util::Value::Null()
                                                 : e.ConstantValue;
              refs = StringList(e.References);
            }
            out.emplace_back(S(name), MapOf({{S("value"), value},
                                             {S("description"), S(o.Description)},
                                             {S("depends_on"), StringList(o.DependsOn)},
                                             {S("references"), refs},
                                             {S("sensitive"), util::Value::Bool(o.Sensitive)}}));
          }
          return host(MapOf(std::move(out)));
        }
        if (key == "variables") {
          Entries out;
          for (const auto& [name, v] : m->Variables) {
            out.emplace_back(
                S(name),
                MapOf({{S("default"), v.Default.IsNone() ? util::Value::Null() : v.Default},
                       {S("description"), S(v.Description)}}));
          }
          return host(MapOf(std::move(out)));
        }
        // Keys outside the list are empty.
        return framework::Value();
      });
}

// Depth-first, listing each call before its children. path works as a stack and is restored by
// pop_back. A call whose Module is not loaded is still listed but not entered. Root calls a (which
// calls b) and c gives [a], [a,b], [c].
void configPaths(const ConfigModule& m, std::vector<std::string>& path,
                 std::vector<util::Value>& out) {
  for (const auto& [name, c] : m.ModuleCalls) {
    path.push_back(name);
    out.push_back(pathValue(path));
    if (c.Module != nullptr) configPaths(*c.Module, path, out);
    path.pop_back();
  }
}

// When the plan has no configuration or no root module, ctx.root falls back to one shared empty
// module, so every lookup always has a module to read.
std::shared_ptr<fnNS> configRootNS(std::shared_ptr<const Plan> plan) {
  static const ConfigModule empty;
  configCtx ctx{plan, &empty};
  if (plan->Config.has_value() && plan->Config->RootModule.has_value()) {
    ctx.root = &*plan->Config->RootModule;
  }
  // Built once and reused for every root-level key other than module_paths.
  std::shared_ptr<fnNS> rootModule = configModuleNS(ctx, {}, ctx.root);
  // Follows module calls by name from the root. Any missing or unloaded call on the way gives an
  // empty value; an empty path gives the root module's namespace.
  auto module = moduleFunc([ctx](std::vector<std::string> path) -> util::Result<framework::Value> {
    const ConfigModule* m = ctx.root;
    for (const std::string& name : path) {
      auto it = m->ModuleCalls.find(name);
      if (it == m->ModuleCalls.end() || it->second.Module == nullptr) return framework::Value();
      m = it->second.Module.get();
    }
    return framework::Value(configModuleNS(ctx, path, m));
  });
  return std::make_shared<fnNS>(
      std::vector<std::string>{"module_paths", "data", "modules", "outputs", "providers",
                               "resources", "variables"},
      [ctx, rootModule](std::string_view key) -> util::Result<framework::Value> {
        if (key == "module_paths") {
          // The root's empty path always comes first, followed by every call path that configPaths
          // finds.
          std::vector<util::Value> out{pathValue({})};
          std::vector<std::string> path;
          configPaths(*ctx.root, path, out);
          return host(util::Value::List(std::move(out)));
        }
        return rootModule->Get(key);
      },
      std::map<std::string, framework::Func, std::less<>>{{"module", module}});
}

// --- gsstate

util::Result<util::Value> indexKey(const std::string& address, const util::Value& index) {
  // Turns a resource index into a map key. None becomes 0, so an unindexed resource sits at index
  // 0. A float is truncated toward zero (2.9 gives 2, -1.5 gives -1). Ints and string keys are
  // kept. Any other kind is an error naming the address.
  switch (index.kind()) {
    case util::Value::Kind::None:
      return util::Value::Int(0);
    case util::Value::Kind::Float:
      return util::Value::Int(static_cast<int64_t>(std::trunc(index.AsFloat())));
    case util::Value::Kind::Int:
      return index;
    case util::Value::Kind::String:
      return index;
    default:
      return util::Error(
          fmt::format("{}: unsupported index type {}", address, util::KindName(index.kind())));
  }
}

// type -> name -> index -> {attr, depends_on, id, tainted} over the resources of a module with
// mode `mode`. A deposed object never takes the index of the current object.
util::Result<util::Value> stateResourcesOfMode(const StateModule& m, std::string_view mode) {
  // deposed records whether the stored object came from a deposed entry, so a current object can
  // later replace it.
  struct slot {
    util::Value value;
    bool deposed = false;
  };
  // Indexes are kept in a vector in first-seen order rather than sorted, so the output follows
  // document order.
  std::map<std::string, std::map<std::string, std::vector<std::pair<util::Value, slot>>>> byType;
  for (const StateResource& r : m.Resources) {
    if (r.Mode != mode) continue;
    RW_ASSIGN_OR_RETURN(util::Value idx, indexKey(r.Address, r.Index));
    // A resource with no values gets attr null rather than being left out.
    Entries fields{{S("attr"), r.Values.IsNone() ? util::Value::Null() : r.Values},
                   {S("depends_on"), StringList(r.DependsOn)}};
    // id is copied out only when the values map contains it.
    if (const util::Value* id = r.Values.Find("id")) {
      fields.emplace_back(S("id"), id->IsNone() ? util::Value::Null() : *id);
    }
    fields.emplace_back(S("tainted"), util::Value::Bool(r.Tainted));
    bool deposed = !r.DeposedKey.empty();
    auto& indexes = byType[r.Type][r.Name];
    // Compares indexes by value with a linear search, which keeps int and string keys distinct.
    auto it =
        std::find_if(indexes.begin(), indexes.end(), [&](const auto& e) { return e.first == idx; });
    if (it == indexes.end()) {
      indexes.emplace_back(idx, slot{MapOf(std::move(fields)), deposed});
    } else if (!deposed || it->second.deposed) {
      it->second = slot{MapOf(std::move(fields)), deposed};
    }
  }
  Entries out;
  for (auto& [type, names] : byType) {
    Entries n;
    for (auto& [name, indexes] : names) {
      Entries i;
      // Index keys stay as ints or strings in the resulting map.
      for (auto& [idx, s] : indexes) i.emplace_back(idx, std::move(s.value));
      n.emplace_back(S(name), MapOf(std::move(i)));
    }
    out.emplace_back(S(type), MapOf(std::move(n)));
  }
  return MapOf(std::move(out));
}

// Its path comes from the module's own address, and its resources are rebuilt on each Get.
std::shared_ptr<fnNS> stateModuleNS(const StateModule* m) {
  return std::make_shared<fnNS>(
      std::vector<std::string>{"path", "resources", "data"},
      [m](std::string_view key) -> util::Result<framework::Value> {
        if (key == "path") return host(pathValue(AddressToPath(m->Address)));
        if (key == "resources") {
          RW_ASSIGN_OR_RETURN(util::Value v, stateResourcesOfMode(*m, "managed"));
          return host(v);
        }
        if (key == "data") {
          RW_ASSIGN_OR_RETURN(util::Value v, stateResourcesOfMode(*m, "data"));
          return host(v);
        }
        return framework::Value();
      });
}

// Depth-first search that returns the first module whose address matches exactly.
const StateModule* findStateModule(const StateModule& m, const std::string& address) {
  if (m.Address == address) return &m;
  for (const StateModule& c : m.ChildModules) {
    if (const StateModule* f = findStateModule(c, address)) return f;
  }
  return nullptr;
}

// Preorder over the children only; the caller adds the root's path itself.
void statePaths(const StateModule& m, std::vector<util::Value>& out) {
  for (const StateModule& c : m.ChildModules) {
    out.push_back(pathValue(AddressToPath(c.Address)));
    statePaths(c, out);
  }
}

// state is null when the plan has no prior state. root falls back to a shared empty module when
// the state has no values or no root module.
std::shared_ptr<fnNS> stateRootNS(std::shared_ptr<const Plan> plan) {
  const State* state = plan->PriorState.has_value() ? &*plan->PriorState : nullptr;
  static const StateModule emptyModule;
  const StateModule* root = &emptyModule;
  if (state != nullptr && state->Values.has_value() && state->Values->RootModule.has_value()) {
    root = &*state->Values->RootModule;
  }
  std::shared_ptr<fnNS> rootModule = stateModuleNS(root);
  // Finds the module by its full address anywhere in the state tree. It returns empty when there
  // is no prior state or no such module.
  auto module = moduleFunc(
      [plan, state, root](std::vector<std::string> path) -> util::Result<framework::Value> {
        if (state == nullptr) return framework::Value();
        const StateModule* m = findStateModule(*root, ModuleAddress(path));
        if (m == nullptr) return framework::Value();
        return framework::Value(stateModuleNS(m));
      });
  return std::make_shared<fnNS>(
      std::vector<std::string>{"gridsmith_version", "module_paths", "outputs", "path", "resources",
                               "data"},
      [plan, state, root, rootModule](std::string_view key) -> util::Result<framework::Value> {
        // Without a prior state (the first plan of a workspace) no key has a value.
        if (state == nullptr) return framework::Value();
        if (key == "gridsmith_version") return host(S(state->GridsmithVersion));
        if (key == "module_paths") {
          std::vector<util::Value> out{pathValue({})};
          statePaths(*root, out);
          return host(util::Value::List(std::move(out)));
        }
        if (key == "outputs") {
          Entries out;
          if (state->Values.has_value()) {
            for (const auto& [name, o] : state->Values->Outputs) {
              // Anything that is neither a map nor a list is typed "string", and its value is
              // turned into text by olderValue. An output of 5 therefore reads type "string",
              // value "5".
              const char* type = o.Value.IsMap() ? "map" : o.Value.IsList() ? "list" : "string";
              out.emplace_back(S(name), MapOf({{S("sensitive"), util::Value::Bool(o.Sensitive)},
                                               {S("type"), S(type)},
                                               {S("value"), olderValue(o.Value)}}));
            }
          }
          return host(MapOf(std::move(out)));
        }
        // path, resources and data come from the root module's namespace.
        return rootModule->Get(key);
      },
      std::map<std::string, framework::Func, std::less<>>{{"module", module}});
}

// --- gsplan: attribute diffs

const SchemaBlock* blockOf(const Schema& s) { return s.Block.get(); }

// The kind of the attribute at `parts` of a schema block: "list", "set", "map" or a primitive
// name for an attribute's type, a nesting mode for a nested type or block type; empty when the
// schema does not know it.
std::string typeKind(const util::Value& type, std::span<const std::string_view> parts) {
  // A schema type is either a primitive name or a two-element list [kind, argument]. Each part
  // steps inward: list, set and map take their element type, object looks up the attribute, and
  // tuple parses an element number. ["map", ["list","string"]] with parts {"k"} gives "list"; with
  // {"k","0"} it gives "string".
  const util::Value* t = &type;
  for (std::string_view part : parts) {
    if (!t->IsList() || t->AsList().size() != 2 || !t->AsList()[0].IsString()) return "";
    const std::string& kind = t->AsList()[0].AsString();
    const util::Value& arg = t->AsList()[1];
    if (kind == "list" || kind == "set" || kind == "map") {
      t = &arg;
    } else if (kind == "object") {
      const util::Value* a = arg.Find(part);
      if (a == nullptr) return "";
      t = a;
    } else if (kind == "tuple") {
      size_t i = 0;
      auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), i);
      // A part that does not parse as a number, or that is past the tuple's end, means the kind is
      // not known.
      if (ec != std::errc() || !arg.IsList() || i >= arg.AsList().size()) return "";
      t = &arg.AsList()[i];
    } else {
      return "";
    }
  }
  // The step ends on either a primitive name or a collection, whose first element names its kind.
  if (t->IsString()) return t->AsString();
  if (t->IsList() && !t->AsList().empty() && t->AsList()[0].IsString())
    return t->AsList()[0].AsString();
  return "";
}

// The first part names an attribute or a block type. For nesting modes that hold several elements,
// the next part is an index or key and is skipped. With block "rule" nested as "list",
// {"rule","0","port"} looks up "port" in rule's block. Nested attribute types have no block types,
// so nullptr is passed for them.
std::string attributeKind(const std::map<std::string, SchemaAttribute>& attrs,
                          const std::map<std::string, SchemaBlockType>* blockTypes,
                          std::span<const std::string_view> parts) {
  // An empty path has no kind.
  if (parts.empty()) return "";
  std::string name(parts[0]);
  if (auto it = attrs.find(name); it != attrs.end()) {
    const SchemaAttribute& a = it->second;
    if (a.NestedType != nullptr) {
      if (parts.size() == 1) return a.NestedType->NestingMode;
      std::span<const std::string_view> rest = parts.subspan(1);
      if (a.NestedType->NestingMode != "single" && !rest.empty()) rest = rest.subspan(1);
      return attributeKind(a.NestedType->Attributes, nullptr, rest);
    }
    return typeKind(a.Type, parts.subspan(1));
  }
  if (blockTypes != nullptr) {
    if (auto it = blockTypes->find(name); it != blockTypes->end()) {
      const SchemaBlockType& bt = it->second;
      if (parts.size() == 1) return bt.NestingMode;
      if (bt.Block == nullptr) return "";
      std::span<const std::string_view> rest = parts.subspan(1);
      // single and group blocks hold one element, so no index part follows their name.
      if (bt.NestingMode != "single" && bt.NestingMode != "group" && !rest.empty()) {
        rest = rest.subspan(1);
      }
      return attributeKind(bt.Block->Attributes, &bt.Block->BlockTypes, rest);
    }
  }
  return "";
}

// Flattens values into dotted keys like "a.0.b", with ".%" and ".#" keys for map and list counts.
// Unknown must run before the new values are flattened, because flatten uses the unknown set to
// hide counts.
class differ {
 public:
  explicit differ(const SchemaBlock* block) : block(block) {}

  // Walks an after_unknown map. Non-map input is ignored, and entries with non-string keys are
  // skipped.
  void Unknown(const util::Value& v) {
    if (!v.IsMap()) return;
    for (const auto& [k, e] : v.AsMap()) {
      if (!k.IsString()) continue;
      unknownAt(k.AsString(), e);
    }
  }

  // Non-map input yields nothing. A non-string top-level key is an error, and its message has an
  // empty path prefix.
  util::Status Flatten(const util::Value& v, std::map<std::string, std::string>& out, bool isNew) {
    if (!v.IsMap()) return util::OkStatus();
    for (const auto& [k, e] : v.AsMap()) {
      if (!k.IsString()) {
        return util::Error(fmt::format("{}: map key is not string: {}", "", k.DebugString()));
      }
      RW_RETURN_IF_ERROR(flatten(k.AsString(), e, out, isNew));
    }
    return util::OkStatus();
  }

  // Flat keys whose values are not known yet. A collection key carries its count suffix, ".%" for
  // maps and ".#" for lists, as chosen by addByKind.
  std::set<std::string> unknown;

 private:
  // Splits the key at dots, so "a.b.0" gives {"a","b","0"}. Map-like kinds (map, group, single)
  // mark the map count, list and set mark the list count, and anything else, including any key
  // when there is no schema, marks the key itself.
  void addByKind(const std::string& key) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
      size_t dot = key.find('.', start);
      parts.push_back(std::string_view(key).substr(start, dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    std::string kind;
    if (block != nullptr) kind = attributeKind(block->Attributes, &block->BlockTypes, parts);
    if (kind == "map" || kind == "group" || kind == "single") {
      unknown.insert(key + ".%");
    } else if (kind == "list" || kind == "set") {
      unknown.insert(key + ".#");
    } else {
      unknown.insert(key);
    }
  }

  // true marks the key itself. In a map, any true member also marks the map's count. In a list,
  // the first true item marks the count and stops the walk: [false, true, {...}] walks item 0,
  // adds key.# and never visits item 2.
  void unknownAt(const std::string& key, const util::Value& v) {
    if (v.IsBool() && v.AsBool()) {
      addByKind(key);
      return;
    }
    if (v.IsMap()) {
      for (const auto& [k, e] : v.AsMap()) {
        if (!k.IsString()) continue;
        std::string sub = key + "." + k.AsString();
        if (e.IsBool() && e.AsBool()) unknown.insert(key + ".%");
        unknownAt(sub, e);
      }
    } else if (v.IsList()) {
      const auto& items = v.AsList();
      for (size_t i = 0; i < items.size(); i++) {
        if (items[i].IsBool() && items[i].AsBool()) {
          unknown.insert(key + ".#");
          break;
        }
        unknownAt(key + "." + std::to_string(i), items[i]);
      }
    }
  }

  static std::string number(double d) {
    // Integral values inside the int64 range print as integers, so 3.0 gives "3"; the 0x1p63 bound
    // keeps the cast defined. Other values use the shortest round-trip form with an uppercase E,
    // so 1e20 gives "1E+20".
    if (std::trunc(d) == d && std::fabs(d) < 0x1p63) return std::to_string(static_cast<int64_t>(d));
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, p);
    for (char& c : s) {
      if (c == 'e') c = 'E';
    }
    return s;
  }

  // None and null markers become empty strings. For new values, an unknown map count is left out
  // while the members are still flattened, but an unknown list count drops the whole list,
  // elements included. Old values always record their counts.
  util::Status flatten(const std::string& key, const util::Value& v,
                       std::map<std::string, std::string>& out, bool isNew) {
    switch (v.kind()) {
      case util::Value::Kind::None:
      case util::Value::Kind::NullMarker:
        out[key] = "";
        return util::OkStatus();
      case util::Value::Kind::Bool:
        out[key] = v.AsBool() ? "true" : "false";
        return util::OkStatus();
      case util::Value::Kind::Float:
        out[key] = number(v.AsFloat());
        return util::OkStatus();
      case util::Value::Kind::Int:
        out[key] = std::to_string(v.AsInt());
        return util::OkStatus();
      case util::Value::Kind::String:
        out[key] = v.AsString();
        return util::OkStatus();
      case util::Value::Kind::Map: {
        std::string count = key + ".%";
        if (!isNew || !unknown.contains(count)) out[count] = std::to_string(v.AsMap().size());
        for (const auto& [k, e] : v.AsMap()) {
          if (!k.IsString()) {
            return util::Error(fmt::format("{}: map key is not string: {}", key, k.DebugString()));
          }
          RW_RETURN_IF_ERROR(flatten(key + "." + k.AsString(), e, out, isNew));
        }
        return util::OkStatus();
      }
      case util::Value::Kind::List: {
        std::string count = key + ".#";
        if (isNew && unknown.contains(count)) return util::OkStatus();
        out[count] = std::to_string(v.AsList().size());
        for (size_t i = 0; i < v.AsList().size(); i++) {
          RW_RETURN_IF_ERROR(flatten(key + "." + std::to_string(i), v.AsList()[i], out, isNew));
        }
        return util::OkStatus();
      }
      default:
        // Any other value kind cannot be flattened and fails the whole diff.
        return util::Error(fmt::format("unknown: {}", v.DebugString()));
    }
  }

  const SchemaBlock* block;
};

// Old values come from before and new ones from after. The result holds the union of keys, sorted:
// old keys paired with their new value or "", new-only keys with old "", and unknown keys found in
// neither get empty old and new. Before {a:"x"} and after {a:"y"} give a: {computed false, new
// "y", old "x"}.
util::Result<util::Value> diffOf(const Change& c, const SchemaBlock* block) {
  differ d(block);
  d.Unknown(c.AfterUnknown);
  std::map<std::string, std::string> oldValues, newValues;
  RW_RETURN_IF_ERROR(d.Flatten(c.Before, oldValues, false));
  RW_RETURN_IF_ERROR(d.Flatten(c.After, newValues, true));
  std::map<std::string, util::Value> out;
  auto entry = [](const std::string& o, const std::string& n, bool computed) {
    return MapOf(
        {{S("computed"), util::Value::Bool(computed)}, {S("new"), S(n)}, {S("old"), S(o)}});
  };
  for (const auto& [k, o] : oldValues) {
    auto it = newValues.find(k);
    out[k] = entry(o, it == newValues.end() ? "" : it->second, d.unknown.contains(k));
  }
  for (const auto& [k, n] : newValues) {
    if (!out.contains(k)) out[k] = entry("", n, d.unknown.contains(k));
  }
  for (const std::string& k : d.unknown) {
    if (!out.contains(k)) out[k] = entry("", "", true);
  }
  Entries entries;
  for (auto& [k, v] : out) entries.emplace_back(S(k), std::move(v));
  return MapOf(std::move(entries));
}

// --- gsplan

struct planCtx {
  // Shared by every namespace built for the plan, so the plan outlives them.
  std::shared_ptr<const Plan> plan;
  // Null when no schemas_path was configured.
  std::shared_ptr<const ProviderSchemas> schemas;
};

// Collects resources from every module with a matching address, and does not stop at the first
// match.
void collectPlanned(const StateModule& m, const std::string& address,
                    std::vector<const StateResource*>& out) {
  if (m.Address == address) {
    for (const StateResource& r : m.Resources) out.push_back(&r);
  }
  for (const StateModule& c : m.ChildModules) collectPlanned(c, address, out);
}

// The schema of resources of `type` and `mode`, through the provider of the changes.
util::Result<const Schema*> schemaFor(const planCtx& ctx, const std::string& type,
                                      const std::string& mode,
                                      const std::vector<const ResourceChange*>& changes) {
  // Without schemas the result is a null schema, not an error.
  if (ctx.schemas == nullptr) return static_cast<const Schema*>(nullptr);
  RW_ASSIGN_OR_RETURN(bool modern, AtLeast013(ctx.plan->GridsmithVersion));
  std::string provider;
  // From 0.13 the provider comes from the first change's ProviderName. Older plans use the type's
  // prefix before the first underscore: "net_router" gives "net", and a type with no underscore is
  // used whole.
  if (modern) {
    if (changes.empty()) return static_cast<const Schema*>(nullptr);
    provider = changes[0]->ProviderName;
  } else {
    provider = type.substr(0, type.find('_'));
  }
  auto p = ctx.schemas->Schemas.find(provider);
  if (p == ctx.schemas->Schemas.end()) return static_cast<const Schema*>(nullptr);
  // Data sources and managed resources are looked up in separate tables.
  const auto& table = mode == "data" ? p->second.DataSourceSchemas : p->second.ResourceSchemas;
  auto s = table.find(type);
  if (s == table.end()) return static_cast<const Schema*>(nullptr);
  return &s->second;
}

// name -> index -> resource single for one module, mode and type.
util::Result<framework::Value> planTypeValue(const planCtx& ctx, const std::string& moduleAddress,
                                             const std::string& mode, const std::string& type) {
  // Keeps only changes that exist and are not no-ops. If every change of a type is a no-op, the
  // type reads as empty.
  std::vector<const ResourceChange*> changes;
  for (const ResourceChange& rc : ctx.plan->ResourceChanges) {
    if (rc.ModuleAddress != moduleAddress || rc.Mode != mode || rc.Type != type) continue;
    if (!rc.Change.has_value() || ClassifyActions(rc.Change->Actions) == ActionKind::NoOp) continue;
    changes.push_back(&rc);
  }
  if (changes.empty()) return framework::Value();
  RW_ASSIGN_OR_RETURN(const Schema* schema, schemaFor(ctx, type, mode, changes));
  std::set<std::string> addresses;
  // Planned values count only for addresses that have a counted change.
  for (const ResourceChange* rc : changes) addresses.insert(rc->Address);
  std::vector<const StateResource*> planned;
  if (ctx.plan->PlannedValues.has_value() && ctx.plan->PlannedValues->RootModule.has_value()) {
    std::vector<const StateResource*> all;
    collectPlanned(*ctx.plan->PlannedValues->RootModule, moduleAddress, all);
    for (const StateResource* r : all) {
      if (r->Mode == mode && r->Type == type && addresses.contains(r->Address))
        planned.push_back(r);
    }
  }
  struct single {
    const ResourceChange* change = nullptr;
    util::Value applied;
  };
  std::map<std::string, std::vector<std::pair<util::Value, single>>> byName;
  // Finds the slot for a name and index by linear search, or appends a new one. The index order is
  // first appearance, with changes first and planned values after.
  auto slotFor = [&](const std::string& name, const util::Value& idx) -> single& {
    auto& l = byName[name];
    for (auto& [k, s] : l) {
      if (k == idx) return s;
    }
    return l.emplace_back(idx, single{}).second;
  };
  for (const ResourceChange* rc : changes) {
    RW_ASSIGN_OR_RETURN(util::Value idx, indexKey(rc->Address, rc->Index));
    slotFor(rc->Name, idx).change = rc;
  }
  for (const StateResource* r : planned) {
    RW_ASSIGN_OR_RETURN(util::Value idx, indexKey(r->Address, r->Index));
    // A planned resource with no values gets an empty map, so that its applied key still exists.
    slotFor(r->Name, idx).applied = r->Values.IsNone() ? MapOf({}) : r->Values;
  }
  framework::ValueMap names;
  for (auto& [name, indexes] : byName) {
    std::vector<std::pair<util::Value, framework::Value>> idx;
    Entries built;
    for (auto& [k, s] : indexes) {
      // Copied so that the getter owns its slot data.
      const single sv = s;
      std::vector<std::string> keys;
      // applied is listed only when planned values exist; the other three keys are always listed.
      if (!sv.applied.IsNone()) keys.push_back("applied");
      for (const char* k2 : {"diff", "destroy", "requires_new"}) keys.emplace_back(k2);
      auto ns = std::make_shared<fnNS>(
          keys, [schema, sv](std::string_view key) -> util::Result<framework::Value> {
            if (key != "applied" && key != "diff" && key != "destroy" && key != "requires_new") {
              return framework::Value();
            }
            // Without a schema, every listed key, including destroy and requires_new, fails with
            // this error.
            if (schema == nullptr) {
              return util::Error(fmt::format(
                  "cannot find schema for {}. This is a serious error, please contact technical "
                  "support",
                  util::Quote(key)));
            }
            // A slot with no change counts as Other, which makes destroy and requires_new false.
            ActionKind kind = sv.change != nullptr && sv.change->Change.has_value()
                                  ? ClassifyActions(sv.change->Change->Actions)
                                  : ActionKind::Other;
            if (key == "applied") {
              return sv.applied.IsNone() ? framework::Value() : host(sv.applied);
            }
            if (key == "destroy") {
              // destroy is true for a delete and for every replace.
              return host(util::Value::Bool(kind == ActionKind::Delete || IsReplace(kind)));
            }
            if (key == "requires_new") return host(util::Value::Bool(IsReplace(kind)));
            // A slot that has planned values but no change gets an empty diff.
            if (sv.change == nullptr) return host(MapOf({}));
            RW_ASSIGN_OR_RETURN(util::Value d, diffOf(*sv.change->Change, blockOf(*schema)));
            return host(d);
          });
      // The resource namespace is turned at once into a plain value through
      // framework::ToHostValue, and any error from that stops the whole type.
      RW_ASSIGN_OR_RETURN(util::Value whole, framework::ToHostValue(framework::Value(ns)));
      built.emplace_back(k, whole);
    }
    names.emplace_back(name, host(MapOf(std::move(built))));
  }
  return framework::Value::FromMap(std::move(names));
}

// Resource types are listed from the changes of this module and mode, so a type whose changes are
// all no-ops is listed but reads as empty.
std::shared_ptr<fnNS> planModuleNS(planCtx ctx, std::vector<std::string> path) {
  std::string address = ModuleAddress(path);
  auto typesOf = [ctx, address](std::string mode) {
    std::set<std::string> types;
    for (const ResourceChange& rc : ctx.plan->ResourceChanges) {
      if (rc.ModuleAddress == address && rc.Mode == mode) types.insert(rc.Type);
    }
    std::vector<std::string> keys(types.begin(), types.end());
    return std::make_shared<fnNS>(
        keys, [ctx, address, mode](std::string_view type) -> util::Result<framework::Value> {
          return planTypeValue(ctx, address, mode, std::string(type));
        });
  };
  // Each read of resources or data builds a fresh type namespace.
  return std::make_shared<fnNS>(
      std::vector<std::string>{"path", "resources", "data"},
      [path, typesOf](std::string_view key) -> util::Result<framework::Value> {
        if (key == "path") return host(pathValue(path));
        if (key == "resources") return framework::Value(typesOf("managed"));
        if (key == "data") return framework::Value(typesOf("data"));
        return framework::Value();
      });
}

// The config and state imports are built from the same plan and served under the config and state
// keys.
std::shared_ptr<fnNS> planRootNS(planCtx ctx) {
  std::shared_ptr<fnNS> config = configRootNS(ctx.plan);
  std::shared_ptr<fnNS> state = stateRootNS(ctx.plan);
  std::shared_ptr<fnNS> rootModule = planModuleNS(ctx, {});
  // A module path is known only if it is the root or some change has that module address, so a
  // module with no changes reads as empty even when its configuration exists.
  auto module = moduleFunc([ctx](std::vector<std::string> path) -> util::Result<framework::Value> {
    std::string address = ModuleAddress(path);
    bool known = address.empty();
    for (const ResourceChange& rc : ctx.plan->ResourceChanges) {
      if (rc.ModuleAddress == address) known = true;
    }
    if (!known) return framework::Value();
    return framework::Value(planModuleNS(ctx, path));
  });
  return std::make_shared<fnNS>(
      std::vector<std::string>{"gridsmith_version", "variables", "config", "state", "module_paths",
                               "path", "resources", "data"},
      [ctx, config, state, rootModule](std::string_view key) -> util::Result<framework::Value> {
        if (key == "gridsmith_version") return host(S(ctx.plan->GridsmithVersion));
        if (key == "variables") {
          Entries out;
          for (const auto& [name, v] : ctx.plan->Variables) {
            // Floats and bools become text, none becomes null, and ints, strings, lists and maps
            // pass unchanged.
            util::Value value = v.Value.IsFloat() || v.Value.IsBool() ? olderValue(v.Value)
                                : v.Value.IsNone()                    ? util::Value::Null()
                                                                      : v.Value;
            out.emplace_back(S(name), value);
          }
          return host(MapOf(std::move(out)));
        }
        if (key == "config") return framework::Value(config);
        if (key == "state") return framework::Value(state);
        if (key == "module_paths") {
          // Paths come from the changes only, including no-op ones, and are sorted by address
          // string; the root "" sorts first.
          std::set<std::string> addresses{""};
          for (const ResourceChange& rc : ctx.plan->ResourceChanges)
            addresses.insert(rc.ModuleAddress);
          std::vector<util::Value> out;
          for (const std::string& a : addresses) out.push_back(pathValue(AddressToPath(a)));
          return host(util::Value::List(std::move(out)));
        }
        return rootModule->Get(key);
      },
      std::map<std::string, framework::Func, std::less<>>{{"module", module}});
}

// Wraps the root, whose maker runs only on Configure, as a framework plugin.
std::shared_ptr<sdk::Plugin> newV1(v1Root::Maker make) {
  return std::make_shared<framework::Plugin>(std::make_shared<v1Root>(std::move(make)));
}

// Adds the "error loading plan data: " prefix to the load error.
util::Result<std::shared_ptr<const Plan>> loadV1Plan(const std::string& path) {
  util::Result<std::shared_ptr<const Plan>> plan = LoadPlanFromJSON(path);
  if (!plan) return plan.error().Wrap("error loading plan data: ");
  return plan;
}

// Reads the Path field. Decode errors and an empty path both fail with the "invalid configuration:
// " prefix.
util::Result<std::string> pathConfig(const util::Value& config) {
  std::string path;
  const ConfigField fields[] = {{"", "Path", &path}};
  if (util::Status st = DecodeConfig(config, fields); !st) {
    return st.error().Wrap("invalid configuration: ");
  }
  if (path.empty()) return util::Error("invalid configuration: path is required");
  return path;
}

}  // namespace

// plan_path is required and schemas_path is optional. Without schemas, reading any resource's
// applied, diff, destroy or requires_new key fails with the missing-schema error.
std::shared_ptr<sdk::Plugin> NewPlanV1() {
  return newV1([](const util::Value& config) -> util::Result<std::shared_ptr<fnNS>> {
    std::string planPath, schemasPath;
    const ConfigField fields[] = {{"plan_path", "PlanPath", &planPath},
                                  {"schemas_path", "SchemasPath", &schemasPath}};
    if (util::Status st = DecodeConfig(config, fields); !st) {
      return st.error().Wrap("invalid configuration: ");
    }
    if (planPath.empty()) return util::Error("invalid configuration: plan_path is required");
    planCtx ctx;
    RW_ASSIGN_OR_RETURN(ctx.plan, loadV1Plan(planPath));
    if (!schemasPath.empty()) {
      util::Result<std::shared_ptr<const ProviderSchemas>> s = LoadSchemasFromJSON(schemasPath);
      if (!s) return s.error().Wrap("error loading schema data: ");
      ctx.schemas = *s;
    }
    return planRootNS(ctx);
  });
}

// Serves only the configuration namespace of the plan found at the configured path.
std::shared_ptr<sdk::Plugin> NewConfigV1() {
  return newV1([](const util::Value& config) -> util::Result<std::shared_ptr<fnNS>> {
    RW_ASSIGN_OR_RETURN(std::string path, pathConfig(config));
    RW_ASSIGN_OR_RETURN(std::shared_ptr<const Plan> plan, loadV1Plan(path));
    return configRootNS(plan);
  });
}

// Serves only the prior-state namespace of the plan found at the configured path.
std::shared_ptr<sdk::Plugin> NewStateV1() {
  return newV1([](const util::Value& config) -> util::Result<std::shared_ptr<fnNS>> {
    RW_ASSIGN_OR_RETURN(std::string path, pathConfig(config));
    RW_ASSIGN_OR_RETURN(std::shared_ptr<const Plan> plan, loadV1Plan(path));
    return stateRootNS(plan);
  });
}

}  // namespace ruleward::gridsmith
