/*
 * Exercises `framework::Plugin` against small hand-built namespace trees. `tableNS` and its
 * subclasses supply lookups, map and list forms, and functions; `testTree` combines them into the
 * root used by the walk, batch and configure tests. `counterRoot` and `shapeShifter` implement
 * `New`, to check receivers rebuilt from context and the context handed back. `creatorRoot` counts
 * live namespaces so the per-evaluation tests can see when the sweeper drops them. `request`
 * builds requests with KeyId 42, evaluation 1 and no deadline unless told otherwise.
 */
#include "sdk/framework/framework.h"

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "gtest/gtest.h"
#include "util/testing/wait.h"

namespace ruleward::framework {
namespace {

using std::chrono::milliseconds;
using util::Value;

// A namespace over a fixed table of keys.
class tableNS : public virtual Namespace {
 public:
  explicit tableNS(std::map<std::string, framework::Value> keys) : keys(std::move(keys)) {}
  // The key "err" fails with "boom" before the table is consulted; it drives the lookup-error
  // cases. Missing keys give nothing.
  util::Result<framework::Value> Get(std::string_view key) override {
    if (key == "err") return util::Error("boom");
    auto it = keys.find(std::string(key));
    return it == keys.end() ? framework::Value() : it->second;
  }

 protected:
  std::map<std::string, framework::Value> keys;
};

// The same, presenting itself as a map of all its keys.
class mapNS final : public tableNS, public framework::Map {
 public:
  using tableNS::tableNS;
  util::Result<framework::Value> Get(std::string_view key) override { return tableNS::Get(key); }
  // Names come from a std::map and so are sorted, which is why "deeper" precedes "x" in the
  // expected output.
  util::Result<ValueMap> AsMap() override {
    std::vector<std::string> names;
    for (const auto& [k, v] : keys) names.push_back(k);
    return MapFromKeys(*this, names);
  }
};

class listNS final : public framework::List {
 public:
  // Lookups find nothing; only the list form carries data, Int 1 and a `mapNS` that flattens to
  // {"k": "v"}.
  util::Result<framework::Value> Get(std::string_view) override { return framework::Value(); }
  util::Result<ValueList> AsList() override {
    return ValueList{Value::Int(1),
                     framework::Value(std::make_shared<mapNS>(
                         std::map<std::string, framework::Value>{{"k", Value::String("v")}}))};
  }
};

// A root namespace with functions.
class funcsNS final : public tableNS, public framework::Call, public Root {
 public:
  using tableNS::tableNS;
  util::Result<framework::Value> Get(std::string_view key) override { return tableNS::Get(key); }
  // "two" concatenates a string and an int, so "a" and 7 give "a7". "str" echoes its converted
  // argument. "fails" takes no parameters and errors. "notfunc" returns a `Func` without code, and
  // every other name returns no function.
  std::optional<framework::Func> Func(std::string_view key) override {
    if (key == "two") {
      return framework::Func{{sdk::HostType::String(), sdk::HostType::Int()},
                             [](std::span<const Value> args) -> util::Result<framework::Value> {
                               return framework::Value(Value::String(
                                   args[0].AsString() + std::to_string(args[1].AsInt())));
                             }};
    }
    if (key == "str") {
      return framework::Func{{sdk::HostType::String()},
                             [](std::span<const Value> args) -> util::Result<framework::Value> {
                               return framework::Value(args[0]);
                             }};
    }
    if (key == "fails") {
      return framework::Func{{}, [](std::span<const Value>) -> util::Result<framework::Value> {
                               return util::Error("no luck");
                             }};
    }
    if (key == "notfunc") return framework::Func{};
    return std::nullopt;
  }
  util::Status Configure(const Value& config) override {
    // Kept so the configure test can check that the configuration reached the root.
    configured = config;
    return util::OkStatus();
  }
  Value configured;
};

// No argument list makes an attribute lookup; `call` always supplies a list, even an empty one,
// which marks a call.
sdk::GetKey attr(std::string k) { return {std::move(k), std::nullopt}; }
sdk::GetKey call(std::string k, std::vector<Value> args = {}) { return {std::move(k), args}; }

sdk::GetReq request(std::vector<sdk::GetKey> keys, uint64_t execId = 1,
                    absl::Time deadline = sdk::ZeroTime()) {
  sdk::GetReq r;
  r.ExecId = execId;
  r.ExecDeadline = deadline;
  r.Keys = std::move(keys);
  // Every request carries KeyId 42; the walk test checks it is echoed back.
  r.KeyId = 42;
  return r;
}

util::Result<sdk::GetResult> getOne(Plugin& p, sdk::GetReq req) {
  // Sends one request as a batch of one and expects exactly one result back.
  RW_ASSIGN_OR_RETURN(std::vector<sdk::GetResult> rs, p.Get({&req, 1}));
  EXPECT_EQ(rs.size(), 1u);
  return rs.at(0);
}

std::shared_ptr<funcsNS> testTree() {
  // "a" is a framework map with a stored nothing under "b". "host" is a host map with none under
  // "k". "x" is a namespace with no data form. "m" nests map namespaces. "l" offers only a list
  // form, and "mixed" is a framework list holding a namespace.
  auto nested = std::make_shared<mapNS>(std::map<std::string, framework::Value>{
      {"x", Value::Int(1)},
      {"deeper", framework::Value(std::make_shared<mapNS>(
                     std::map<std::string, framework::Value>{{"y", Value::Bool(true)}}))}});
  return std::make_shared<funcsNS>(std::map<std::string, framework::Value>{
      {"a", framework::Value::FromMap({{"b", framework::Value()}, {"c", Value::Int(3)}})},
      {"host", Value::Map({{Value::String("k"), Value()}, {Value::String("j"), Value::Int(2)}})},
      {"s", Value::Int(5)},
      {"x", framework::Value(std::make_shared<tableNS>(
                std::map<std::string, framework::Value>{{"y", Value::Int(1)}}))},
      {"m", framework::Value(nested)},
      {"l", framework::Value(std::make_shared<listNS>())},
      {"mixed", framework::Value::FromList({Value::Int(1), framework::Value(nested)})},
  });
}

TEST(FrameworkTest, Walk) {
  // `funcsNS` is itself a `Namespace` and offers no `New`, so every case below is served by the
  // root, is never callable and carries no context.
  Plugin p(testTree());
  ASSERT_TRUE(p.Configure(Value()).has_value());
  struct Case {
    std::string name;
    std::vector<sdk::GetKey> keys;
    std::string want;  // the result's DebugString, or the error text
  };
  // "no keys: the root" reads undefined because `funcsNS` offers neither a map nor a list form.
  std::vector<Case> cases = {
      {"stored nothing is null", {attr("a"), attr("b")}, "<null>"},
      {"missing map key is undefined", {attr("a"), attr("zz")}, "<undefined>"},
      {"map entry", {attr("a"), attr("c")}, "3"},
      {"host map: nothing is null", {attr("host"), attr("k")}, "<null>"},
      {"host map: missing", {attr("host"), attr("q")}, "<undefined>"},
      {"below a scalar", {attr("a"), attr("c"), attr("d")}, "<undefined>"},
      {"below a scalar at the top", {attr("s"), attr("t")}, "<undefined>"},
      {"missing namespace key", {attr("nope")}, "<undefined>"},
      {"missing key ends the walk", {attr("nope"), attr("a")}, "<undefined>"},
      {"namespace without data form", {attr("x")}, "<undefined>"},
      {"namespace lookup", {attr("x"), attr("y")}, "1"},
      {"map form, nested", {attr("m")}, "{\"deeper\": {\"y\": true}, \"x\": 1}"},
      {"list form", {attr("l")}, "[1, {\"k\": \"v\"}]"},
      {"list with namespaces", {attr("mixed")}, "[1, {\"deeper\": {\"y\": true}, \"x\": 1}]"},
      {"call", {call("two", {Value::String("a"), Value::Int(7)})}, "\"a7\""},
      {"integer argument to string", {call("str", {Value::Int(5)})}, "\"5\""},
      {"no keys: the root", {}, "<undefined>"},
      {"lookup error", {attr("x"), attr("err")}, "error retrieving key \"x.err\": boom"},
      {"call on namespace without functions",
       {attr("x"), call("f")},
       "key \"x.f\" doesn't support function calls"},
      {"call on a map", {attr("a"), call("f")}, "key \"a.f\" doesn't support function calls"},
      {"argument count",
       {call("two", {Value::String("a")})},
       "error calling function \"two\": expected 2 arguments, got 1"},
      {"argument conversion",
       {call("str", {Value::Bool(true)})},
       "error calling function \"str\": error converting argument to string: cannot convert "
       "to string: BOOL"},
      {"function error", {call("fails")}, "error calling function \"fails\": no luck"},
      {"no such function",
       {call("nofn")},
       "error calling function \"nofn\": function call unsupported"},
      {"not a function",
       {call("notfunc")},
       "error calling function \"notfunc\": internal error: plugin didn't return function for "
       "key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case passes by matching either the error text or the result's DebugString.
    util::Result<sdk::GetResult> r = getOne(p, request(c.keys));
    if (!r) {
      EXPECT_EQ(r.error().Text(), c.want);
      continue;
    }
    EXPECT_EQ(r->Value.DebugString(), c.want);
    EXPECT_EQ(r->KeyId, 42u);
    EXPECT_EQ(r->Keys, request(c.keys).GetKeys());
    EXPECT_FALSE(r->Callable);
    EXPECT_TRUE(r->Context.IsNone());
  }
}

TEST(FrameworkTest, BatchFailsAtFirstError) {
  Plugin p(testTree());
  std::vector<sdk::GetReq> reqs = {request({attr("s")}), request({attr("x"), attr("err")})};
  reqs[0].KeyId = 1;
  reqs[1].KeyId = 2;
  // The first request succeeds, but the second one's error replaces the whole batch.
  EXPECT_EQ(p.Get(reqs).error().Text(), "error retrieving key \"x.err\": boom");
  reqs.pop_back();
  reqs.push_back(request({attr("a"), attr("c")}));
  reqs[1].KeyId = 7;
  // With both requests valid, the results come back in request order with their own KeyIds.
  util::Result<std::vector<sdk::GetResult>> rs = p.Get(reqs);
  ASSERT_TRUE(rs.has_value());
  ASSERT_EQ(rs->size(), 2u);
  EXPECT_EQ((*rs)[0].KeyId, 1u);
  EXPECT_EQ((*rs)[1].KeyId, 7u);
  EXPECT_EQ((*rs)[1].Value, Value::Int(3));
}

TEST(FrameworkTest, Configure) {
  auto root = testTree();
  Plugin p(root);
  ASSERT_TRUE(p.Configure(Value::Map({{Value::String("k"), Value::Int(1)}})).has_value());
  EXPECT_EQ(root->configured.DebugString(), "{\"k\": 1}");

  // A root that is neither a `Namespace` nor a `NamespaceCreator`, so `Configure` refuses it
  // before calling its own `Configure`.
  struct bareRoot final : Root {
    util::Status Configure(const Value&) override { return util::OkStatus(); }
  };
  Plugin bad(std::make_shared<bareRoot>());
  EXPECT_EQ(bad.Configure(Value()).error().Text(),
            "invalid plugin implementation, please report a bug to the developer of this plugin");
}

// A counter object: `n` reads its state, `inc()` changes it, `get(k)` is a call on it.
class counterNS final : public framework::Map, public framework::Call {
 public:
  explicit counterNS(int64_t n) : n(n) {}
  util::Result<framework::Value> Get(std::string_view key) override {
    if (key == "n") return framework::Value(Value::Int(n));
    if (key == "bad") return framework::Value(Value::String("x"));
    return framework::Value();
  }
  util::Result<ValueMap> AsMap() override {
    // A negative count makes the map form fail; this drives the marshaling-error case.
    if (n < 0) return util::Error("negative");
    return MapFromKeys(*this, std::vector<std::string>{"n"});
  }
  std::optional<framework::Func> Func(std::string_view key) override {
    if (key != "inc") return std::nullopt;
    // The closure captures `this`, so each call changes the receiver whose state is later returned
    // as context.
    return framework::Func{{}, [this](std::span<const Value>) -> util::Result<framework::Value> {
                             ++n;
                             return framework::Value(Value::Int(n));
                           }};
  }
  int64_t n;
};

// The root of counters: `counter` is a fresh counter; states rebuild counters.
class counterRoot final : public framework::New, public Root {
 public:
  util::Result<framework::Value> Get(std::string_view key) override {
    if (key == "counter") return framework::Value(std::make_shared<counterNS>(0));
    if (key == "plain") return framework::Value(Value::Map({{Value::String("a"), Value::Int(1)}}));
    return framework::Value();
  }
  util::Status Configure(const Value&) override { return util::OkStatus(); }
  // State without "n" gives a null receiver, meaning no object. An "n" that is not an integer is
  // an error.
  util::Result<std::shared_ptr<Namespace>> Instantiate(const Value& state) override {
    const Value* n = state.Find("n");
    if (n == nullptr) return std::shared_ptr<Namespace>();
    if (!n->IsInt()) return util::Error("n is not an integer");
    return std::shared_ptr<Namespace>(std::make_shared<counterNS>(n->AsInt()));
  }
};

TEST(FrameworkTest, CallableObjects) {
  Plugin p(std::make_shared<counterRoot>());
  util::Result<sdk::GetResult> r = getOne(p, request({attr("counter")}));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // A fresh counter flattens to its map form; the tree offers `New`, so the result is callable. No
  // context was sent, so none comes back.
  EXPECT_EQ(r->Value.DebugString(), "{\"n\": 0}");
  EXPECT_TRUE(r->Callable);
  EXPECT_TRUE(r->Context.IsNone());

  // A plain map from a tree that offers `New` is callable too.
  r = getOne(p, request({attr("plain")}));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Callable);

  auto withState = [](std::vector<sdk::GetKey> keys, Value state) {
    sdk::GetReq req = request(std::move(keys));
    req.Context = std::move(state);
    return req;
  };
  Value state = Value::Map({{Value::String("n"), Value::Int(4)}});
  // The receiver is rebuilt with n=4, inc() makes it 5, and the changed state returns as context.
  r = getOne(p, withState({call("inc")}, state));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->Value, Value::Int(5));
  EXPECT_FALSE(r->Callable);  // not a map
  EXPECT_EQ(r->Context.DebugString(), "{\"n\": 5}");

  struct Case {
    std::string name;
    std::vector<sdk::GetKey> keys;
    Value state;
    std::string want;
  };
  // An empty state has no "n", so `Instantiate` yields no receiver.
  Value noState = Value::Map({});
  std::vector<Case> cases = {
      {"no receiver", {attr("n")}, noState, "<undefined>"},
      {"call on no receiver",
       {attr("a"), call("f"), call("g")},
       noState,
       "attempting to call function \"a.f\" on undefined receiver"},
      {"bad state",
       {attr("n")},
       Value::Map({{Value::String("n"), Value::String("x")}}),
       "error instantiating namespace: n is not an integer"},
      {"receiver cannot be marshaled",
       {attr("n")},
       Value::Map({{Value::String("n"), Value::Int(-3)}}),
       "error marshaling receiver after retrieving key \"n\": negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r = getOne(p, withState(c.keys, c.state));
    if (!r) {
      EXPECT_EQ(r.error().Text(), c.want);
    } else {
      EXPECT_EQ(r->Value.DebugString(), c.want);
      EXPECT_TRUE(r->Context.IsNone());
    }
  }

  // A context sent to a tree without `New`.
  Plugin plain(testTree());
  EXPECT_EQ(getOne(plain, withState({attr("s")}, state)).error().Text(),
            "sdk.GetReq.Context present but plugin does not support framework.New");
}

// A receiver that stops being an object after a call.
class shapeShifter final : public framework::New, public framework::Call, public Root {
 public:
  // Has no map or list form, so after any call the receiver flattens to none, which is not a
  // string-keyed map.
  util::Result<framework::Value> Get(std::string_view) override { return framework::Value(); }
  util::Status Configure(const Value&) override { return util::OkStatus(); }
  util::Result<std::shared_ptr<Namespace>> Instantiate(const Value&) override {
    return std::shared_ptr<Namespace>(std::make_shared<shapeShifter>());
  }
  std::optional<framework::Func> Func(std::string_view) override {
    return framework::Func{{}, [](std::span<const Value>) -> util::Result<framework::Value> {
                             return framework::Value(Value::Int(1));
                           }};
  }
};

TEST(FrameworkTest, ReceiverNoLongerAnObject) {
  Plugin p(std::make_shared<shapeShifter>());
  sdk::GetReq req = request({call("f")});
  req.Context = Value::Map({});
  EXPECT_EQ(getOne(p, req).error().Text(),
            "error marshaling receiver after retrieving key \"f\": receiver is no longer an "
            "object");
}

// A creator whose namespaces report an identity and count how many exist.
class creatorRoot final : public NamespaceCreator {
 public:
  class idNS final : public Namespace {
   public:
    // Construction and destruction adjust the root's counter, so the tests can see when the plugin
    // drops a namespace.
    idNS(int64_t id, std::atomic<int>* live) : id(id), live(live) { ++*live; }
    ~idNS() override { --*live; }
    util::Result<framework::Value> Get(std::string_view key) override {
      if (key == "id") return framework::Value(Value::Int(id));
      return framework::Value();
    }
    int64_t id;
    std::atomic<int>* live;
  };

  util::Status Configure(const Value&) override { return util::OkStatus(); }
  std::shared_ptr<framework::Namespace> Namespace() override {
    // The pre-increment makes ids start at 1 and differ for every namespace made.
    return std::make_shared<idNS>(++made, &live);
  }
  std::atomic<int64_t> made{0};
  std::atomic<int> live{0};
};

int64_t idOf(Plugin& p, uint64_t execId, absl::Time deadline = sdk::ZeroTime()) {
  util::Result<sdk::GetResult> r = getOne(p, request({attr("id")}, execId, deadline));
  EXPECT_TRUE(r.has_value());
  // -1 marks a failed request; it never equals a real id.
  return r.has_value() ? r->Value.AsInt() : -1;
}

using util::testing::Eventually;

TEST(FrameworkTest, PerEvaluationNamespacesLiveUntilTheDeadline) {
  auto root = std::make_shared<creatorRoot>();
  Plugin p(root);
  // An 800 ms deadline gives the requests below time to share one namespace before it lapses.
  absl::Time deadline = absl::Now() + absl::Milliseconds(800);
  int64_t first = idOf(p, 1, deadline);
  EXPECT_EQ(idOf(p, 1, deadline), first);  // same evaluation, same namespace
  EXPECT_NE(idOf(p, 2, deadline), first);  // another evaluation, another one
  EXPECT_EQ(p.NamespaceCount(), 2u);
  // Dropped at the deadline without any further request.
  EXPECT_TRUE(Eventually([&] { return root->live == 0; }));
  EXPECT_EQ(p.NamespaceCount(), 0u);
  // A request after the deadline serves from a fresh namespace, which is not kept.
  int64_t late = idOf(p, 1, deadline);
  EXPECT_NE(late, first);
  EXPECT_NE(idOf(p, 1, deadline), late);
  EXPECT_EQ(p.NamespaceCount(), 0u);
}

TEST(FrameworkTest, NamespacesWithoutDeadlineLiveWhileUsed) {
  auto root = std::make_shared<creatorRoot>();
  Plugin p(root);
  // Requests every 150 ms refresh the last use, so 750 ms in total stays under the 500 ms idle
  // time between requests.
  p.SetIdleTTL(milliseconds(500));
  int64_t first = idOf(p, 1);
  // Used more often than the idle time: the evaluation keeps its namespace.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_EQ(idOf(p, 1), first);
  }
  EXPECT_EQ(p.NamespaceCount(), 1u);
  // Left idle: dropped without any further request; a later request gets a new one.
  EXPECT_TRUE(Eventually([&] { return root->live == 0; }));
  EXPECT_NE(idOf(p, 1), first);
}

TEST(FrameworkTest, ZeroIdleTimeGivesEveryRequestAFreshNamespace) {
  auto root = std::make_shared<creatorRoot>();
  Plugin p(root);
  // With zero idle time and no deadline, nothing is stored. Each namespace dies with its request,
  // leaving none live.
  p.SetIdleTTL(util::Duration::zero());
  int64_t a = idOf(p, 1);
  int64_t b = idOf(p, 1);
  EXPECT_NE(a, b);
  EXPECT_EQ(p.NamespaceCount(), 0u);
  EXPECT_EQ(root->live, 0);
}

TEST(FrameworkTest, ConcurrentEvaluations) {
  auto root = std::make_shared<creatorRoot>();
  {
    Plugin p(root);
    constexpr int threads = 8;
    constexpr int rounds = 200;
    std::vector<std::thread> ts;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < threads; ++t) {
      // Each thread has its own evaluation and makes 201 requests, all of which must see the
      // namespace of the first.
      ts.emplace_back([&, t] {
        uint64_t exec = static_cast<uint64_t>(t) + 1;
        int64_t mine = idOf(p, exec);
        for (int i = 0; i < rounds; ++i) {
          if (idOf(p, exec) != mine) ++mismatches;
        }
      });
    }
    for (std::thread& t : ts) t.join();
    EXPECT_EQ(mismatches, 0);
    // Exactly one namespace per evaluation shows that the second lookup under the exclusive lock
    // kept racing first requests from creating two.
    EXPECT_EQ(root->made, threads);
    EXPECT_EQ(p.NamespaceCount(), static_cast<size_t>(threads));
  }
  // Destroying the plugin stops its sweeper and drops what it kept.
  EXPECT_EQ(root->live, 0);
}

}  // namespace
}  // namespace ruleward::framework
