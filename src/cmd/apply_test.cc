/*
 * Tests the output, exit-code, feature and import-assembly steps of `ApplyCommand` by compiling
 * policy sources on a fresh engine and passing the results straight to the command's private
 * methods. The fixture is the class `ApplyCommand` names as its friend, so it forwards each
 * private call for the test bodies. `evaluate` makes hard-mandatory, ready policies, evaluates
 * them with traces and unlocks them before returning the result. Output is read back from the mock
 * `Ui` the command writes to, so a test that checks output twice swaps in a fresh `Ui` first.
 */
#include "cmd/apply.h"

#include <fstream>

#include "engine/features.h"
#include "gtest/gtest.h"
#include "imports/standard.h"
#include "runtime/eval/eval.h"
#include "util/testing/result_matchers.h"
#include "util/testing/temp_dir.h"

namespace ruleward::cmd {

using ::ruleward::util::testing::IsOk;

// Reaches the output steps of `ApplyCommand`, which a single policy on the command line cannot
// exercise fully.
class ApplyCommandTest : public testing::Test {
 protected:
  // Evaluates the policies (name, source) on one engine, with traces, in the given order.
  EvalResult evaluate(const std::vector<std::pair<std::string, std::string>>& sources,
                      bool evalAll = true) {
    // The engine is kept in the fixture rather than in a local, so it stays alive after the call
    // returns; each call replaces the previous one.
    engine = Ruleward::New(Config{});
    std::vector<std::shared_ptr<Policy>> ps;
    for (const auto& [name, src] : sources) {
      util::Result<Compiled> c = engine->Compile(name, src);
      EXPECT_TRUE(c.has_value()) << c.error().Text();
      std::shared_ptr<Policy> p = engine->Policy(name);
      p->SetPolicy(c->File, c->FileSet);
      // Source and level are set before `SetReady`, which each policy is expected to pass.
      p->SetLevel("hard-mandatory");
      EXPECT_THAT(p->SetReady(), IsOk());
      ps.push_back(p);
    }
    EvalOpts opts;
    opts.Trace = true;
    // With `EvalAll` on by default, policies after a failing one are still evaluated.
    // `TracesFollowTheFirstFailure` relies on this, since it expects a result for `c` after `b`
    // fails.
    opts.EvalAll = evalAll;
    EvalResult r = engine->Eval(ps, &opts);
    for (auto& p : ps) p->Unlock();
    return r;
  }

  // Friendship is not inherited, so the `TEST_F` bodies, which are subclasses of this fixture,
  // reach the private steps only through these forwarders.
  int outputLog(const EvalResult& r, bool trace) { return apply.outputLog(r, trace); }
  int outputJSONAndExit(const EvalResult& r, const std::string& rule) {
    return apply.outputJSONAndExit(r, rule);
  }
  util::Status loadFeatures(const config::Config& cfg, const std::map<std::string, bool>& flags,
                            EvalOpts& opts, PluginRegistry& registry) {
    return apply.loadFeatures(cfg, flags, opts, registry);
  }
  // Assembles the imports with the modules and static data installed at the given files (name to
  // file).
  util::Result<std::map<std::string, std::shared_ptr<importer::Import>>> buildImports(
      const config::Config& cfg, const std::map<std::string, std::string>& modules,
      const std::shared_ptr<token::FileSet>& fileSet,
      const std::map<std::string, std::string>& statics = {}) {
    // Only modules and static data are installed. Policies and plugin files stay empty, and the
    // plugins come from the standard set.
    ApplyCommand::installed sources;
    for (const auto& [name, file] : modules) sources.Modules[name] = file;
    for (const auto& [name, file] : statics) sources.Statics[name] = file;
    return apply.buildImports(cfg, sources, imports::Standard().Plugins, fileSet);
  }
  // Static, because `determineExitCodeForJSON` needs no command instance.
  static int exitCodeForJSON(const EvalResult& r) {
    return ApplyCommand::determineExitCodeForJSON(r);
  }

  // The command holds the same `Ui` pointer, so everything it prints can be read back here.
  std::shared_ptr<cli::MockUi> ui = std::make_shared<cli::MockUi>();
  ApplyCommand apply{ui};
  std::unique_ptr<Ruleward> engine;
};

namespace {

// One source per outcome: pass, fail, undefined, and a runtime error from adding a number to a
// string.
const std::string pass = "main = rule { true }\n";
const std::string fail = "main = rule { false }\n";
const std::string undefinedMain = "main = rule { undefined }\n";
const std::string crash = "main = rule { 1 + \"a\" }\n";

// A failure shows traces even without -trace, but only from the failing policy onward. `a` passed
// before `b` failed, so it has none; `c` comes after and gets a trace. The exit code is 1.
TEST_F(ApplyCommandTest, TracesFollowTheFirstFailure) {
  EvalResult r = evaluate({{"a", pass}, {"b", fail}, {"c", pass}});
  EXPECT_EQ(outputLog(r, false), 1);
  EXPECT_EQ(ui->OutputText(),
            "[reset][bold]Execution trace.[reset] The information below will show the values of "
            "all\nthe rules evaluated. Note that some rules may be missing if\nshort-circuit "
            "logic was taken.\n\nNote that for collection types and long strings, output may "
            "be\ntruncated; re-run \"ruleward apply\" with the -json flag to see the\nfull "
            "contents of these values.\n"
            "\nThe trace is displayed due to a failed policy.\n"
            "\n"
            "[reset][bold][green]Pass [reset][bold]- a\n"
            "[reset][bold][yellow]Fail [reset][bold]- b\n"
            "\n"
            "b:1:1 - Rule \"main\"\n  Value:\n    false\n\n"
            "[reset][bold][green]Pass [reset][bold]- c\n"
            "\n"
            "c:1:1 - Rule \"main\"\n  Value:\n    true\n\n");
  EXPECT_EQ(ui->ErrorText(), "");
}

// A run that passes with tracing off prints only the status line and exits with 0.
TEST_F(ApplyCommandTest, PassingRunsShowNoTraceUnlessAsked) {
  EvalResult r = evaluate({{"a", pass}});
  EXPECT_EQ(outputLog(r, false), 0);
  EXPECT_EQ(ui->OutputText(), "[reset][bold][green]Pass [reset][bold]- a\n");
}

// Over several policies the most severe outcome wins, whatever the order. For example, "runtime
// error first" still gives 3. The text output and the JSON exit code must agree in each case.
TEST_F(ApplyCommandTest, ExitCodes) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> policies;
    int want;
  };
  std::vector<Case> cases = {
      {"all pass", {{"a", pass}, {"b", pass}}, 0},
      {"false", {{"a", fail}}, 1},
      {"false and undefined", {{"a", fail}, {"b", undefinedMain}}, 2},
      {"undefined and runtime error", {{"a", undefinedMain}, {"b", crash}}, 3},
      {"runtime error first", {{"a", crash}, {"b", undefinedMain}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EvalResult r = evaluate(c.policies);
    EXPECT_EQ(outputLog(r, false), c.want);
    EXPECT_EQ(exitCodeForJSON(r), c.want);
  }

  // Any other error is the most severe.
  EvalResult other = evaluate({{"a", undefinedMain}});
  eval::TimeoutError timeout;
  // The evaluated result is edited so that the first policy's trace carries a timeout error. This
  // error is not a failure, an undefined result or a runtime error, so it maps to 9.
  other.Policies[0].Trace->Err = eval::MakeError(timeout);
  EXPECT_EQ(exitCodeForJSON(other), 9);
}

TEST_F(ApplyCommandTest, JsonRuleNeedsASinglePolicy) {
  // With a single policy the rule filter prints only rule `x`, the list [1, 2], as JSON. The exit
  // code comes from `main`, which passes.
  EvalResult one = evaluate({{"a", "x = rule { [1, 2] }\nmain = rule { length(x) == 2 }\n"}});
  EXPECT_EQ(outputJSONAndExit(one, "x"), 0);
  EXPECT_EQ(ui->OutputText(), "[\n  1,\n  2\n]\n");

  // With two policies the rule filter is ignored: the whole result is written.
  EvalResult two = evaluate({{"a", pass}, {"b", fail}});
  two.Policies[0].Duration = two.Policies[1].Duration = 0;
  // A fresh `Ui` is assigned to both the fixture and the command, so the second output is not
  // appended to the first.
  ui = std::make_shared<cli::MockUi>();
  apply.Ui = ui;
  // The whole document is written, and the exit code is 1 because `b` fails.
  EXPECT_EQ(outputJSONAndExit(two, "main"), 1);
  EXPECT_EQ(ui->OutputText().substr(0, 2), "{\n");
  EXPECT_NE(ui->OutputText().find("\"name\": \"b\""), std::string::npos);
}

// A flag overrides the configured value for the same feature in both directions, and unknown names
// in either source are ignored. The test expects "gsplan/v2" to be registered exactly when
// gridsmith is active. "time" is always present because it is a standard plugin.
TEST_F(ApplyCommandTest, FeaturesFromConfigurationAndFlags) {
  struct Case {
    const char* name;
    std::map<std::string, bool> configured, flags;
    bool gridsmith, evalAll;
  };
  const Case cases[] = {
      {"none", {}, {}, false, false},
      {"configured", {{"gridsmith", true}, {"apply-all", true}}, {}, true, true},
      {"flag false wins",
       {{"gridsmith", true}, {"apply-all", true}},
       {{"gridsmith", false}},
       false,
       true},
      {"flag true wins", {{"apply-all", false}}, {{"apply-all", true}}, false, true},
      {"unknown ignored", {{"other", true}}, {{"more", true}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config cfg;
    // The `Ruleward` options are set only when a case configures features; otherwise the
    // configuration has none.
    if (!c.configured.empty()) cfg.Ruleward = config::RulewardOpts{c.configured, std::nullopt};
    PluginRegistry registry(imports::Standard().Plugins);
    EvalOpts opts;
    ASSERT_THAT(loadFeatures(cfg, c.flags, opts, registry), IsOk());
    EXPECT_EQ(registry.IsRegistered("gsplan/v2"), c.gridsmith);
    EXPECT_EQ(opts.EvalAll, c.evalAll);
    EXPECT_TRUE(registry.IsRegistered("time"));
  }
  // Resets the feature state that `loadFeatures` sets, so later tests start with no features on.
  features::New({}, false);
}

TEST_F(ApplyCommandTest, ImportAssemblyErrors) {
  util::testing::TempDir dir("apply-imports");
  std::string mod = dir.Path() + "/m.ruleward";
  // An incomplete assignment, so parsing the module fails.
  std::ofstream(mod) << "x = \n";
  std::string data = dir.Path() + "/data.json";
  std::ofstream(data) << "{}";
  auto fileSet = std::make_shared<token::FileSet>();

  config::Config conflict;
  conflict.Modules["m"] = config::Module{"m", "./m.ruleward", std::nullopt};
  // A mock with the same name as a module is reported as a conflict.
  conflict.Mocks["m"] = config::Mock{"m", config::ValueMap{}, std::nullopt, std::nullopt};
  auto got = buildImports(conflict, {{"m", mod}}, fileSet);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(),
            "1 error occurred:\n\t* mock name \"m\" conflicts with existing module\n\n"
            "\nFatal: some mocks conflict with configured modules");

  config::Config missing;
  missing.Modules["m"] = config::Module{"m", "./m.ruleward", std::nullopt};
  // A module that is configured but not installed fails with the same closing "Fatal" line as the
  // conflict case.
  got = buildImports(missing, {}, fileSet);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(),
            "1 error occurred:\n\t* module \"m\" is not available in the manifest\n\n"
            "\nFatal: some mocks conflict with configured modules");

  got = buildImports(missing, {{"m", mod}}, fileSet);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Text().starts_with(
      "Error parsing modules: 1 error occurred:\n\t* m: " + mod + ":1:"))
      << got.error().Text();

  config::Config clash;
  // The static import takes the name of the standard "time" import, so assembly refuses it.
  clash.StaticImports["time"] = config::StaticImport{"time", "./data.json", "json", std::nullopt};
  got = buildImports(clash, {}, fileSet, {{"time", data}});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "Fatal: static import \"time\" conflicts with existing import");

  // An empty configuration assembles without error.
  got = buildImports(config::Config(), {}, fileSet);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->size(), 14u);
}

}  // namespace
}  // namespace ruleward::cmd
