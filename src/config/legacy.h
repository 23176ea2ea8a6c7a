// The legacy JSON configuration format: the flat documents that configurations and test cases
// were before the block-structured format. They are still read (when a ".json" file fails to
// load as the JSON form of the block format and looks legacy) and converted into a `Config`.
//
// A legacy document is a JSON object; member names are matched without regard to letter case
// and unknown members are ignored:
//
//   "mock":    {NAME: {...data...} or "path/of/module.ruleward", ...}
//   "imports": {NAME: {"path": TEXT, "args": [TEXT], "env": ["K=V"], "config": {...}}, ...}
//   "modules": {NAME: {"path": TEXT}, ...}
//   "global":  {NAME: VALUE, ...}     "param": {NAME: VALUE, ...}
//   "test":    {RULE: BOOL, ...}
//
// Numbers become 64-bit floats, objects maps, arrays lists, null the absent value. Module paths
// (of modules and module mocks) must be relative: a URL with a scheme fails with "remote URLs
// are not supported in legacy configurations", a path starting with "/" with "absolute paths are
// no longer supported"; other paths get "./" in front unless they start with "./" or "../".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "util/result.h"

namespace ruleward::config {

struct LegacyImport {
  std::string Path;
  std::optional<std::vector<std::string>> Args;
  std::vector<std::string> Env;  // "NAME=VALUE" entries
  std::optional<ValueMap> Config;
};

struct LegacyModuleConfig {
  std::string Path;
};

// A decoded legacy document.
struct LegacyConfig {
  std::map<std::string, ValueMap> MockStatic;     // data mocks
  std::map<std::string, std::string> MockModule;  // module mocks: name -> module path
  std::map<std::string, LegacyImport> Imports;
  std::map<std::string, LegacyModuleConfig> Modules;
  ValueMap Global;
  ValueMap Param;
  std::map<std::string, bool> Test;

  // The configuration the document stands for: modules, data and module mocks, plugins (`env`
  // entries split at their first "=", entries without one dropped, a later entry for a name
  // winning), globals, params and a test block that is always present (with no rules when the
  // document has none). No policies, no ruleward options, no source ranges; not marked legacy.
  Config ToConfig() const;
};

// Reads and decodes the file `fileName`; a read failure is returned as is ("open NAME: ...").
util::Result<LegacyConfig> LoadLegacyConfigFile(std::string_view fileName);

// Decodes `bytes`. Failures: "FILE: REASON" for a document that is not valid JSON or does not
// have the shape above, and for a mock that is neither an object nor a text ("expected mock
// \"m\" to be path to module or JSON object") or whose module path is rejected ("error in module
// path \"/m\" for mock \"m\": absolute paths are no longer supported"); a rejected module path
// of a module gives "error in module path \"/m\" for module \"m\": ..." without the file name.
util::Result<LegacyConfig> LoadLegacyConfig(std::string_view bytes, std::string_view fileName);

// The module path rule above: the path to use, or the reason it is rejected.
util::Result<std::string> LegacyModulePath(std::string_view path);

}  // namespace ruleward::config
