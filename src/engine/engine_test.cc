/*
 * Exercises the engine through its public calls and its fold helper. It covers time limits from
 * `New`, how `SetConfig` and `Close` treat imports, static import equality and paths, the reaper's
 * lifetime and per-policy plugin configuration. It also covers compile errors, the readiness and
 * invalidation protocol, folding by level, scoped parameters, global data conversion, tracing
 * under a time limit and concurrent evaluations. `prepare` compiles a source and readies a new
 * policy that stays locked, so each case must `Unlock` what it prepared before an id is reused.
 * `fakeImport` and `idlePlugin` count the closes and reaps the engine performs on them.
 */
#include "engine/engine.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/internal/fold.h"
#include "engine/parameters.h"
#include "gtest/gtest.h"
#include "lang/object/heap.h"
#include "runtime/eval/eval.h"
#include "util/testing/result_matchers.h"
#include "util/testing/wait.h"

namespace ruleward {
namespace {

using ::ruleward::util::testing::IsOk;

using std::chrono::milliseconds;
using util::Value;

using util::testing::Eventually;

// Prepares policy `name` from `src` on `engine` and returns it ready (holding a shared lock).
std::shared_ptr<Policy> prepare(Ruleward& engine, const std::string& name, const std::string& src,
                                std::string_view level = "",
                                std::map<std::string, Value> params = {}) {
  // A compile error fails the case and gives null, so callers that dereference the result need a
  // source that compiles.
  util::Result<Compiled> c = engine.Compile(name + ".ruleward", src);
  EXPECT_TRUE(c.has_value()) << c.error().Text();
  if (!c) return nullptr;
  std::shared_ptr<Policy> p = engine.Policy(name);
  // The name must be new to the engine; `SetReady` on a policy that is already ready is refused.
  EXPECT_FALSE(p->Ready());
  p->SetLevel(std::string(level));
  p->SetPolicy(c->File, c->FileSet);
  p->SetParams(std::move(params));
  util::Status st = p->SetReady();
  EXPECT_TRUE(st.has_value()) << st.error().Text();
  return p;
}

// An import that records its closing and can be made to fail it.
class fakeImport final : public importer::Import, public ComparableImport {
 public:
  // Two fakes are equal exactly when their `content` matches, which decides whether `SetConfig`
  // keeps or replaces an entry; `closed` counts every `Close` call, failing or not.
  explicit fakeImport(int content, bool failClose = false)
      : content(content), failClose(failClose) {}
  util::Status Close() override {
    ++closed;
    if (failClose) return util::Error("cannot close");
    return util::OkStatus();
  }
  util::Result<std::shared_ptr<importer::ImportInstance>> Init() override {
    // Any import of a fake fails, so a policy that imports one ends with this text as its error.
    return util::Error("not importable");
  }
  importer::ImportKind Kind() const override { return importer::ImportKindLibrary; }
  bool Equal(const importer::Import& other) const override {
    auto* o = dynamic_cast<const fakeImport*>(&other);
    return o != nullptr && o->content == content;
  }
  int content;
  bool failClose;
  std::atomic<int> closed{0};
};

TEST(EngineTest, NewSetsTimeLimits) {
  // Without configuration the limit is one second; a zero `Config` gives no limit but still the 60
  // s TTL, because only the TTL treats zero as unset.
  auto plain = Ruleward::New();
  EXPECT_EQ(plain->EvalTimeout(), std::chrono::seconds(1));
  EXPECT_EQ(plain->ReapTTL(), std::chrono::seconds(60));

  auto unlimited = Ruleward::New(Config{});
  EXPECT_EQ(unlimited->EvalTimeout(), util::Duration::zero());
  EXPECT_EQ(unlimited->ReapTTL(), std::chrono::seconds(60));

  Config c;
  c.EvalTimeout = milliseconds(250);
  c.ImportReapTTL = std::chrono::seconds(5);
  auto configured = Ruleward::New(c);
  EXPECT_EQ(configured->EvalTimeout(), milliseconds(250));
  EXPECT_EQ(configured->ReapTTL(), std::chrono::seconds(5));
}

TEST(EngineTest, SetConfigKeepsEqualImportsAndClosesTheRest) {
  auto kept = std::make_shared<fakeImport>(1);
  auto replaced = std::make_shared<fakeImport>(2);
  auto removed = std::make_shared<fakeImport>(3);
  Config c;
  c.Imports = {{"kept", kept}, {"replaced", replaced}, {"removed", removed}};
  auto engine = Ruleward::New(c);

  // Content 1 equals `kept`, so that entry stays; 20 differs from 2, so "replaced" is closed and
  // swapped; "removed" is absent, so it is closed.
  auto keptAgain = std::make_shared<fakeImport>(1);
  auto replacement = std::make_shared<fakeImport>(20);
  Config next;
  next.Imports = {{"kept", keptAgain}, {"replaced", replacement}};
  ASSERT_THAT(engine->SetConfig(next), IsOk());
  EXPECT_EQ(kept->closed, 0);
  EXPECT_EQ(keptAgain->closed, 0);
  EXPECT_EQ(replaced->closed, 1);
  EXPECT_EQ(removed->closed, 1);

  // A failing close is returned.
  auto stubborn = std::make_shared<fakeImport>(5, true);
  Config withStubborn;
  withStubborn.Imports = {{"s", stubborn}};
  // Switching to only "s" drops and closes "kept" and "replaced"; the next `SetConfig` removes
  // "s", and its failing close is the returned error.
  ASSERT_THAT(engine->SetConfig(withStubborn), IsOk());
  EXPECT_EQ(engine->SetConfig(Config{}).error().Text(), "cannot close");

  // Close closes every import that is left and ignores failures; the kept entry was the first
  // one, so the equal newcomer was never adopted.
  EXPECT_THAT(engine->Close(), IsOk());
  // `kept` was closed once, by the `SetConfig` that dropped it; `keptAgain` never entered the
  // table, so nothing ever closes it.
  EXPECT_EQ(kept->closed, 1);
  EXPECT_EQ(keptAgain->closed, 0);
  // A second `Close` returns early and closes nothing.
  EXPECT_THAT(engine->Close(), IsOk());
  EXPECT_EQ(kept->closed, 1);
}

TEST(EngineTest, StaticImportEquality) {
  StaticImport a(Value::Map({{Value::String("k"), Value::Int(1)}}));
  StaticImport same(Value::Map({{Value::String("k"), Value::Int(1)}}));
  StaticImport other(Value::Map({{Value::String("k"), Value::Int(2)}}));
  auto doc = StaticImport::FromJSON(R"({"k": 1})");
  auto sameDoc = StaticImport::FromJSON(R"({"k": 1})");
  ASSERT_THAT(doc, IsOk());
  ASSERT_THAT(sameDoc, IsOk());
  // Equality follows content; an import built from a map and one parsed from JSON are expected to
  // differ even with the same key and value, and no static import equals a fake.
  EXPECT_TRUE(ImportsEqual(a, same));
  EXPECT_FALSE(ImportsEqual(a, other));
  EXPECT_TRUE(ImportsEqual(**doc, **sameDoc));
  EXPECT_FALSE(ImportsEqual(a, **doc));
  EXPECT_FALSE(ImportsEqual(a, fakeImport(1)));
}

// A plugin import whose instance "h" is always idle.
class idlePlugin final : public PluginImport {
 public:
  util::Status Close() override { return util::OkStatus(); }
  util::Result<std::shared_ptr<importer::ImportInstance>> Init() override {
    return util::Error("unused");
  }
  importer::ImportKind Kind() const override { return importer::ImportKindPlugin; }
  // Records the configuration, or "default" when it is null, and the hash, then fails, so the
  // evaluation ends with this error after the import was attempted.
  util::Result<std::shared_ptr<importer::ImportInstance>> ImportWith(const Value* config,
                                                                     uint64_t hash) override {
    lastConfig = config != nullptr ? *config : Value::String("default");
    lastHash = hash;
    return util::Error("no instance");
  }
  // Reports instance 7 as idle on every scan and checks that the cutoff does not lie in the
  // future.
  std::vector<uint64_t> IdleInstances(int64_t cutoff) override {
    EXPECT_LE(cutoff, absl::ToUnixSeconds(absl::Now()));
    return {7};
  }
  void ReapInstance(uint64_t hash) override {
    if (hash == 7) ++reaped;
  }
  std::atomic<int> reaped{0};
  Value lastConfig;
  uint64_t lastHash = 0;
};

// Evaluates a policy that imports "p" once.
void importP(Ruleward& engine, const std::string& id) {
  // The id must be new so `Policy` returns it with the preparation lock; importing "p" starts the
  // reaper, and the result is ignored because `idlePlugin` fails the import.
  util::Result<Compiled> src = engine.Compile(id, "import \"p\"\nmain = true\n");
  ASSERT_THAT(src, IsOk());
  std::shared_ptr<Policy> p = engine.Policy(id);
  p->SetPolicy(src->File, src->FileSet);
  ASSERT_THAT(p->SetReady(), IsOk());
  (void)engine.Eval({&p, 1});
  p->Unlock();
}

TEST(EngineTest, ReaperClosesIdleInstancesFromTheFirstPluginImportUntilClose) {
  auto plugin = std::make_shared<idlePlugin>();
  Config c;
  // A 20 ms TTL, so each 100 ms sleep spans several reaper periods.
  c.ImportReapTTL = milliseconds(20);
  auto engine = Ruleward::New(c);
  // A plugin import arriving later is reaped too, once it has been imported.
  Config withPlugin;
  withPlugin.Imports = {{"p", plugin}};
  ASSERT_THAT(engine->SetConfig(withPlugin), IsOk());
  // The plugin is in the table, but no reaper thread runs before the first plugin import, so
  // nothing is reaped.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(plugin->reaped, 0) << "reaped before any import";
  importP(*engine, "a.ruleward");
  // Every scan after the import reaps instance 7 again, so the count keeps growing until `Close`.
  EXPECT_TRUE(Eventually([&] { return plugin->reaped >= 2; }));
  ASSERT_THAT(engine->Close(), IsOk());
  // `Close` has joined the thread, so the count must no longer change.
  int after = plugin->reaped;
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(plugin->reaped, after);

  auto fromStart = std::make_shared<idlePlugin>();
  c.Imports = {{"p", fromStart}};
  // The same holds when the plugin is configured from the start.
  auto other = Ruleward::New(c);
  importP(*other, "b.ruleward");
  EXPECT_TRUE(Eventually([&] { return fromStart->reaped >= 1; }));
  // An engine closed before any import never starts the reaper.
  auto closedFirst = std::make_shared<idlePlugin>();
  c.Imports = {{"p", closedFirst}};
  auto third = Ruleward::New(c);
  // `Close` before any import sets `closed`, and `startReaper` then never starts a thread.
  ASSERT_THAT(third->Close(), IsOk());
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(closedFirst->reaped, 0);
}

TEST(EngineTest, PluginImportsGetThePolicysOwnConfiguration) {
  auto plugin = std::make_shared<idlePlugin>();
  Config c;
  c.Imports = {{"p", plugin}};
  auto engine = Ruleward::New(c);
  util::Result<Compiled> src = engine->Compile("a.ruleward", "import \"p\"\nmain = true\n");
  ASSERT_THAT(src, IsOk());

  std::shared_ptr<Policy> a = engine->Policy("a");
  a->SetPolicy(src->File, src->FileSet);
  ASSERT_THAT(a->SetReady(), IsOk());
  // Policy "a" has no configuration for "p", so the plugin is asked with none; the error is the
  // plugin's, prefixed with the import's position.
  EvalResult r = engine->Eval({&a, 1});
  EXPECT_EQ(plugin->lastConfig, Value::String("default"));
  ASSERT_EQ(r.Policies.size(), 1u);
  ASSERT_TRUE(r.Policies[0].Error.has_value());
  EXPECT_EQ(r.Policies[0].Error->Text(), "a.ruleward:1:1: no instance");

  std::shared_ptr<Policy> b = engine->Policy("b");
  b->SetPolicy(src->File, src->FileSet);
  // With its own configuration the plugin receives that value and a non-zero hash.
  b->SetImport("p", Value::Map({{Value::String("k"), Value::Int(1)}}));
  ASSERT_THAT(b->SetReady(), IsOk());
  (void)engine->Eval({&b, 1});
  EXPECT_EQ(plugin->lastConfig.DebugString(), "{\"k\": 1}");
  EXPECT_NE(plugin->lastHash, 0u);
  a->Unlock();
  b->Unlock();
}

TEST(EngineTest, Compile) {
  auto engine = Ruleward::New();
  util::Result<Compiled> ok = engine->Compile("p.ruleward", "main = rule { true }\n");
  ASSERT_THAT(ok, IsOk());
  EXPECT_NE(ok->File, nullptr);
  // `sizeof` counts the literal's terminating NUL, so the expected base after this one file is the
  // source length plus two.
  EXPECT_EQ(ok->FileSet->Base(), 1 + static_cast<int64_t>(sizeof("main = rule { true }\n")));

  util::Result<Compiled> bad = engine->Compile("p.ruleward", "main = rule {\n");
  ASSERT_FALSE(bad.has_value());
  // A parse error is returned unchanged, with its position.
  EXPECT_EQ(bad.error().Text(), "p.ruleward:1:15: expected operand, found 'EOF'");

  util::Result<Compiled> nomain = engine->Compile("p.ruleward", "x = 1\n");
  ASSERT_FALSE(nomain.has_value());
  // A file that parses but has no "main" rule fails the semantic check.
  EXPECT_EQ(nomain.error().Text(),
            "1 error occurred:\n\t* \"main\" rule was not found, every policy must have a "
            "\"main\" rule\n\n");
}

TEST(EngineTest, ReadinessProtocol) {
  auto engine = Ruleward::New();
  // A new id comes back with the preparation lock and not ready; `SetReady` refuses it while no
  // file is set.
  std::shared_ptr<Policy> p = engine->Policy("pol");
  EXPECT_EQ(p->Name(), "pol");
  EXPECT_FALSE(p->Ready());
  EXPECT_EQ(p->SetReady().error().Text(), "policy file must be set to set policy ready");

  // Another caller waits while the policy is being prepared, then shares it.
  std::atomic<bool> got{false};
  // Blocks inside `Policy` until the first holder makes the policy ready, then holds it shared.
  std::thread other([&] {
    std::shared_ptr<Policy> q = engine->Policy("pol");
    EXPECT_TRUE(q->Ready());
    got = true;
    q->Unlock();
  });
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(got);

  util::Result<Compiled> c = engine->Compile("pol.ruleward", "main = true\n");
  ASSERT_THAT(c, IsOk());
  p->SetPolicy(c->File, c->FileSet);
  ASSERT_THAT(p->SetReady(), IsOk());
  EXPECT_EQ(p->Level(), "advisory");  // a policy whose level was never set
  other.join();
  EXPECT_TRUE(got);

  // Making an already ready policy ready again is refused.
  EXPECT_EQ(p->SetReady().error().Text(), "unable to set policy ready, incorrect source state");

  // Back to preparation and ready again.
  p->ResetReady();
  EXPECT_FALSE(p->Ready());
  // After `ResetReady` the level can be changed, and it is in effect once the policy is ready
  // again.
  p->SetLevel("hard-mandatory");
  ASSERT_THAT(p->SetReady(), IsOk());
  EXPECT_EQ(p->Level(), "hard-mandatory");

  // Holders of a policy do not ask the engine for policies (the lock order of the engine).
  p->Unlock();
  EXPECT_EQ(engine->Policies(), std::vector<std::string>{"pol"});
  // Invalidation waits while the policy is being prepared (ready policies are shared, so
  // their holders do not hold it up).
  p = engine->Policy("pol");
  p->ResetReady();
  std::atomic<bool> invalidated{false};
  // Blocks in the policy's `Lock` while `p` still holds it, and returns only after the `Unlock`
  // below; `policiesLock` stays held meanwhile.
  std::thread inv([&] {
    engine->InvalidatePolicy("pol");
    invalidated = true;
  });
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(invalidated);
  p->Unlock();
  inv.join();
  EXPECT_TRUE(engine->Policies().empty());
  // Invalidating an unknown id does nothing.
  engine->InvalidatePolicy("absent");
}

TEST(EngineTest, SetReadyRunsTheChecks) {
  auto engine = Ruleward::New();
  token::FileSet* raw = nullptr;
  auto fset = std::make_shared<token::FileSet>();
  raw = fset.get();
  // Parsed directly instead of through `Compile`, so the semantic checks have not run; `SetReady`
  // must run them, fail on the missing "main" rule and leave the policy not ready.
  parser::FileResult f = parser::ParseFile(*raw, "x.ruleward", std::string("x = 1\n"));
  ASSERT_THAT(f.Err, IsOk());
  std::shared_ptr<Policy> p = engine->Policy("x");
  p->SetPolicy(std::shared_ptr<ast::File>(std::move(f.File)), fset);
  util::Status st = p->SetReady();
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Text().find("\"main\" rule was not found"), std::string::npos);
  EXPECT_FALSE(p->Ready());
  p->Unlock();
}

TEST(EngineTest, EvalFoldsByLevel) {
  struct Pol {
    std::string name, level, src;
  };
  const std::string pass = "main = true\n";
  const std::string fail = "main = false\n";
  const std::string crash = "main = rule { 1 + \"a\" }\n";
  struct Case {
    std::string name;
    std::vector<Pol> pols;
    int opts;  // 0: no options, 1: EvalAll false, 2: EvalAll true
    bool result;
    size_t evaluated;
    std::string error;  // prefix of the overall error, empty for none
  };
  // A soft failure stops the run unless `EvalAll` is set or no options are passed. An advisory
  // policy that errors leaves the result true. In the last case `b` fails without an error, so
  // `a`'s error is kept.
  std::vector<Case> cases = {
      {"no policies", {}, 1, true, 0, ""},
      {"soft failure stops", {{"a", "soft-mandatory", fail}, {"b", "", pass}}, 1, false, 1, ""},
      {"soft failure, eval all", {{"a", "soft-mandatory", fail}, {"b", "", pass}}, 2, false, 2, ""},
      {"soft failure, no options",
       {{"a", "soft-mandatory", fail}, {"b", "", pass}},
       0,
       false,
       2,
       ""},
      {"advisory failure", {{"a", "advisory", crash}, {"b", "", pass}}, 1, true, 2, ""},
      {"hard error", {{"a", "hard-mandatory", crash}}, 1, false, 1, "a.ruleward:1:15: "},
      {"later failure keeps the error",
       {{"a", "hard-mandatory", crash}, {"b", "hard-mandatory", fail}},
       2,
       false,
       2,
       "a.ruleward:1:15: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh engine per case, so policy names can repeat across cases.
    auto engine = Ruleward::New();
    std::vector<std::shared_ptr<Policy>> ps;
    for (const Pol& p : c.pols) ps.push_back(prepare(*engine, p.name, p.src, p.level));
    EvalOpts opts;
    opts.EvalAll = c.opts == 2;
    EvalResult r = engine->Eval(ps, c.opts == 0 ? nullptr : &opts);
    EXPECT_EQ(r.Result, c.result);
    EXPECT_EQ(r.Policies.size(), c.evaluated);
    if (c.error.empty()) {
      EXPECT_FALSE(r.Error.has_value()) << r.Error->Text();
    } else {
      ASSERT_TRUE(r.Error.has_value());
      EXPECT_EQ(r.Error->Text().rfind(c.error, 0), 0u) << r.Error->Text();
      // The run's error keeps its type, so it can still be inspected as an `eval::EvalError`.
      EXPECT_NE(r.Error->As<eval::EvalError>(), nullptr);
    }
    for (size_t i = 0; i < r.Policies.size(); ++i) {
      EXPECT_EQ(r.Policies[i].Policy, ps[i]);
      EXPECT_EQ(r.Policies[i].Trace, nullptr);  // no tracing asked for
    }
    for (auto& p : ps) p->Unlock();
  }
}

TEST(EngineTest, FoldTrueWithError) {
  auto policy = std::make_shared<Policy>();
  policy->SetLevel("advisory");
  EvalResult r;
  EvalPolicyResult p;
  p.Policy = policy;
  p.Result = true;
  p.Error = util::Error("odd");
  // A true result with an error stops the run even with `evalAll` set and an advisory level, and
  // makes the run false.
  EXPECT_FALSE(internal::FoldPolicyResult(r, p, true));
  EXPECT_FALSE(r.Result);
  EXPECT_EQ(r.Error->Text(), "Ruleward resulted in true but raised an error: odd");

  // A later failure without an error keeps an earlier error; a later error replaces it.
  EvalResult later;
  later.Error = util::Error("first");
  auto soft = std::make_shared<Policy>();
  soft->SetLevel("soft-mandatory");
  EvalPolicyResult quiet;
  quiet.Policy = soft;
  // A soft failure without error continues with `evalAll` and leaves "first"; with an error and
  // `evalAll` false it stops, and the new error replaces the old.
  EXPECT_TRUE(internal::FoldPolicyResult(later, quiet, true));
  EXPECT_EQ(later.Error->Text(), "first");
  quiet.Error = util::Error("second");
  EXPECT_FALSE(internal::FoldPolicyResult(later, quiet, false));
  EXPECT_EQ(later.Error->Text(), "second");
}

TEST(EngineTest, ScopedParameterizer) {
  struct Case {
    std::string path;
    std::map<std::string, Value, std::less<>> data;
    std::string want;  // text form, or "<none>"
  };
  std::vector<Case> cases = {
      {"pol", {{"x", Value::Int(1)}, {"pol/x", Value::Int(2)}}, "2"},
      {"pol", {{"x", Value::Int(1)}}, "1"},
      {"pol", {{"other/x", Value::Int(1)}}, "<none>"},
      {"pol/sub",
       {{"x", Value::Int(1)}, {"pol/x", Value::Int(2)}, {"pol/sub/x", Value::Int(3)}},
       "3"},
      {"pol/sub", {{"x", Value::Int(1)}, {"pol/x", Value::Int(2)}}, "2"},
      {"", {{"/x", Value::Int(4)}, {"x", Value::Int(1)}}, "4"},
      {"", {{"x", Value::String("s")}}, "\"s\""},
      // A configured policy "pol.ruleward" is reached by the scope "pol" too; the name as
      // given comes first.
      {"pol.ruleward", {{"x", Value::Int(1)}, {"pol/x", Value::Int(2)}}, "2"},
      {"pol.ruleward", {{"pol/x", Value::Int(2)}, {"pol.ruleward/x", Value::Int(5)}}, "5"},
      {"d/pol.ruleward", {{"d/x", Value::Int(1)}, {"d/pol/x", Value::Int(2)}}, "2"},
      {"d/pol.ruleward", {{"x", Value::Int(1)}, {"d/x", Value::Int(2)}}, "2"},
      {"pol.json", {{"x", Value::Int(1)}, {"pol/x", Value::Int(2)}}, "1"},
      {".ruleward", {{"x", Value::Int(1)}, {"/x", Value::Int(2)}}, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ScopedParameterizer p;
    p.Path = c.path;
    p.Data = c.data;
    object::Heap heap;
    util::Result<object::Object> o = p.Lookup("x", heap);
    ASSERT_THAT(o, IsOk());
    EXPECT_EQ(o->String(), c.want);
  }
}

TEST(EngineTest, ScopedParameterizerKeys) {
  using Keys = std::vector<std::string>;
  // Each scope drops the last slash-separated component: "a//b" yields "a//b", "a/" and "a".
  // "p.ruleward.bak" neither ends in ".ruleward" nor has a slash, so only its own scope and the
  // plain name remain.
  EXPECT_EQ(ScopedParameterizer::Keys("d/p.ruleward", "x"),
            (Keys{"d/p.ruleward/x", "d/p/x", "d/x", "x"}));
  EXPECT_EQ(ScopedParameterizer::Keys("a//b", "x"), (Keys{"a//b/x", "a//x", "a/x", "x"}));
  EXPECT_EQ(ScopedParameterizer::Keys("/a", "x"), (Keys{"/a/x", "/x", "x"}));
  EXPECT_EQ(ScopedParameterizer::Keys("", "x"), (Keys{"/x", "x"}));
  EXPECT_EQ(ScopedParameterizer::Keys("p.ruleward.bak", "x"), (Keys{"p.ruleward.bak/x", "x"}));
}

TEST(EngineTest, PolicyParametersWin) {
  auto engine = Ruleward::New();
  std::string src = "param p\nmain = rule { p == 3 }\n";
  // The policy's own p=3 beats both the caller's plain p=1 and its scoped "pol/p"=2.
  std::shared_ptr<Policy> pol = prepare(*engine, "pol", src, "", {{"p", Value::Int(3)}});
  EvalOpts opts;
  opts.Params = {{"p", Value::Int(1)}, {"pol/p", Value::Int(2)}};
  EvalResult r = engine->Eval({&pol, 1}, &opts);
  EXPECT_TRUE(r.Policies.at(0).Result);

  // "pol/p" is not in this policy's scopes, so `plain` sees the caller's p=1.
  std::shared_ptr<Policy> plain = prepare(*engine, "plain", "param p\nmain = rule { p == 1 }\n");
  r = engine->Eval({&plain, 1}, &opts);
  EXPECT_TRUE(r.Policies.at(0).Result);
  pol->Unlock();
  plain->Unlock();

  // Configured policies are named after their file: the scope without ".ruleward" is theirs
  // too, and their own parameters win over it as well.
  std::shared_ptr<Policy> file = prepare(*engine, "f.ruleward", src, "", {{"p", Value::Int(3)}});
  // "f/p" reaches "f.ruleward" through the stripped scope but is still overwritten by the policy's
  // p=3.
  opts.Params = {{"p", Value::Int(1)}, {"f/p", Value::Int(2)}};
  r = engine->Eval({&file, 1}, &opts);
  EXPECT_TRUE(r.Policies.at(0).Result);
  std::shared_ptr<Policy> bare =
      prepare(*engine, "g.ruleward", "param p\nmain = rule { p == 2 }\n");
  // Without own parameters the caller's "g/p"=2 applies to "g.ruleward".
  opts.Params = {{"p", Value::Int(1)}, {"g/p", Value::Int(2)}};
  r = engine->Eval({&bare, 1}, &opts);
  EXPECT_TRUE(r.Policies.at(0).Result);
  file->Unlock();
  bare->Unlock();
}

TEST(EngineTest, StaticImportFromJSONChecksTheDocument) {
  // A malformed document is rejected with the parser's offset in the message.
  EXPECT_EQ(StaticImport::FromJSON("{").error().Text(),
            "invalid JSON at offset 1: unexpected end of input");
}

// Global values become objects through the engine's configured conversion, or as plain data.
TEST(EngineTest, GlobalValuesThroughTheConfiguredConversion) {
  const Value data =
      Value::Map({{Value::String("a"), Value::Map({{Value::String("b"), Value::Int(1)}})}});
  struct Case {
    std::string name;
    DataObjectFunc conv;
    std::string src, error;  // error: empty when the policy must pass
  };
  // Without a conversion the nested map reaches the policy as plain data that compares equal to a
  // map literal. A configured conversion receives the framework value, and its object takes the
  // value's place. Its error ends `Eval` before any policy result is added.
  const std::vector<Case> cases = {
      {"plain data without a conversion", nullptr,
       "main = rule { g.a.b == 1 and g == {\"a\": {\"b\": 1}} }\n", ""},
      {"the configured conversion",
       [](object::Heap&, const framework::Value& v) -> util::Result<object::Object> {
         // The value handed to the conversion still carries its host form.
         EXPECT_NE(v.Host(), nullptr);
         return object::Object(object::IntObj{42});
       },
       "main = rule { g == 42 }\n", ""},
      {"its error",
       [](object::Heap&, const framework::Value&) -> util::Result<object::Object> {
         return util::Error("no");
       },
       "main = true\n", "couldn't convert data \"g\" to Ruleward object: no"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Config c;
    c.DataObject = k.conv;
    auto engine = Ruleward::New(c);
    std::shared_ptr<Policy> p = prepare(*engine, "p", k.src);
    EvalOpts opts;
    opts.Data = {{"g", data}};
    EvalResult r = engine->Eval({&p, 1}, &opts);
    if (k.error.empty()) {
      ASSERT_EQ(r.Policies.size(), 1u);
      EXPECT_TRUE(r.Policies[0].Result) << (r.Policies[0].Error ? r.Policies[0].Error->Text() : "");
    } else {
      EXPECT_TRUE(r.Policies.empty());
      EXPECT_EQ(r.Error ? r.Error->Text() : "no error", k.error);
    }
    p->Unlock();
  }
}

TEST(EngineTest, GlobalsAndStaticImports) {
  Config c;
  c.Imports = {
      {"data", std::make_shared<StaticImport>(Value::Map(
                   {{Value::String("a"), Value::Map({{Value::String("b"), Value::Int(1)}})}}))},
      {"odd", std::make_shared<StaticImport>(Value::Map(
                  {{Value::Int(1), Value::Map({{Value::String("b"), Value::Int(1)}})}}))},
      {"lib", std::make_shared<fakeImport>(0)}};
  util::Result<std::shared_ptr<StaticImport>> doc =
      StaticImport::FromJSON(R"({"a": {"b": 1, "list": [1, 2]}, "n": null})");
  ASSERT_THAT(doc, IsOk());
  c.Imports["doc"] = *doc;
  auto engine = Ruleward::New(c);
  struct Case {
    std::string name, src, error;  // error: empty when the policy must pass
  };
  // Paths select inside static data by string keys, so "odd/1" misses the integer key 1. A path
  // below a library import reports the whole name as unavailable. Naming the library itself
  // reaches its `Init` and that error.
  std::vector<Case> cases = {
      {"global scalar", "main = rule { n == 5 }\n", ""},
      {"whole static import", "import \"data\"\nmain = rule { data.a.b == 1 }\n", ""},
      {"static path", "import \"data/a/b\" as b\nmain = rule { b == 1 }\n", ""},
      {"static path to a map", "import \"data/a\" as a\nmain = rule { a.b == 1 }\n", ""},
      {"missing static path", "import \"data/a/x\" as x\nmain = true\n",
       "p.ruleward:1:1: path \"a/x\" not found in import \"data\""},
      {"non-string keys", "import \"odd/1\" as x\nmain = true\n",
       "p.ruleward:1:1: path \"1\" not found in import \"odd\""},
      {"JSON document", "import \"doc\"\nmain = rule { doc.a.b == 1 and doc.n is null }\n", ""},
      {"path into a JSON document", "import \"doc/a/list\" as l\nmain = rule { l == [1, 2] }\n",
       ""},
      {"missing path in a JSON document", "import \"doc/a/x\" as x\nmain = true\n",
       "p.ruleward:1:1: path \"a/x\" not found in import \"doc\""},
      {"unknown import", "import \"nope\"\nmain = true\n",
       "p.ruleward:1:1: Import \"nope\" is not available"},
      {"path below a non-static import", "import \"lib/x\" as x\nmain = true\n",
       "p.ruleward:1:1: Import \"lib/x\" is not available"},
      {"other imports are initialised", "import \"lib\"\nmain = true\n",
       "p.ruleward:1:1: not importable"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::shared_ptr<Policy> p = prepare(*engine, "p", k.src);
    EvalOpts opts;
    // The global "n" is set for every case; only the first reads it.
    opts.Data = {{"n", Value::Int(5)}};
    EvalResult r = engine->Eval({&p, 1}, &opts);
    ASSERT_EQ(r.Policies.size(), 1u);
    const EvalPolicyResult& pr = r.Policies[0];
    if (k.error.empty()) {
      EXPECT_TRUE(pr.Result) << (pr.Error ? pr.Error->Text() : "");
    } else {
      EXPECT_FALSE(pr.Result);
      EXPECT_EQ(pr.Error ? pr.Error->Text() : "no error", k.error);
    }
    // Reset, released and forgotten, so the next case's `prepare` creates a fresh "p" for its new
    // source.
    p->ResetReady();
    p->Unlock();
    engine->InvalidatePolicy("p");
  }
}

TEST(EngineTest, TraceAndTimeLimit) {
  Config c;
  c.EvalTimeout = milliseconds(100);
  auto engine = Ruleward::New(c);
  // Far more work than fits in the 100 ms limit, so the evaluation ends with a timeout.
  std::shared_ptr<Policy> slow =
      prepare(*engine, "slow",
              "main = rule { all range(1000000) as a { all range(1000000) as b { true } } }\n");
  std::shared_ptr<Policy> traced =
      prepare(*engine, "traced", "x = rule { 1 }\nmain = rule { x == 1 }\n");
  EvalOpts opts;
  opts.Trace = true;
  opts.EvalAll = true;
  // `traced` runs first; `EvalAll` lets the run reach `slow` whatever the first outcome is.
  std::vector<std::shared_ptr<Policy>> ps = {traced, slow};
  EvalResult r = engine->Eval(ps, &opts);
  ASSERT_EQ(r.Policies.size(), 2u);
  ASSERT_NE(r.Policies[0].Trace, nullptr);
  EXPECT_TRUE(r.Policies[0].Trace->Result);
  // The trace records the rule "x" evaluated on the way to "main".
  ASSERT_TRUE(r.Policies[0].Trace->Rules.has_value());
  EXPECT_EQ(r.Policies[0].Trace->Rules->count("x"), 1u);
  ASSERT_TRUE(r.Policies[1].Error.has_value());
  EXPECT_NE(r.Policies[1].Error->As<eval::TimeoutError>(), nullptr);
  // The duration covers the wait up to the timeout, so it is at least the 100 ms limit and far
  // below ten seconds.
  EXPECT_LT(r.Policies[1].Duration, 10000);
  EXPECT_GE(r.Policies[1].Duration, 100);
  slow->Unlock();
  traced->Unlock();
}

TEST(EngineTest, ConcurrentEvaluations) {
  Config c;
  c.Imports = {
      {"data",
       std::make_shared<StaticImport>(Value::Map(
           {{Value::String("xs"), Value::List({Value::Int(1), Value::Int(2), Value::Int(3)})}}))}};
  auto engine = Ruleward::New(c);
  constexpr int threads = 4;
  constexpr int rounds = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) {
    ts.emplace_back([&, t] {
      std::string name = "p" + std::to_string(t);
      // Each thread's policy sums the shared static list (1+2+3 = 6) and checks the parameter and
      // global that only this thread passes, so a value crossing between concurrent evaluations
      // fails the rule.
      std::string src =
          "import \"data\"\nparam k\ntotal = 0\nfor data.xs as x { total += x }\n"
          "print(total)\nmain = rule { total == 6 and k == " +
          std::to_string(t) + " and g == " + std::to_string(t) + " }\n";
      // Hard-mandatory, so any false or erroring round makes the run's result false and is
      // counted.
      std::shared_ptr<Policy> p = prepare(*engine, name, src, "hard-mandatory");
      if (p == nullptr) {
        ++failures;
        return;
      }
      for (int i = 0; i < rounds; ++i) {
        EvalOpts opts;
        opts.Trace = true;
        opts.Params = {{"k", Value::Int(t)}};
        opts.Data = {{"g", Value::Int(t)}};
        EvalResult r = engine->Eval({&p, 1}, &opts);
        if (!r.Result) {
          ++failures;
          ADD_FAILURE() << (r.Error ? r.Error->Text() : "false");
        }
      }
      p->Unlock();
    });
  }
  for (std::thread& t : ts) t.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace ruleward
