// The program's configuration: which policies exist, which imports (plugins, modules, static
// data files) they may use, which mocks replace imports in tests, which globals and parameters
// are set, which engine features are on and, in a test case, which rule values are expected.
//
// A `Config` is filled from configuration files one at a time by `Load` (loader.h finds and
// parses the files): primary files are appended, override files merged into what the primary
// files declared. Each file is decoded against the block schema below; every attribute is
// checked and turned into a plain value (text, 64-bit float for every number, bool, null, list,
// map with text keys). Problems are diagnostics, collected and returned, never thrown; a file
// whose decoding reports any error contributes nothing. After loading, `ValidateImports` checks
// the imports against the standard import names, and the configuration is only read from then
// on. A `Config` is a plain value: not synchronised, safe to read from several threads once
// loaded.
//
// Blocks of a file (labels in quotes; attributes marked * are required, except in override files
// where every attribute is optional):
//
//   ruleward { features = {NAME = BOOL, ...} }
//   policy "NAME" { source, enforcement_level, params = {NAME = VALUE, ...} }
//   module "NAME" { source* }                             (deprecated: use import "module")
//   mock "NAME" { data = {...}  module { source* } }      (one of data or module)
//   import "plugin" "NAME" { source, args = [TEXT, ...], env = {NAME = TEXT}, config = {...} }
//   import "module" "NAME" { source* }
//   import "static" "NAME" { source*, format* }           (format "json")
//   global "NAME" { value* }
//   param "NAME" { value* }                                (NAME may be "policy/name", deprecated)
//   test { rules = {RULE = VALUE, ...} }
//
// The legacy layout has no `ruleward` block and one-label plugin imports:
// `import "NAME" { path, args, env, config }`. A file is read in it when all its `import`
// blocks have exactly one label and a `path`, and there is at least one; the configuration is
// then marked `LegacyFormat`.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/loader.h"
#include "fcl/diagnostic.h"
#include "fcl/range.h"
#include "util/error.h"
#include "util/value.h"

namespace ruleward::config {

// A map of plain values by name. Values are `util::Value`s: `util::Value()` for null, `Float`
// for every number, `Bool`, `String`, `List`, and `Map` with string keys in source order.
using ValueMap = std::map<std::string, util::Value>;

// Where a record was declared: the range of its block header. Records not read from a file (the
// legacy JSON format) have none.
using Location = std::optional<fcl::Range>;

// The `ruleward` block.
struct RulewardOpts {
  std::optional<std::map<std::string, bool>> Features;
  config::Location Location;
};

struct Policy {
  std::string Name;
  std::string Source;
  // "advisory", "soft-mandatory" or "hard-mandatory"; empty when an override file leaves it.
  std::string EnforcementLevel;
  std::optional<ValueMap> Params;
  config::Location Location;
};

// A module import: a policy file used as an import (`module` or `import "module"` blocks).
struct Module {
  std::string Name;
  std::string Source;
  config::Location Location;
};

// A mock: static data (`Data`) or a module file (`Module`, only `Source` set) that replaces an
// import of the same name.
struct Mock {
  std::string Name;
  std::optional<ValueMap> Data;
  std::optional<config::Module> Module;
  config::Location Location;
};

struct Plugin {
  std::string Name;
  std::string Source;  // the plugin executable (`path` in the legacy layout)
  std::optional<std::vector<std::string>> Args;
  std::optional<std::map<std::string, std::string>> Env;
  std::optional<ValueMap> Config;
  config::Location Location;
};

// A static data file served as an import.
struct StaticImport {
  std::string Name;
  std::string Source;
  std::string Format;  // "json", the only format (`ImportFormats`)
  config::Location Location;
};

struct Global {
  std::string Name;
  util::Value Value;
  config::Location Location;
};

struct Parameter {
  std::string Name;  // may be scoped: "policy/name"
  util::Value Value;
  config::Location Location;
};

// The expected rule values of a test case.
struct Test {
  std::optional<ValueMap> Rules;
  config::Location Location;
};

// The formats a static import may have.
inline constexpr std::string_view ImportFormats[] = {"json"};

// The content of one file: every kind as a list in file order.
struct File {
  std::optional<RulewardOpts> Ruleward;
  std::vector<Policy> Policies;
  std::vector<config::Module> Modules;  // `module` and `import "module"` blocks
  std::vector<Mock> Mocks;
  std::vector<config::Plugin> Plugins;
  std::vector<StaticImport> StaticImports;
  std::vector<Global> Globals;
  std::vector<Parameter> Params;
  std::optional<config::Test> Test;
  bool LegacyFormat = false;  // read in the legacy layout
};

// The combined configuration; every map is keyed by the block's name.
class Config : public loader::Config {
 public:
  // An empty configuration whose identifier check is the policy language's identifier rule.
  Config();

  std::optional<RulewardOpts> Ruleward;
  std::map<std::string, Policy> Policies;
  std::map<std::string, config::Module> Modules;
  std::map<std::string, Mock> Mocks;
  std::map<std::string, config::Plugin> Plugins;
  std::map<std::string, StaticImport> StaticImports;
  std::map<std::string, Global> Globals;
  std::map<std::string, Parameter> Params;
  std::optional<config::Test> Test;
  bool LegacyFormat = false;  // some file used the legacy layout
  // Decides which names may be globals, parameters, policy parameters and test rules.
  std::function<bool(std::string_view)> IdentifierCheck;

  // Decodes `file`'s body and, when that reports no error, appends it (a primary file) or
  // merges it (an override file). Returns the decoding diagnostics followed by those of the
  // append or merge; see config.cc for every message.
  fcl::Diagnostics Load(const loader::File& file) override;

  // Checks the imports against `plugins`, the names of the registered standard imports: a static
  // import may not take such a name ("Invalid static import name"), a plugin with such a name
  // only configures the standard import and warns when it sets anything but `config` ("Ignored
  // configuration for standard import"), and any other plugin needs a `source` ("Plugin source
  // not provided"). Diagnostics come in name order, static imports first.
  fcl::Diagnostics ValidateImports(const std::vector<std::string>& plugins) const;

 private:
  void appendFile(File file, fcl::Diagnostics& diags);
  void mergeFile(File file, fcl::Diagnostics& diags);
};

// Decodes one body into a `File`: the layout decision, block decoding, value checks and
// conversion. Records are added to `out` only when no error was reported; `diags` receives
// every diagnostic. Used by `Config::Load`.
void DecodeFile(const fcl::Body& body, bool override,
                const std::function<bool(std::string_view)>& identifierCheck, File& out,
                fcl::Diagnostics& diags);

// A list of warnings as text: "1 warning occurred:\n\t* TEXT\n\n" or
// "N warnings occurred:\n\t* TEXT\n\t* TEXT\n\n"; empty for no warnings.
std::string WarningFormatFunc(const std::vector<util::Error>& warnings);

}  // namespace ruleward::config
