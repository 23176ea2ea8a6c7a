// A large static data import end to end: a generated provisioning-plan-like JSON document of
// about 100 MB (STATIC_BENCH_MB to change it) is written to a file, then, timed, read into a
// static import of the engine's import table, and queried by a policy that counts the matching
// elements of its largest list. Reports the wall time of load plus evaluation and the peak
// memory of that phase as a multiple of the document's size (`peak_x_doc`), and checks both
// against the budgets (2 s and 4x; STATIC_BENCH_BUDGET_S and STATIC_BENCH_BUDGET_X to change
// them): the program exits with 1 when a budget is exceeded.
//
//   build/bench/static_import_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/engine.h"
#include "util/read_file.h"

namespace ruleward {
namespace {

// Resident and peak resident memory of the process, in bytes.
struct memory {
  int64_t rss = 0;
  int64_t peak = 0;
};

memory readMemory() {
  memory m;
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) m.rss = std::stoll(line.substr(6)) * 1024;
    if (line.rfind("VmHWM:", 0) == 0) m.peak = std::stoll(line.substr(6)) * 1024;
  }
  return m;
}

// Makes the peak resident size start again from the current size.
void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

const char* const kinds[] = {"compute_instance", "storage_bucket", "network_rule"};
const char* const actions[] = {"create", "update", "delete", "no-op"};

// Writes the document to `path` and returns its size and the number of resources that the
// policy below counts (compute instances whose planned state is encrypted).
std::pair<size_t, int64_t> writeDocument(const std::string& path, size_t target) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  size_t size = 0;
  int64_t matching = 0;
  auto put = [&](const std::string& s) {
    out << s;
    size += s.size();
  };
  put("{\"format_version\": \"1.2\", \"resources\": [");
  for (int64_t n = 0; size < target; ++n) {
    std::string k = kinds[n % 3];
    std::string id = std::to_string(n);
    bool encrypted = n % 2 == 1;
    if (k == "compute_instance" && encrypted) ++matching;
    put(std::string(n == 0 ? "" : ",") + "\n  {\"address\": \"" + k + ".r" + id +
        "\", \"type\": \"" + k + "\", \"name\": \"r" + id +
        "\", \"provider\": \"registry.example.com/acme/cloud\", \"change\": {\"actions\": [\"" +
        actions[n % 4] + "\"], \"before\": null, \"after\": {\"size\": \"medium\", \"count\": " +
        std::to_string(n % 7) + ", \"encrypted\": " + (encrypted ? "true" : "false") +
        ", \"labels\": {\"team\": \"team-" + std::to_string(n % 40) +
        "\", \"env\": \"prod\"}, \"description\": \"Resource number " + id +
        " managed by the platform team for service tier " + std::to_string(n % 5) + "\"}}}");
  }
  put("\n]}\n");
  return {size, matching};
}

double envNumber(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atof(v) : fallback;
}

bool withinBudget = true;

void BM_StaticImportLoadAndQuery(benchmark::State& state) {
  auto target = static_cast<size_t>(envNumber("STATIC_BENCH_MB", 100) * (1 << 20));
  std::string path = "/tmp/ruleward-static-bench-" + std::to_string(::getpid()) + ".json";
  auto [docSize, want] = writeDocument(path, target);
  std::string policy =
      "import \"data\"\n"
      "matching = filter data.resources as r {\n"
      "\tr.type is \"compute_instance\" and r.change.after.encrypted\n"
      "}\n"
      "count = length(matching)\n"
      "main = rule { count == " +
      std::to_string(want) + " }\n";

  double seconds = 0;
  double peakX = 0;
  for (auto _ : state) {
    resetPeak();
    memory before = readMemory();
    auto start = std::chrono::steady_clock::now();

    util::Result<std::string> text = util::ReadFile(path);
    if (!text) {
      state.SkipWithError(text.error().Text().c_str());
      break;
    }
    util::Result<std::shared_ptr<StaticImport>> data = StaticImport::FromJSON(std::move(*text));
    if (!data) {
      state.SkipWithError(data.error().Text().c_str());
      break;
    }
    Config cfg;
    cfg.Imports["data"] = *data;
    std::unique_ptr<Ruleward> engine = Ruleward::New(std::move(cfg));
    util::Result<Compiled> c = engine->Compile("count.ruleward", policy);
    if (!c) {
      state.SkipWithError(c.error().Text().c_str());
      break;
    }
    std::shared_ptr<Policy> p = engine->Policy("count.ruleward");
    p->SetPolicy(c->File, c->FileSet);
    p->SetLevel("hard-mandatory");
    (void)p->SetReady();  // the policy is known to be valid
    EvalResult r = engine->Eval({&p, 1});
    p->Unlock();
    if (!r.Result) {
      state.SkipWithError(r.Error.has_value() ? r.Error->Text().c_str() : "wrong count");
      break;
    }

    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peakX = static_cast<double>(readMemory().peak - before.rss) / static_cast<double>(docSize);
  }
  std::remove(path.c_str());

  state.counters["doc_MB"] = static_cast<double>(docSize) / (1 << 20);
  state.counters["seconds"] = seconds;
  state.counters["peak_x_doc"] = peakX;
  double budgetS = envNumber("STATIC_BENCH_BUDGET_S", 2);
  double budgetX = envNumber("STATIC_BENCH_BUDGET_X", 4);
  std::printf(
      "static import: %.1f MB document loaded and queried in %.2f s (budget %.2f s), "
      "peak memory %.2fx the document (budget %.2fx)\n",
      static_cast<double>(docSize) / (1 << 20), seconds, budgetS, peakX, budgetX);
  if (seconds > budgetS || peakX > budgetX) withinBudget = false;
}
BENCHMARK(BM_StaticImportLoadAndQuery)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ruleward

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return ruleward::withinBudget ? 0 : 1;
}
