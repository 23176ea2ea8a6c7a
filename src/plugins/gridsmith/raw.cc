/*
 * Rebuilds a generic value tree from a decoded plan, using the plan document's own key names, so
 * the imports can hand the plan on as a raw value. `RawPlan` walks the records top-down, and each
 * record has a helper that builds one map through the `obj` builder. That builder leaves out empty
 * strings, false, zero, none and empty collections unless a field is marked to be always written.
 * As a result, a key that held an empty value in the document comes out the same as an absent one.
 */
#include "plugins/gridsmith/raw.h"

#include <utility>
#include <vector>

#include "plugins/gridsmith/common.h"

namespace ruleward::gridsmith {
namespace {

// Collects the members of one object, leaving out the empty ones.
class obj {
 public:
  // An empty string is left out, so an empty address and a missing address give the same output.
  obj& Str(std::string_view k, const std::string& v) {
    if (!v.empty()) add(k, S(v));
    return *this;
  }
  // `always` writes the flag even when false. State outputs use this for "sensitive", while config
  // outputs and variables omit it when false.
  obj& Bool(std::string_view k, bool v, bool always = false) {
    if (v || always) add(k, util::Value::Bool(v));
    return *this;
  }
  obj& Uint(std::string_view k, uint64_t v, bool always = false) {
    // Host values hold every number as a float, so the unsigned count is converted to double
    // before it is stored.
    if (v != 0 || always) add(k, util::Value::Float(static_cast<double>(v)));
    return *this;
  }
  // With `always`, a none value is still written under its key. `change` relies on this to keep
  // "before" present even when it is none.
  obj& Val(std::string_view k, const util::Value& v, bool always = false) {
    if (!v.IsNone() || always) add(k, v);
    return *this;
  }
  obj& Strings(std::string_view k, const std::vector<std::string>& v) {
    if (!v.empty()) add(k, StringList(v));
    return *this;
  }
  // A value that is left out when it is none (an absent record).
  obj& Opt(std::string_view k, util::Value v) {
    // Takes its value by move, for records that are built just to be embedded.
    if (!v.IsNone()) add(k, std::move(v));
    return *this;
  }
  // A list or map value, left out when empty.
  obj& Coll(std::string_view k, util::Value v) {
    // Only an empty list or an empty map is dropped. Any other value, including none, is added, so
    // callers pass only results of `listOf`, `mapOf` or `expressions`.
    bool empty = (v.IsList() && v.AsList().empty()) || (v.IsMap() && v.AsMap().empty());
    if (!empty) add(k, std::move(v));
    return *this;
  }
  // Hands the collected key/value pairs to `Value::Map` by move.
  util::Value Done() { return util::Value::Map(std::move(entries)); }

 private:
  void add(std::string_view k, util::Value v) { entries.emplace_back(S(k), std::move(v)); }
  std::vector<std::pair<util::Value, util::Value>> entries;
};

// Works for both `std::vector` and `RecordList`, since it needs only `size()` and forward
// iteration. Items keep their order, and each item is converted by `f`.
template <typename L, typename F>
util::Value listOf(const L& items, F f) {
  std::vector<util::Value> out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back(f(i));
  return util::Value::List(std::move(out));
}

// Keys come from a `std::map`, so entries follow its ascending key order. Each entry is kept even
// when `f` yields an empty map.
template <typename T, typename F>
util::Value mapOf(const std::map<std::string, T>& items, F f) {
  std::vector<std::pair<util::Value, util::Value>> out;
  for (const auto& [k, v] : items) out.emplace_back(S(k), f(v));
  return util::Value::Map(std::move(out));
}

// Declared ahead because nested blocks make `expression` and `expressions` call each other.
util::Value expression(const Expression& e);

util::Value expressions(const ExpressionMap& m) { return mapOf(m, expression); }

// A block expression becomes a list with one attribute map per block. Otherwise the result is an
// object of `constant_value` and `references`, where each is left out when empty. An unknown
// constant therefore shows only its references, and an absent expression becomes `{}`.
util::Value expression(const Expression& e) {
  if (e.IsBlocks) {
    return listOf(e.NestedBlocks, [](const Block& b) { return expressions(b.Attributes); });
  }
  return obj().Val("constant_value", e.ConstantValue).Strings("references", e.References).Done();
}

// An expression field: left out when absent.
util::Value optExpression(const Expression& e) { return e.Present ? expression(e) : util::Value(); }

// `importing` stays none when the change has no import, so `Opt` drops it. An import with an empty
// ID becomes `{}` and is kept, which still marks the change as importing.
util::Value change(const Change& c) {
  util::Value importing;
  if (c.Importing.has_value()) importing = obj().Str("id", c.Importing->ID).Done();
  return obj()
      .Strings("actions", c.Actions)
      .Val("before", c.Before, true)
      .Val("after", c.After)
      .Val("after_unknown", c.AfterUnknown)
      .Val("before_sensitive", c.BeforeSensitive)
      .Val("after_sensitive", c.AfterSensitive)
      .Opt("importing", importing)
      .Str("generated_config", c.GeneratedConfig)
      .Done();
}

// The nested change is left out entirely when the record has none.
util::Value resourceChange(const ResourceChange& rc) {
  return obj()
      .Str("address", rc.Address)
      .Str("previous_address", rc.PreviousAddress)
      .Str("module_address", rc.ModuleAddress)
      .Str("mode", rc.Mode)
      .Str("type", rc.Type)
      .Str("name", rc.Name)
      .Val("index", rc.Index)
      .Str("provider_name", rc.ProviderName)
      .Str("deposed", rc.Deposed)
      .Opt("change", rc.Change.has_value() ? change(*rc.Change) : util::Value())
      .Done();
}

// `schema_version` is always written, so version 0 still appears. A none index, as for a resource
// without count or for_each, is left out.
util::Value stateResource(const StateResource& r) {
  return obj()
      .Str("address", r.Address)
      .Str("mode", r.Mode)
      .Str("type", r.Type)
      .Str("name", r.Name)
      .Val("index", r.Index)
      .Str("provider_name", r.ProviderName)
      .Uint("schema_version", r.SchemaVersion, true)
      .Val("values", r.Values)
      .Val("sensitive_values", r.SensitiveValues)
      .Strings("depends_on", r.DependsOn)
      .Bool("tainted", r.Tainted)
      .Str("deposed_key", r.DeposedKey)
      .Done();
}

// Recurses through child modules. The root module's empty address is left out, and an empty child
// module encodes as `{}` inside the list.
util::Value stateModule(const StateModule& m) {
  return obj()
      .Coll("resources", listOf(m.Resources, stateResource))
      .Str("address", m.Address)
      .Coll("child_modules", listOf(m.ChildModules, stateModule))
      .Done();
}

// Each output's "sensitive" is written even when false, unlike the flags in configuration records.
util::Value stateValues(const StateValues& v) {
  return obj()
      .Coll("outputs", mapOf(v.Outputs,
                             [](const StateOutput& o) {
                               return obj()
                                   .Bool("sensitive", o.Sensitive, true)
                                   .Val("value", o.Value)
                                   .Val("type", o.Type)
                                   .Done();
                             }))
      .Opt("root_module", v.RootModule.has_value() ? stateModule(*v.RootModule) : util::Value())
      .Done();
}

// Declared ahead because a module call embeds its called module and a module embeds its calls.
util::Value configModule(const ConfigModule& m);

// A null `Module` pointer gives none, so "module" is left out. An expression that is not present
// is left out the same way through `optExpression`.
util::Value moduleCall(const ModuleCall& c) {
  return obj()
      .Str("source", c.Source)
      .Coll("expressions", expressions(c.Expressions))
      .Opt("count_expression", optExpression(c.CountExpression))
      .Opt("for_each_expression", optExpression(c.ForEachExpression))
      .Opt("module", c.Module != nullptr ? configModule(*c.Module) : util::Value())
      .Str("version_constraint", c.VersionConstraint)
      .Strings("depends_on", c.DependsOn)
      .Done();
}

// Outputs, resources, module calls and variables are each dropped when empty, so a module with
// none of them encodes as `{}`.
util::Value configModule(const ConfigModule& m) {
  return obj()
      .Coll("outputs", mapOf(m.Outputs,
                             [](const ConfigOutput& o) {
                               return obj()
                                   .Bool("sensitive", o.Sensitive)
                                   .Opt("expression", optExpression(o.Expression))
                                   .Str("description", o.Description)
                                   .Strings("depends_on", o.DependsOn)
                                   .Done();
                             }))
      .Coll("resources",
            listOf(m.Resources,
                   [](const ConfigResource& r) {
                     // As in state resources, `schema_version` is always written, and count and
                     // for_each appear only when present.
                     return obj()
                         .Str("address", r.Address)
                         .Str("mode", r.Mode)
                         .Str("type", r.Type)
                         .Str("name", r.Name)
                         .Str("provider_config_key", r.ProviderConfigKey)
                         .Coll("provisioners", listOf(r.Provisioners,
                                                      [](const Provisioner& p) {
                                                        return obj()
                                                            .Str("type", p.Type)
                                                            .Coll("expressions",
                                                                  expressions(p.Expressions))
                                                            .Done();
                                                      }))
                         .Coll("expressions", expressions(r.Expressions))
                         .Uint("schema_version", r.SchemaVersion, true)
                         .Opt("count_expression", optExpression(r.CountExpression))
                         .Opt("for_each_expression", optExpression(r.ForEachExpression))
                         .Strings("depends_on", r.DependsOn)
                         .Done();
                   }))
      .Coll("module_calls", mapOf(m.ModuleCalls, moduleCall))
      .Coll("variables", mapOf(m.Variables,
                               [](const ConfigVariable& v) {
                                 return obj()
                                     .Val("default", v.Default)
                                     .Str("description", v.Description)
                                     .Bool("sensitive", v.Sensitive)
                                     .Done();
                               }))
      .Done();
}

// Provider configurations are keyed by their map key, and a missing root module is left out.
util::Value config(const Config& c) {
  return obj()
      .Coll("provider_config", mapOf(c.ProviderConfig,
                                     [](const ProviderConfig& p) {
                                       return obj()
                                           .Str("name", p.Name)
                                           .Str("full_name", p.FullName)
                                           .Str("alias", p.Alias)
                                           .Str("module_address", p.ModuleAddress)
                                           .Coll("expressions", expressions(p.Expressions))
                                           .Str("version_constraint", p.VersionConstraint)
                                           .Done();
                                     }))
      .Opt("root_module", c.RootModule.has_value() ? configModule(*c.RootModule) : util::Value())
      .Done();
}

}  // namespace

util::Result<util::Value> RawPlan(const Plan& plan) {
  // The prior state is built first so that an absent one stays none and `Opt` can drop it. A prior
  // state that is present but has every field empty still appears as `{}`.
  util::Value prior;
  if (plan.PriorState.has_value()) {
    const State& s = *plan.PriorState;
    prior = obj()
                .Str("format_version", s.FormatVersion)
                .Str("gridsmith_version", s.GridsmithVersion)
                .Opt("values", s.Values.has_value() ? stateValues(*s.Values) : util::Value())
                .Val("checks", s.Checks)
                .Done();
  }
  // Keys appear in the order the builder is called. A plan with no changes, drift, variables or
  // relevant attributes has all of those keys left out, not written as empty collections.
  return obj()
      .Str("format_version", plan.FormatVersion)
      .Str("gridsmith_version", plan.GridsmithVersion)
      .Coll("variables",
            mapOf(plan.Variables,
                  [](const PlanVariable& v) { return obj().Val("value", v.Value).Done(); }))
      .Opt("planned_values",
           plan.PlannedValues.has_value() ? stateValues(*plan.PlannedValues) : util::Value())
      .Coll("resource_drift", listOf(plan.ResourceDrift, resourceChange))
      .Coll("resource_changes", listOf(plan.ResourceChanges, resourceChange))
      .Coll("output_changes", mapOf(plan.OutputChanges, change))
      .Opt("prior_state", prior)
      .Opt("configuration", plan.Config.has_value() ? config(*plan.Config) : util::Value())
      .Coll("relevant_attributes", listOf(plan.RelevantAttributes,
                                          [](const RelevantAttribute& a) {
                                            // An attribute path that is empty is left out, leaving
                                            // only "resource".
                                            return obj()
                                                .Str("resource", a.Resource)
                                                .Coll("attribute", util::Value::List(a.Attribute))
                                                .Done();
                                          }))
      .Val("checks", plan.Checks)
      .Str("timestamp", plan.Timestamp)
      .Done();
}

}  // namespace ruleward::gridsmith
