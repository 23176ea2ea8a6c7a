// Both ends of the plugin service in one process: a `PluginGRPCServer` on a Unix socket and
// `PluginGRPCClient`s (or the raw generated stub, to send what a faulty peer might).
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "grpcpp/client_context.h"
#include "grpcpp/create_channel.h"
#include "grpcpp/security/credentials.h"
#include "grpcpp/security/server_credentials.h"
#include "grpcpp/server.h"
#include "grpcpp/server_builder.h"
#include "gtest/gtest.h"
#include "sdk/encoding/encoding.h"
#include "sdk/rpc/client.h"
#include "sdk/rpc/server.h"
#include "sdk/rpc/status.h"
#include "util/testing/temp_dir.h"

namespace ruleward::sdk::rpc {
namespace {

namespace wire = ::zelvanti::ruleward::proto;
using util::Value;

// Records what it receives and answers every request with its first key's arguments (or the
// key name), echoing the context with a marker added.
class FakePlugin final : public sdk::Plugin, public sdk::Closer {
 public:
  // The fixture and every FakePlugin the server creates hold this same object, because the factory
  // in SetUp hands each instance the fixture's pointer. Handlers can run on gRPC server threads,
  // so `m` guards both `received` and `closed`.
  struct Shared {
    std::mutex m;
    std::vector<GetReq> received;
    int closed = 0;
  };
  explicit FakePlugin(std::shared_ptr<Shared> s) : shared(std::move(s)) {}

  // Any map config with a "fail" key is refused. ConfigureHandsOutIdsFromOne relies on this to
  // show that a refused client keeps instance id 0.
  util::Status Configure(const Value& config) override {
    if (config.IsMap() && config.Find("fail") != nullptr)
      return util::Error("configuration refused");
    return util::OkStatus();
  }

  // Each request gets an answer from its first key. A called key answers with its arguments as a
  // list, so {"f", []} gives an empty list. A plain key answers with its name, so "h" gives
  // String("h"). With no keys, the value stays default.
  util::Result<std::vector<GetResult>> Get(std::span<const GetReq> reqs) override {
    std::vector<GetResult> out;
    std::lock_guard lk(shared->m);
    for (const GetReq& r : reqs) {
      shared->received.push_back(r);
      GetResult res;
      res.KeyId = r.KeyId;
      res.Keys = r.GetKeys();
      if (!r.Keys.empty() && r.Keys[0].Call()) {
        res.Value = Value::List(*r.Keys[0].Args);
      } else if (!r.Keys.empty()) {
        res.Value = Value::String(r.Keys[0].Key);
      }
      if (!r.Context.IsNone()) {
        // The marker is appended after the received entries, which is why g2's expected context
        // ends with "seen" after "a" and "b".
        auto entries = r.Context.AsMap();
        entries.emplace_back(Value::String("seen"), Value::Bool(true));
        res.Context = Value::Map(std::move(entries));
        res.Callable = true;
      }
      out.push_back(std::move(res));
    }
    return out;
  }

  // The error is deliberate. CloseRemovesTheInstance expects the client's Close to succeed anyway,
  // and uses the count to tell whether the call reached the instance.
  util::Status Close() override {
    std::lock_guard lk(shared->m);
    ++shared->closed;
    return util::Error("ignored");
  }

 private:
  std::shared_ptr<Shared> shared;
};

class RpcTest : public testing::Test {
 protected:
  // Each test gets its own socket path inside a fresh temporary directory. If the server cannot
  // start, ASSERT_NE ends SetUp and the test fails there.
  void SetUp() override {
    target = "unix:" + tmp.Path() + "/s.sock";
    service = std::make_unique<PluginGRPCServer>(
        [s = shared] { return std::make_unique<FakePlugin>(s); });
    grpc::ServerBuilder b;
    b.AddListeningPort(target, grpc::InsecureServerCredentials());
    b.RegisterService(service.get());
    server = b.BuildAndStart();
    ASSERT_NE(server, nullptr);
    channel = grpc::CreateChannel(target, grpc::InsecureChannelCredentials());
  }

  void TearDown() override {
    // In-flight calls get up to one second to finish before the server cancels them.
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  }

  // Sends a raw request and returns the call's error text ("" on success).
  std::string rawGet(const wire::Get::MultiRequest& req, wire::Get::MultiResponse* resp) {
    // This bypasses PluginGRPCClient so a test can send requests the client would never build.
    // FromStatus formats the status with the same "rpc error: code = … desc = …" text the client
    // reports.
    auto stub = wire::Plugin::NewStub(channel);
    grpc::ClientContext ctx;
    grpc::Status st = stub->Get(&ctx, req, resp);
    return st.ok() ? "" : FromStatus(st).Text();
  }

  std::shared_ptr<FakePlugin::Shared> shared = std::make_shared<FakePlugin::Shared>();
  util::testing::TempDir tmp{"rpc-test"};
  std::string target;
  std::unique_ptr<PluginGRPCServer> service;
  std::unique_ptr<grpc::Server> server;
  std::shared_ptr<grpc::Channel> channel;
};

// A client that was never configured has no instance, so Close succeeds without reaching any
// server.
TEST_F(RpcTest, CloseWithoutConfigureSendsNothing) {
  // Nobody listens there: a call would fail.
  PluginGRPCClient c(
      grpc::CreateChannel("unix:" + tmp.Path() + "/none.sock", grpc::InsecureChannelCredentials()));
  EXPECT_TRUE(c.Close().has_value());
}

// Ids count up from 1 in Configure order across all clients of one server. A refused Configure
// leaves the client at 0.
TEST_F(RpcTest, ConfigureHandsOutIdsFromOne) {
  PluginGRPCClient a(channel);
  PluginGRPCClient b(channel);
  ASSERT_TRUE(a.Configure(Value()).has_value());
  ASSERT_TRUE(b.Configure(Value::Map({})).has_value());
  EXPECT_EQ(a.InstanceId(), 1u);
  EXPECT_EQ(b.InstanceId(), 2u);

  PluginGRPCClient refused(channel);
  util::Status st = refused.Configure(Value::Map({{Value::String("fail"), Value::Bool(true)}}));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "rpc error: code = Unknown desc = configuration refused");
  EXPECT_EQ(refused.InstanceId(), 0u);
}

TEST_F(RpcTest, RequestsAndResultsCrossUnchanged) {
  PluginGRPCClient c(channel);
  ASSERT_TRUE(c.Configure(Value()).has_value());
  // The 750 ms fraction is what the server drops: request 1 must arrive as exactly
  // FromUnixSeconds(1700000000).
  absl::Time deadline = absl::FromUnixSeconds(1700000000) + absl::Milliseconds(750);
  // The three requests cover a called key without arguments next to a plain key, a deadline with
  // arguments of several kinds (including Undefined and Null), and a context whose keys are given
  // out of order.
  std::vector<GetReq> reqs(3);
  reqs[0].ExecId = 7;
  reqs[0].KeyId = 42;
  reqs[0].Keys = {{"f", std::vector<Value>{}}, {"x", std::nullopt}};
  reqs[1].ExecId = 7;
  reqs[1].KeyId = 43;
  reqs[1].ExecDeadline = deadline;
  reqs[1].Keys = {{"g", std::vector<Value>{Value::Int(1), Value::Undefined(), Value::Null(),
                                           Value::List({Value::String("s")})}}};
  reqs[2].KeyId = 44;
  reqs[2].Keys = {{"h", std::nullopt}};
  reqs[2].Context =
      Value::Map({{Value::String("b"), Value::Int(2)}, {Value::String("a"), Value::Float(1.5)}});
  auto results = c.Get(reqs);
  ASSERT_TRUE(results.has_value()) << results.error().Text();

  ASSERT_EQ(shared->received.size(), 3u);
  const GetReq& r0 = shared->received[0];
  EXPECT_EQ(r0.ExecId, 7u);
  EXPECT_EQ(r0.KeyId, 42u);
  ASSERT_EQ(r0.Keys.size(), 2u);
  EXPECT_TRUE(r0.Keys[0].Call());  // a call without arguments stays a call
  EXPECT_TRUE(r0.Keys[0].Args->empty());
  EXPECT_FALSE(r0.Keys[1].Call());
  // No deadline arrives as the zero time; a deadline arrives in whole seconds.
  EXPECT_TRUE(IsZeroTime(r0.ExecDeadline));
  EXPECT_EQ(shared->received[1].ExecDeadline, absl::FromUnixSeconds(1700000000));
  EXPECT_EQ(*shared->received[1].Keys[0].Args, *reqs[1].Keys[0].Args);
  EXPECT_TRUE(shared->received[0].Context.IsNone());
  // The context was sent as "b" then "a" and arrives sorted by key.
  EXPECT_EQ(shared->received[2].Context, Value::Map({{Value::String("a"), Value::Float(1.5)},
                                                     {Value::String("b"), Value::Int(2)}}));

  ASSERT_EQ(results->size(), 3u);
  const GetResult& g0 = (*results)[0];
  EXPECT_EQ(g0.KeyId, 42u);
  // Keys lists every key name of the request in order, taken from GetKeys, not just the first key.
  EXPECT_EQ(g0.Keys, (std::vector<std::string>{"f", "x"}));
  EXPECT_EQ(g0.Value, Value::List({}));
  EXPECT_TRUE(g0.Context.IsNone());
  EXPECT_FALSE(g0.Callable);
  EXPECT_EQ((*results)[1].Value, Value::List(*reqs[1].Keys[0].Args));
  const GetResult& g2 = (*results)[2];
  EXPECT_EQ(g2.Value, Value::String("h"));
  EXPECT_TRUE(g2.Callable);
  EXPECT_EQ(g2.Context, Value::Map({{Value::String("a"), Value::Float(1.5)},
                                    {Value::String("b"), Value::Int(2)},
                                    {Value::String("seen"), Value::Bool(true)}}));
}

TEST_F(RpcTest, ZeroDeadlineOnTheWire) {
  PluginGRPCClient c(channel);
  ASSERT_TRUE(c.Configure(Value()).has_value());
  wire::Get::MultiRequest req;
  wire::Get::Request* r = req.add_requests();
  r->set_instance_id(1);
  // This raw deadline must reach the plugin as the zero time, the same as a request that carries
  // no deadline.
  r->set_exec_deadline(18446744011573954816u);
  wire::Get::MultiResponse resp;
  EXPECT_EQ(rawGet(req, &resp), "");
  ASSERT_EQ(shared->received.size(), 1u);
  EXPECT_TRUE(IsZeroTime(shared->received[0].ExecDeadline));
}

// Instance 2 gets "x" and "z", instance 1 gets "y". Sorting the pairs keeps the comparison
// independent of group order, while "x" still has to come before "z".
TEST_F(RpcTest, GetGroupsByInstance) {
  PluginGRPCClient a(channel);
  PluginGRPCClient b(channel);
  ASSERT_TRUE(a.Configure(Value()).has_value());
  ASSERT_TRUE(b.Configure(Value()).has_value());
  wire::Get::MultiRequest req;
  for (auto [instance, key] : {std::pair{2, "x"}, {1, "y"}, {2, "z"}}) {
    wire::Get::Request* r = req.add_requests();
    r->set_instance_id(static_cast<uint64_t>(instance));
    r->add_keys()->set_key(key);
  }
  wire::Get::MultiResponse resp;
  ASSERT_EQ(rawGet(req, &resp), "");
  std::vector<std::pair<uint64_t, std::string>> got;
  for (const auto& r : resp.responses()) got.emplace_back(r.instance_id(), r.keys(0));
  // Order within a group is kept; the groups come in any order.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<uint64_t, std::string>>{{1, "y"}, {2, "x"}, {2, "z"}}));

  // One unknown id anywhere in the batch fails the whole call, even though the other requests are
  // valid.
  req.mutable_requests(1)->set_instance_id(9);
  EXPECT_EQ(rawGet(req, &resp), "rpc error: code = Unknown desc = unknown instance ID given: 9");
}

// Each case builds one request for instance 1 that fails at a different conversion step. An empty
// err means the call must succeed.
TEST_F(RpcTest, ServerConversionFailures) {
  struct Case {
    std::string name;
    std::function<void(wire::Get::Request*)> build;
    std::string err;
  };
  const Case cases[] = {
      {"argument",
       [](wire::Get::Request* r) {
         auto* k = r->add_keys();
         k->set_key("f");
         k->set_call(true);
         k->add_args()->set_type(wire::Value::INT);
         k->mutable_args(0)->set_value_int(1);
         // The first argument converts fine, so the error names index 1, the second argument.
         k->add_args();  // INVALID
       },
       "rpc error: code = Unknown desc = error converting arg 1: cannot convert to any: INVALID"},
      {"arguments of a key that is not called are ignored",
       [](wire::Get::Request* r) {
         auto* k = r->add_keys();
         k->set_key("f");
         k->add_args();
       },
       ""},
      {"context",
       [](wire::Get::Request* r) {
         r->add_keys()->set_key("f");
         (*r->mutable_context())["k"].set_type(wire::Value::BOOL);
       },
       "rpc error: code = Unknown desc = error converting context value for key \"k\": "
       "malformed wire value of type BOOL: missing payload"},
  };
  PluginGRPCClient c(channel);
  ASSERT_TRUE(c.Configure(Value()).has_value());
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    wire::Get::MultiRequest req;
    wire::Get::Request* r = req.add_requests();
    r->set_instance_id(1);
    tc.build(r);
    wire::Get::MultiResponse resp;
    EXPECT_EQ(rawGet(req, &resp), tc.err);
  }

  auto stub = wire::Plugin::NewStub(channel);
  grpc::ClientContext ctx;
  // A default request's config has type INVALID, so the server fails while converting the config.
  wire::Configure::Request creq;  // config of type INVALID
  wire::Configure::Response cresp;
  grpc::Status st = stub->Configure(&ctx, creq, &cresp);
  EXPECT_EQ(FromStatus(st).Text(),
            "rpc error: code = Unknown desc = error converting config: cannot convert to any: "
            "INVALID");
}

TEST_F(RpcTest, CloseRemovesTheInstance) {
  PluginGRPCClient a(channel);
  PluginGRPCClient unconfigured(channel);
  ASSERT_TRUE(a.Configure(Value()).has_value());
  std::vector<GetReq> reqs(1);
  ASSERT_TRUE(a.Get(reqs).has_value());
  // The instance's own close error is not the caller's concern.
  EXPECT_TRUE(a.Close().has_value());
  EXPECT_EQ(shared->closed, 1);
  auto after = a.Get(reqs);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().Text(), "rpc error: code = Unknown desc = unknown instance ID given: 1");
  // Closing an id that is gone answers normally.
  EXPECT_TRUE(a.Close().has_value());
  EXPECT_EQ(shared->closed, 1);
  // The unconfigured client sends id 0, which no configured instance ever has.
  auto none = unconfigured.Get(reqs);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "rpc error: code = Unknown desc = unknown instance ID given: 0");
}

TEST_F(RpcTest, CallsToAGoneServerFail) {
  PluginGRPCClient a(channel);
  ASSERT_TRUE(a.Configure(Value()).has_value());
  // The deadline is now, so the server stops at once and the next call finds no listener.
  server->Shutdown(std::chrono::system_clock::now());
  std::vector<GetReq> reqs(1);
  auto got = a.Get(reqs);
  ASSERT_FALSE(got.has_value());
  // Only the prefix is compared, because the text after "desc =" comes from the transport and
  // varies.
  EXPECT_EQ(got.error().Text().rfind("rpc error: code = Unavailable desc = ", 0), 0u)
      << got.error().Text();
}

}  // namespace
}  // namespace ruleward::sdk::rpc
