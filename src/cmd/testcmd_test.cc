/*
 * Tests the test command's parts: the `-run` filter from newTestFilter, indentString, statusPath
 * and detailLines, which checks a trace's rule values against a configuration's `test` block. The
 * command is then run end to end on policies written to a temporary directory. DetailLinesTest
 * builds traces by converting host values into objects on its own heap and builds configurations
 * that hold only a test block. Both end-to-end tests change the process's working directory and
 * restore it afterwards. The time-out test reads /proc to find child processes.
 */
#include "cmd/test.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cmd/cli/ui.h"
#include "lang/object/heap.h"
#include "runtime/encoding/encoding.h"
#include "util/testing/golden.h"
#include "util/testing/temp_dir.h"
#include "util/value.h"

namespace ruleward::cmd::testcmd {
namespace {

using util::Value;

TEST(TestFilterTest, PolicyAndCaseExpressions) {
  struct Case {
    std::string run;
    std::string error;  // empty: compiles
    // An empty list checks nothing; the four lists hold paths the policy or case expression must
    // keep or drop.
    std::vector<std::string> policies, droppedPolicies, cases, droppedCases;
  } cases[] = {
      {"foo", "", {"foo.ruleward", "dir/a_foo_b.ruleward"}, {"bar.ruleward"}, {"any/case.fcl"}, {}},
      {"^foo", "", {"foo.ruleward"}, {"dir/foo.ruleward"}, {}, {}},
      {"foo/bar",
       "",
       {"foo.ruleward"},
       {"baz.ruleward"},
       {"test/foo/bar.fcl"},
       {"test/foo/baz.fcl"}},
      {"/bar$", "", {"anything.ruleward"}, {}, {"test/x/foo.bar"}, {"test/x/bar.fcl"}},
      {"foo/", "", {"foo.ruleward"}, {}, {"test/foo/any.json"}, {}},
      {"a/b/c", "contains more than one '/'", {}, {}, {}, {}},
      {"(", "error parsing regexp: missing ): (", {}, {}, {}, {}},
      {"ok/[", "error parsing regexp: missing ]: [", {}, {}, {}, {}},
  };
  // "foo/bar" splits into policy expression "foo" and case expression "bar". "/bar$" has an empty
  // policy expression, which keeps every policy, and "bar$" keeps "test/x/foo.bar" but drops
  // "test/x/bar.fcl". "foo/" keeps every case.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.run);
    util::Result<testFilter> f = newTestFilter(tc.run);
    // A failed compile gives no filter, so only the error text is checked.
    if (!tc.error.empty()) {
      ASSERT_FALSE(f.has_value());
      EXPECT_EQ(f.error().Text(), tc.error);
      continue;
    }
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    for (const std::string& p : tc.policies) EXPECT_TRUE(f->Filter(p)) << p;
    for (const std::string& p : tc.droppedPolicies) EXPECT_FALSE(f->Filter(p)) << p;
    for (const std::string& c : tc.cases) EXPECT_TRUE(f->FilterCase(c)) << c;
    for (const std::string& c : tc.droppedCases) EXPECT_FALSE(f->FilterCase(c)) << c;
  }
}

TEST(IndentStringTest, IndentsNonEmptyLinesAndTrims) {
  // The lines are "a", "", "  b  ", "c", "", "". Trimming and indenting by 2 gives "  a", "", "
  // b", "  c", and the trailing empty lines drop out with the final trim.
  EXPECT_EQ(indentString(2, "a\n\n  b  \nc\n\n"), "  a\n\n    b\n  c");
  EXPECT_EQ(indentString(4, ""), "");
  EXPECT_EQ(indentString(0, "x \n"), "x");
}

TEST(StatusPathTest, AbsolutePathsBecomeRelative) {
  EXPECT_EQ(statusPath("/w/p/a.ruleward", "/w"), "p/a.ruleward");
  // The work directory "/w/x" is two levels below the common root "/", so the path climbs "../../"
  // before "other".
  EXPECT_EQ(statusPath("/other/a.ruleward", "/w/x"), "../../other/a.ruleward");
  // Relative paths pass through unchanged, even ones that start with "..".
  EXPECT_EQ(statusPath("p/a.ruleward", "/w"), "p/a.ruleward");
  EXPECT_EQ(statusPath("../a.ruleward", "/w"), "../a.ruleward");
}

// Expectations against rule values: every kind of value, rules missing or without a value,
// evaluation errors and cases without expectations.
class DetailLinesTest : public ::testing::Test {
 protected:
  // A trace holding `rules`, each converted from a host value (none: the rule has no value).
  trace::Trace traceOf(const std::vector<std::pair<std::string, std::optional<Value>>>& rules,
                       bool result = true) {
    trace::Trace t;
    t.Result = result;
    // Rules is set even when no rule is given, so the trace has an empty rule map rather than
    // none.
    t.Rules.emplace();
    for (const auto& [name, v] : rules) {
      trace::Rule r;
      r.Ident = name;
      if (v.has_value()) {
        // If conversion fails, the test fails, but the rule is still stored without a value.
        util::Result<object::Object> o = encoding::GoToObject(heap, *v);
        EXPECT_TRUE(o.has_value()) << o.error().Text();
        if (o.has_value()) r.Value = *o;
      }
      (*t.Rules)[name] = r;
    }
    return t;
  }

  static config::Config expecting(config::ValueMap rules) {
    config::Config cfg;
    // Only the test block is set, so the case is judged only on `rules`.
    cfg.Test.emplace();
    cfg.Test->Rules = std::move(rules);
    return cfg;
  }

  details run(const config::Config& cfg, const trace::Trace& t, bool verbose = false) {
    util::Colorize plain;
    plain.Disable = true;
    // Colour is disabled so Text has no colour tags. There are no warnings, no legacy notice and
    // no file set; the path argument is what appears in "for policy p.ruleward".
    return detailLines(cfg, nullptr, false, t, verbose, "p.ruleward", nullptr, plain);
  }

  // Every trace a test builds through traceOf allocates its converted values here.
  object::Heap heap;
};

TEST_F(DetailLinesTest, ValuesOfEveryKind) {
  Value map = Value::Map({{Value::String("a"), Value::Float(1)},
                          {Value::String("b"), Value::List({Value::String("x"), Value::Null()})}});
  Value sameMapOtherOrder =
      Value::Map({{Value::String("b"), Value::List({Value::String("x"), Value::Null()})},
                  {Value::String("a"), Value::Int(1)}});
  // Expected values print as configuration floats with six decimals ("3.000000"), while integer
  // rule values print plainly. List order matters and map key order does not. Null differs from
  // both false and undefined.
  struct Case {
    std::string name;
    Value expected;
    std::optional<Value> actual;  // none: the rule has no value
    std::string failure;          // empty: the expectation holds
  } cases[] = {
      {"bool", Value::Bool(true), Value::Bool(true), ""},
      {"bool_differs", Value::Bool(true), Value::Bool(false),
       "expected \"bool_differs\" to be true, got: false"},
      // Configuration numbers are floats; an integer rule value equal to one passes.
      {"int", Value::Float(3), Value::Int(3), ""},
      {"int_differs", Value::Float(3), Value::Int(4),
       "expected \"int_differs\" to be 3.000000, got: 4"},
      {"float", Value::Float(1.5), Value::Float(1.5), ""},
      {"string", Value::String("a"), Value::String("a"), ""},
      {"string_differs", Value::String("a"), Value::String("b"),
       "expected \"string_differs\" to be \"a\", got: \"b\""},
      {"null", Value::Null(), Value::Null(), ""},
      {"null_vs_false", Value::Null(), Value::Bool(false),
       "expected \"null_vs_false\" to be null, got: false"},
      {"list", Value::List({Value::Float(1), Value::String("x")}),
       Value::List({Value::Int(1), Value::String("x")}), ""},
      {"list_order", Value::List({Value::Float(1), Value::Float(2)}),
       Value::List({Value::Int(2), Value::Int(1)}),
       "expected \"list_order\" to be [1.000000 2.000000], got: [2 1]"},
      {"map", map, sameMapOtherOrder, ""},
      {"map_differs", Value::Map({{Value::String("a"), Value::Float(1)}}),
       Value::Map({{Value::String("a"), Value::Float(2)}}),
       "expected \"map_differs\" to be {\"a\": 1.000000}, got: {\"a\": 2.000000}"},
      {"undefined", Value::Null(), Value::Undefined(),
       "expected \"undefined\" to be null, got: undefined"},
      {"no_value", Value::Bool(true), std::nullopt, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    details d = run(expecting({{tc.name, tc.expected}}), traceOf({{tc.name, tc.actual}}));
    // A rule without a value fails the case but adds no message, as the "no_value" row shows:
    // Passed is false and RuleDetail is empty.
    bool passes = tc.failure.empty() && tc.actual.has_value();
    EXPECT_EQ(d.Passed, passes);
    if (tc.failure.empty()) {
      EXPECT_TRUE(d.RuleDetail.empty());
    } else {
      EXPECT_EQ(d.RuleDetail, (std::map<std::string, std::string>{{tc.name, tc.failure}}));
      // Each failure appears in Text as its own line, indented by four spaces.
      EXPECT_NE(d.Text.find("    " + tc.failure + "\n"), std::string::npos) << d.Text;
    }
  }
}

TEST_F(DetailLinesTest, MissingRulesErrorsAndNoExpectations) {
  // A rule the trace does not have fails with its own message; the others still count.
  details d = run(expecting({{"main", Value::Bool(true)}, {"gone", Value::Bool(true)}}),
                  traceOf({{"main", Value::Bool(true)}}));
  EXPECT_FALSE(d.Passed);
  // Only the missing rule gets a message; "main" matched and adds none.
  EXPECT_EQ(d.RuleDetail, (std::map<std::string, std::string>{
                              {"gone", "rule \"gone\" not found in trace for policy p.ruleward"}}));

  // An evaluation error fails the case even when every expectation holds, and comes first.
  trace::Trace failed = traceOf({{"main", Value::Bool(true)}});
  failed.Err = util::Error("p.ruleward:1:1: boom");
  d = run(expecting({{"main", Value::Bool(true)}}), failed);
  EXPECT_FALSE(d.Passed);
  EXPECT_TRUE(d.RuleDetail.empty());
  // The error is written before any expectation lines.
  EXPECT_TRUE(d.Text.starts_with("    Error: p.ruleward:1:1: boom\n")) << d.Text;

  // Without expectations the case follows the policy's result.
  EXPECT_TRUE(run(config::Config(), traceOf({{"main", Value::Bool(true)}}, true)).Passed);
  EXPECT_FALSE(run(config::Config(), traceOf({{"main", Value::Bool(false)}}, false)).Passed);
  // An empty rule map counts as no expectations, so the policy's true result decides.
  EXPECT_TRUE(run(expecting({}), traceOf({}, true)).Passed);

  // A passing case shows nothing unless verbose; then its trace.
  EXPECT_EQ(run(config::Config(), traceOf({}, true)).Text, "");
  // Verbose output of a trace with no rules shows the trace header and "no rules evaluated",
  // indented by four and six spaces.
  EXPECT_EQ(run(config::Config(), traceOf({}, true), true).Text,
            "    trace:\n      no rules evaluated\n");
}

TEST_F(DetailLinesTest, LogsWarningsAndLegacyNotice) {
  trace::Trace t = traceOf({}, false);
  t.Print = "first\n  second\n";
  util::MultiError warn(true);
  warn.Append(util::Error("w1"));
  warn.Append(util::Error("w2"));
  util::Colorize plain;
  plain.Disable = true;
  // detailLines is called directly so that warnings and legacy=true can be passed; the fixture
  // helper fixes both.
  details d = detailLines(config::Config(), &warn, true, t, false, "p.ruleward", nullptr, plain);
  EXPECT_FALSE(d.Passed);
  // The failed result with no expectations fails the case, so every section is written. "second"
  // keeps its own two spaces of indentation inside the six-space logs block.
  EXPECT_EQ(d.Text,
            "\n    logs:\n      first\n        second\n"
            "\n    trace:\n      no rules evaluated\n"
            "\n    2 warnings occurred:\n      * w1\n      * w2\n\n\n"
            "\n    legacy warning:\n      test case uses legacy config, please migrate it to an "
            "FCL configuration.\n");
}

// `-v` is the command's own short form of `-verbose` (the program-wide rewrite of `-v` to the
// version command happens before commands see their arguments): both show passing cases' traces.
TEST(TestCommandTest, ShortVerboseFlag) {
  util::testing::TempDir tmp("test-command");
  std::string dir = tmp.Path();
  // The case file is empty, so the case has no expectations and passes because `main` is true.
  util::testing::WriteText(dir + "/p.ruleward", "main = rule { true }\n");
  util::testing::WriteText(dir + "/test/p/ok.fcl", "");
  std::filesystem::path previous = std::filesystem::current_path();
  // The command finds policies and prints paths relative to the working directory, hence the chdir
  // into the temporary directory.
  std::filesystem::current_path(dir);
  std::map<std::string, std::string> outputs;
  for (std::string flag : {"-v", "-verbose", "-verbose=false"}) {
    auto ui = std::make_shared<cli::MockUi>();
    TestCommand cmd(ui);
    EXPECT_EQ(cmd.Run({flag, "-run", "p", "."}), 0) << flag;
    std::string out = ui->OutputText();
    // The output is cut at the summary line, since its elapsed time differs from run to run.
    outputs[flag] = out.substr(0, out.rfind("1 tests completed in "));
  }
  std::filesystem::current_path(previous);
  EXPECT_EQ(outputs["-v"], outputs["-verbose"]);
  EXPECT_EQ(outputs["-verbose"],
            "PASS - p.ruleward\n  PASS - test/p/ok.fcl\n\n    trace:\n      p.ruleward:1:1 - "
            "Rule \"main\"\n        Value:\n          true\n");
  // Without verbose, a passing case prints only its PASS line.
  EXPECT_EQ(outputs["-verbose=false"], "PASS - p.ruleward\n  PASS - test/p/ok.fcl\n");
}

// The live child processes of this process (zombies not counted).
std::vector<int> liveChildren() {
  std::vector<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    // Only numeric entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ...": the command name may hold anything but ends at the last ')'.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // The state letter and the parent pid are the first two fields after the closing parenthesis.
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    // Zombies are skipped: they have exited and only wait to be reaped.
    if (ppid == ::getpid() && state != 'Z') out.push_back(std::stoi(name));
  }
  return out;
}

// A case waiting forever on a plugin is ended by -timeout: the command reports the time-out,
// and the plugin program it started is stopped by the time the command returns.
TEST(TestCommandTest, TimeoutStopsPluginProcesses) {
  util::testing::TempDir tmp("test-command");
  std::string dir = tmp.Path();
  util::testing::WriteText(dir + "/hang.ruleward", "import \"tp\"\n\nmain = rule { tp.hang }\n");
  util::testing::WriteText(dir + "/test/hang/forever.fcl",
                           "import \"plugin\" \"tp\" {\n  source = \"./tp\"\n}\n");
  // The case's import source "./tp" resolves to this link to the plugin program named by
  // TEST_PLUGIN.
  std::filesystem::create_symlink(TEST_PLUGIN, dir + "/test/hang/tp");
  // With no children before the run, an empty list afterwards shows that the command stopped the
  // plugin it started.
  ASSERT_TRUE(liveChildren().empty());

  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  auto ui = std::make_shared<cli::MockUi>();
  TestCommand cmd(ui);
  auto start = std::chrono::steady_clock::now();
  int code = cmd.Run({"-timeout", "2s", "."});
  auto took = std::chrono::steady_clock::now() - start;
  std::filesystem::current_path(previous);

  // Exit code 2 is the time-out result, which is separate from the 1 for a failed policy.
  EXPECT_EQ(code, 2);
  EXPECT_TRUE(ui->ErrorText().starts_with("FAIL: test command timed out in ")) << ui->ErrorText();
  // The hanging policy never finished, so no PASS or FAIL lines were written.
  EXPECT_EQ(ui->OutputText(), "");
  EXPECT_TRUE(liveChildren().empty());
  // Eight seconds leaves slack over the two-second limit while showing that the command did not
  // wait for the hanging case.
  EXPECT_LT(took, std::chrono::seconds(8));
}

}  // namespace
}  // namespace ruleward::cmd::testcmd
