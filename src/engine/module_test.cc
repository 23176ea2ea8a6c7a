// Module imports: preparing a module, its import entry and the evaluator instance, and modules
// imported by policies evaluated through the engine.
#include "engine/module.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/plugin.h"
#include "gtest/gtest.h"
#include "imports/static/static.h"
#include "lang/object/heap.h"
#include "lang/parser/parser.h"
#include "runtime/eval/eval.h"
#include "runtime/eval/module.h"
#include "util/json.h"
#include "util/testing/result_matchers.h"

namespace ruleward {
namespace {

using ::ruleward::util::testing::IsOk;

using util::Value;

std::shared_ptr<const ast::File> parse(token::FileSet& fset, const std::string& name,
                                       const std::string& src) {
  // All files of one test go into one shared file set, so each error text names its own file and
  // position.
  parser::FileResult r = parser::ParseFile(fset, name, src);
  EXPECT_TRUE(r.Err.has_value()) << r.Err.error().Text();
  return std::shared_ptr<const ast::File>(std::move(r.File));
}

TEST(ModuleTest, NewModule) {
  auto fset = std::make_shared<token::FileSet>();
  // With no file, this error comes before any check runs.
  EXPECT_EQ(NewModule("m", nullptr, fset, false).error().Text(),
            "module file must be set to prepare module");

  // A module needs no `main`, but the other checks run.
  auto ok = NewModule("m", parse(*fset, "m.ruleward", "// Helpers.\n\nx = 1\n"), fset, true);
  // The file has no `main` rule but still passes, and its leading comment "// Helpers." becomes
  // the Doc text "Helpers.".
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ((*ok)->Name, "m");
  EXPECT_TRUE((*ok)->Force);
  EXPECT_EQ((*ok)->FileSet(), fset.get());
  EXPECT_EQ((*ok)->Doc(), "Helpers.");
  EXPECT_EQ(*(*ok)->MarshalJSON(), "\"m\"");

  auto bad = NewModule("m", parse(*fset, "bad.ruleward", "x = 1\nbreak\n"), fset, false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(),
            "1 error occurred:\n\t* bad.ruleward:2:1: `break` found outside of a for loop\n\n");
}

TEST(ModuleTest, ManagerSharesOneInstance) {
  auto fset = std::make_shared<token::FileSet>();
  auto mod = NewModule("m", parse(*fset, "m.ruleward", "x = 1\n"), fset, false);
  ASSERT_THAT(mod, IsOk());
  std::shared_ptr<ModuleManager> mgr = NewModuleImport("m", *mod);
  EXPECT_EQ(mgr->Kind(), importer::ImportKindModule);
  EXPECT_THAT(mgr->Close(), IsOk());

  // Concurrent first calls make one instance.
  std::vector<std::shared_ptr<importer::ImportInstance>> got(4);
  std::vector<std::thread> ts;
  for (auto& g : got) {
    // Four threads race on the first `Init`, each writing only its own slot of `got`; every slot
    // must then hold the same pointer.
    ts.emplace_back([&mgr, &g] { g = *mgr->Init(); });
  }
  for (auto& t : ts) t.join();
  for (auto& g : got) EXPECT_EQ(g, got[0]);
  auto* inst = dynamic_cast<eval::Module*>(got[0].get());
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->File(), (*mod)->File());
  EXPECT_EQ(inst->FileSet(), fset.get());
  EXPECT_EQ(inst->Kind(), importer::ImportKindModule);

  // Each object is a new module object with an empty scope of its own over the built-ins.
  object::Heap heap;
  // Two objects from one instance must be distinct module objects, each with its own scope.
  object::Object a = inst->Object(heap);
  object::Object b = inst->Object(heap);
  auto* ma = a.As<object::ModuleObj>();
  ASSERT_NE(ma, nullptr);
  EXPECT_FALSE(a.Identical(b));
  EXPECT_EQ(ma->File, (*mod)->File());
  EXPECT_NE(ma->Scope, b.As<object::ModuleObj>()->Scope);
  // The new scope holds no names of its own, and a built-in such as `length` is found only through
  // the outer scope; the next check shows that the outer scope isn't shared either.
  EXPECT_TRUE(ma->Scope->Get("length").IsNone());
  EXPECT_FALSE(ma->Scope->Lookup("length").IsNone());
  EXPECT_NE(ma->Scope->Outer, b.As<object::ModuleObj>()->Scope->Outer);

  // A second manager for the same module under the same name is equal, while one named "other" is
  // not.
  EXPECT_TRUE(ImportsEqual(*mgr, *NewModuleImport("m", *mod)));
  EXPECT_FALSE(ImportsEqual(*mgr, *NewModuleImport("other", *mod)));
}

// A policy and its modules in one file set, evaluated through the engine.
TEST(ModuleTest, ImportedThroughTheEngine) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> modules;
    std::string policy;
    std::string want;  // "pass", or the error text
    std::string print;
  };
  // In the first case, both aliases share one evaluation of m: "evaluated" is printed once, and
  // the policy's write to its local l leaves b.list[0] at 1. The cycle case expects the error at
  // b.ruleward:1:1 with the chain a, b, a. The last case expects the plugin reached through m to
  // reject the `.key` selector.
  const std::vector<Case> cases = {
      {"two aliases evaluate once",
       {{"m", "print(\"evaluated\")\nlist = [1]\nr = rule { list[0] == 1 }\n"}},
       "import \"m\" as a\nimport \"m\" as b\nl = a.list\nl[0] = 2\n"
       "main = rule { a.r and b.r and b.list[0] == 1 }\n",
       "pass",
       "evaluated\n"},
      {"modules import modules",
       {{"m", "import \"n\"\nv = n.v + 1\n"}, {"n", "v = 1\n"}},
       "import \"m\"\nimport \"n\"\nmain = rule { m.v == 2 and n.v == 1 }\n",
       "pass",
       ""},
      {"cycle",
       {{"a", "import \"b\"\n"}, {"b", "import \"a\"\n"}},
       "import \"a\"\nmain = true\n",
       "b.ruleward:1:1: import cycle detected\nmodule a\n\timports b\n\timports a\n",
       ""},
      {"parameter in a module",
       {{"m", "param p default 1\nx = 1\n"}},
       "import \"m\"\nmain = true\n",
       "m.ruleward:1:1: parameter \"p\" not allowed in module",
       ""},
      {"a module's imports stay inside",
       {{"m", "import \"plug\"\n"}},
       "import \"m\"\nmain = rule { m.plug.key == 1 }\n",
       "p.ruleward:2:15: selectors only available for imports, maps, and modules, got plugin",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fset = std::make_shared<token::FileSet>();
    Config cfg;
    // Each case gets its own plugin import named "plug", so a module can import it in the last
    // case.
    auto plug = NewPluginImport("plug", SdkToPlugin([] { return imports::static_::NewPlugin(); }));
    ASSERT_THAT(plug, IsOk());
    cfg.Imports["plug"] = *plug;
    for (const auto& [name, src] : c.modules) {
      auto mod = NewModule(name, parse(*fset, name + ".ruleward", src), fset, false);
      ASSERT_TRUE(mod.has_value()) << mod.error().Text();
      cfg.Imports[name] = NewModuleImport(name, *mod);
    }
    auto engine = Ruleward::New(cfg);
    std::shared_ptr<Policy> p = engine->Policy("p");
    // The policy shares the modules' file set, so positions such as p.ruleward:2:15 resolve to the
    // right file.
    p->SetPolicy(parse(*fset, "p.ruleward", c.policy), fset);
    ASSERT_THAT(p->SetReady(), IsOk());
    EvalOpts opts;
    opts.Trace = true;
    // Evaluated twice: every evaluation evaluates its modules afresh.
    for (int round = 0; round < 2; ++round) {
      EvalResult r = engine->Eval({&p, 1}, &opts);
      ASSERT_EQ(r.Policies.size(), 1u);
      const EvalPolicyResult& pr = r.Policies[0];
      // An error's text takes precedence; otherwise the boolean result becomes "pass" or "fail".
      EXPECT_EQ(pr.Error ? pr.Error->Text() : pr.Result ? "pass" : "fail", c.want);
      // Round two must print the same output as round one, which shows the modules ran again
      // rather than being reused.
      EXPECT_EQ(pr.Trace->Print, c.print);
    }
    p->Unlock();
  }
}

}  // namespace
}  // namespace ruleward
