// Data-driven cases of the plan imports. Each directory under testdata/gridsmith holds a plan
// document `plan.json` (and, for the first-generation plan import, a schema document
// `schemas.json`) and a file `queries`, one query per line: a JSON list whose first element is
// the import name and whose other elements are keys, or {"call": NAME, "args": [...]} for a
// function call. A query of the import name alone asks for the import's whole value. Lines that
// are empty or start with "#" are skipped. The answers go to `queries.golden`: each query line,
// then "=> " and the answer's debug form, or "error: " and the error.
//
// Imports are configured with the case's documents (plan_path and schemas_path for the plan
// imports, path for the others) unless `config.json` maps the import name to a configuration of
// its own. One instance of each import serves all queries of a case, as in an evaluation.
#include "plugins/gridsmith/imports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "util/json.h"
#include "util/testing/golden.h"

namespace ruleward::gridsmith {
namespace {

namespace fs = std::filesystem;
using util::testing::ExpectGolden;
using util::testing::ReadText;

const fs::path caseRoot = fs::path(RULEWARD_SOURCE_DIR) / "testdata" / "gridsmith";

std::shared_ptr<sdk::Plugin> newImport(const std::string& name) {
  for (auto& [n, make] : Imports()) {
    if (n == name) return make();
  }
  return nullptr;
}

util::Value configFor(const std::string& name, const fs::path& dir) {
  if (fs::exists(dir / "config.json")) {
    util::Result<util::Value> all = util::ParseJson(ReadText(dir / "config.json"));
    if (all && all->Find(name) != nullptr) return *all->Find(name);
  }
  std::vector<std::pair<util::Value, util::Value>> config;
  auto add = [&](const char* key, const fs::path& file) {
    if (fs::exists(file))
      config.emplace_back(util::Value::String(key), util::Value::String(file.string()));
  };
  if (name.rfind("gsplan", 0) == 0) {
    add("plan_path", dir / "plan.json");
    add("schemas_path", dir / "schemas.json");
  } else {
    add("path", dir / "plan.json");
  }
  return util::Value::Map(std::move(config));
}

std::string runCase(const fs::path& dir) {
  std::istringstream queries(ReadText(dir / "queries"));
  std::map<std::string, std::shared_ptr<sdk::Plugin>> imports;
  std::map<std::string, std::string> configErrors;
  std::string out;
  for (std::string line; std::getline(queries, line);) {
    if (line.empty() || line[0] == '#') {
      out += line + "\n";
      continue;
    }
    out += line + "\n";
    util::Result<util::Value> q = util::ParseJson(line);
    if (!q || !q->IsList() || q->AsList().empty() || !q->AsList()[0].IsString()) {
      ADD_FAILURE() << "bad query: " << line;
      continue;
    }
    const std::string& name = q->AsList()[0].AsString();
    if (!imports.contains(name) && !configErrors.contains(name)) {
      std::shared_ptr<sdk::Plugin> p = newImport(name);
      if (p == nullptr) {
        ADD_FAILURE() << "no import " << name;
        continue;
      }
      if (util::Status st = p->Configure(configFor(name, dir)); !st) {
        configErrors[name] = st.error().Text();
      } else {
        imports[name] = p;
      }
    }
    if (auto it = configErrors.find(name); it != configErrors.end()) {
      out += "error: " + it->second + "\n";
      continue;
    }
    sdk::GetReq req;
    req.KeyId = 1;
    for (size_t i = 1; i < q->AsList().size(); i++) {
      const util::Value& k = q->AsList()[i];
      sdk::GetKey key;
      if (k.IsString()) {
        key.Key = k.AsString();
      } else {
        key.Key = k.Find("call")->AsString();
        key.Args = k.Find("args")->AsList();
      }
      req.Keys.push_back(std::move(key));
    }
    util::Result<std::vector<sdk::GetResult>> r =
        imports[name]->Get(std::span<const sdk::GetReq>(&req, 1));
    if (!r) {
      out += "error: " + r.error().Text() + "\n";
    } else {
      out += "=> " + (*r)[0].Value.DebugString() + "\n";
    }
  }
  return out;
}

[[maybe_unused]] const bool registered = [] {
  util::testing::RegisterEach(
      "GridsmithImports", util::testing::ListDirs(caseRoot),
      [](const fs::path& dir) { ExpectGolden(dir / "queries.golden", runCase(dir)); });
  return true;
}();

}  // namespace
}  // namespace ruleward::gridsmith
