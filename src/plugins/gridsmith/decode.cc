// Decoding of plan and schema documents straight from the JSON reader's events into the typed
// records of plan.h.
//
// The decoder keeps a stack of open objects and arrays, each bound to the record, list or map
// it fills. A `slot` says what the next value fills: the member slot comes from the open
// object's key function, the element slot from the open array's element function. Arbitrary
// values ("value" fields) are built by a small value builder that owns the events until its
// value is complete; members the records do not keep are skipped by counting nesting.
#include <cstring>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "fmt/format.h"
#include "plugins/gridsmith/plan.h"
#include "util/json_sax.h"
#include "util/read_file.h"

namespace ruleward::gridsmith {
namespace {

// Declared ahead because the function pointer types below return a slot.
struct slot;
using fieldFn = slot (*)(void* target, std::string_view key);
using elemFn = slot (*)(void* target);
using openFn = void* (*)(void* holder);

// Skip is the default kind, so a default-constructed slot drops whatever value it receives.
enum class slotKind : uint8_t { Skip, String, Bool, Uint, Value, Object, Array, Expr };

struct slot {
  slotKind kind = slotKind::Skip;
  void* target = nullptr;
  fieldFn field = nullptr;  // Object: the slot of a member
  elemFn elem = nullptr;    // Array: the slot of the next element
  // Object: makes the record inside `target` (an optional or shared pointer) when the object
  // starts, so that null leaves the holder empty.
  openFn open = nullptr;
};

slot skip() { return {}; }
slot str(std::string* s) { return {slotKind::String, s}; }
slot boolean(bool* b) { return {slotKind::Bool, b}; }
slot uint(uint64_t* u) { return {slotKind::Uint, u}; }
slot value(util::Value* v) { return {slotKind::Value, v}; }
slot expr(Expression* e) { return {slotKind::Expr, e}; }
template <typename T>
slot object(T* t, fieldFn f) {
  return {slotKind::Object, t, f};
}
template <typename T>
slot array(T* t, elemFn e) {
  return {slotKind::Array, t, nullptr, e};
}

// A list of strings.
slot strings(std::vector<std::string>* v) {
  // Each element is appended when its value begins and filled at once, so the pointer is used
  // before the next emplace_back can move it. A null element still leaves an empty string behind,
  // because the element is appended before the null is seen.
  return array(v, [](void* t) {
    auto& l = *static_cast<std::vector<std::string>*>(t);
    return str(&l.emplace_back());
  });
}

// A list of records of type T, each decoded by `F`.
template <typename T, slot (*F)(void*, std::string_view)>
slot records(std::vector<T>* v) {
  // The pointer to the new record stays in a frame while the record is decoded. The vector grows
  // again only when the next element starts, after that frame is popped. Nested lists such as
  // child modules live inside the record, so their growth does not move the enclosing record.
  return array(v, [](void* t) {
    auto& l = *static_cast<std::vector<T>*>(t);
    return object(&l.emplace_back(), F);
  });
}

template <typename T, slot (*F)(void*, std::string_view)>
slot records(RecordList<T>* v) {
  // The same pattern, for a RecordList.
  return array(v, [](void* t) {
    auto& l = *static_cast<RecordList<T>*>(t);
    return object(&l.emplace_back(), F);
  });
}

// A map from names to records of type T, each decoded by `F`. A repeated name keeps its last
// record.
template <typename T, slot (*F)(void*, std::string_view)>
slot recordMap(std::map<std::string, T>* m) {
  return object(m, [](void* t, std::string_view k) {
    auto& mm = *static_cast<std::map<std::string, T>*>(t);
    // The entry is made when the key is read and reset to a fresh record. A repeated name drops
    // the fields of its earlier record, and `"name": null` still leaves a default record in the
    // map. Map nodes do not move, so the pointer lasts while the value is decoded.
    T& rec = mm[std::string(k)];
    rec = T();
    return object(&rec, F);
  });
}

// A map from names to records kept behind shared pointers.
template <typename T, slot (*F)(void*, std::string_view)>
slot shared(std::shared_ptr<T>* p) {
  slot s = object(p, F);
  // `open` runs only when the value is an object, so a null leaves the pointer as it was. An
  // object always gets a fresh record, replacing any earlier one.
  s.open = [](void* h) -> void* {
    auto& sp = *static_cast<std::shared_ptr<T>*>(h);
    sp = std::make_shared<T>();
    return sp.get();
  };
  return s;
}

template <typename T, slot (*F)(void*, std::string_view)>
slot optionalRecord(std::optional<T>* o) {
  slot s = object(o, F);
  // emplace destroys any earlier record and default-constructs a new one inside the optional.
  s.open = [](void* h) -> void* { return &static_cast<std::optional<T>*>(h)->emplace(); };
  return s;
}

slot expressionMap(ExpressionMap* m) {
  return object(m, [](void* t, std::string_view k) {
    auto& mm = *static_cast<ExpressionMap*>(t);
    // As in recordMap, the expression is created at the key and reset, so the last occurrence of a
    // name wins.
    Expression& e = mm[std::string(k)];
    e = Expression();
    return expr(&e);
  });
}

// --- Plan records

slot planVariableField(void* t, std::string_view k) {
  auto& r = *static_cast<PlanVariable*>(t);
  if (k == "value") return value(&r.Value);
  // A member not named here gets the Skip slot, which the decoder handles by counting nesting
  // until the member's value ends.
  return skip();
}

slot stateOutputField(void* t, std::string_view k) {
  auto& r = *static_cast<StateOutput*>(t);
  if (k == "sensitive") return boolean(&r.Sensitive);
  if (k == "value") return value(&r.Value);
  if (k == "type") return value(&r.Type);
  return skip();
}

slot stateResourceField(void* t, std::string_view k) {
  auto& r = *static_cast<StateResource*>(t);
  if (k == "address") return str(&r.Address);
  if (k == "mode") return str(&r.Mode);
  if (k == "type") return str(&r.Type);
  if (k == "name") return str(&r.Name);
  if (k == "index") return value(&r.Index);
  if (k == "provider_name") return str(&r.ProviderName);
  if (k == "schema_version") return uint(&r.SchemaVersion);
  if (k == "values") return value(&r.Values);
  if (k == "sensitive_values") return value(&r.SensitiveValues);
  if (k == "depends_on") return strings(&r.DependsOn);
  if (k == "tainted") return boolean(&r.Tainted);
  if (k == "deposed_key") return str(&r.DeposedKey);
  return skip();
}

slot stateModuleField(void* t, std::string_view k) {
  auto& r = *static_cast<StateModule*>(t);
  // Child modules recurse through the same field function, one frame per level.
  if (k == "resources") return records<StateResource, stateResourceField>(&r.Resources);
  if (k == "address") return str(&r.Address);
  if (k == "child_modules") return records<StateModule, stateModuleField>(&r.ChildModules);
  return skip();
}

slot stateValuesField(void* t, std::string_view k) {
  auto& r = *static_cast<StateValues*>(t);
  if (k == "outputs") return recordMap<StateOutput, stateOutputField>(&r.Outputs);
  if (k == "root_module") return optionalRecord<StateModule, stateModuleField>(&r.RootModule);
  return skip();
}

slot importingField(void* t, std::string_view k) {
  auto& r = *static_cast<Importing*>(t);
  if (k == "id") return str(&r.ID);
  return skip();
}

slot changeField(void* t, std::string_view k) {
  auto& r = *static_cast<Change*>(t);
  if (k == "actions") return strings(&r.Actions);
  if (k == "before") return value(&r.Before);
  if (k == "after") return value(&r.After);
  if (k == "after_unknown") return value(&r.AfterUnknown);
  if (k == "before_sensitive") return value(&r.BeforeSensitive);
  if (k == "after_sensitive") return value(&r.AfterSensitive);
  if (k == "importing") return optionalRecord<Importing, importingField>(&r.Importing);
  if (k == "generated_config") return str(&r.GeneratedConfig);
  return skip();
}

slot resourceChangeField(void* t, std::string_view k) {
  auto& r = *static_cast<ResourceChange*>(t);
  if (k == "address") return str(&r.Address);
  if (k == "previous_address") return str(&r.PreviousAddress);
  if (k == "module_address") return str(&r.ModuleAddress);
  if (k == "mode") return str(&r.Mode);
  if (k == "type") return str(&r.Type);
  if (k == "name") return str(&r.Name);
  if (k == "index") return value(&r.Index);
  if (k == "provider_name") return str(&r.ProviderName);
  if (k == "deposed") return str(&r.Deposed);
  if (k == "change") return optionalRecord<Change, changeField>(&r.Change);
  return skip();
}

slot stateField(void* t, std::string_view k) {
  auto& r = *static_cast<State*>(t);
  if (k == "format_version") return str(&r.FormatVersion);
  if (k == "gridsmith_version") return str(&r.GridsmithVersion);
  if (k == "values") return optionalRecord<StateValues, stateValuesField>(&r.Values);
  if (k == "checks") return value(&r.Checks);
  return skip();
}

slot providerConfigField(void* t, std::string_view k) {
  auto& r = *static_cast<ProviderConfig*>(t);
  if (k == "name") return str(&r.Name);
  if (k == "full_name") return str(&r.FullName);
  if (k == "alias") return str(&r.Alias);
  if (k == "module_address") return str(&r.ModuleAddress);
  if (k == "expressions") return expressionMap(&r.Expressions);
  if (k == "version_constraint") return str(&r.VersionConstraint);
  return skip();
}

slot provisionerField(void* t, std::string_view k) {
  auto& r = *static_cast<Provisioner*>(t);
  if (k == "type") return str(&r.Type);
  if (k == "expressions") return expressionMap(&r.Expressions);
  return skip();
}

slot configResourceField(void* t, std::string_view k) {
  auto& r = *static_cast<ConfigResource*>(t);
  if (k == "address") return str(&r.Address);
  if (k == "mode") return str(&r.Mode);
  if (k == "type") return str(&r.Type);
  if (k == "name") return str(&r.Name);
  if (k == "provider_config_key") return str(&r.ProviderConfigKey);
  if (k == "provisioners") return records<Provisioner, provisionerField>(&r.Provisioners);
  if (k == "expressions") return expressionMap(&r.Expressions);
  if (k == "schema_version") return uint(&r.SchemaVersion);
  if (k == "count_expression") return expr(&r.CountExpression);
  if (k == "for_each_expression") return expr(&r.ForEachExpression);
  if (k == "depends_on") return strings(&r.DependsOn);
  return skip();
}

slot configOutputField(void* t, std::string_view k) {
  auto& r = *static_cast<ConfigOutput*>(t);
  if (k == "sensitive") return boolean(&r.Sensitive);
  if (k == "expression") return expr(&r.Expression);
  if (k == "description") return str(&r.Description);
  if (k == "depends_on") return strings(&r.DependsOn);
  return skip();
}

slot configVariableField(void* t, std::string_view k) {
  auto& r = *static_cast<ConfigVariable*>(t);
  if (k == "default") return value(&r.Default);
  if (k == "description") return str(&r.Description);
  if (k == "sensitive") return boolean(&r.Sensitive);
  return skip();
}

// Declared first because a module call holds a module, whose module calls lead back here.
slot configModuleField(void* t, std::string_view k);

slot moduleCallField(void* t, std::string_view k) {
  auto& r = *static_cast<ModuleCall*>(t);
  if (k == "source") return str(&r.Source);
  if (k == "expressions") return expressionMap(&r.Expressions);
  if (k == "count_expression") return expr(&r.CountExpression);
  if (k == "for_each_expression") return expr(&r.ForEachExpression);
  // The called module is held behind a shared pointer, made only when the member is an object.
  if (k == "module") return shared<ConfigModule, configModuleField>(&r.Module);
  if (k == "version_constraint") return str(&r.VersionConstraint);
  if (k == "depends_on") return strings(&r.DependsOn);
  return skip();
}

slot configModuleField(void* t, std::string_view k) {
  auto& r = *static_cast<ConfigModule*>(t);
  if (k == "outputs") return recordMap<ConfigOutput, configOutputField>(&r.Outputs);
  if (k == "resources") return records<ConfigResource, configResourceField>(&r.Resources);
  if (k == "module_calls") return recordMap<ModuleCall, moduleCallField>(&r.ModuleCalls);
  if (k == "variables") return recordMap<ConfigVariable, configVariableField>(&r.Variables);
  return skip();
}

slot configField(void* t, std::string_view k) {
  auto& r = *static_cast<Config*>(t);
  if (k == "provider_config")
    return recordMap<ProviderConfig, providerConfigField>(&r.ProviderConfig);
  if (k == "root_module") return optionalRecord<ConfigModule, configModuleField>(&r.RootModule);
  return skip();
}

slot relevantAttributeField(void* t, std::string_view k) {
  auto& r = *static_cast<RelevantAttribute*>(t);
  if (k == "resource") return str(&r.Resource);
  if (k == "attribute") {
    // The attribute is a path of arbitrary values. Each element is appended and then filled
    // through a value slot, so strings and numbers both fit.
    return array(&r.Attribute, [](void* l) {
      return value(&static_cast<std::vector<util::Value>*>(l)->emplace_back());
    });
  }
  return skip();
}

slot planField(void* t, std::string_view k) {
  auto& r = *static_cast<Plan*>(t);
  if (k == "format_version") return str(&r.FormatVersion);
  if (k == "gridsmith_version") return str(&r.GridsmithVersion);
  if (k == "variables") return recordMap<PlanVariable, planVariableField>(&r.Variables);
  if (k == "planned_values") return optionalRecord<StateValues, stateValuesField>(&r.PlannedValues);
  if (k == "resource_drift") return records<ResourceChange, resourceChangeField>(&r.ResourceDrift);
  if (k == "resource_changes") {
    return records<ResourceChange, resourceChangeField>(&r.ResourceChanges);
  }
  if (k == "output_changes") return recordMap<Change, changeField>(&r.OutputChanges);
  if (k == "prior_state") return optionalRecord<State, stateField>(&r.PriorState);
  if (k == "configuration") return optionalRecord<gridsmith::Config, configField>(&r.Config);
  if (k == "relevant_attributes") {
    return records<RelevantAttribute, relevantAttributeField>(&r.RelevantAttributes);
  }
  if (k == "checks") return value(&r.Checks);
  if (k == "timestamp") return str(&r.Timestamp);
  return skip();
}

// --- Schema records

slot schemaBlockField(void* t, std::string_view k);
// Forward declarations for the mutual recursion of attributes, nested types, block types and
// blocks.
slot schemaAttributeField(void* t, std::string_view k);

slot nestedTypeField(void* t, std::string_view k) {
  auto& r = *static_cast<SchemaNestedType*>(t);
  if (k == "attributes") return recordMap<SchemaAttribute, schemaAttributeField>(&r.Attributes);
  if (k == "nesting_mode") return str(&r.NestingMode);
  if (k == "min_items") return uint(&r.MinItems);
  if (k == "max_items") return uint(&r.MaxItems);
  return skip();
}

slot schemaAttributeField(void* t, std::string_view k) {
  auto& r = *static_cast<SchemaAttribute*>(t);
  if (k == "type") return value(&r.Type);
  // Nested types recurse into attributes again through a shared pointer.
  if (k == "nested_type") return shared<SchemaNestedType, nestedTypeField>(&r.NestedType);
  if (k == "description") return str(&r.Description);
  if (k == "description_kind") return str(&r.DescriptionKind);
  if (k == "deprecated") return boolean(&r.Deprecated);
  if (k == "required") return boolean(&r.Required);
  if (k == "optional") return boolean(&r.Optional);
  if (k == "computed") return boolean(&r.Computed);
  if (k == "sensitive") return boolean(&r.Sensitive);
  return skip();
}

slot blockTypeField(void* t, std::string_view k) {
  auto& r = *static_cast<SchemaBlockType*>(t);
  if (k == "nesting_mode") return str(&r.NestingMode);
  if (k == "block") return shared<SchemaBlock, schemaBlockField>(&r.Block);
  if (k == "min_items") return uint(&r.MinItems);
  if (k == "max_items") return uint(&r.MaxItems);
  return skip();
}

slot schemaBlockField(void* t, std::string_view k) {
  auto& r = *static_cast<SchemaBlock*>(t);
  if (k == "attributes") return recordMap<SchemaAttribute, schemaAttributeField>(&r.Attributes);
  if (k == "block_types") return recordMap<SchemaBlockType, blockTypeField>(&r.BlockTypes);
  if (k == "description") return str(&r.Description);
  if (k == "description_kind") return str(&r.DescriptionKind);
  if (k == "deprecated") return boolean(&r.Deprecated);
  return skip();
}

slot schemaField(void* t, std::string_view k) {
  auto& r = *static_cast<Schema*>(t);
  if (k == "version") return uint(&r.Version);
  if (k == "block") return shared<SchemaBlock, schemaBlockField>(&r.Block);
  return skip();
}

slot providerSchemaField(void* t, std::string_view k) {
  auto& r = *static_cast<ProviderSchema*>(t);
  if (k == "provider") return optionalRecord<Schema, schemaField>(&r.Provider);
  if (k == "resource_schemas") return recordMap<Schema, schemaField>(&r.ResourceSchemas);
  if (k == "data_source_schemas") return recordMap<Schema, schemaField>(&r.DataSourceSchemas);
  return skip();
}

slot providerSchemasField(void* t, std::string_view k) {
  auto& r = *static_cast<ProviderSchemas*>(t);
  if (k == "format_version") return str(&r.FormatVersion);
  if (k == "provider_schemas") return recordMap<ProviderSchema, providerSchemaField>(&r.Schemas);
  return skip();
}

// --- Expressions

slot exprObjectField(void* t, std::string_view k) {
  auto& e = *static_cast<Expression*>(t);
  // An expression object keeps only these two members; EndObject later clears the constant when
  // references were read.
  if (k == "constant_value") return value(&e.ConstantValue);
  if (k == "references") return strings(&e.References);
  return skip();
}

slot blockElem(void* t) {
  auto& blocks = *static_cast<std::vector<Block>*>(t);
  // Each element of a block-list expression is an object of attribute expressions, and any of
  // those can itself be another block list. The element is appended when its object starts, as in
  // `records`.
  return object(&blocks.emplace_back().Attributes, [](void* m, std::string_view k) {
    auto& mm = *static_cast<ExpressionMap*>(m);
    Expression& e = mm[std::string(k)];
    e = Expression();
    return expr(&e);
  });
}

// --- Values

// Builds arbitrary values. Keys, and short strings up to a bound on their number, are shared
// between all their occurrences in the document: plans repeat the same attribute names and
// many of the same values on every resource.
class valueBuilder {
 public:
  // The builder owns the event stream while its stack is non-empty, and the decoder forwards every
  // event to it until the outermost container closes.
  bool Active() const { return !stack.empty(); }

  // Called by the decoder for the outermost object or array of a Value slot; `target` receives the
  // finished value in Pop.
  void Begin(util::Value* target, bool isObject) {
    out = target;
    push(isObject);
  }
  // Adds a scalar or a finished container to the open container.
  void Add(util::Value v) {
    // `key` is moved out, so each key serves one member only.
    if (stack.back().isObject) {
      entries.emplace_back(std::move(key), std::move(v));
    } else {
      items.push_back(std::move(v));
    }
  }
  // Keys are always interned, without the size and count limits applied to string values.
  void Key(std::string_view k) { key = intern(k, true); }
  void Push(bool isObject) {
    // The key of the new container waits on the stack while its members are read.
    stack.back().key = std::move(key);
    push(isObject);
  }
  // Finishes the open container: its members move out of the shared scratch lists into a
  // value of their exact size.
  void Pop() {
    // Trace for {"a":[1,2],"b":3}: Begin pushes the object at entries 0, and Push parks `a` and
    // opens the list at items 0. 1 and 2 go to items, and this Pop moves them into a two-item
    // list. It trims items back to 0, restores `a` and adds (a, [1,2]). Key b and Add 3 follow,
    // and the final Pop builds the two-entry map and stores it in *out.
    level l = stack.back();
    stack.pop_back();
    util::Value v;
    if (l.isObject && entries.size() == l.start) {
      v = emptyMap;  // empty maps ({} for no sensitive values, say) share one value
    } else if (!l.isObject && items.size() == l.start) {
      v = emptyList;
    } else if (l.isObject) {
      std::vector<std::pair<util::Value, util::Value>> own(
          std::make_move_iterator(entries.begin() + static_cast<ptrdiff_t>(l.start)),
          std::make_move_iterator(entries.end()));
      // Trimming to `start` leaves the scratch list as it was before this container opened,
      // holding only the parent's members.
      entries.resize(l.start);
      v = util::Value::Map(std::move(own));
    } else {
      std::vector<util::Value> own(
          std::make_move_iterator(items.begin() + static_cast<ptrdiff_t>(l.start)),
          std::make_move_iterator(items.end()));
      items.resize(l.start);
      v = util::Value::List(std::move(own));
    }
    // The outermost container has closed. The value goes to its target and Active turns false, so
    // later events go back to the slots.
    if (stack.empty()) {
      *out = std::move(v);
      return;
    }
    key = std::move(stack.back().key);
    Add(std::move(v));
  }

  util::Value String(std::string_view s) { return intern(s, false); }

 private:
  struct level {
    bool isObject;
    size_t start;     // where the container's members begin in `entries` or `items`
    util::Value key;  // the key of the member being read when a container inside started
  };

  void push(bool isObject) {
    stack.push_back({isObject, isObject ? entries.size() : items.size(), {}});
  }

  util::Value intern(std::string_view s, bool isKey) {
    // String values longer than 24 bytes are built fresh, and so is every string value once the
    // table holds 1 << 16 = 65536 entries. Keys are interned whatever their size or number.
    if (!isKey && (s.size() > 24 || shared.size() >= 1 << 16)) {
      return util::Value::String(std::string(s));
    }
    auto it = shared.find(s);
    if (it != shared.end()) return it->second;
    util::Value v = util::Value::String(std::string(s));
    // The map's key views the string of the stored value, not `s`, whose storage belongs to the
    // caller.
    shared.emplace(v.AsString(), v);
    return v;
  }

  // Where the finished outermost value is written.
  util::Value* out = nullptr;
  std::vector<level> stack;
  // The members of every open container, innermost last.
  std::vector<std::pair<util::Value, util::Value>> entries;
  std::vector<util::Value> items;
  // The key of the member being read in the innermost open object.
  util::Value key;
  // Interned keys and short strings, shared by every value built during this decode.
  absl::flat_hash_map<std::string_view, util::Value> shared;
  // Shared by every empty object and empty array in the document.
  const util::Value emptyMap = util::Value::Map({});
  const util::Value emptyList = util::Value::List({});
};

// --- The decoder

class decoder final : public util::JsonSaxHandler {
 public:
  // The root slot is used once: the first value event takes it through next() and leaves Skip in
  // its place.
  explicit decoder(slot root) : root(root) {}

  // The error that stopped the handler, if any.
  const std::string& Problem() const { return problem; }
  // The document was JSON null.
  bool RootNull() const { return rootNull; }

  bool Null() override {
    // Every handler checks the value builder first, then an active skip, and only then the slot of
    // the value.
    if (values.Active()) return values.Add(util::Value()), true;
    if (skipDepth > 0) return true;
    // Only a null with no open frame is the document itself. It is recorded so that the callers
    // can pass a null record to validation.
    if (frames.empty()) rootNull = true;
    slot s = next();
    // Only a Value slot stores null. A String, Bool or Uint field keeps its current value, and an
    // Object slot never runs `open`, so an absent optional stays empty.
    if (s.kind == slotKind::Value) *static_cast<util::Value*>(s.target) = util::Value();
    return true;  // null leaves any other field empty
  }
  bool Bool(bool b) override {
    if (values.Active()) return values.Add(util::Value::Bool(b)), true;
    if (skipDepth > 0) return true;
    slot s = next();
    switch (s.kind) {
      case slotKind::Skip:
        return true;
      case slotKind::Bool:
        *static_cast<bool*>(s.target) = b;
        return true;
      case slotKind::Value:
        *static_cast<util::Value*>(s.target) = util::Value::Bool(b);
        return true;
      default:
        // A boolean where a string, number, object, array or expression is expected stops the
        // decode with a message.
        return mismatch("boolean", s);
    }
  }
  // Integers take the same path as other numbers, so a Value slot stores every number as a float.
  bool Int(int64_t i) override { return Float(static_cast<double>(i)); }
  bool Float(double d) override {
    if (values.Active()) return values.Add(util::Value::Float(d)), true;
    if (skipDepth > 0) return true;
    slot s = next();
    switch (s.kind) {
      case slotKind::Skip:
        return true;
      case slotKind::Uint:
        // Accepts only integral values in [0, 2^64): 3.0 passes, while 3.5 casts to 3 and compares
        // unequal. -1 and NaN fail `d >= 0`. The range test comes before the cast because
        // converting a double outside the range of uint64_t is undefined.
        if (!(d >= 0 && d < 0x1p64) || d != static_cast<double>(static_cast<uint64_t>(d))) {
          problem = fmt::format("cannot decode the number {} as an unsigned integer", d);
          return false;
        }
        *static_cast<uint64_t*>(s.target) = static_cast<uint64_t>(d);
        return true;
      case slotKind::Value:
        *static_cast<util::Value*>(s.target) = util::Value::Float(d);
        return true;
      default:
        return mismatch("number", s);
    }
  }
  // Raw number text is refused without a message, so any failure reported is the reader's own
  // status.
  bool Number(std::string_view) override { return false; }
  bool String(std::string_view str) override {
    if (values.Active()) return values.Add(values.String(str)), true;
    if (skipDepth > 0) return true;
    slot s = next();
    switch (s.kind) {
      case slotKind::Skip:
        return true;
      case slotKind::String:
        static_cast<std::string*>(s.target)->assign(str);
        return true;
      case slotKind::Value:
        *static_cast<util::Value*>(s.target) = values.String(str);
        return true;
      default:
        return mismatch("string", s);
    }
  }
  bool Key(std::string_view k) override {
    if (values.Active()) return values.Key(k), true;
    if (skipDepth > 0) return true;
    // Keys arrive only inside objects, so the back frame is an object frame, expression objects
    // included. The field function runs at the key, before the value is seen, which is why map
    // entries exist even for null values.
    frame& f = frames.back();
    f.pending = f.s.field(f.s.target, k);
    return true;
  }
  bool StartObject() override {
    if (values.Active()) return values.Push(true), true;
    // Inside a skipped member, only the nesting depth is tracked.
    if (skipDepth > 0) return ++skipDepth, true;
    slot s = next();
    switch (s.kind) {
      case slotKind::Skip:
        // The skipped object itself counts as depth 1, and its matching EndObject brings the depth
        // back to 0.
        skipDepth = 1;
        return true;
      case slotKind::Value:
        values.Begin(static_cast<util::Value*>(s.target), true);
        return true;
      case slotKind::Object:
        // For optional and shared holders, `open` makes the record, and the frame works on the
        // record, not on the holder.
        if (s.open != nullptr) s.target = s.open(s.target);
        frames.push_back({s, {}});
        return true;
      case slotKind::Expr: {
        auto* e = static_cast<Expression*>(s.target);
        e->Present = true;
        frames.push_back({object(e, exprObjectField), {}});
        // Remembered so that EndObject can settle references against the constant.
        frames.back().expr = e;
        return true;
      }
      default:
        return mismatch("object", s);
    }
  }
  bool EndObject(size_t) override {
    if (values.Active()) return values.Pop(), true;
    if (skipDepth > 0) return --skipDepth, true;
    if (Expression* e = frames.back().expr) {
      // An expression with references has no known constant:
      // {"references":["var.x"],"constant_value":1} ends with the flag set and ConstantValue reset
      // to null.
      if (!e->References.empty()) {
        e->UnknownConstant = true;
        e->ConstantValue = util::Value();
      }
    }
    frames.pop_back();
    return true;
  }
  bool StartArray() override {
    if (values.Active()) return values.Push(false), true;
    if (skipDepth > 0) return ++skipDepth, true;
    slot s = next();
    switch (s.kind) {
      case slotKind::Skip:
        skipDepth = 1;
        return true;
      case slotKind::Value:
        values.Begin(static_cast<util::Value*>(s.target), false);
        return true;
      case slotKind::Array:
        frames.push_back({s, {}});
        return true;
      case slotKind::Expr: {
        auto* e = static_cast<Expression*>(s.target);
        e->Present = true;
        // An array in an expression slot is a list of nested blocks, each element decoded by
        // blockElem.
        e->IsBlocks = true;
        frames.push_back({array(&e->NestedBlocks, blockElem), {}});
        return true;
      }
      default:
        return mismatch("array", s);
    }
  }
  bool EndArray(size_t) override {
    if (values.Active()) return values.Pop(), true;
    if (skipDepth > 0) return --skipDepth, true;
    // Array frames need no closing work, because their elements were appended as they began.
    frames.pop_back();
    return true;
  }

 private:
  struct frame {
    slot s;
    slot pending;  // objects: the slot of the member whose key came last
    // Set only for frames of expression objects.
    Expression* expr = nullptr;
  };

  slot next() {
    if (frames.empty()) return std::exchange(root, slot());
    frame& f = frames.back();
    // For arrays every call appends a new element, and each value event calls next() once, so each
    // element gets exactly one entry.
    if (f.s.kind == slotKind::Array) return f.s.elem(f.s.target);
    // For objects, the slot was chosen by the last Key. It is not cleared, but each member's Key
    // replaces it.
    return f.pending;
  }

  bool mismatch(const char* got, const slot& s) {
    const char* want = "value";
    switch (s.kind) {
      case slotKind::String:
        want = "string";
        break;
      case slotKind::Bool:
        want = "boolean";
        break;
      case slotKind::Uint:
        want = "unsigned integer";
        break;
      case slotKind::Object:
        want = "object";
        break;
      case slotKind::Array:
        want = "array";
        break;
      case slotKind::Expr:
        want = "expression";
        break;
      case slotKind::Skip:
      case slotKind::Value:
        break;
    }
    // A string where an object is expected gives "cannot decode a JSON string as an object". The
    // article is "an" when the wanted word starts with a vowel.
    problem = fmt::format("cannot decode a JSON {} as {} {}", got,
                          std::strchr("aeiou", want[0]) != nullptr ? "an" : "a", want);
    return false;
  }

  slot root;
  std::vector<frame> frames;
  // Nesting depth inside a skipped member; 0 when nothing is being skipped.
  int skipDepth = 0;
  bool rootNull = false;
  valueBuilder values;
  // Set only by a handler that returns false because of the document's content.
  std::string problem;
};

// Decodes `json` into a record through `root`. A document that is JSON null leaves `*isNull`
// set.
util::Status decode(std::string_view json, slot root, bool* isNull) {
  decoder d(root);
  util::JsonReadOptions opts;
  // Numbers are requested in the Float form. Int also forwards to Float, and Number refuses raw
  // text.
  opts.numbers = util::JsonNumbers::Float;
  util::Status st = util::ParseJsonEvents(json, d, opts);
  if (!st) {
    // When the reader fails and a handler left a message, that message is returned in place of the
    // reader's status.
    if (!d.Problem().empty()) return util::Error(d.Problem());
    return st;
  }
  *isNull = d.RootNull();
  return util::OkStatus();
}

}  // namespace

util::Result<std::shared_ptr<const Plan>> DecodePlan(std::string_view json) {
  auto plan = std::make_shared<Plan>();
  bool isNull = false;
  RW_RETURN_IF_ERROR(decode(json, object(plan.get(), planField), &isNull));
  // A null document is validated as a null plan. The records are checked only after the whole
  // document has been read.
  RW_RETURN_IF_ERROR(ValidatePlan(isNull ? nullptr : plan.get()));
  // The plan is handed out as const once it is decoded and validated.
  return std::shared_ptr<const Plan>(std::move(plan));
}

util::Result<std::shared_ptr<const Plan>> LoadPlanFromJSON(const std::string& path) {
  // A read failure is returned as is, without decoding.
  RW_ASSIGN_OR_RETURN(std::string text, util::ReadFile(path));
  return DecodePlan(text);
}

util::Result<std::shared_ptr<const ProviderSchemas>> DecodeSchemas(std::string_view json) {
  auto schemas = std::make_shared<ProviderSchemas>();
  bool isNull = false;
  RW_RETURN_IF_ERROR(decode(json, object(schemas.get(), providerSchemasField), &isNull));
  // As for plans, a null document is validated as null schemas.
  RW_RETURN_IF_ERROR(ValidateSchemas(isNull ? nullptr : schemas.get()));
  return std::shared_ptr<const ProviderSchemas>(std::move(schemas));
}

util::Result<std::shared_ptr<const ProviderSchemas>> LoadSchemasFromJSON(const std::string& path) {
  RW_ASSIGN_OR_RETURN(std::string text, util::ReadFile(path));
  return DecodeSchemas(text);
}

}  // namespace ruleward::gridsmith
