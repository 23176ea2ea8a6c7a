// Evaluator benchmarks: whole policies through `eval::Eval`.
//
//   BM_IntLoop          10 million iterations of integer arithmetic and assignment
//   BM_MapBuildIterate  building a map of 1 million entries, then iterating over it; reports the
//                       process's peak resident memory (it runs before BM_AllOverMaps, whose
//                       data would dominate the peak)
//   BM_AllOverMaps      `all` over a list of 1 million maps with a two-key condition (the list is
//                       built once, outside the timing)
//   BM_Calls            1 million calls of a small policy function
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "policy_run.h"

namespace ruleward::eval {
namespace {

constexpr const char* intLoop = R"(
x = 0
for range(10000000) as i {
  x = x + i * 3 % 7
}
main = rule { x > 0 }
)";

constexpr const char* buildItems = R"(
items = []
for range(1000000) as i {
  append(items, {"a": i, "b": string(i)})
}
)";

constexpr const char* allOverMaps = R"(
main = rule { all items as it { it.a >= 0 and it.b != "x" } }
)";

constexpr const char* mapBuildIterate = R"(
m = {}
for range(1000000) as i {
  m[i] = i * 2
}
total = 0
for m as k, v {
  total += v
}
main = rule { total > 0 }
)";

constexpr const char* calls = R"(
func step(n) {
  return n + 1
}
x = 0
for range(1000000) as i {
  x = step(x)
}
main = rule { x == 1000000 }
)";

using bench::EvalEach;
using bench::Run;

void BM_IntLoop(benchmark::State& state) {
  Run run(intLoop);
  EvalEach(state, run);
  state.SetItemsProcessed(state.iterations() * 10'000'000);
}
BENCHMARK(BM_IntLoop)->Unit(benchmark::kMillisecond);

void BM_MapBuildIterate(benchmark::State& state) {
  Run run(mapBuildIterate);
  EvalEach(state, run);
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024;
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_MapBuildIterate)->Unit(benchmark::kMillisecond);

void BM_AllOverMaps(benchmark::State& state) {
  Run run(allOverMaps);
  run.Setup(buildItems);
  EvalEach(state, run, false);
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_AllOverMaps)->Unit(benchmark::kMillisecond);

void BM_Calls(benchmark::State& state) {
  Run run(calls);
  EvalEach(state, run);
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_Calls)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ruleward::eval

BENCHMARK_MAIN();
