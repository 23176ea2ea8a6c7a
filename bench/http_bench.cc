// The http import: one `http.get` of a small body from a server on the loopback interface,
// through the plugin as the evaluator calls it (library loading and the first connection are
// left out of the measurement by a first request).
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "fetch/testing/http_server.h"
#include "imports/http/http.h"

namespace {

using ruleward::util::Value;

void BM_HttpGet(benchmark::State& state) {
  ruleward::fetch::testing::HttpServer srv;
  srv.Serve("/data", "{\"ok\": true}\n");
  std::shared_ptr<ruleward::sdk::Plugin> p = ruleward::imports::http::NewPlugin();
  if (!p->Configure(Value()).has_value()) {
    state.SkipWithError("configure failed");
    return;
  }
  ruleward::sdk::GetReq req;
  req.ExecId = 1;
  req.KeyId = 1;
  req.Keys = {{"get", std::vector<Value>{Value::String(srv.Url("/data"))}}};
  if (!p->Get({&req, 1}).has_value()) {
    state.SkipWithError("first request failed");
    return;
  }
  for (auto _ : state) {
    auto r = p->Get({&req, 1});
    if (!r.has_value()) {
      state.SkipWithError(r.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_HttpGet)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
