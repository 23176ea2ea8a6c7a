// Throughput of the JSON reader and writer over a generated provisioning-plan-like document of
// about 20 MB held in memory (nested objects with repeated keys, strings of mixed lengths,
// integers, floats, booleans, nulls and lists): validating only, reading into Values in each
// number mode, destroying the Values, and writing them compact and indented. Reports MB/s of
// document text and, for reading, the heap memory the Values take as a multiple of the text
// size (`values_x_text`).
//
//   build/bench/json_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/json.h"
#include "util/value.h"

namespace ruleward {
namespace {

constexpr size_t DocumentSize = 20 << 20;

// A small deterministic generator, so every run reads the same document.
struct Rng {
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
};

// An arbitrary attribute value, at most a few levels deep.
void appendValue(std::string& out, Rng& rng, int depth) {
  int pick = rng.Below(depth > 2 ? 6 : 10);
  switch (pick) {
    case 0:
    case 1:
      out +=
          "\"value-" + std::to_string(rng.Below(1000000)) + std::string(rng.Below(24), 'x') + "\"";
      return;
    case 2:
      out += std::to_string(rng.Below(2000000) - 1000000);
      return;
    case 3:
      out += std::to_string(rng.Below(100000)) + "." + std::to_string(rng.Below(1000));
      return;
    case 4:
      out += rng.Below(2) != 0 ? "true" : "false";
      return;
    case 5:
      out += "null";
      return;
    case 6:
    case 7:
    case 8: {
      out += '{';
      int n = 1 + rng.Below(6);
      for (int i = 0; i < n; i++) {
        if (i > 0) out += ',';
        out += "\"attr_" + std::to_string(i) + "\":";
        appendValue(out, rng, depth + 1);
      }
      out += '}';
      return;
    }
    default: {
      out += '[';
      int n = rng.Below(5);
      for (int i = 0; i < n; i++) {
        if (i > 0) out += ',';
        appendValue(out, rng, depth + 1);
      }
      out += ']';
      return;
    }
  }
}

const std::string& document() {
  static const std::string text = [] {
    Rng rng;
    std::string s = R"({"format_version":"1.2","resource_changes":[)";
    for (int i = 0; s.size() < DocumentSize; i++) {
      if (i > 0) s += ',';
      std::string n = std::to_string(i);
      s += R"({"address":"compute_instance.web[)" + n +
           R"(]","mode":"managed","type":"compute_instance","name":"web","index":)" + n +
           R"(,"provider_name":"registry.example.com/acme/cloud","change":{"actions":["create"],)"
           R"("before":null,"after":)";
      appendValue(s, rng, 0);
      s += R"(,"after_unknown":{"id":true,"arn":true},"before_sensitive":false,)"
           R"("after_sensitive":{"tags":{}}}})";
    }
    s += "]}";
    return s;
  }();
  return text;
}

const util::Value& documentValue() {
  static const util::Value v = *util::ParseJson(document());
  return v;
}

// Bytes currently allocated through malloc (unlike the resident size, this does not depend on
// whether freed memory is reused).
int64_t allocatedBytes() { return static_cast<int64_t>(mallinfo2().uordblks); }

void setRate(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CheckJson(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    util::Status st = util::CheckJson(text);
    if (!st.has_value()) state.SkipWithError(st.error().Text().c_str());
  }
  setRate(state, text.size());
}
BENCHMARK(BM_CheckJson)->Unit(benchmark::kMillisecond);

// Parsing includes nothing else: the Values are destroyed outside the timed region.
void BM_ParseJson(benchmark::State& state) {
  const std::string& text = document();
  auto numbers = static_cast<util::JsonNumbers>(state.range(0));
  int64_t valueBytes = 0;
  for (auto _ : state) {
    int64_t before = allocatedBytes();
    util::Result<util::Value> v = util::ParseJson(text, {numbers});
    state.PauseTiming();
    if (!v.has_value()) {
      state.SkipWithError(v.error().Text().c_str());
      break;
    }
    valueBytes = allocatedBytes() - before;
    v = util::Value();
    state.ResumeTiming();
  }
  setRate(state, text.size());
  state.counters["values_x_text"] =
      static_cast<double>(valueBytes) / static_cast<double>(text.size());
}
BENCHMARK(BM_ParseJson)
    ->Arg(static_cast<int>(util::JsonNumbers::IntOrFloat))
    ->Arg(static_cast<int>(util::JsonNumbers::Float))
    ->Arg(static_cast<int>(util::JsonNumbers::Text))
    ->Unit(benchmark::kMillisecond);

void BM_DestroyValues(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    state.PauseTiming();
    util::Result<util::Value> v = util::ParseJson(text);
    state.ResumeTiming();
    v = util::Value();
  }
  setRate(state, text.size());
}
BENCHMARK(BM_DestroyValues)->Unit(benchmark::kMillisecond);

void BM_WriteJSON(benchmark::State& state) {
  const util::Value& v = documentValue();
  util::JSONWriteOptions opts;
  if (state.range(0) != 0) opts.indent = "  ";
  size_t outSize = 0;
  for (auto _ : state) {
    util::Result<std::string> out = util::WriteJSON(v, opts);
    if (!out.has_value()) {
      state.SkipWithError(out.error().Text().c_str());
      break;
    }
    outSize = out->size();
  }
  setRate(state, outSize);
}
BENCHMARK(BM_WriteJSON)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ruleward

BENCHMARK_MAIN();
