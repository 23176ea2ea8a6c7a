// Standard import benchmarks: policies calling the standard imports through `eval::Eval`.
//
//   BM_HasPrefixVsLength  1 million `strings.has_prefix(s, "a")` calls and 1 million `length(s)`
//                         calls in the same loop shape; the counter `ratio` is the library loop's
//                         time over the built-in loop's, both measured in the same run
//   BM_TypeOf             1 million `types.type_of(x)` reads from a framework import
//   BM_ListsSort          `collection/lists.sort` of 1 million integers with `a - b`, every
//                         comparison a call of the policy function (the list is built once,
//                         outside the timing)
//   BM_JsonUnmarshal      `json.unmarshal` of a 10 MB document (bytes per second)
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "config/config.h"
#include "engine/plugin.h"
#include "imports/imports.h"
#include "imports/standard.h"
#include "policy_run.h"

namespace ruleward::eval {
namespace {

// Resolves imports against the standard import table.
class standardImporter final : public importer::Importer {
 public:
  standardImporter() {
    config::Config cfg;
    auto plugins = imports::BuildPlugins(cfg, imports::Standard().Plugins, nullptr);
    auto built = imports::BuildImports(*plugins, {}, {});
    table = std::move(*built);
  }
  ~standardImporter() override {
    for (auto& [name, imp] : table) (void)imp->Close();  // nothing to report here
  }
  util::Result<std::shared_ptr<importer::ImportInstance>> Import(std::string_view name) override {
    auto it = table.find(std::string(name));
    if (it == table.end()) return util::Error("no import " + std::string(name));
    if (auto* plugin = dynamic_cast<PluginImport*>(it->second.get())) {
      return plugin->ImportWith(nullptr, 0);
    }
    return it->second->Init();
  }

 private:
  std::map<std::string, std::shared_ptr<importer::Import>> table;
};

constexpr const char* lengthLoop = R"(
s = "abc"
n = 0
for range(1000000) as i {
  if length(s) > 0 {
    n += 1
  }
}
main = rule { n == 1000000 }
)";

constexpr const char* hasPrefixLoop = R"(
import "strings"
s = "abc"
n = 0
for range(1000000) as i {
  if strings.has_prefix(s, "a") {
    n += 1
  }
}
main = rule { n == 1000000 }
)";

constexpr const char* typeOfLoop = R"(
import "types"
x = 5
n = 0
for range(1000000) as i {
  if types.type_of(x) == "int" {
    n += 1
  }
}
main = rule { n == 1000000 }
)";

constexpr const char* buildInts = R"(
items = []
for range(1000000) as i {
  append(items, (i * 7919) % 1000003)
}
)";

constexpr const char* sortInts = R"(
import "collection/lists" as lists
sorted = lists.sort(items, func(a, b) { return a - b })
main = rule { sorted[0] <= sorted[1] and length(sorted) == 1000000 }
)";

constexpr const char* unmarshalDoc = R"(
import "json"
v = json.unmarshal(doc)
main = rule { length(v.items) > 0 }
)";

using bench::check;

// A policy evaluated with the standard imports.
struct Run : bench::Run {
  explicit Run(const char* src) : bench::Run(src) { imports = &importer; }

  standardImporter importer;
};

void BM_HasPrefixVsLength(benchmark::State& state) {
  Run builtin(lengthLoop);
  Run library(hasPrefixLoop);
  using clock = std::chrono::steady_clock;
  clock::duration builtinTime{}, libraryTime{};
  for (auto _ : state) {
    auto t0 = clock::now();
    check(state, builtin.Eval());
    auto t1 = clock::now();
    check(state, library.Eval());
    auto t2 = clock::now();
    builtinTime += t1 - t0;
    libraryTime += t2 - t1;
    builtin.Reset();
    library.Reset();
  }
  state.counters["length_ms"] =
      std::chrono::duration<double, std::milli>(builtinTime).count() / state.iterations();
  state.counters["has_prefix_ms"] =
      std::chrono::duration<double, std::milli>(libraryTime).count() / state.iterations();
  state.counters["ratio"] = std::chrono::duration<double>(libraryTime).count() /
                            std::chrono::duration<double>(builtinTime).count();
}
BENCHMARK(BM_HasPrefixVsLength)->Unit(benchmark::kMillisecond);

void BM_TypeOf(benchmark::State& state) {
  Run run(typeOfLoop);
  bench::EvalEach(state, run);
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_TypeOf)->Unit(benchmark::kMillisecond);

void BM_ListsSort(benchmark::State& state) {
  Run run(sortInts);
  run.Setup(buildInts);
  bench::EvalEach(state, run, false);
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_ListsSort)->Unit(benchmark::kMillisecond);

// A JSON document of about `size` bytes: an object whose "items" hold records of mixed values.
std::string document(size_t size) {
  std::string doc = R"({"items": [)";
  for (size_t i = 0; doc.size() < size; i++) {
    if (i > 0) doc += ',';
    doc += R"({"id": )" + std::to_string(i) + R"(, "name": "item-)" + std::to_string(i) +
           R"(", "price": )" + std::to_string(i % 1000) + R"(.25, "tags": ["a", "bb", "ccc"], )" +
           R"("active": )" + (i % 2 == 0 ? "true" : "false") + R"(, "parent": null})";
  }
  doc += "]}";
  return doc;
}

void BM_JsonUnmarshal(benchmark::State& state) {
  const std::string doc = document(10 << 20);
  Run run(unmarshalDoc);
  for (auto _ : state) {
    state.PauseTiming();
    run.scope->Set("doc", run.heap->NewString(doc));
    state.ResumeTiming();
    check(state, run.Eval());
    state.PauseTiming();
    run.Reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_JsonUnmarshal)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ruleward::eval

BENCHMARK_MAIN();
