// The evaluator's data-driven suite: every directory testdata/eval/<group>/<case>/ with a
// policy.ruleward is one test, EvalData_<group>.<case>. The format of `expect` and `options` is
// described in testdata/eval/README.md. With UPDATE_GOLDEN=1 set, `expect` is rewritten from
// what the evaluator does instead of compared.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "engine/plugin.h"
#include "imports/imports.h"
#include "imports/standard.h"
#include "lang/object/heap.h"
#include "lang/parser/parser.h"
#include "runtime/encoding/encoding.h"
#include "runtime/eval/eval.h"
#include "runtime/importer/importer.h"
#include "runtime/parameterizer/parameterizer.h"
#include "runtime/trace/trace.h"
#include "util/duration.h"
#include "util/json.h"
#include "util/testing/golden.h"
#include "util/testing/policy_cases.h"

namespace ruleward::eval {
namespace {

namespace fs = std::filesystem;
using util::testing::Expect;
using util::testing::ReadText;

constexpr const char* DataDir = "testdata/eval";
constexpr const char* PolicyName = "policy.ruleward";

// std::getline drops each '\n', and a text ending in a newline gives no empty last line, so
// "a\nb\n" yields two lines; a '\r' before the newline stays in the line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A parameter source answering from a fixed table.
class MapParams final : public parameterizer::Parameterizer {
 public:
  // The transparent comparator lets Lookup find a std::string_view name without building a
  // std::string.
  std::map<std::string, util::Value, std::less<>> Values;

  // An unknown name gets an empty Object rather than an error. A value in the table is converted
  // onto the evaluation's heap on every lookup.
  util::Result<object::Object> Lookup(std::string_view name, object::Heap& heap) override {
    auto it = Values.find(name);
    if (it == Values.end()) return object::Object();
    return encoding::GoToObject(heap, it->second);
  }
};

// Resolves imports against the standard import table, as the program does for a configuration
// that declares no imports of its own.
class StandardImporter final : public importer::Importer {
 public:
  // The configuration is empty and the plugins are the standard table's. A failure is recorded as
  // a test failure and leaves `table` empty, so every later Import answers "not available".
  StandardImporter() {
    config::Config cfg;
    util::Result<std::map<std::string, Plugin>> plugins =
        imports::BuildPlugins(cfg, imports::Standard().Plugins, nullptr);
    EXPECT_TRUE(plugins.has_value());
    if (!plugins.has_value()) return;
    auto built = imports::BuildImports(*plugins, {}, {});
    EXPECT_TRUE(built.has_value());
    if (built.has_value()) table = std::move(*built);
  }
  // Closes every import that was built; the importer must outlive the evaluation that uses it.
  ~StandardImporter() override {
    for (auto& [name, imp] : table) (void)imp->Close();  // nothing to report in a test
  }

  // Plugin imports are instantiated through ImportWith with no configuration. Every other kind is
  // instantiated through Init.
  util::Result<std::shared_ptr<importer::ImportInstance>> Import(std::string_view name) override {
    auto it = table.find(std::string(name));
    if (it == table.end())
      return util::Error("Import \"" + std::string(name) + "\" is not available");
    if (auto* plugin = dynamic_cast<PluginImport*>(it->second.get())) {
      return plugin->ImportWith(nullptr, 0);
    }
    return it->second->Init();
  }

 private:
  std::map<std::string, std::shared_ptr<importer::Import>> table;
};

// Defaults for a case without an `options` file: no importer, a zero timeout, the default memory
// limit and tracing on. Globals keep the order of their lines.
struct Options {
  bool Imports = false;
  util::Duration Timeout{0};
  size_t MemoryLimit = DefaultMemoryLimit;
  bool Trace = true;
  std::vector<std::pair<std::string, util::Value>> Globals;
  MapParams Params;
};

// The JSON is the whole rest of the line from `from`, so a value may itself contain spaces.
util::Result<util::Value> parseJsonArg(const std::string& line, size_t from) {
  return util::ParseJson(std::string_view(line).substr(from));
}

// A missing file gives the defaults. Blank lines and lines starting with '#' are skipped, and the
// first word is the key. A malformed value is reported as a test failure and leaves that option at
// its default. Parsing goes on, so one file can report several bad lines.
Options parseOptions(const fs::path& path) {
  Options o;
  if (!fs::exists(path)) return o;
  for (const std::string& line : splitLines(ReadText(path))) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "timeout") {
      std::string d;
      in >> d;
      util::Result<util::Duration> r = util::ParseDuration(d);
      EXPECT_TRUE(r.has_value()) << "bad timeout in " << path << ": " << line;
      if (r.has_value()) o.Timeout = *r;
    } else if (key == "memory") {
      // A byte count with an optional binary unit: `65536`, `1MiB`.
      std::string v;
      in >> v;
      // Leading digits are the count and the rest is the unit, matched exactly. "1MiB" gives
      // digits 1 and unit "MiB", so 1 << 20 = 1048576 bytes. "65536" has unit "" and a factor of
      // 1. "MiB" alone (no digits) and "1mib" (unknown unit) are both rejected.
      size_t digits = 0;
      while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9') digits++;
      const std::map<std::string, size_t> units = {
          {"", 1}, {"KiB", size_t{1} << 10}, {"MiB", size_t{1} << 20}, {"GiB", size_t{1} << 30}};
      auto unit = units.find(v.substr(digits));
      EXPECT_TRUE(digits > 0 && unit != units.end()) << "bad memory in " << path << ": " << line;
      if (digits > 0 && unit != units.end()) {
        o.MemoryLimit = std::stoull(v.substr(0, digits)) * unit->second;
      }
    } else if (key == "imports") {
      o.Imports = true;
    } else if (key == "notrace") {
      o.Trace = false;
    } else if (key == "global" || key == "param") {
      std::string name;
      in >> name;
      // The search for the name starts after the key, so a name that also occurs inside the key is
      // not matched there. For `param a 5` the key has size 5, "a" is found at 6, and the JSON is
      // parsed from index 7, " 5".
      size_t at = line.find(name, key.size()) + name.size();
      util::Result<util::Value> v = parseJsonArg(line, at);
      EXPECT_TRUE(v.has_value()) << "bad JSON in " << path << ": " << line;
      if (!v.has_value()) continue;
      if (key == "global") {
        // A repeated global is appended again and bound again in order, so the last one wins. A
        // repeated param simply overwrites the map entry.
        o.Globals.emplace_back(name, *v);
      } else {
        o.Params.Values[name] = *v;
      }
    } else {
      ADD_FAILURE() << "unknown option in " << path << ": " << line;
    }
  }
  return o;
}

// Runs the case in `dir` and describes what happened in the form of `expect`.
Expect run(const fs::path& dir, bool& ok) {
  // `ok` stays false when the policy does not parse or a global cannot be converted. The returned
  // Expect is then empty and the failure has already been recorded.
  ok = false;
  Expect got;
  Options o = parseOptions(dir / "options");
  token::FileSet fset;
  parser::FileResult parsed = parser::ParseFile(fset, PolicyName, ReadText(dir / PolicyName));
  if (parsed.File == nullptr || !parsed.Err.has_value()) {
    ADD_FAILURE() << "policy does not parse: "
                  << (parsed.Err.has_value() ? "" : parsed.Err.error().Text());
    return got;
  }
  // Globals go into a scope whose parent holds the universe. A global of the same name as a
  // built-in therefore shadows it.
  auto heap = std::make_shared<object::Heap>();
  object::Scope* top = heap->NewScope(Universe(*heap));
  for (const auto& [name, value] : o.Globals) {
    util::Result<object::Object> v = encoding::GoToObject(*heap, value);
    if (!v.has_value()) {
      ADD_FAILURE() << "global " << name << ": " << v.error().Text();
      return got;
    }
    top->Set(heap->Intern(name), *v);
  }
  trace::Trace tr;
  EvalOpts opts;
  opts.File = parsed.File.get();
  opts.FileSet = &fset;
  opts.Scope = top;
  opts.Heap = heap;
  opts.Params = &o.Params;
  // The importer is declared here so that it lives until the end of run, after Eval. Its
  // destructor then closes the imports.
  std::unique_ptr<StandardImporter> importer;
  if (o.Imports) {
    importer = std::make_unique<StandardImporter>();
    opts.Importer = importer.get();
  }
  opts.Timeout = o.Timeout;
  opts.MemoryLimit = o.MemoryLimit;
  // With `notrace` no trace is passed, so `Print` and `Rules` of the result stay empty.
  opts.Trace = o.Trace ? &tr : nullptr;
  util::Result<bool> r = Eval(opts);

  if (r.has_value()) {
    got.Outcome = *r ? "pass" : "fail";
  } else if (const auto* u = r.error().As<UndefError>()) {
    got.Outcome = "undefined";
    for (token::Pos p : u->Pos) got.Outcome += "\n" + fset.Position(p).String();
  } else {
    got.Outcome = "error: " + r.error().Text();
  }
  got.Print = tr.Print;
  // `main` is written first and every other rule follows in the map's key order, giving a stable
  // text to compare against `expect`.
  if (tr.Rules.has_value()) {
    if (auto it = tr.Rules->find("main"); it != tr.Rules->end()) {
      got.Rules += it->second.String() + "\n";
    }
    for (const auto& [name, rule] : *tr.Rules) {
      if (name != "main") got.Rules += rule.String() + "\n";
    }
  }
  ok = true;
  return got;
}

// Runs during static initialisation, so every case directory is registered before gtest enumerates
// tests.
const bool registered = [] {
  util::testing::RegisterPolicyCases(fs::path(RULEWARD_SOURCE_DIR) / DataDir, "EvalData_",
                                     PolicyName, run);
  return true;
}();

}  // namespace
}  // namespace ruleward::eval
