// Data-driven cases of the standard imports: every directory testdata/imports/<import>/<case>/
// with a policy.ruleward is one test, ImportsData_<import>.<case>. The policy is evaluated by the
// engine with the standard import table (each plugin configured as `options` says), with a
// trace. `expect` is the evaluator suite's format (testdata/eval/README.md) without the rules
// section: `pass`, `fail` or `error: MESSAGE`, optionally followed by `--- print` and the
// expected print output. `options` lines: `config NAME JSON` (the configuration of the standard
// plugin NAME). With UPDATE_GOLDEN=1 set, `expect` is rewritten from what the engine does.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "engine/engine.h"
#include "imports/imports.h"
#include "imports/standard.h"
#include "lang/parser/parser.h"
#include "runtime/trace/trace.h"
#include "util/json.h"
#include "util/testing/golden.h"
#include "util/testing/policy_cases.h"

namespace ruleward::imports {
namespace {

namespace fs = std::filesystem;
using util::testing::Expect;
using util::testing::ReadText;

constexpr const char* DataDir = "testdata/imports";
constexpr const char* PolicyName = "policy.ruleward";

// Evaluates the case; `ok` is false when the case itself is broken (reported as a failure).
Expect run(const fs::path& dir, bool& ok) {
  Expect got;
  std::map<std::string, util::Value> configs;
  if (fs::exists(dir / "options")) {
    std::istringstream in(ReadText(dir / "options"));
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string key, name;
      words >> key >> name;
      if (key != "config") {
        ADD_FAILURE() << "unknown option in " << dir << ": " << line;
        return got;
      }
      std::string json;
      std::getline(words, json);
      util::Result<util::Value> v = util::ParseJson(json);
      if (!v.has_value()) {
        ADD_FAILURE() << "bad JSON in " << dir << ": " << v.error().Text();
        return got;
      }
      configs[name] = *v;
    }
  }

  std::map<std::string, ruleward::Plugin> plugins;
  for (const auto& [name, factory] : Standard().Plugins) {
    ruleward::Plugin p;
    p.Func = factory;
    if (auto it = configs.find(name); it != configs.end()) p.Config = it->second;
    plugins[name] = std::move(p);
  }
  auto imports = BuildImports(plugins, {}, {});
  if (!imports.has_value()) {
    ADD_FAILURE() << imports.error().Text();
    return got;
  }
  Config c;
  c.Imports = std::move(*imports);
  auto engine = Ruleward::New(std::move(c));
  auto fileSet = std::make_shared<token::FileSet>();
  parser::FileResult parsed = parser::ParseFile(*fileSet, PolicyName, ReadText(dir / PolicyName));
  if (parsed.File == nullptr || !parsed.Err.has_value()) {
    ADD_FAILURE() << "parse error in " << dir << ": "
                  << (parsed.Err.has_value() ? "" : parsed.Err.error().Text());
    return got;
  }
  std::shared_ptr<Policy> p = engine->Policy("policy");
  p->SetPolicy(std::shared_ptr<ast::File>(std::move(parsed.File)), fileSet);
  if (util::Status s = p->SetReady(); !s.has_value()) {
    ADD_FAILURE() << "policy not ready in " << dir << ": " << s.error().Text();
    return got;
  }
  EvalOpts opts;
  opts.Trace = true;
  EvalResult r = engine->Eval({&p, 1}, &opts);
  p->Unlock();
  if (r.Policies.size() != 1) {
    ADD_FAILURE() << "no policy result in " << dir;
    return got;
  }
  const EvalPolicyResult& pr = r.Policies[0];
  if (pr.Error) {
    got.Outcome = "error: " + pr.Error->Text();
  } else {
    got.Outcome = pr.Result ? "pass" : "fail";
  }
  if (pr.Trace != nullptr) got.Print = pr.Trace->Print;
  ok = true;
  return got;
}

const bool registered = [] {
  util::testing::RegisterPolicyCases(fs::path(RULEWARD_SOURCE_DIR) / DataDir, "ImportsData_",
                                     PolicyName, run);
  return true;
}();

}  // namespace
}  // namespace ruleward::imports
