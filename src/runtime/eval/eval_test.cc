// Unit tests of the evaluator's entry: the decision on `main`, error texts and causes, the trace,
// host callbacks, globals, parameters, imports and modules, and the limits on time, depth, stack
// and memory. Language behaviour is covered by the data-driven suite (eval_data_test.cc).
#include "runtime/eval/eval.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "lang/object/heap.h"
#include "lang/parser/parser.h"
#include "runtime/importer/importer.h"
#include "runtime/parameterizer/parameterizer.h"
#include "runtime/trace/trace.h"
#include "sdk/plugin.h"
#include "util/json.h"

namespace ruleward::eval {
namespace {

using object::Object;

// A parsed policy with everything an evaluation needs.
struct Policy {
  // A parse failure is reported but construction goes on with whatever file the parser returned.
  // The top scope's parent holds the universe, so built-ins resolve through it.
  explicit Policy(std::string src, std::string name = "p.ruleward") {
    parser::FileResult r = parser::ParseFile(fset, name, std::move(src));
    EXPECT_TRUE(r.Err.has_value()) << r.Err.error().Text();
    file = std::move(r.File);
    heap = std::make_shared<object::Heap>();
    scope = heap->NewScope(Universe(*heap));
  }

  // Sets no parameters, importer or timeout. Every run of one Policy writes into the same `trace`.
  EvalOpts Opts() {
    EvalOpts o;
    o.File = file.get();
    o.FileSet = &fset;
    o.Scope = scope;
    o.Heap = heap;
    o.Trace = &trace;
    return o;
  }

  // Evaluates and renders the outcome as "pass", "fail" or the error text.
  std::string Run(EvalOpts o) {
    util::Result<bool> r = Eval(o);
    if (!r.has_value()) return r.error().Text();
    return *r ? "pass" : "fail";
  }
  std::string Run() { return Run(Opts()); }

  // Binds a host function in the top scope.
  void Host(std::string_view name, object::ExternalFunction fn) {
    // The binding is made directly in the top scope before evaluation, so the policy sees `name`
    // as a global.
    scope->Set(heap->Intern(name), heap->New<object::ExternalObj>(object::ExternalObj{
                                       object::NewExternalFunc(std::move(fn))}));
  }

  token::FileSet fset;
  std::unique_ptr<ast::File> file;
  std::shared_ptr<object::Heap> heap;
  object::Scope* scope = nullptr;
  trace::Trace trace;
};

// The cases fix how `main`'s value becomes the decision. Booleans pass when true, numbers only
// when zero (NaN fails), and strings, lists and maps only when empty. A rule is decided by its own
// value. Null, functions and externals are rejected with their type named.
TEST(EvalTest, MainDecidesTheResult) {
  struct Case {
    std::string main;
    std::string want;
  } cases[] = {
      {"true", "pass"},
      {"false", "fail"},
      {"0", "pass"},
      {"1", "fail"},
      {"-1", "fail"},
      {"0.0", "pass"},
      {"-0.0", "pass"},
      {"0.5", "fail"},
      {"float(\"NaN\")", "fail"},
      {"\"\"", "pass"},
      {"\"x\"", "fail"},
      {"[]", "pass"},
      {"[1]", "fail"},
      {"{}", "pass"},
      {"{1: 2}", "fail"},
      {"rule { 0 }", "pass"},
      {"null", "Invalid result value for \"main\": null"},
      {"func() { return true }", "Invalid result value for \"main\": func"},
      {"length", "Invalid result value for \"main\": external"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.main);
    // Each case is a fresh policy, so no case sees another's state.
    Policy p("main = " + c.main + "\n");
    EXPECT_EQ(p.Run(), c.want);
  }
}

TEST(EvalTest, ErrorCausesAndTexts) {
  Policy p("x = 1\nmain = rule { x / 0 }\n");
  util::Result<bool> r = Eval(p.Opts());
  ASSERT_FALSE(r.has_value());
  const auto* e = r.error().As<EvalError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message, "division by zero");
  // "main = rule { " is 14 characters, so `x`, the start of the division, is at column 15. The
  // error also keeps the scope it was raised in, where `x` can still be looked up.
  EXPECT_EQ(p.fset.Position(e->Pos).String(), "p.ruleward:2:15");
  ASSERT_NE(e->Scope, nullptr);
  EXPECT_EQ(e->Scope->Lookup("x").IntValue(), 1);
  EXPECT_EQ(r.error().Text(), "p.ruleward:2:15: division by zero");

  // Without a file set, positions cannot be shown.
  Policy q("main = rule { 1 / 0 }\n");
  EvalOpts o = q.Opts();
  o.FileSet = nullptr;
  // Without a file set, the error text replaces the position with "At unknown location".
  EXPECT_EQ(q.Run(o), "At unknown location: division by zero");
  EXPECT_EQ(UndefError().Text(), "undefined behavior at unknown location");
  EXPECT_EQ(NoMainError().Text(), "no main at undefined location");

  // Only `a`'s definition at 1:5 is listed as a location in the expected text.
  Policy u("a = undefined\nmain = rule { a or undefined }\n");
  r = Eval(u.Opts());
  ASSERT_FALSE(r.has_value());
  const auto* ue = r.error().As<UndefError>();
  ASSERT_NE(ue, nullptr);
  EXPECT_EQ(r.error().Text(),
            "Result value was 'undefined'.\n\n"
            "This means that undefined behavior was experienced at one or more locations\n"
            "and the result of your policy ultimately resulted in \"undefined\". This usually\n"
            "represents a policy which doesn't handle all possible cases and should be\n"
            "corrected.\n\n"
            "The locations where the undefined behavior happened are:\n\n"
            "p.ruleward:1:5");

  Policy n("\n\nx = 1\n");
  r = Eval(n.Opts());
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().As<NoMainError>(), nullptr);
  EXPECT_TRUE(r.error().Text().starts_with("p.ruleward:1:1: No 'main' assignment found.\n\n"));
}

TEST(EvalTest, TimeoutErrorNamesTheLimit) {
  struct Case {
    util::Duration d;
    std::string shown;
  } cases[] = {
      {std::chrono::seconds(1), "1s"},
      {std::chrono::milliseconds(90500), "1m30.5s"},
      {std::chrono::milliseconds(250), "250ms"},
  };
  // Durations are shown in compact form: 90500 ms is 1 minute and 30.5 seconds, "1m30.5s". The
  // limit appears twice in the text.
  for (const Case& c : cases) {
    TimeoutError e;
    e.Timeout = c.d;
    EXPECT_EQ(e.Text(), "Execution of policy timed out after " + c.shown +
                            ".\n\nPolicy execution is limited to " + c.shown +
                            " by the host system. Please modify the\npolicy to execute within "
                            "this time.\n");
  }
}

TEST(EvalTest, TimeLimit) {
  // The nested loops would run 10^16 iterations, so only the timeout can end this evaluation.
  Policy p("for range(100000000) as i { for range(100000000) as j { x = j } }\nmain = true\n");
  EvalOpts o = p.Opts();
  o.Timeout = std::chrono::milliseconds(50);
  auto start = std::chrono::steady_clock::now();
  util::Result<bool> r = Eval(o);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().As<TimeoutError>(), nullptr);
  EXPECT_EQ(r.error().As<TimeoutError>()->Timeout, std::chrono::milliseconds(50));
  // The bound of two seconds against a 50 ms limit shows the loop is stopped, allowing for a slow
  // machine.
  EXPECT_LT(took, std::chrono::seconds(2));

  // A quick policy under a long limit does not wait for the timer.
  Policy q("main = true\n");
  o = q.Opts();
  o.Timeout = std::chrono::seconds(30);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(q.Run(o), "pass");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Each Eval gets its own execution id, read through the handler that host functions receive. Two
// evaluations in a row get consecutive ids, and a handler that is not the evaluator's has id 0.
TEST(EvalTest, ExecIdsCountEvaluations) {
  std::vector<uint64_t> ids;
  auto record = [&](std::span<const Object>,
                    object::Handler& h) -> util::Result<object::HostValue> {
    ids.push_back(ExecIdOf(h));
    return object::HostValue(object::True);
  };
  Policy a("main = rule { id() }\n");
  a.Host("id", record);
  Policy b("main = rule { id() }\n");
  b.Host("id", record);
  EXPECT_EQ(a.Run(), "pass");
  EXPECT_EQ(b.Run(), "pass");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_GE(ids[0], 1u);
  EXPECT_EQ(ids[1], ids[0] + 1);

  // A handler of the test's own, so ExecIdOf has nothing of an evaluation to read.
  struct OtherHandler : object::Handler {
    util::Result<Object> HandleExternalObj(object::ExternalObj*, std::span<const Object>) override {
      return Object();
    }
    util::Result<Object> HandleFuncObj(object::FuncObj*, std::span<const Object>) override {
      return Object();
    }
    object::Heap& Heap() override { return heap; }
    object::Heap heap;
  } other;
  EXPECT_EQ(ExecIdOf(other), 0u);
}

TEST(EvalTest, TraceDescriptionResultAndRules) {
  // The file's documentation comment describes the policy.
  Policy a("// Policy text.\n\n// Main text.\nmain = rule { r }\nr = rule { true }\n");
  // Output from an earlier use of the trace is replaced, not appended to.
  a.trace.Print = "stale";
  EXPECT_EQ(a.Run(), "pass");
  EXPECT_EQ(a.trace.Desc, "Policy text.");
  EXPECT_TRUE(a.trace.Result);
  EXPECT_FALSE(a.trace.Err.has_value());
  EXPECT_EQ(a.trace.Print, "");
  // The trace holds the evaluation's own heap, so traced values stay readable after Eval returns.
  EXPECT_EQ(a.trace.Heap, a.heap);
  ASSERT_TRUE(a.trace.Rules.has_value());
  EXPECT_EQ(a.trace.Rules->size(), 2u);
  EXPECT_EQ(a.trace.Rules->at("main").Desc, "Main text.");

  // Without one, the description of `main` stands in.
  Policy b("x = 1\n// Main text.\nmain = rule { true }\n");
  EXPECT_EQ(b.Run(), "pass");
  EXPECT_EQ(b.trace.Desc, "Main text.");

  // A failed evaluation still leaves the rules and output so far.
  Policy c("print(\"hi\")\nok = rule { true }\nmain = rule { ok and 1 / 0 == 1 }\n");
  // "main = rule { ok and " is 21 characters, so the division starts at column 22.
  EXPECT_EQ(c.Run(), "p.ruleward:3:22: division by zero");
  EXPECT_FALSE(c.trace.Result);
  ASSERT_TRUE(c.trace.Err.has_value());
  EXPECT_EQ(c.trace.Err->Text(), "p.ruleward:3:22: division by zero");
  EXPECT_EQ(c.trace.Print, "hi\n");
  ASSERT_TRUE(c.trace.Rules.has_value());
  // `main` failed, so it has no value. `ok`, evaluated before the error, keeps its value true.
  EXPECT_TRUE(c.trace.Rules->at("main").Value.IsNone());
  EXPECT_TRUE(c.trace.Rules->at("ok").Value.BoolValue());
}

TEST(EvalTest, HostFunctionsCallBack) {
  // apply(f, args...) calls the policy function f through the handler.
  auto apply = [](std::span<const Object> args,
                  object::Handler& h) -> util::Result<object::HostValue> {
    // The first argument is taken to be a policy function. The rest are passed on to it through
    // the handler, which runs it inside the same evaluation.
    auto* fn = args[0].As<object::FuncObj>();
    util::Result<Object> r = h.HandleFuncObj(fn, args.subspan(1));
    if (!r.has_value()) return r.error();
    return object::HostValue(*r);
  };
  Policy a("double = func(x) { return x * 2 }\nmain = rule { apply(double, 21) == 42 }\n");
  a.Host("apply", apply);
  EXPECT_EQ(a.Run(), "pass");

  Policy b("f = func(x) { return x }\nmain = rule { apply(f, 1, 2) }\n");
  b.Host("apply", apply);
  // The argument-count error stands at the host call `apply(...)`, column 15, not inside `f`.
  EXPECT_EQ(b.Run(), "p.ruleward:2:15: invalid number of arguments, expected 1, got 2");

  // An error inside the policy function passes through the host function unchanged.
  Policy c("f = func(x) { return x / 0 }\nmain = rule { apply(f, 1) }\n");
  c.Host("apply", apply);
  // "f = func(x) { return " is 21 characters, so the division inside `f` stands at column 22.
  EXPECT_EQ(c.Run(), "p.ruleward:1:22: division by zero");

  // Recursion through the host function is held by the depth limit.
  Policy d("func f(n) { return apply(f, n + 1) }\nmain = rule { f(0) }\n");
  d.Host("apply", apply);
  // Each round trip through `apply` adds policy call frames. The depth error is raised at `apply`,
  // column 20, once 500 frames are reached.
  EXPECT_EQ(d.Run(), "p.ruleward:1:20: maximum stack depth 500 reached");
}

TEST(EvalTest, RuntimeObjectsInTheTopScope) {
  class NullPlugin : public sdk::Plugin {
   public:
    util::Status Configure(const util::Value&) override { return util::OkStatus(); }
    util::Result<std::vector<sdk::GetResult>> Get(std::span<const sdk::GetReq>) override {
      return std::vector<sdk::GetResult>();
    }
  };
  Policy a("main = rule { p }\n");
  std::shared_ptr<sdk::Plugin> plugin = std::make_shared<NullPlugin>();
  // A runtime object holding a plugin is turned into a plugin object in the scope, as the check
  // after the run shows. Using it bare is still an error.
  a.scope->Set("p", a.heap->New<object::RuntimeObj>(object::RuntimeObj{plugin, "plugin"}));
  EXPECT_EQ(a.Run(),
            "p.ruleward:1:15: plugin \"p\" cannot be accessed without a selector expression");
  EXPECT_NE(a.scope->Get("p").As<object::PluginObj>(), nullptr);

  Policy b("main = true\n");
  b.scope->Set("x", b.heap->New<object::RuntimeObj>(object::RuntimeObj{42, "int"}));
  // A runtime object of any other type stops the evaluation at 1:1 with an internal error.
  EXPECT_EQ(b.Run(), "p.ruleward:1:1: internal error: runtime object \"x\" unknown type int");
}

// An import that records every request and answers through `answer`.
class RecordingPlugin : public sdk::Plugin {
 public:
  using Answer = std::function<util::Result<std::vector<sdk::GetResult>>(const sdk::GetReq&)>;
  explicit RecordingPlugin(Answer a) : answer(std::move(a)) {}
  util::Status Configure(const util::Value&) override { return util::OkStatus(); }
  // Requests are answered one by one, in the order given, and each is recorded before it is
  // answered. An error from `answer` ends the whole batch with that error, dropping the results
  // already gathered.
  util::Result<std::vector<sdk::GetResult>> Get(std::span<const sdk::GetReq> reqs) override {
    std::vector<sdk::GetResult> out;
    for (const sdk::GetReq& r : reqs) {
      requests.push_back(r);
      RW_ASSIGN_OR_RETURN(std::vector<sdk::GetResult> got, answer(r));
      for (sdk::GetResult& g : got) out.push_back(std::move(g));
    }
    return out;
  }
  // The request as text: keys with their JSON arguments, and the context's JSON.
  static std::string Describe(const sdk::GetReq& r) {
    // Keys are joined with "." and each call appends its arguments as a JSON list. For
    // `imp.a.b("x", [1]).c` this gives a.b["x",[1]].c, and a call with no arguments gives f[].
    std::string s;
    for (const sdk::GetKey& k : r.Keys) {
      if (!s.empty()) s += ".";
      s += k.Key;
      if (k.Call()) s += *util::WriteJSON(util::Value::List(*k.Args));
    }
    if (!r.Context.IsNone()) s += " ctx=" + *util::WriteJSON(r.Context);
    return s;
  }
  std::vector<std::string> Described() const {
    std::vector<std::string> out;
    for (const sdk::GetReq& r : requests) out.push_back(Describe(r));
    return out;
  }

  Answer answer;
  std::vector<sdk::GetReq> requests;
};

// A result for `r` with the value of JSON `json`.
sdk::GetResult ResultOf(const sdk::GetReq& r, std::string_view json, bool callable = false) {
  // The key id and keys are copied from the request, since these are what tie a result to the
  // request it answers. `json` must be valid JSON.
  sdk::GetResult g;
  g.KeyId = r.KeyId;
  g.Keys = r.GetKeys();
  g.Value = *util::ParseJson(json);
  g.Callable = callable;
  return g;
}

// A policy with `imp` bound to a recording plugin.
struct PluginPolicy : Policy {
  PluginPolicy(std::string src, RecordingPlugin::Answer answer)
      : Policy(std::move(src)), plugin(std::make_shared<RecordingPlugin>(std::move(answer))) {
    // `imp` is bound directly in the top scope as a plugin object, with no importer involved.
    scope->Set("imp", heap->New<object::PluginObj>(object::PluginObj{plugin}));
  }
  std::shared_ptr<RecordingPlugin> plugin;
};

TEST(EvalTest, ChainsOnImportsSendOneRequest) {
  PluginPolicy p(
      "main = rule { imp.a.b(\"x\", [1]).c == 5 and imp.f() == \"f\" }\n",
      [](const sdk::GetReq& r) {
        return std::vector<sdk::GetResult>{ResultOf(r, r.Keys[0].Key == "f" ? "\"f\"" : "5")};
      });
  EXPECT_EQ(p.Run(), "pass");
  // A whole chain of selectors and calls is sent as one request, and each chain sends its own. Two
  // chains in `main` give two requests.
  EXPECT_EQ(p.plugin->Described(), (std::vector<std::string>{"a.b[\"x\",[1]].c", "f[]"}));
  const sdk::GetReq& first = p.plugin->requests[0];
  EXPECT_EQ(first.KeyId, 42u);
  // The chain's first key, `a`, is a plain selector, not a call.
  EXPECT_FALSE(first.Keys[0].Call());
  // No timeout was set, so the request carries a zero deadline.
  EXPECT_TRUE(sdk::IsZeroTime(first.ExecDeadline));

  // With a time limit the request carries the evaluation's deadline; the id is the evaluation's.
  PluginPolicy q("main = rule { imp.a == 5 }\n", [](const sdk::GetReq& r) {
    return std::vector<sdk::GetResult>{ResultOf(r, "5")};
  });
  EvalOpts o = q.Opts();
  o.Timeout = std::chrono::seconds(30);
  const absl::Time before = absl::Now();
  EXPECT_EQ(q.Run(o), "pass");
  ASSERT_EQ(q.plugin->requests.size(), 1u);
  // The deadline is compared against a time taken before the run. Anything after before + 29 s
  // fits a 30 s limit that started during Eval.
  EXPECT_GT(q.plugin->requests[0].ExecDeadline, before + absl::Seconds(29));
  EXPECT_NE(q.plugin->requests[0].ExecId, 0u);
}

TEST(EvalTest, ChainResultsAndErrors) {
  // The first key picks the answer: no result, a result with a different key id, an error, JSON
  // values, or (for any other key) an undefined value.
  auto answer = [](const sdk::GetReq& r) -> util::Result<std::vector<sdk::GetResult>> {
    const std::string& k = r.Keys[0].Key;
    if (k == "none") return std::vector<sdk::GetResult>{};
    if (k == "other") {
      sdk::GetResult g = ResultOf(r, "1");
      g.KeyId = 7;
      return std::vector<sdk::GetResult>{g};
    }
    if (k == "fails") return util::Error("the import broke");
    if (k == "list") return std::vector<sdk::GetResult>{ResultOf(r, "[1, 2, 3]")};
    if (k == "map") return std::vector<sdk::GetResult>{ResultOf(r, "{\"a\": {\"b\": 1}}")};
    if (k == "null") return std::vector<sdk::GetResult>{ResultOf(r, "null")};
    sdk::GetResult g = ResultOf(r, "0");
    g.Value = util::Value::Undefined();
    return std::vector<sdk::GetResult>{g};
  };
  struct Case {
    std::string main;
    std::string want;
  } cases[] = {
      // No answer for the request, or an answer to another one: undefined at the chain.
      {"imp.none.x else 1 == 1", "pass"},
      {"imp.other else 1 == 1", "pass"},
      {"imp.missing else 1 == 1", "pass"},
      {"imp.null is null", "pass"},
      // Results are values: indexing and selecting into them is local.
      {"imp.list[1] == 2 and length(imp.list) == 3", "pass"},
      {"imp.map[\"a\"].b == 1", "pass"},
      {"all imp.list() as x { x > 0 }", "pass"},
      {"(imp.list)[0] == 1", "pass"},
      {"imp.fails", "p.ruleward:1:15: the import broke"},
      {"imp.fails(1).x", "p.ruleward:1:15: the import broke"},
      {"imp(1)",
       "p.ruleward:1:15: plugin \"imp\" cannot be accessed without a selector expression"},
      {"imp", "p.ruleward:1:15: plugin \"imp\" cannot be accessed without a selector expression"},
      {"imp.a(func() { return 1 })",
       "p.ruleward:1:15: error converting argument: cannot convert to any: func"},
      // A call of a call's value: the inner call is the chain, its value is then called.
      {"imp.list()()", "p.ruleward:1:15: attempting to call non-function: list"},
  };
  // Every case gets a fresh plugin, so no answer is cached across cases.
  for (const Case& c : cases) {
    PluginPolicy p("main = rule { " + c.main + " }\n", answer);
    EXPECT_EQ(p.Run(), c.want) << c.main;
  }

  // Loops over a chain's value ask once.
  PluginPolicy p(
      "func total() { s = 0; for imp.list(1) as x { s += x }; return s }\n"
      "main = rule { total() == 6 }\n",
      answer);
  EXPECT_EQ(p.Run(), "pass");
  // The loop asks for `list(1)` once, even though it reads every element.
  EXPECT_EQ(p.plugin->Described(), (std::vector<std::string>{"list[1]"}));
}

TEST(EvalTest, CallableAnswersAreAnsweredFromTheirCache) {
  // `ns()` answers a callable map; a key missing from the cache is asked for with the cached map
  // as context, and the answer's context replaces the cache.
  auto answer = [](const sdk::GetReq& r) -> util::Result<std::vector<sdk::GetResult>> {
    // The first request, for `ns()`, has no context. Every later one is a cache miss that carries
    // the cached map.
    if (r.Context.IsNone()) {
      return std::vector<sdk::GetResult>{
          ResultOf(r, "{\"f\": 1, \"sub\": {\"g\": 2}, \"n\": 3}", /*callable=*/true)};
    }
    sdk::GetResult g = ResultOf(r, "\"asked\"");
    g.Context = *util::ParseJson("{\"f\": 10, \"h\": \"cached\"}");
    return std::vector<sdk::GetResult>{g};
  };
  PluginPolicy p(
      "r = imp.ns()\n"
      "local = rule { r.f == 1 and r.sub.g == 2 and r[\"n\"] == 3 and keys(r) == [\"f\", \"sub\", "
      "\"n\"] }\n"
      "asked = rule { r.h == \"asked\" }\n"
      "updated = rule { r.f == 10 and r.h == \"cached\" }\n"
      "s = r.sub\n"
      "nested = rule { s.x == \"asked\" }\n"
      "main = rule { local and asked and updated and nested }\n",
      answer);
  EXPECT_EQ(p.Run(), "pass");
  // `local` is answered from the cache and `updated` from the context that the answer for `h`
  // installed, so only three requests go out. `s` is the cached sub-map, so the miss on `s.x`
  // carries only that sub-map as context.
  EXPECT_EQ(p.plugin->Described(),
            (std::vector<std::string>{"ns[]", "h ctx={\"f\":1,\"n\":3,\"sub\":{\"g\":2}}",
                                      "x ctx={\"g\":2}"}));

  // A cached value that is not a map cannot be selected into.
  PluginPolicy q("r = imp.ns()\nmain = rule { r.f.x }\n", answer);
  // `r.f` is the cached integer 1, so selecting `x` from it fails at once instead of asking the
  // plugin.
  EXPECT_EQ(q.Run(),
            "p.ruleward:2:15: selectors only available for imports, maps, and modules, got int");
}

TEST(EvalTest, ManyKeysThroughOneChainMakeOneRequest) {
  // A map of 10000 keys, "k0" to "k9999", each with its own index as value.
  std::string doc = "{";
  for (int i = 0; i < 10000; i++)
    doc += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
  doc += "}";
  PluginPolicy p(
      "r = imp.data()\n"
      "func total() { s = 0; for keys(r) as k { s += r[k] }; return s }\n"
      "main = rule { total() == 49995000 and r.k9999 == 9999 }\n",
      [&doc](const sdk::GetReq& r) {
        return std::vector<sdk::GetResult>{ResultOf(r, doc, /*callable=*/true)};
      });
  // 0 + 1 + ... + 9999 = 9999 * 10000 / 2 = 49995000.
  EXPECT_EQ(p.Run(), "pass");
  // Every `r[k]`, `keys(r)` and `r.k9999` is answered from the one cached map.
  EXPECT_EQ(p.plugin->requests.size(), 1u);
}

class FakeParams : public parameterizer::Parameterizer {
 public:
  // The table holds Results, so a case can make a lookup fail with an error as well as give a
  // value.
  std::map<std::string, util::Result<Object>, std::less<>> values;
  util::Result<Object> Lookup(std::string_view name, object::Heap&) override {
    auto it = values.find(name);
    // An unknown name gives an empty Object, which the evaluator treats as "no value provided".
    return it == values.end() ? util::Result<Object>(Object()) : it->second;
  }
};

TEST(EvalTest, Parameters) {
  struct Case {
    std::string src;
    std::map<std::string, util::Result<Object>, std::less<>> values;
    bool withParams;
    std::string want;
  } cases[] = {
      {"param a\nmain = rule { a == 5 }\n", {{"a", Object(object::IntObj{5})}}, true, "pass"},
      {"param a default 1\nmain = rule { a == 1 }\n", {}, true, "pass"},
      {"param a default 1\nmain = rule { a == 1 }\n", {}, false, "pass"},
      {"param a default 1\nmain = rule { a == 2 }\n",
       {{"a", Object(object::IntObj{2})}},
       true,
       "pass"},
      {"param a\nmain = true\n",
       {},
       true,
       "p.ruleward:1:1: parameter \"a\" required but no value provided"},
      {"param a\nmain = true\n",
       {},
       false,
       "p.ruleward:1:1: parameter \"a\" required but no value provided"},
      {"param a\nmain = true\n",
       {{"a", util::Error("bad data")}},
       true,
       "p.ruleward:1:1: error with value for parameter \"a\": bad data"},
      {"param length default 1\nmain = true\n",
       {},
       true,
       "p.ruleward:1:1: parameter name \"length\" already exists as a global value, builtin, or "
       "import"},
      {"param g default 1\nmain = true\n",
       {},
       true,
       "p.ruleward:1:1: parameter name \"g\" already exists as a global value, builtin, or "
       "import"},
  };
  // `withParams` false leaves Params null. A default still applies and a required parameter still
  // fails.
  for (Case& c : cases) {
    SCOPED_TRACE(c.src);
    Policy p(c.src);
    // `g` is a global before evaluation, so `param g` clashes just as a built-in name like
    // `length` does.
    p.scope->Set("g", object::True);
    FakeParams params;
    params.values = c.values;
    EvalOpts o = p.Opts();
    if (c.withParams) o.Params = &params;
    EXPECT_EQ(p.Run(o), c.want);
  }
}

// An import table for tests: static values and modules parsed from source.
class FakeImporter : public importer::Importer {
 public:
  class Static : public importer::ImportInstance {
   public:
    explicit Static(util::Value v) : value(std::move(v)) {}
    util::Status Close() override { return util::OkStatus(); }
    importer::ImportKind Kind() const override { return importer::ImportKindStatic; }
    object::Object Object(object::Heap& heap) override {
      object::MapObj* m = heap.NewMap();
      // The static import shows as a map with a single key "v" holding the value as an integer.
      m->Append(heap.NewString("v"), object::IntObj{value.AsInt()});
      return m;
    }
    void Touch() override {}
    util::Value value;
  };
  class Module : public importer::ImportInstance {
   public:
    Module(token::FileSet& fset, std::string name, std::string src) {
      // Parsing into the file set the policy uses lets errors inside the module name the module's
      // file and line.
      parser::FileResult r = parser::ParseFile(fset, name, std::move(src));
      EXPECT_TRUE(r.Err.has_value()) << r.Err.error().Text();
      file = std::move(r.File);
    }
    util::Status Close() override { return util::OkStatus(); }
    importer::ImportKind Kind() const override { return importer::ImportKindModule; }
    object::Object Object(object::Heap& heap) override {
      // Each call builds a new module object with a fresh top scope. Evaluating the module is left
      // to the evaluator.
      return heap.New<object::ModuleObj>(
          object::ModuleObj{heap.NewScope(Universe(heap)), file.get()});
    }
    void Touch() override {}
    std::unique_ptr<ast::File> file;
  };

  std::map<std::string, std::shared_ptr<importer::ImportInstance>, std::less<>> table;
  std::vector<std::string> asked;

  util::Result<std::shared_ptr<importer::ImportInstance>> Import(std::string_view name) override {
    // Every request is recorded, repeated names included, before the table lookup.
    asked.emplace_back(name);
    auto it = table.find(name);
    if (it == table.end())
      return util::Error("Import \"" + std::string(name) + "\" is not available");
    return it->second;
  }
};

TEST(EvalTest, ImportsWithoutImporter) {
  Policy p("import \"static\"\nmain = true\n");
  // With no importer set, every import is "not found" at the import statement.
  EXPECT_EQ(p.Run(), "p.ruleward:1:1: import \"static\" not found");
}

TEST(EvalTest, ImportsAndModules) {
  Policy p(
      "import \"data\"\n"
      "import \"data\" as d2\n"
      "import \"mod\" as m\n"
      "import \"mod\" as m2\n"
      "main = rule { data.v == 7 and d2.v == 7 and m.r and m.n == 3 and changed and same }\n"
      "l = m.list\n"
      "l[0] = 99\n"
      "l2 = m.get()\n"
      "l2[0] = 98\n"
      "changed = rule { m.list[0] == 1 and m2.list[0] == 1 and m.shared()[0] == 1 }\n"
      "same = rule { m.missing is not defined }\n");
  FakeImporter imp;
  imp.table["data"] = std::make_shared<FakeImporter::Static>(util::Value::Int(7));
  imp.table["mod"] = std::make_shared<FakeImporter::Module>(p.fset, "mod.ruleward",
                                                            "print(\"module evaluated\")\n"
                                                            "list = [1, 2]\n"
                                                            "n = 3\n"
                                                            "r = rule { n == 3 }\n"
                                                            "func get() { return list }\n"
                                                            "func shared() { return list }\n");
  EvalOpts o = p.Opts();
  o.Importer = &imp;
  EXPECT_EQ(p.Run(o), "pass");
  // A module is evaluated once however often it is imported.
  EXPECT_EQ(p.trace.Print, "module evaluated\n");
  // The importer is asked once for each import statement. The evaluator then evaluates the module
  // just once, so `m` and `m2` are the same object. Changes to `l` and `l2` do not reach the
  // module's `list`.
  EXPECT_EQ(imp.asked, (std::vector<std::string>{"data", "data", "mod", "mod"}));
  EXPECT_NE(p.scope->Get("m").As<object::ModuleObj>(), nullptr);
  EXPECT_TRUE(p.scope->Get("m").Identical(p.scope->Get("m2")));
  EXPECT_EQ(p.trace.Rules->count("r"), 1u);

  // A module cannot be used as a value.
  Policy q("import \"mod\" as m\nx = m\nmain = true\n");
  // The module is replaced by one parsed into `q`'s file set, since `q` has its own set.
  imp.table["mod"] = std::make_shared<FakeImporter::Module>(q.fset, "mod.ruleward", "a = 1\n");
  o = q.Opts();
  o.Importer = &imp;
  EXPECT_EQ(q.Run(o),
            "p.ruleward:2:5: module \"m\" cannot be accessed without a selector expression");

  Policy r("import \"nothing\"\nmain = true\n");
  o = r.Opts();
  o.Importer = &imp;
  // The importer's error text is passed on with the import statement's position in front.
  EXPECT_EQ(r.Run(o), "p.ruleward:1:1: Import \"nothing\" is not available");
}

TEST(EvalTest, ModuleErrors) {
  {
    Policy p("import \"a\"\nmain = true\n");
    FakeImporter imp;
    imp.table["a"] = std::make_shared<FakeImporter::Module>(p.fset, "a.ruleward", "import \"b\"\n");
    imp.table["b"] = std::make_shared<FakeImporter::Module>(p.fset, "b.ruleward", "import \"a\"\n");
    EvalOpts o = p.Opts();
    o.Importer = &imp;
    // The cycle is reported at the import in `b` that closes it, listing the chain from `a`.
    EXPECT_EQ(p.Run(o),
              "b.ruleward:1:1: import cycle detected\nmodule a\n\timports b\n\timports a\n");
  }
  {
    Policy p("import \"a\"\nmain = true\n");
    FakeImporter imp;
    imp.table["a"] =
        std::make_shared<FakeImporter::Module>(p.fset, "a.ruleward", "param x default 1\n");
    EvalOpts o = p.Opts();
    o.Importer = &imp;
    // Modules may not declare parameters, even ones with defaults.
    EXPECT_EQ(p.Run(o), "a.ruleward:1:1: parameter \"x\" not allowed in module");
  }
}

// Runs `fn` on a thread with a stack of `stackSize` bytes.
void onThread(size_t stackSize, const std::function<void()>& fn) {
  // pthreads are used because std::thread cannot set the stack size. Each ASSERT returns early
  // from onThread only.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stackSize), 0);
  pthread_t t;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // pthread_create takes a void* argument, hence the const_cast. Joining before return keeps `fn`
  // alive for the whole run.
  ASSERT_EQ(pthread_create(&t, &attr, body, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

// A thread stack well below the usual 8 MiB; sanitizer builds use bigger frames.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t modestStack = size_t{4} << 20;
#else
constexpr size_t modestStack = size_t{1} << 20;
#endif

TEST(EvalTest, DepthLimitOnAWorkerThread) {
  // The deepest legal recursion, with loops and quantifiers in between, fits a modest stack,
  // and one frame more is the depth error, not a crash.
  const std::string src =
      "func down(n) {\n"
      "  if n == 0 {\n"
      "    return true\n"
      "  }\n"
      "  for [1] as unused {\n"
      "    return all [1] as k { down(n - 1) }\n"
      "  }\n"
      "  return false\n"
      "}\n"
      "main = rule { down(DEPTH) }\n";
  // Each level opens three frames: the call, the loop and the quantifier.
  std::string ok = src;
  // DEPTH is five characters long. At 166 levels of three frames each, the deepest call still fits
  // under 500 frames.
  ok.replace(ok.find("DEPTH"), 5, "166");
  std::string tooDeep = src;
  tooDeep.replace(tooDeep.find("DEPTH"), 5, "167");
  Policy a(ok);
  Policy b(tooDeep);
  std::string got, got2;
  onThread(modestStack, [&] {
    got = a.Run();
    got2 = b.Run();
  });
  EXPECT_EQ(got, "pass");
  // The 501st frame is the quantifier of the 167th level.
  EXPECT_EQ(got2, "p.ruleward:6:12: maximum stack depth 500 reached");
}

TEST(EvalTest, StackRunsShortCleanly) {
  // Deep expressions around each call of a deep recursion, on a small
  // stack: the evaluation ends with an error instead of overflowing the stack.
  std::string expr = "f(n - 1)";
  // Each call sits inside 400 nested additions. 491 calls stay under the 500-frame depth limit, so
  // only the stack check can stop it.
  for (int i = 0; i < 400; i++) expr = "(" + expr + " + 0)";
  const std::string src = "func f(n) {\n  if n == 0 {\n    return 0\n  }\n  return " + expr +
                          "\n}\nmain = rule { f(490) == 0 }\n";
  Policy p(src);
  std::string got;
  // A 1 MiB thread stack cannot hold 491 calls each nested 400 expressions deep.
  onThread(size_t{1} << 20, [&] { got = p.Run(); });
  EXPECT_NE(got.find(": evaluation ran out of stack space: calls, rules and expressions nest too "
                     "deeply"),
            std::string::npos)
      << got;
}

TEST(EvalTest, MainThreadStackRunsShortCleanly) {
  // The same on the process's main thread, whose stack may grow to the resource limit: with a
  // 2 MiB limit the evaluation ends with the error instead of a crash. Run in a fresh process
  // so the limit is read anew.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string expr = "f(n - 1)";
  for (int i = 0; i < 400; i++) expr = "(" + expr + " + 0)";
  const std::string src = "func f(n) {\n  if n == 0 {\n    return 0\n  }\n  return " + expr +
                          "\n}\nmain = rule { f(490) == 0 }\n";
  auto child = [&src] {
    Policy p(src);
    rlimit rl{};
    // Sets both the current and the maximum stack limit to 2 MiB.
    rl.rlim_cur = rl.rlim_max = size_t{2} << 20;
    // Exit codes: 2 means the limit could not be set, 1 means the wrong result, and 0 is the only
    // code the test accepts.
    if (setrlimit(RLIMIT_STACK, &rl) != 0) std::_Exit(2);
    std::string got = p.Run();
    std::_Exit(got.find("evaluation ran out of stack space") != std::string::npos ? 0 : 1);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

TEST(EvalTest, EndlessCallsRunInBoundedMemory) {
  Policy p(
      "func step(n) {\n  k = n + 1\n  return k\n}\nx = 0\n"
      "for range(100000000) as i {\n  for range(100000000) as j {\n    x = step(x)\n  }\n}\n"
      "main = true\n");
  EvalOpts o = p.Opts();
  o.Timeout = std::chrono::milliseconds(200);
  util::Result<bool> r = Eval(o);
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().As<TimeoutError>(), nullptr);
  // Over a thousand calls ran before the timeout, yet the heap stays under 1 MiB. The memory of
  // finished calls must therefore be reused or freed.
  EXPECT_GT(p.scope->Get("x").IntValue(), 1000);
  EXPECT_LT(p.heap->BytesAllocated(), size_t{1} << 20);
}

// Memory running out, in the heap or in the process, ends the evaluation with an evaluation
// error at the node that needed it; the heap is left without the evaluation's limit.
TEST(EvalTest, MemoryRunningOut) {
  struct Case {
    std::string name;
    object::ExternalFunction fn;
    std::string want;
  };
  const Case cases[] = {
      {"huge block beyond the default limit",
       [](std::span<const Object>, object::Handler& h) -> util::Result<object::HostValue> {
         (void)h.Heap().Allocate(size_t{1} << 40, 1);
         return object::HostValue(object::Null);
       },
       "p.ruleward:2:19: evaluation exceeded its memory limit of 4 GiB"},
      {"process out of memory",
       [](std::span<const Object>, object::Handler&) -> util::Result<object::HostValue> {
         // A process-level allocation failure thrown from a host function becomes an evaluation
         // error at the call, column 19.
         throw std::bad_alloc();
       },
       "p.ruleward:2:19: evaluation ran out of memory"},
  };
  for (const Case& c : cases) {
    Policy p("x = 1\nmain = rule { x + f() == 1 }\n");
    p.Host("f", c.fn);
    util::Result<bool> r = Eval(p.Opts());
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_NE(r.error().As<EvalError>(), nullptr) << c.name;
    EXPECT_EQ(r.error().Text(), c.want) << c.name;
    // After the failure the heap's limit is back to NoLimit, so the heap can be used again without
    // the evaluation's cap.
    EXPECT_EQ(p.heap->Limit(), object::Heap::NoLimit) << c.name;
  }
}

// The limit counts what the evaluation adds to the heap, not what the heap held before.
TEST(EvalTest, MemoryLimitCountsTheEvaluationsOwnBytes) {
  // 18 doublings give a final string of 2^18 = 262144 bytes. Even all the intermediate strings
  // together stay under 2^19 bytes, below the 1 MiB limit.
  Policy p("s = \"x\"\nfor range(18) as _ {\n  s = s + s\n}\nmain = rule { length(s) > 0 }\n");
  (void)p.heap->NewString(std::string(size_t{4} << 20, 'y'));
  EvalOpts o = p.Opts();
  o.MemoryLimit = size_t{1} << 20;
  EXPECT_EQ(p.Run(o), "pass");
  // 20 doublings reach a string of 2^20 bytes, the limit itself. Together with the strings before
  // it this exceeds 1 MiB, so the error stands at the doubling on 3:3.
  Policy q("s = \"x\"\nfor range(20) as _ {\n  s = s + s\n}\nmain = rule { length(s) > 0 }\n");
  (void)q.heap->NewString(std::string(size_t{4} << 20, 'y'));
  EvalOpts qo = q.Opts();
  qo.MemoryLimit = size_t{1} << 20;
  EXPECT_EQ(q.Run(qo), "p.ruleward:3:3: evaluation exceeded its memory limit of 1 MiB");
}

TEST(EvalTest, ConcurrentEvaluationsOfOneTree) {
  Policy shared(
      "func fib(n) {\n  if n < 2 {\n    return n\n  }\n  return fib(n - 1) + fib(n - 2)\n}\n"
      "main = rule { fib(18) == 2584 and all range(1000) as i { i >= 0 } }\n");
  std::string results[2];
  std::thread threads[2];
  for (int i = 0; i < 2; i++) {
    // Both threads share the parsed file and file set but each uses its own heap and scope.
    // fib(18) = 2584.
    threads[i] = std::thread([&, i] {
      auto heap = std::make_shared<object::Heap>();
      EvalOpts o;
      o.File = shared.file.get();
      o.FileSet = &shared.fset;
      o.Heap = heap;
      o.Scope = heap->NewScope(Universe(*heap));
      util::Result<bool> r = Eval(o);
      results[i] = r.has_value() ? (*r ? "pass" : "fail") : r.error().Text();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(results[0], "pass");
  EXPECT_EQ(results[1], "pass");
}

// A built-in checks how many arguments it gets before it does anything else; the error
// stands at the call.
TEST(EvalTest, BuiltinArgumentCounts) {
  struct Case {
    std::string call;
    std::string want;
  } cases[] = {
      {"append([1])", "invalid number of arguments, expected 2, got 1"},
      {"bool()", "invalid number of arguments, expected 1, got 0"},
      {"compare(1)", "invalid number of arguments, expected 2, got 1"},
      {"delete({})", "invalid number of arguments, expected 2, got 1"},
      {"float()", "invalid number of arguments, expected 1, got 0"},
      {"int(1, 2)", "invalid number of arguments, expected 1, got 2"},
      {"keys()", "invalid number of arguments, expected 1, got 0"},
      {"length()", "invalid number of arguments, expected 1, got 0"},
      {"length(1, 2)", "invalid number of arguments, expected 1, got 2"},
      {"range()", "too few arguments, min 1, got 0"},
      {"range(1, 2, 3, 4)", "too many arguments, max 3, got 4"},
      {"string(\"a\", \"b\")", "invalid number of arguments, expected 1, got 2"},
      {"values({}, {})", "invalid number of arguments, expected 1, got 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Policy p("x = " + c.call + "\nmain = true\n");
    // "x = " is four characters, so each call and its error stand at column 5.
    EXPECT_EQ(p.Run(), "p.ruleward:1:5: " + c.want);
  }
}

}  // namespace
}  // namespace ruleward::eval
