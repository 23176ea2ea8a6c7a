// The time and decimal imports through their plugin request interface, as the evaluator calls
// them: each iteration makes 100,000 calls, and each call is one request whose answer is
// normalised (the time value's map form, the decimal's text).
//
//   TimeLoadAdd:   100,000 time.load(text).add(duration), budget 1 s
//   DecimalAddMul: 100,000 additions and 100,000 multiplications at the default precision
//                  (decimal.new(x).add(y).mul(z).string), budget 0.5 s
//
//   build/bench/std_imports_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "imports/decimal/decimal.h"
#include "imports/time/time.h"

namespace ruleward {
namespace {

using util::Value;

constexpr int Calls = 100000;

sdk::GetKey call(std::string name, Value arg) {
  return {std::move(name), std::vector<Value>{std::move(arg)}};
}

// A configured plugin; a failure to configure stops the benchmark.
std::shared_ptr<sdk::Plugin> configured(benchmark::State& state, std::shared_ptr<sdk::Plugin> p) {
  if (!p->Configure(Value()).has_value()) state.SkipWithError("configure");
  return p;
}

// A request of the execution 1 for the key 42 with the call chain `keys`.
sdk::GetReq request(std::vector<sdk::GetKey> keys) {
  sdk::GetReq r;
  r.ExecId = 1;
  r.KeyId = 42;
  r.Keys = std::move(keys);
  return r;
}

// Each iteration makes `Calls` requests of `p`, going round `reqs`.
void callLoop(benchmark::State& state, sdk::Plugin& p, std::vector<sdk::GetReq>& reqs) {
  for (auto _ : state) {
    for (int i = 0; i < Calls; i++) {
      auto r = p.Get({&reqs[i % reqs.size()], 1});
      if (!r.has_value()) state.SkipWithError(r.error().Text().c_str());
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["calls"] = Calls;
}

void TimeLoadAdd(benchmark::State& state) {
  std::shared_ptr<sdk::Plugin> p = configured(state, imports::time::New());
  const char* const texts[] = {"2021-03-04T05:06:07.5+02:00", "1999-12-31T23:59:59Z",
                               "2024-02-29T12:00:00.123456789-07:00"};
  const char* const durations[] = {"1h30m", "-250ms", "86400000000000"};
  std::vector<sdk::GetReq> reqs;
  for (int i = 0; i < 9; i++) {
    reqs.push_back(request(
        {call("load", Value::String(texts[i % 3])), call("add", Value::String(durations[i / 3]))}));
  }
  callLoop(state, *p, reqs);
}
BENCHMARK(TimeLoadAdd)->Unit(benchmark::kMillisecond);

void DecimalAddMul(benchmark::State& state) {
  std::shared_ptr<sdk::Plugin> p = configured(state, imports::decimal::New());
  const char* const xs[] = {"12345.678901234567890123456789", "-0.000123456789",
                            "98765432109876543210.5"};
  const char* const ys[] = {"1.1", "3.14159265358979323846264338327950288419716939937510", "-42"};
  std::vector<sdk::GetReq> reqs;
  for (int i = 0; i < 9; i++) {
    reqs.push_back(request({call("new", Value::String(xs[i % 3])),
                            call("add", Value::String(ys[i / 3])),
                            call("mul", Value::String(ys[(i + 1) % 3])),
                            {"string", std::nullopt}}));
  }
  callLoop(state, *p, reqs);
}
BENCHMARK(DecimalAddMul)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ruleward

BENCHMARK_MAIN();
