/*
 * Tests the text and JSON forms of evaluation results and the parameter listing, mostly by
 * comparing whole output strings. The policy helper builds policies through the engine, so names,
 * levels, docs, file sets and params come from parsed source. Two tests run the engine with
 * tracing on to get real traces; other results are assembled by hand.
 */
#include "engine/result.h"

#include "engine/engine.h"
#include "gtest/gtest.h"
#include "runtime/eval/eval.h"
#include "util/testing/result_matchers.h"

namespace ruleward {
namespace {

using ::ruleward::util::testing::IsOk;
using ::ruleward::util::testing::IsOkAndHolds;

// A ready policy parsed from `src` (the engine's own preparation path).
std::shared_ptr<Policy> policy(Ruleward& engine, const std::string& name, const std::string& src,
                               const std::string& level = "hard-mandatory",
                               std::map<std::string, util::Value> params = {}) {
  // Compiles first so a parse error fails the test with its text, then takes the engine's policy
  // for name, attaches the parsed file and file set, and sets level and params before marking it
  // ready; the policy is returned unlocked.
  util::Result<Compiled> c = engine.Compile(name, src);
  EXPECT_TRUE(c.has_value()) << c.error().Text();
  std::shared_ptr<Policy> p = engine.Policy(name);
  p->SetPolicy(c->File, c->FileSet);
  p->SetLevel(level);
  p->SetParams(std::move(params));
  EXPECT_THAT(p->SetReady(), IsOk());
  p->Unlock();
  return p;
}

const std::string passHeader =
    "Ruleward Result: true\n\n"
    "This result means that all Ruleward policies passed and the protected\n"
    "behavior is allowed.\n\n";

// A default EvalResult passes with no policies: the text stops after the passed explanation, and
// JSON writes policies as [] and warnings as null.
TEST(ResultTest, PassingWithoutPolicies) {
  EvalResult r;
  EXPECT_EQ(r.String(), passHeader);
  util::Result<std::string> json = r.MarshalJSON();
  EXPECT_THAT(
      json,
      IsOkAndHolds(R"({"duration":0,"error":null,"policies":[],"result":true,"warnings":null})"));
}

TEST(ResultTest, PolicyOrderAndNumbering) {
  auto engine = Ruleward::New();
  EvalResult r;
  r.Result = false;
  // Stored order is first, ok, second; the expected text lists both failures in stored order, then
  // the pass, numbered 1 to 3 across the groups.
  for (auto [name, result] : {std::pair{"first.ruleward", false}, std::pair{"ok.ruleward", true},
                              std::pair{"second.ruleward", false}}) {
    EvalPolicyResult p;
    // No doc, error or trace is set, so each policy report is just its Result line.
    p.Policy = policy(*engine, name, "main = true\n");
    p.Result = result;
    r.Policies.push_back(p);
  }
  EXPECT_EQ(r.String(),
            "Ruleward Result: false\n\n"
            "This result means that one or more Ruleward policies failed. More than likely,\n"
            "this was due to the discovery of violations by the main rule and other\n"
            "sub-rules. Please see the details of the policies executed below to find the\n"
            "violation(s), which is usually indicated by a rule with a false boolean value,\n"
            "or non-zero collection data.\n\n"
            "3 policies evaluated.\n\n"
            "## Policy 1: first.ruleward (hard-mandatory)\n\nResult: false\n\n"
            "## Policy 2: second.ruleward (hard-mandatory)\n\nResult: false\n\n"
            "## Policy 3: ok.ruleward (hard-mandatory)\n\nResult: true\n");
}

TEST(ResultTest, Explanations) {
  struct Case {
    std::string name;
    util::Error err;
    std::string want;
  };
  // Both errors carry no position, giving the "unknown location" wording expected below; only the
  // runtime error gets a message.
  eval::UndefError undef;
  eval::EvalError evalErr;
  evalErr.Message = "boom";
  std::vector<Case> cases = {
      {"undefined", eval::MakeError(undef),
       "Ruleward evaluated to false because one or more policies below resulted\n"
       "in an \"undefined\" value being the result of the main rule. This is typically\n"
       "indicative of a logical bug within a policy. Please see the details of the\n"
       "policies executed below to find the result with the undefined value.\n\n"
       "Error message: undefined behavior at unknown location\n\n"},
      {"runtime error", eval::MakeError(evalErr),
       "Ruleward evaluated to false because of a runtime error. This error message\n"
       "will be shown below. Please see the details of the policies executed below\n"
       "to find the exact policy that experienced the runtime error.\n\n"
       "Error message: At unknown location: boom\n\n"},
      {"other error", util::Error("plain"),
       "This result means that one or more Ruleward policies failed. More than likely,\n"
       "this was due to the discovery of violations by the main rule and other\n"
       "sub-rules. Please see the details of the policies executed below to find the\n"
       "violation(s), which is usually indicated by a rule with a false boolean value,\n"
       "or non-zero collection data.\n\n"
       "Error message: plain\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Result stays false in every case, so only the error's kind picks the explanation.
    EvalResult r;
    r.Result = false;
    r.Error = c.err;
    EXPECT_EQ(r.String(), "Ruleward Result: false\n\n" + c.want);
  }
}

TEST(ResultTest, PolicyText) {
  auto engine = Ruleward::New();
  // The leading comment becomes the policy's description; its single long line is rewrapped at 78
  // columns, each line indented by two spaces.
  std::string longDoc =
      "# This policy checks that every instance in the fleet carries the tags the billing team "
      "relies on, and that no instance is left without an owner.\n\nmain = true\n";
  EvalPolicyResult p;
  p.Policy = policy(*engine, "doc.ruleward", longDoc);
  p.Result = false;
  p.Error = util::Error("went wrong");
  EXPECT_EQ(p.String(),
            "Result: false\n\n"
            "Description:\n"
            "  This policy checks that every instance in the fleet carries the tags the\n"
            "  billing team relies on, and that no instance is left without an owner.\n\n"
            "Error message: went wrong\n\n");

  // With a trace: the print output and the plain rule report.
  EvalOpts opts;
  opts.Trace = true;
  // Evaluated for real, so the trace holds the print output "hi" and the main rule's value at
  // t.ruleward:2:1.
  std::shared_ptr<Policy> traced =
      policy(*engine, "t.ruleward", "print(\"hi\")\nmain = rule { 1 == 1 }\n");
  // The policy is held locked only while the engine evaluates it, then unlocked again.
  traced->Lock();
  EvalResult r = engine->Eval({&traced, 1}, &opts);
  traced->Unlock();
  ASSERT_EQ(r.Policies.size(), 1u);
  EXPECT_EQ(r.Policies[0].String(),
            "Result: true\n\n"
            "Print messages:\n\nhi\n\n"
            "t.ruleward:2:1 - Rule \"main\"\n  Value:\n    true\n");
}

TEST(ResultTest, PolicyJSON) {
  auto engine = Ruleward::New();
  EvalOpts opts;
  opts.Trace = true;
  std::shared_ptr<Policy> p =
      policy(*engine, "p.ruleward", "main = rule { \"<&>\" != \"\" }\n", "soft-mandatory");
  p->Lock();
  EvalResult r = engine->Eval({&p, 1}, &opts);
  p->Unlock();
  // Warnings and both durations are set after evaluation so their JSON forms can be checked with
  // known values.
  r.Warnings = {"careful"};
  r.Duration = 12;
  r.Policies[0].Duration = 3;
  util::Result<std::string> json = r.MarshalJSON();
  ASSERT_TRUE(json.has_value()) << json.error().Text();
  EXPECT_EQ(*json,
            R"({"duration":12,"error":null,"policies":[{"duration":3,"error":null,)"
            R"("policy":{"enforcement_level":"soft-mandatory","name":"p.ruleward"},"result":true,)"
            R"("trace":{"description":"","error":null,"print":"","result":true,"rules":{"main":)"
            R"({"desc":"","ident":"main","position":{"filename":"p.ruleward","offset":0,"line":1,)"
            R"("column":1},"value":true}}}}],"result":true,"warnings":["careful"]})");

  EvalPolicyResult bare;
  bare.Error = util::Error("a <b>");
  util::Result<std::string> bareJSON = bare.MarshalJSON();
  ASSERT_THAT(bareJSON, IsOk());
  EXPECT_EQ(
      *bareJSON,
      R"({"duration":0,"error":"a \u003cb\u003e","policy":null,"result":false,"trace":null})");
}

TEST(ResultTest, ParamSchemas) {
  auto engine = Ruleward::New();
  std::string src =
      "# The region to check.\nparam region\nparam size default 3\nparam owner\n"
      "main = true\n";
  std::shared_ptr<Policy> a =
      policy(*engine, "a.ruleward", src, "advisory", {{"owner", util::Value::String("me")}});
  std::shared_ptr<Policy> b = policy(*engine, "b.ruleward", "param x\nmain = true\n");
  // b is passed before a, and the schemas follow that order, then source order within a.
  std::vector<std::shared_ptr<Policy>> ps = {b, a};
  std::vector<ParamSchema> schemas = ParamSchemas(ps);
  std::vector<std::string> got;
  for (const ParamSchema& s : schemas) {
    util::Result<std::string> json = s.MarshalJSON();
    ASSERT_THAT(json, IsOk());
    got.push_back(*json);
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"name":"x","policy":"b.ruleward","required":true,"position":)"
                     R"({"filename":"b.ruleward","offset":6,"line":1,"column":7}})",
                     R"({"name":"region","policy":"a.ruleward","required":true,)"
                     R"("description":"The region to check.","position":)"
                     R"({"filename":"a.ruleward","offset":29,"line":2,"column":7}})",
                     R"({"name":"size","policy":"a.ruleward","position":)"
                     R"({"filename":"a.ruleward","offset":42,"line":3,"column":7}})",
                     R"({"name":"owner","policy":"a.ruleward","position":)"
                     R"({"filename":"a.ruleward","offset":63,"line":4,"column":7}})",
                 }));
  EXPECT_EQ(schemas[1].Position.String(), "a.ruleward:2:7");
}

TEST(ResultTest, ParamSchemaFilePositionText) {
  struct Case {
    ParamSchemaFilePosition pos;
    std::string want;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{{{"", 0, 0, 0}, "-", false},
                                         {{"", 0, 3, 7}, "3:7", true},
                                         {{"f.ruleward", 0, 0, 0}, "f.ruleward", false},
                                         {{"f.ruleward", 9, 2, 1}, "f.ruleward:2:1", true}}) {
    EXPECT_EQ(c.pos.String(), c.want);
    EXPECT_EQ(c.pos.IsValid(), c.valid);
  }
}

}  // namespace
}  // namespace ruleward
