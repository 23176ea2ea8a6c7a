// Plugin imports: one configured instance per configuration, shared by policies; configuration
// failures; the reaper; and external plugin programs (the C++ and the Python test plugins)
// launched, checked, relaunched and stopped through the import.
#include "engine/plugin.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/hash.h"
#include "gtest/gtest.h"
#include "lang/object/heap.h"
#include "lang/parser/parser.h"
#include "util/testing/result_matchers.h"
#include "util/testing/wait.h"

namespace ruleward {
namespace {

using ::ruleward::util::testing::IsOk;

using std::chrono::milliseconds;
using util::Value;

// A one-entry map {"name": name}. Calls with the same name give equal maps, which the tests expect
// to share one instance. The test plugins greet with the name, as in "hello, default".
Value config(std::string name) {
  return Value::Map({{Value::String("name"), Value::String(name)}});
}

using util::testing::Eventually;
using util::testing::ProcessRunning;

// The value of key path `keys` asked of the plugin that `inst` binds.
util::Result<Value> get(importer::ImportInstance& inst, std::vector<sdk::GetKey> keys) {
  // The heap is local, so the bound object is only used for the one Get call. An instance that
  // does not bind a plugin object fails here rather than crashing.
  object::Heap heap;
  object::Object o = inst.Object(heap);
  auto* plugin = o.As<object::PluginObj>();
  if (plugin == nullptr) return util::Error("not a plugin object");
  sdk::GetReq req;
  // The plugin must answer with the same KeyId. A reply with a different id or count is reported
  // as "no result", not as a value.
  req.ExecId = 1;
  req.KeyId = 42;
  req.Keys = std::move(keys);
  // A Get error from the plugin comes back unchanged. Tests read this as the instance being closed
  // or its program being dead.
  RW_ASSIGN_OR_RETURN(std::vector<sdk::GetResult> res,
                      plugin->Plugin->Get(std::span<const sdk::GetReq>(&req, 1)));
  if (res.size() != 1 || res[0].KeyId != 42) return util::Error("no result");
  return res[0].Value;
}

// A key with no call arguments, so it is a plain selector such as ext.greeting. The "add" call in
// ConcurrentImports passes arguments instead.
sdk::GetKey attr(std::string k) { return sdk::GetKey{std::move(k), std::nullopt}; }

// What the in-process test plugins have seen.
struct Log {
  // Guards every field; the engine may call the plugin from its own threads, so tests lock it
  // before reading.
  std::mutex mu;
  // Counts factory calls, including those made by Init and by refused configurations.
  int made = 0;
  // Every configuration passed to Configure, in order, refused ones included.
  std::vector<Value> configured;
  int closed = 0;
};

// An in-process plugin that logs its life; a configuration with "fail" is refused.
class loggingPlugin final : public sdk::Plugin, public sdk::Closer {
 public:
  explicit loggingPlugin(std::shared_ptr<Log> log) : log(std::move(log)) {}
  util::Status Configure(const Value& config) override {
    std::lock_guard<std::mutex> lk(log->mu);
    // Recorded before the check, so a refused configuration still counts; ConfigurationRefused
    // relies on this when it expects two entries.
    log->configured.push_back(config);
    // Any map holding the key "fail" is refused, whatever the key's value.
    if (config.IsMap() && config.Find("fail") != nullptr) {
      return util::Error("configuration refused");
    }
    return util::OkStatus();
  }
  // Echoes each request's KeyId and keys and leaves the value at its default. DirectImports
  // expects that to read as sdk::Undefined().
  util::Result<std::vector<sdk::GetResult>> Get(std::span<const sdk::GetReq> reqs) override {
    std::vector<sdk::GetResult> out;
    for (const sdk::GetReq& r : reqs) {
      sdk::GetResult res;
      res.KeyId = r.KeyId;
      res.Keys = r.GetKeys();
      out.push_back(std::move(res));
    }
    return out;
  }
  util::Status Close() override {
    std::lock_guard<std::mutex> lk(log->mu);
    ++log->closed;
    return util::OkStatus();
  }

 private:
  std::shared_ptr<Log> log;
};

// Each factory call makes a new loggingPlugin that shares the one log, so "made" counts every
// plugin the import creates. A default configuration of none gives the import no configuration of
// its own.
std::shared_ptr<PluginImport> loggingImport(const std::shared_ptr<Log>& log, Value config = {}) {
  Plugin p = SdkToPlugin([log] {
    std::lock_guard<std::mutex> lk(log->mu);
    ++log->made;
    return std::make_shared<loggingPlugin>(log);
  });
  p.Config = std::move(config);
  auto imp = NewPluginImport("p", std::move(p));
  EXPECT_THAT(imp, IsOk());
  return *imp;
}

// Prepares policy `name` from `src`, importing with `own` as its configuration of "p" unless
// that is none.
std::shared_ptr<Policy> prepare(Ruleward& engine, const std::string& name, const std::string& src,
                                const Value& own = Value()) {
  // The file name becomes the prefix of error texts, for example "a.ruleward:1:1: …" for policy
  // "a".
  util::Result<Compiled> c = engine.Compile(name + ".ruleward", src);
  EXPECT_TRUE(c.has_value()) << c.error().Text();
  std::shared_ptr<Policy> p = engine.Policy(name);
  p->SetPolicy(c->File, c->FileSet);
  // Without this the policy uses the import's default configuration.
  if (!own.IsNone()) p->SetImport("p", own);
  // SetReady turns the caller's preparation lock into a shared one. Each test therefore calls
  // Unlock on its policies before closing the engine.
  util::Status st = p->SetReady();
  EXPECT_TRUE(st.has_value()) << st.error().Text();
  return p;
}

// The outcome of evaluating `p` alone: "pass", "fail" or the error's text.
std::string run(Ruleward& engine, const std::shared_ptr<Policy>& p) {
  // Evaluates exactly one policy; any other result count is reported as "not evaluated" so the
  // comparison fails visibly.
  EvalResult r = engine.Eval({&p, 1});
  if (r.Policies.size() != 1) return "not evaluated";
  const EvalPolicyResult& pr = r.Policies[0];
  if (pr.Error.has_value()) return pr.Error->Text();
  return pr.Result ? "pass" : "fail";
}

// Policies a and b use the default configuration, and three runs make and configure only one
// plugin. own and same share a second plugin. The failing "p/sub" import makes none, so made stays
// 2. Closing the engine closes both kept instances.
TEST(PluginImportTest, OneInstancePerConfiguration) {
  auto log = std::make_shared<Log>();
  Config cfg;
  cfg.Imports["p"] = loggingImport(log, config("default"));
  auto engine = Ruleward::New(cfg);
  const std::string src = "import \"p\"\nmain = true\n";
  std::shared_ptr<Policy> a = prepare(*engine, "a", src);
  std::shared_ptr<Policy> b = prepare(*engine, "b", src);
  std::shared_ptr<Policy> own = prepare(*engine, "own", src, config("own"));
  std::shared_ptr<Policy> same = prepare(*engine, "same", src, config("own"));
  std::shared_ptr<Policy> sub = prepare(*engine, "sub", "import \"p/sub\" as s\nmain = true\n");
  EXPECT_EQ(run(*engine, a), "pass");
  EXPECT_EQ(run(*engine, b), "pass");
  EXPECT_EQ(run(*engine, a), "pass");
  {
    std::lock_guard<std::mutex> lk(log->mu);
    EXPECT_EQ(log->made, 1);
    EXPECT_EQ(log->configured, std::vector<Value>{config("default")});
  }
  // A policy's own configuration gets an instance of its own, shared by equal configurations.
  EXPECT_EQ(run(*engine, own), "pass");
  EXPECT_EQ(run(*engine, same), "pass");
  // The subpath import is refused at position 1:1 of sub.ruleward, and no plugin is created for
  // it.
  EXPECT_EQ(run(*engine, sub), "sub.ruleward:1:1: Import \"p/sub\" is not available");
  {
    std::lock_guard<std::mutex> lk(log->mu);
    EXPECT_EQ(log->made, 2);
    EXPECT_EQ(log->configured, (std::vector<Value>{config("default"), config("own")}));
    EXPECT_EQ(log->closed, 0);
  }
  // Releases each policy's shared lock before Close.
  for (auto* p : {&a, &b, &own, &same, &sub}) (*p)->Unlock();
  ASSERT_THAT(engine->Close(), IsOk());
  std::lock_guard<std::mutex> lk(log->mu);
  EXPECT_EQ(log->closed, 2);
}

TEST(PluginImportTest, DirectImports) {
  auto log = std::make_shared<Log>();
  std::shared_ptr<PluginImport> imp = loggingImport(log, config("default"));
  EXPECT_EQ(imp->Kind(), importer::ImportKindPlugin);
  // A null configuration with hash 0 asks for the import's default configuration; repeating the
  // call returns the same instance pointer.
  auto first = imp->ImportWith(nullptr, 0);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ((*first)->Kind(), importer::ImportKindPlugin);
  EXPECT_EQ(*imp->ImportWith(nullptr, 0), *first);
  Value own = config("own");
  // A different configuration with its own hash yields a second, separately configured instance.
  auto second = imp->ImportWith(&own, HashConfig(own));
  ASSERT_THAT(second, IsOk());
  EXPECT_NE(*second, *first);

  // `Init` makes an unconfigured instance that the import does not keep.
  auto loose = imp->Init();
  ASSERT_THAT(loose, IsOk());
  EXPECT_NE(*loose, *first);
  {
    std::lock_guard<std::mutex> lk(log->mu);
    // The three plugins are the two configured instances and the one from Init, which is never
    // configured (configured stays 2).
    EXPECT_EQ(log->made, 3);
    EXPECT_EQ(log->configured.size(), 2u);
  }
  // An unconfigured plugin still answers Get.
  EXPECT_EQ(get(**loose, {attr("x")}).value(), sdk::Undefined());

  // Instances share the plugin with the objects they bind; closing one closes its plugin.
  object::Heap heap;
  object::Object o = (*first)->Object(heap);
  ASSERT_NE(o.As<object::PluginObj>(), nullptr);
  EXPECT_NE(o.As<object::PluginObj>()->Plugin, nullptr);
  // Binding the same instance twice yields objects sharing one plugin pointer.
  EXPECT_TRUE((*first)->Object(heap).As<object::PluginObj>()->Plugin ==
              o.As<object::PluginObj>()->Plugin);
  // The loose instance is closed by the test, and imp->Close closes the two kept ones, giving
  // three closes in all.
  ASSERT_THAT((*loose)->Close(), IsOk());
  EXPECT_THAT(imp->Close(), IsOk());
  std::lock_guard<std::mutex> lk(log->mu);
  EXPECT_EQ(log->closed, 3);
}

TEST(PluginImportTest, ConfigurationRefused) {
  auto log = std::make_shared<Log>();
  Config cfg;
  // The default configuration holds "fail", so every import of "p" is refused.
  cfg.Imports["p"] = loggingImport(log, Value::Map({{Value::String("fail"), Value::Bool(true)}}));
  auto engine = Ruleward::New(cfg);
  std::shared_ptr<Policy> a = prepare(*engine, "a", "import \"p\"\nmain = true\n");
  // The plugin's refusal is wrapped in the import's message and then prefixed with the policy
  // position.
  EXPECT_EQ(run(*engine, a),
            "a.ruleward:1:1: Error configuring import \"p\": configuration refused");
  // Nothing was kept: the next import tries again with a new plugin.
  EXPECT_EQ(run(*engine, a),
            "a.ruleward:1:1: Error configuring import \"p\": configuration refused");
  std::lock_guard<std::mutex> lk(log->mu);
  // Two runs made and configured two plugins: a refused instance is not kept, so each attempt
  // starts over.
  EXPECT_EQ(log->made, 2);
  EXPECT_EQ(log->configured.size(), 2u);
  a->Unlock();
}

TEST(PluginImportTest, FactoryErrorsPassUnchanged) {
  Plugin p;
  p.Func = []() -> util::Result<std::shared_ptr<sdk::Plugin>> {
    return util::Error("no plugin today");
  };
  auto imp = NewPluginImport("p", std::move(p));
  ASSERT_THAT(imp, IsOk());
  // The factory's error reaches the caller unchanged, both through ImportWith and through Init.
  EXPECT_EQ((*imp)->ImportWith(nullptr, 0).error().Text(), "no plugin today");
  EXPECT_EQ((*imp)->Init().error().Text(), "no plugin today");

  Plugin missing;
  missing.Path = "/nonexistent/plugin";
  // Creating the import of a missing program succeeds. The launch happens on the first import,
  // whose error text is passed through as is.
  imp = NewPluginImport("ext", std::move(missing));
  ASSERT_THAT(imp, IsOk());
  EXPECT_EQ((*imp)->ImportWith(nullptr, 0).error().Text(),
            "fork/exec /nonexistent/plugin: no such file or directory");
}

TEST(PluginImportTest, ReaperClosesIdleInstances) {
  auto log = std::make_shared<Log>();
  Config cfg;
  // With a 100 ms TTL and idle times counted in whole seconds, the instance is closed after about
  // a second, which Eventually waits for.
  cfg.ImportReapTTL = milliseconds(100);
  cfg.Imports["p"] = loggingImport(log);
  auto engine = Ruleward::New(cfg);
  std::shared_ptr<Policy> a = prepare(*engine, "a", "import \"p\"\nmain = true\n");
  EXPECT_EQ(run(*engine, a), "pass");
  // Idle times count in whole seconds.
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lk(log->mu);
    return log->closed == 1;
  }));
  // After the reap, the next run makes and configures a fresh plugin, so made and configured both
  // reach 2.
  EXPECT_EQ(run(*engine, a), "pass");
  {
    std::lock_guard<std::mutex> lk(log->mu);
    EXPECT_EQ(log->made, 2);
    EXPECT_EQ(log->configured.size(), 2u);
  }
  a->Unlock();
}

TEST(PluginImportTest, Equality) {
  Plugin ext;
  ext.Path = "/bin/plugin";
  ext.Args = {"-x"};
  ext.Config = config("c");
  Plugin other = ext;
  other.Args = {"-y"};
  auto a = *NewPluginImport("ext", ext);
  // Same name, path, arguments and configuration give equal imports.
  EXPECT_TRUE(ImportsEqual(*a, **NewPluginImport("ext", ext)));
  // A different import name, or different arguments (next line), makes them unequal.
  EXPECT_FALSE(ImportsEqual(*a, **NewPluginImport("ext2", ext)));
  EXPECT_FALSE(ImportsEqual(*a, **NewPluginImport("ext", other)));
  auto log = std::make_shared<Log>();
  // Imports with a Func are never equal, even when both are built over the same log.
  EXPECT_FALSE(ImportsEqual(*loggingImport(log), *loggingImport(log)));
}

// External plugin programs.

Plugin cppPlugin() {
  Plugin p;
  // TEST_PLUGIN and the Python macros below are supplied by the build.
  p.Path = TEST_PLUGIN;
  p.Config = config("default");
  return p;
}

Plugin pythonPlugin() {
  Plugin p;
  p.Path = "/usr/bin/python3";
  p.Args = {PYTHON_TEST_PLUGIN};
  // The entry comes before this process's environment, so it wins only if PYTHONPATH is not set
  // there.
  p.Env = {std::string("PYTHONPATH=") + PYTHON_STUBS_DIR};
  p.Config = config("default");
  return p;
}

// The parameter is a function rather than a Plugin, so each test builds a fresh description and
// gets its own import and program.
class ExternalPluginTest : public testing::TestWithParam<Plugin (*)()> {
 protected:
  std::shared_ptr<PluginImport> newImport() {
    auto imp = NewPluginImport("ext", GetParam()());
    EXPECT_THAT(imp, IsOk());
    return *imp;
  }
};

// Asks the plugin for its process id. A failed lookup or a non-integer value gives 0, which the
// tests rule out with a greater-than-zero check.
int pidOf(importer::ImportInstance& inst) {
  util::Result<Value> pid = get(inst, {attr("pid")});
  return pid.has_value() && pid->IsInt() ? static_cast<int>(pid->AsInt()) : 0;
}

TEST_P(ExternalPluginTest, InstancesShareTheProgram) {
  std::shared_ptr<PluginImport> imp = newImport();
  auto first = imp->ImportWith(nullptr, 0);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(get(**first, {attr("greeting")}).value(), Value::String("hello, default"));
  EXPECT_EQ(*imp->ImportWith(nullptr, 0), *first);

  Value own = config("own");
  auto second = imp->ImportWith(&own, HashConfig(own));
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  EXPECT_NE(*second, *first);
  EXPECT_EQ(get(**second, {attr("greeting")}).value(), Value::String("hello, own"));
  int pid = pidOf(**first);
  EXPECT_GT(pid, 0);
  // Both configurations are served by the same process.
  EXPECT_EQ(pidOf(**second), pid);

  Value refused = Value::Map({{Value::String("fail"), Value::Bool(true)}});
  // The refused configuration's error wraps the program's RPC error. The refusal leaves the
  // already configured instance working (next check).
  EXPECT_EQ(imp->ImportWith(&refused, HashConfig(refused)).error().Text(),
            "Error configuring import \"ext\": rpc error: code = Unknown desc = configuration "
            "refused");
  EXPECT_EQ(get(**first, {attr("greeting")}).value(), Value::String("hello, default"));

  ASSERT_THAT(imp->Close(), IsOk());
  EXPECT_FALSE(ProcessRunning(pid));
}

TEST_P(ExternalPluginTest, DeadProgramIsRelaunched) {
  std::shared_ptr<PluginImport> imp = newImport();
  auto first = imp->ImportWith(nullptr, 0);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  int pid = pidOf(**first);
  ASSERT_GT(pid, 0);
  // SIGKILL gives the program no chance to exit cleanly. The wait that follows ensures the next
  // import's ping sees it dead.
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(Eventually([&] { return !ProcessRunning(pid); }));

  // The ping finds the program dead: a new program and a new instance.
  auto second = imp->ImportWith(nullptr, 0);
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  EXPECT_NE(*second, *first);
  int relaunched = pidOf(**second);
  EXPECT_GT(relaunched, 0);
  EXPECT_NE(relaunched, pid);
  EXPECT_EQ(get(**second, {attr("greeting")}).value(), Value::String("hello, default"));
  // The old instance belonged to the killed program, so reads through it now fail.
  EXPECT_FALSE(get(**first, {attr("greeting")}).has_value());
  ASSERT_THAT(imp->Close(), IsOk());
  EXPECT_FALSE(ProcessRunning(relaunched));
}

TEST_P(ExternalPluginTest, ThroughTheEngine) {
  std::shared_ptr<PluginImport> imp = newImport();
  Config cfg;
  cfg.ImportReapTTL = milliseconds(100);
  cfg.Imports["ext"] = imp;
  auto engine = Ruleward::New(cfg);
  util::Result<Compiled> c = engine->Compile("a.ruleward", "import \"ext\"\nmain = true\n");
  ASSERT_THAT(c, IsOk());
  std::shared_ptr<Policy> a = engine->Policy("a");
  a->SetPolicy(c->File, c->FileSet);
  ASSERT_THAT(a->SetReady(), IsOk());
  EXPECT_EQ(run(*engine, a), "pass");
  // With the default configuration this returns the instance the engine's run just created.
  auto first = imp->ImportWith(nullptr, 0);
  ASSERT_THAT(first, IsOk());
  int pid = pidOf(**first);
  ASSERT_GT(pid, 0);

  // The reaper closes the idle instance but leaves the program running; the next import
  // configures a new instance in it.
  EXPECT_TRUE(Eventually([&] { return !get(**first, {attr("greeting")}).has_value(); }));
  // Reaping closes instances only; the program keeps running until the import is closed.
  EXPECT_TRUE(ProcessRunning(pid));
  EXPECT_EQ(run(*engine, a), "pass");
  auto second = imp->ImportWith(nullptr, 0);
  ASSERT_THAT(second, IsOk());
  EXPECT_NE(*second, *first);
  EXPECT_EQ(pidOf(**second), pid);

  a->Unlock();
  ASSERT_THAT(engine->Close(), IsOk());
  // Closing the engine closes its imports, which stops the program.
  EXPECT_FALSE(ProcessRunning(pid));
}

TEST_P(ExternalPluginTest, PoliciesReadThroughChains) {
  Config cfg;
  cfg.Imports["ext"] = newImport();
  auto engine = Ruleward::New(cfg);
  struct Case {
    std::string name, src;
    Value own;         // the policy's own configuration of the import, if any
    std::string want;  // "pass" or the error
  };
  const std::vector<Case> cases = {
      {"selectors and calls",
       "import \"ext\"\n"
       "main = rule {\n"
       "  ext.greeting == \"hello, default\" and ext.nested.inner.value == 42 and\n"
       "  ext.echo(\"x\") == [\"x\"] and ext.add(1, 2) == 3 and ext.numbers == [1, 2, 3] and\n"
       "  ext.no_such_key is not defined\n"
       "}\n",
       Value(), "pass"},
      {"own configuration", "import \"ext\"\nmain = rule { ext.greeting == \"hello, own\" }\n",
       config("own"), "pass"},
      {"plugin error", "import \"ext\"\nmain = rule { ext.fail == 1 }\n", Value(),
       "p.ruleward:2:15: rpc error: code = Unknown desc = lookup failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    util::Result<Compiled> compiled = engine->Compile("p.ruleward", c.src);
    ASSERT_TRUE(compiled.has_value()) << compiled.error().Text();
    std::shared_ptr<Policy> p = engine->Policy("p");
    p->SetPolicy(compiled->File, compiled->FileSet);
    if (!c.own.IsNone()) p->SetImport("ext", c.own);
    ASSERT_THAT(p->SetReady(), IsOk());
    EXPECT_EQ(run(*engine, p), c.want);
    // The next case reuses the policy name "p", so this one is unlocked and invalidated first.
    p->Unlock();
    engine->InvalidatePolicy("p");
  }
}

TEST_P(ExternalPluginTest, PoliciesEvaluateConcurrently) {
  // Several policies on one engine, each evaluated over and over on its own thread, all
  // reading through one instance of the plugin at the same time.
  std::shared_ptr<PluginImport> imp = newImport();
  Config cfg;
  cfg.Imports["ext"] = imp;
  auto engine = Ruleward::New(cfg);
  // Four policies, one per thread, each evaluated up to 15 times. Policy t checks ext.add(t, 1) ==
  // t + 1, so for t = 3 it checks add(3, 1) == 4.
  constexpr int threads = 4;
  constexpr int rounds = 15;
  std::vector<std::shared_ptr<Policy>> policies;
  for (int t = 0; t < threads; ++t) {
    const std::string src = "import \"ext\"\nmain = rule { ext.add(" + std::to_string(t) +
                            ", 1) == " + std::to_string(t + 1) +
                            " and ext.nested.inner.value == 42 and ext.echo(\"x\") == [\"x\"] }\n";
    util::Result<Compiled> c = engine->Compile("p.ruleward", src);
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    std::shared_ptr<Policy> p = engine->Policy("p" + std::to_string(t));
    p->SetPolicy(c->File, c->FileSet);
    ASSERT_THAT(p->SetReady(), IsOk());
    policies.push_back(p);
  }
  std::vector<std::string> outcomes(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // Each thread writes only its own slot of outcomes, so no lock is needed. A thread stops at
    // its first failure and records that outcome.
    pool.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        std::string got = run(*engine, policies[static_cast<size_t>(t)]);
        if (got != "pass") {
          outcomes[static_cast<size_t>(t)] = got;
          return;
        }
      }
      outcomes[static_cast<size_t>(t)] = "pass";
    });
  }
  for (auto& th : pool) th.join();
  for (const std::string& o : outcomes) EXPECT_EQ(o, "pass");
  // Every evaluation used the one configured instance.
  auto a = imp->ImportWith(nullptr, 0);
  auto b = imp->ImportWith(nullptr, 0);
  ASSERT_THAT(a, IsOk());
  ASSERT_THAT(b, IsOk());
  EXPECT_EQ(*a, *b);
  for (auto& p : policies) p->Unlock();
  ASSERT_THAT(engine->Close(), IsOk());
}

TEST_P(ExternalPluginTest, ConcurrentImports) {
  std::shared_ptr<PluginImport> imp = newImport();
  // Six threads import 20 times each, alternating configurations by (t + i) % 2. For t = 1, rounds
  // 0, 1, 2 use "b", "a", "b".
  const Value configs[] = {config("a"), config("b")};
  constexpr int threads = 6;
  constexpr int rounds = 20;
  std::mutex mu;
  std::set<importer::ImportInstance*> instances;
  std::set<int> pids;
  std::atomic<int> wrong{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        const Value& cfg = configs[(t + i) % 2];
        auto inst = imp->ImportWith(&cfg, HashConfig(cfg));
        if (!inst.has_value()) {
          // Failed imports and wrong sums are counted atomically without the mutex; the test
          // expects the count to stay at zero.
          ++wrong;
          continue;
        }
        auto sum =
            get(**inst, {sdk::GetKey{"add", std::vector<Value>{Value::Int(t), Value::Int(i)}}});
        // add(t, i) must return t + i, so a reply meant for another thread's call would be caught.
        if (!sum.has_value() || *sum != Value::Int(t + i)) ++wrong;
        std::lock_guard<std::mutex> lk(mu);
        instances.insert(inst->get());
        // Only the first round records the pid, which limits the extra lookups.
        if (i == 0) pids.insert(pidOf(**inst));
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // Exactly two instances show that concurrent imports of one configuration configured it once.
  // One pid shows that both configurations were served by one program.
  EXPECT_EQ(instances.size(), 2u);  // each configuration was configured once
  EXPECT_EQ(pids.size(), 1u);       // in one program
  ASSERT_THAT(imp->Close(), IsOk());
}

INSTANTIATE_TEST_SUITE_P(Plugins, ExternalPluginTest, testing::Values(&cppPlugin, &pythonPlugin),
                         [](const testing::TestParamInfo<Plugin (*)()>& p) {
                           // Names the instantiations by plugin language, so test names end in Cpp
                           // or Python.
                           return p.param == &cppPlugin ? std::string("Cpp")
                                                        : std::string("Python");
                         });

}  // namespace
}  // namespace ruleward
