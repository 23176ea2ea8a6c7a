// A plugin program for the tests of the launch protocol and the RPC ends: a small fixed
// namespace answered through the plugin SDK. testing/test_plugin.py answers the same keys.
//
//   greeting        "hello, " + the configured name (default "world")
//   numbers         [1, 2, 3]
//   nested...       {"inner": {"value": 42}, "nothing": null}, walked by further keys
//   null            the null marker
//   add(a, b, ...)  the sum of integer arguments
//   echo(args...)   the arguments as a list
//   counter         a callable {"count": n}: n is 0, or the context's count plus 1
//   exec            {"exec_id": ExecId, "deadline": ExecDeadline in Unix seconds}
//   pid             the process id
//   fail            fails with "lookup failed"
//   crash           aborts the process
//   hang            never answers
// Anything else is undefined. A configuration with "fail" set is refused with
// "configuration refused". With the argument "tcp" the plugin listens on loopback TCP.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/time/time.h"
#include "sdk/plugin.h"
#include "sdk/rpc/serve.h"

namespace {

using ruleward::util::Value;
namespace sdk = ruleward::sdk;
namespace util = ruleward::util;

class TestPlugin final : public sdk::Plugin {
 public:
  util::Status Configure(const Value& config) override {
    if (config.IsMap()) {
      if (config.Find("fail") != nullptr) return util::Error("configuration refused");
      if (const Value* n = config.Find("name"); n != nullptr && n->IsString()) {
        name = n->AsString();
      }
    }
    return util::OkStatus();
  }

  util::Result<std::vector<sdk::GetResult>> Get(std::span<const sdk::GetReq> reqs) override {
    std::vector<sdk::GetResult> out;
    for (const sdk::GetReq& req : reqs) {
      sdk::GetResult res;
      res.KeyId = req.KeyId;
      res.Keys = req.GetKeys();
      RW_ASSIGN_OR_RETURN(res.Value, lookup(req, res));
      out.push_back(std::move(res));
    }
    return out;
  }

 private:
  util::Result<Value> lookup(const sdk::GetReq& req, sdk::GetResult& res) {
    if (req.Keys.empty()) return sdk::Undefined();
    const sdk::GetKey& k = req.Keys[0];
    const std::string& key = k.Key;
    if (key == "greeting") return Value::String("hello, " + name);
    if (key == "numbers") return Value::List({Value::Int(1), Value::Int(2), Value::Int(3)});
    if (key == "null") return sdk::Null();
    if (key == "nested") {
      Value v = Value::Map(
          {{Value::String("inner"), Value::Map({{Value::String("value"), Value::Int(42)}})},
           {Value::String("nothing"), sdk::Null()}});
      for (size_t i = 1; i < req.Keys.size(); ++i) {
        const Value* next = v.IsMap() ? v.Find(req.Keys[i].Key) : nullptr;
        if (next == nullptr) return sdk::Undefined();
        Value copy = *next;
        v = copy;
      }
      return v;
    }
    if (key == "add" && k.Call()) {
      int64_t sum = 0;
      for (const Value& a : *k.Args) {
        if (!a.IsInt()) return util::Error("add: arguments must be integers");
        sum += a.AsInt();
      }
      return Value::Int(sum);
    }
    if (key == "echo" && k.Call()) return Value::List(*k.Args);
    if (key == "counter") {
      int64_t count = 0;
      if (!req.Context.IsNone()) {
        const Value* c = req.Context.Find("count");
        count = c != nullptr && c->IsInt() ? c->AsInt() + 1 : 0;
      }
      Value state = Value::Map({{Value::String("count"), Value::Int(count)}});
      if (!req.Context.IsNone()) res.Context = state;
      res.Callable = true;
      return state;
    }
    if (key == "exec") {
      return Value::Map(
          {{Value::String("exec_id"), Value::Int(static_cast<int64_t>(req.ExecId))},
           {Value::String("deadline"), Value::Int(absl::ToUnixSeconds(req.ExecDeadline))}});
    }
    if (key == "pid") return Value::Int(getpid());
    if (key == "fail") return util::Error("lookup failed");
    if (key == "crash") std::abort();
    if (key == "hang") {
      while (true) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    return sdk::Undefined();
  }

  std::string name = "world";
};

}  // namespace

int main(int argc, char** argv) {
  ruleward::sdk::rpc::ServeConfig config;
  config.F = [] { return std::make_unique<TestPlugin>(); };
  if (argc > 1 && std::string(argv[1]) == "tcp") config.Network = "tcp";
  return ruleward::sdk::rpc::Serve(std::move(config));
}
