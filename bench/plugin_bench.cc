// External plugins through the engine's door (sdk/pluginhost): the first launch of a plugin
// program (process start, handshake, connection, dispense, configure) and a request's round
// trip once it runs, against the C++ test plugin; and the same through the engine's plugin
// import (first import, a later import of the configured instance with its liveness ping, and
// a request through the bound plugin object).
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "engine/plugin.h"
#include "lang/object/heap.h"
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

std::shared_ptr<ruleward::PluginImport> testImport() {
  ruleward::Plugin p;
  p.Path = TEST_PLUGIN;
  return *ruleward::NewPluginImport("bench", std::move(p));
}

void BM_ImportFirst(benchmark::State& state) {
  (void)NewPluginProcess(testPlugin());
  for (auto _ : state) {
    auto imp = testImport();
    auto inst = imp->ImportWith(nullptr, 0);
    if (!inst) {
      state.SkipWithError("import failed");
      break;
    }
    state.PauseTiming();
    (void)imp->Close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportFirst)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_ImportAgain(benchmark::State& state) {
  auto imp = testImport();
  if (!imp->ImportWith(nullptr, 0)) {
    state.SkipWithError("import failed");
    return;
  }
  for (auto _ : state) {
    auto inst = imp->ImportWith(nullptr, 0);
    benchmark::DoNotOptimize(inst);
  }
  (void)imp->Close();
}
BENCHMARK(BM_ImportAgain)->Unit(benchmark::kMicrosecond);

void BM_ImportedGet(benchmark::State& state) {
  auto imp = testImport();
  auto inst = imp->ImportWith(nullptr, 0);
  if (!inst) {
    state.SkipWithError("import failed");
    return;
  }
  ruleward::object::Heap heap;
  auto* plugin = (*inst)->Object(heap).As<ruleward::object::PluginObj>();
  std::vector<GetReq> reqs(1);
  reqs[0].ExecId = 1;
  reqs[0].KeyId = 42;
  reqs[0].Keys = {GetKey{"nested", std::nullopt}, GetKey{"inner", std::nullopt}};
  for (auto _ : state) {
    auto got = plugin->Plugin->Get(reqs);
    if (!got) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(got);
  }
  (void)imp->Close();
}
BENCHMARK(BM_ImportedGet)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
