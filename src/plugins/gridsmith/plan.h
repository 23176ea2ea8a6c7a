// The documents of the Gridsmith provisioning tool that the plan imports read: the plan document
// (a planned change with its prior state and configuration) and the provider schema document,
// as typed records, with their loading and version validation, and the decoding of an import's
// configuration map into its configuration record.
//
// The records keep only the keys the imports use; every other key of a document is ignored.
// A key that is absent leaves its field empty. Arbitrary JSON values ("values": attribute maps,
// before and after values of changes, constants of expressions) are host values, with every
// number a float.
//
// Records are plain data: a loaded plan is immutable and may be read from any thread.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/check.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward::gridsmith {

struct Block;

// The lists that grow with the size of a plan (resources, changes): records in chunks of a
// fixed number, so that reading a large document never moves the records already read and
// costs one allocation per chunk.
template <typename T>
class RecordList {
 public:
  static constexpr size_t ChunkLen = 64;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    const_iterator(const RecordList* l, size_t i) : list(l), i(i) {}
    const T& operator*() const { return (*list)[i]; }
    const T* operator->() const { return &(*list)[i]; }
    const_iterator& operator++() {
      ++i;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return i == o.i; }

   private:
    const RecordList* list;
    size_t i;
  };

  T& emplace_back() {
    if (len % ChunkLen == 0) chunks.push_back(std::make_unique<T[]>(ChunkLen));
    T& t = chunks.back()[len % ChunkLen];
    len++;
    return t;
  }
  size_t size() const { return len; }
  bool empty() const { return len == 0; }
  const T& operator[](size_t i) const { return chunks[i / ChunkLen][i % ChunkLen]; }
  const T& at(size_t i) const {
    RW_CHECK(i < len, "record index out of range");
    return (*this)[i];
  }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, len}; }

 private:
  std::vector<std::unique_ptr<T[]>> chunks;
  size_t len = 0;
};

// An expression of the configuration. Decoded from a JSON list of objects it is a list of
// nested blocks; from an object it holds `constant_value` and `references`, and a non-empty
// reference list makes the constant unknown (the value is then not kept). An absent key, or
// null, leaves it absent.
struct Expression {
  bool Present = false;
  bool IsBlocks = false;
  std::vector<Block> NestedBlocks;
  bool UnknownConstant = false;
  util::Value ConstantValue;
  std::vector<std::string> References;
};

using ExpressionMap = std::map<std::string, Expression>;

// One nested block of a block expression: attribute name -> expression.
struct Block {
  ExpressionMap Attributes;
};

struct PlanVariable {
  util::Value Value;
};

struct StateOutput {
  bool Sensitive = false;
  util::Value Value;
  util::Value Type;  // the tool's type expression, as decoded
};

struct StateResource {
  std::string Address;
  std::string Mode;  // "managed" or "data"
  std::string Type;
  std::string Name;
  util::Value Index;  // none, a number or a string
  std::string ProviderName;
  uint64_t SchemaVersion = 0;
  util::Value Values;  // a map of attributes, or none
  util::Value SensitiveValues;
  std::vector<std::string> DependsOn;
  bool Tainted = false;
  std::string DeposedKey;
};

struct StateModule {
  RecordList<StateResource> Resources;  // in document order
  std::string Address;                  // module.a.module.b; empty for the root module
  std::vector<StateModule> ChildModules;
};

struct StateValues {
  std::map<std::string, StateOutput> Outputs;
  std::optional<StateModule> RootModule;
};

struct Importing {
  std::string ID;
};

struct Change {
  std::vector<std::string> Actions;
  util::Value Before;
  util::Value After;
  // True (the boolean) when the whole after value is unknown; else a value of the after value's
  // shape with true at the unknown leaves.
  util::Value AfterUnknown;
  util::Value BeforeSensitive;
  util::Value AfterSensitive;
  std::optional<gridsmith::Importing> Importing;
  std::string GeneratedConfig;
};

// The classification of an action list.
enum class ActionKind {
  Other,
  NoOp,
  Create,
  Read,
  Update,
  Delete,
  DeleteThenCreate,
  CreateThenDelete
};
ActionKind ClassifyActions(const std::vector<std::string>& actions);
// Either order of delete and create.
inline bool IsReplace(ActionKind k) {
  return k == ActionKind::DeleteThenCreate || k == ActionKind::CreateThenDelete;
}

struct ResourceChange {
  std::string Address;
  std::string PreviousAddress;
  std::string ModuleAddress;
  std::string Mode;
  std::string Type;
  std::string Name;
  util::Value Index;
  std::string ProviderName;
  std::string Deposed;
  std::optional<gridsmith::Change> Change;
};

struct State {
  std::string FormatVersion;
  std::string GridsmithVersion;
  std::optional<StateValues> Values;
  util::Value Checks;
};

struct ProviderConfig {
  std::string Name;
  std::string FullName;
  std::string Alias;
  std::string ModuleAddress;
  ExpressionMap Expressions;
  std::string VersionConstraint;
};

struct Provisioner {
  std::string Type;
  ExpressionMap Expressions;
};

struct ConfigResource {
  std::string Address;
  std::string Mode;
  std::string Type;
  std::string Name;
  std::string ProviderConfigKey;  // `name` or `module_path:name`
  std::vector<Provisioner> Provisioners;
  ExpressionMap Expressions;
  uint64_t SchemaVersion = 0;
  Expression CountExpression;
  Expression ForEachExpression;
  std::vector<std::string> DependsOn;
};

struct ConfigOutput {
  bool Sensitive = false;
  gridsmith::Expression Expression;
  std::string Description;
  std::vector<std::string> DependsOn;
};

struct ConfigVariable {
  util::Value Default;
  std::string Description;
  bool Sensitive = false;
};

struct ConfigModule;

struct ModuleCall {
  std::string Source;
  ExpressionMap Expressions;
  Expression CountExpression;
  Expression ForEachExpression;
  std::shared_ptr<ConfigModule> Module;  // the called module; null when absent
  std::string VersionConstraint;
  std::vector<std::string> DependsOn;
};

struct ConfigModule {
  std::map<std::string, ConfigOutput> Outputs;
  std::vector<ConfigResource> Resources;  // in document order
  std::map<std::string, ModuleCall> ModuleCalls;
  std::map<std::string, ConfigVariable> Variables;
};

struct Config {
  std::map<std::string, gridsmith::ProviderConfig> ProviderConfig;
  std::optional<ConfigModule> RootModule;
};

struct RelevantAttribute {
  std::string Resource;
  std::vector<util::Value> Attribute;
};

struct Plan {
  std::string FormatVersion;
  std::string GridsmithVersion;
  std::map<std::string, PlanVariable> Variables;
  std::optional<StateValues> PlannedValues;
  RecordList<ResourceChange> ResourceDrift;
  RecordList<ResourceChange> ResourceChanges;
  std::map<std::string, gridsmith::Change> OutputChanges;
  std::optional<State> PriorState;
  std::optional<gridsmith::Config> Config;
  std::vector<RelevantAttribute> RelevantAttributes;
  util::Value Checks;
  std::string Timestamp;
};

// Provider schemas.

struct SchemaBlock;
struct SchemaNestedType;

struct SchemaAttribute {
  util::Value Type;  // "string", ["list", T], ["object", {...}], ...
  std::shared_ptr<SchemaNestedType> NestedType;
  std::string Description;
  std::string DescriptionKind;
  bool Deprecated = false;
  bool Required = false;
  bool Optional = false;
  bool Computed = false;
  bool Sensitive = false;
};

struct SchemaNestedType {
  std::map<std::string, SchemaAttribute> Attributes;
  std::string NestingMode;
  uint64_t MinItems = 0;
  uint64_t MaxItems = 0;
};

struct SchemaBlockType {
  std::string NestingMode;
  std::shared_ptr<SchemaBlock> Block;
  uint64_t MinItems = 0;
  uint64_t MaxItems = 0;
};

struct SchemaBlock {
  std::map<std::string, SchemaAttribute> Attributes;
  std::map<std::string, SchemaBlockType> BlockTypes;
  std::string Description;
  std::string DescriptionKind;
  bool Deprecated = false;
};

struct Schema {
  uint64_t Version = 0;
  std::shared_ptr<SchemaBlock> Block;
};

struct ProviderSchema {
  std::optional<Schema> Provider;
  std::map<std::string, Schema> ResourceSchemas;
  std::map<std::string, Schema> DataSourceSchemas;
};

struct ProviderSchemas {
  std::string FormatVersion;
  std::map<std::string, ProviderSchema> Schemas;  // provider name -> schema
};

// Decodes a plan document from `json` and validates it (see `ValidatePlan`).
util::Result<std::shared_ptr<const Plan>> DecodePlan(std::string_view json);
// Reads the file at `path` (relative to the working directory) and decodes it as a plan.
// Errors are those of reading the file, of decoding and of validation, unchanged.
util::Result<std::shared_ptr<const Plan>> LoadPlanFromJSON(const std::string& path);

util::Result<std::shared_ptr<const ProviderSchemas>> DecodeSchemas(std::string_view json);
util::Result<std::shared_ptr<const ProviderSchemas>> LoadSchemasFromJSON(const std::string& path);

// The constraint every document's format version must satisfy.
inline constexpr std::string_view FormatVersionConstraint = ">= 0.1, < 2.0";

// Version validation. A null document fails with "plan is nil" ("state is nil", "provider
// schema data is nil"); an empty format version with "unexpected plan input, format version is
// missing" ("unexpected state input, ...", "unexpected provider schema data, ..."); a version
// that does not parse with "invalid format version %q: %s"; one outside `FormatVersionConstraint`
// with "unsupported plan format version: %q does not satisfy %q" ("state", "provider schema").
// A plan's prior state, when it has one, is validated as a state.
util::Status ValidatePlan(const Plan* plan);
util::Status ValidateState(const State* state);
util::Status ValidateSchemas(const ProviderSchemas* schemas);

// A dotted numeric version ("1.2", "0.13.4", "v1.0.0-beta"), compared segment by segment.
struct Version {
  std::vector<uint64_t> Segments;  // at least three, missing ones zero
  std::string Prerelease;
};
// Fails with "malformed version: %s".
util::Result<Version> ParseVersion(std::string_view text);
// Negative, zero or positive as `a` sorts before, with or after `b` (prereleases before
// their release).
int CompareVersions(const Version& a, const Version& b);
// True when the version `gridsmithVersion` is 0.13 or later; the parse error otherwise.
util::Result<bool> AtLeast013(std::string_view gridsmithVersion);

// One field of an import's configuration record for `DecodeConfig`: the configured key (empty
// when the field has none, when it is matched by `Name` without regard to case) and the string
// it fills.
struct ConfigField {
  std::string_view Key;
  std::string_view Name;
  std::string* Target;
};

// Copies an import's configuration map into string fields. Keys match a field's configured key,
// or its name without regard to case; a key that matches no field fails with "unknown
// configuration key %q" (prefixed "invalid configuration: " by the imports). Values are
// converted weakly: a string, number or boolean is accepted. None leaves every field empty.
util::Status DecodeConfig(const util::Value& input, std::span<const ConfigField> fields);

}  // namespace ruleward::gridsmith
