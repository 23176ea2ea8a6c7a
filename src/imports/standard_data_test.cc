// Data-driven cases of the standard imports: every directory testdata/imports/<import>/<case>/
// with a policy.ruleward is one test, ImportsData_<import>.<case>. The policy is evaluated by the
// engine with the standard import table (each plugin configured as `options` says), with a
// trace. `expect` is the evaluator suite's format (testdata/eval/README.md) without the rules
// section: `pass`, `fail` or `error: MESSAGE`, optionally followed by `--- print` and the
// expected print output. `options` lines: `config NAME JSON` (the configuration of the standard
// plugin NAME). With UPDATE_GOLDEN=1 set, `expect` is rewritten from what the engine does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "imports/imports.h"
#include "imports/standard.h"
#include "lang/parser/parser.h"
#include "runtime/trace/trace.h"
#include "util/json.h"

namespace ruleward::imports {
namespace {

namespace fs = std::filesystem;

constexpr const char* DataDir = "testdata/imports";
constexpr const char* PolicyName = "policy.ruleward";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Expect {
  std::string Outcome;  // without its final newline
  bool HasPrint = false;
  std::string Print;  // each line with its newline
};

Expect parseExpect(const std::string& text) {
  Expect e;
  std::string* out = &e.Outcome;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line == "--- print") {
      e.HasPrint = true;
      out = &e.Print;
      continue;
    }
    *out += line + "\n";
  }
  if (!e.Outcome.empty() && e.Outcome.back() == '\n') e.Outcome.pop_back();
  return e;
}

std::string formatExpect(const Expect& e) {
  std::string out = e.Outcome + "\n";
  if (e.HasPrint) out += "--- print\n" + e.Print;
  return out;
}

// Evaluates the case; `ok` is false when the case itself is broken (reported as a failure).
Expect run(const fs::path& dir, bool& ok) {
  Expect got;
  std::map<std::string, util::Value> configs;
  if (fs::exists(dir / "options")) {
    std::istringstream in(readFile(dir / "options"));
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
  parser::FileResult parsed = parser::ParseFile(*fileSet, PolicyName, readFile(dir / PolicyName));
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

class ImportsDataTest : public testing::Test {
 public:
  explicit ImportsDataTest(fs::path dir) : dir(std::move(dir)) {}

  void TestBody() override {
    const fs::path expectPath = dir / "expect";
    const bool exists = fs::exists(expectPath);
    Expect want = exists ? parseExpect(readFile(expectPath)) : Expect();
    bool ok = false;
    Expect got = run(dir, ok);
    if (!ok) return;
    if (std::getenv("UPDATE_GOLDEN") != nullptr) {
      Expect out;
      out.Outcome = got.Outcome;
      out.HasPrint = want.HasPrint || !got.Print.empty();
      out.Print = got.Print;
      std::ofstream(expectPath, std::ios::binary) << formatExpect(out);
      return;
    }
    ASSERT_TRUE(exists) << expectPath << " is missing; run with UPDATE_GOLDEN=1";
    EXPECT_EQ(got.Outcome, want.Outcome) << "outcome of " << dir;
    if (want.HasPrint) {
      EXPECT_EQ(got.Print, want.Print) << "print output of " << dir;
    }
  }

 private:
  fs::path dir;
};

const bool registered = [] {
  fs::path root = fs::path(RULEWARD_SOURCE_DIR) / DataDir;
  std::vector<fs::path> cases;
  if (fs::is_directory(root)) {
    for (const auto& group : fs::directory_iterator(root)) {
      if (!group.is_directory()) continue;
      for (const auto& c : fs::directory_iterator(group.path())) {
        if (c.is_directory() && fs::exists(c.path() / PolicyName)) cases.push_back(c.path());
      }
    }
  }
  std::sort(cases.begin(), cases.end());
  for (const fs::path& c : cases) {
    std::string suite = "ImportsData_" + c.parent_path().filename().string();
    testing::RegisterTest(suite.c_str(), c.filename().string().c_str(), nullptr, nullptr, __FILE__,
                          __LINE__, [c]() -> testing::Test* { return new ImportsDataTest(c); });
  }
  return true;
}();

}  // namespace
}  // namespace ruleward::imports
