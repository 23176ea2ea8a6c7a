// External plugins through the engine's door (sdk/pluginhost): the first launch of a plugin
// program (process start, handshake, connection, dispense, configure) and a request's round
// trip once it runs, against the C++ test plugin.
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "sdk/pluginhost/pluginhost.h"

namespace {

using ruleward::sdk::GetKey;
using ruleward::sdk::GetReq;
using ruleward::sdk::pluginhost::LaunchConfig;
using ruleward::sdk::pluginhost::NewPluginProcess;
using ruleward::util::Value;

LaunchConfig testPlugin() {
  LaunchConfig c;
  c.Path = TEST_PLUGIN;
  return c;
}

void BM_FirstLaunch(benchmark::State& state) {
  // Load the host library outside the measurement: it happens once per program.
  (void)NewPluginProcess(testPlugin());
  for (auto _ : state) {
    auto proc = NewPluginProcess(testPlugin());
    auto plugin = (*proc)->Dispense("import");
    if (!plugin || !(*plugin)->Configure(Value()).has_value()) {
      state.SkipWithError("launch failed");
      break;
    }
    state.PauseTiming();
    plugin->reset();
    (*proc)->Kill();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstLaunch)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_Request(benchmark::State& state) {
  auto proc = NewPluginProcess(testPlugin());
  auto plugin = (*proc)->Dispense("import");
  if (!plugin || !(*plugin)->Configure(Value()).has_value()) {
    state.SkipWithError("launch failed");
    return;
  }
  std::vector<GetReq> reqs(1);
  reqs[0].ExecId = 1;
  reqs[0].KeyId = 42;
  reqs[0].Keys = {GetKey{"add", std::vector<Value>{Value::Int(1), Value::Int(2)}}};
  for (auto _ : state) {
    auto got = (*plugin)->Get(reqs);
    if (!got) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_Request)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
