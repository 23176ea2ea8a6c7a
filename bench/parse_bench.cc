// Throughput of the policy front end: scanning alone, and scanning plus parsing into a syntax
// tree, over a generated corpus of at least 10 MB of policy source held in memory. Reports MB/s
// and the peak resident memory of the process; `parse_peak_x_source` is the growth of the
// resident set during one parse, as a multiple of the source size.
//
//   build/bench/parse_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "lang/parser/parser.h"
#include "lang/scanner/scanner.h"
#include "lang/token/position.h"

namespace ruleward {
namespace {

constexpr size_t CorpusSize = 10 << 20;

// One section of a realistic policy: a documented helper function with loops, conditions and
// compound assignments, quantifiers over plan data, rules with and without predicates, map and
// list literals, a case statement, the default operator and comments.
std::string section(int i) {
  std::string n = std::to_string(i);
  return "// Sums the sizes of the items of section " + n +
         " above a threshold.\n"
         "func helper_" +
         n +
         "(items, threshold) {\n"
         "\ttotal = 0\n"
         "\tfor items as idx, item {\n"
         "\t\tif item.size > threshold and item.kind not in [\"a\", \"b\"] {\n"
         "\t\t\ttotal += item.size * 2 # doubled\n"
         "\t\t} else if item.tags is not empty {\n"
         "\t\t\ttotal -= 1\n"
         "\t\t}\n"
         "\t}\n"
         "\treturn total\n"
         "}\n"
         "\n"
         "resources_" +
         n +
         " = filter plan.resource_changes as _, rc {\n"
         "\trc.type is \"compute_instance_" +
         n +
         "\" and rc.change.actions contains \"create\"\n"
         "}\n"
         "\n"
         "# Every instance of section " +
         n +
         " must name its owner.\n"
         "tagged_" +
         n + " = rule when length(resources_" + n +
         ") > 0 {\n"
         "\tall resources_" +
         n +
         " as _, r {\n"
         "\t\tr.change.after.tags is defined and\n"
         "\t\tkeys(r.change.after.tags) contains \"owner\"\n"
         "\t}\n"
         "}\n"
         "\n"
         "limits_" +
         n +
         " = {\n"
         "\t\"small\":  1,\n"
         "\t\"medium\": " +
         n +
         ",\n"
         "\t\"large\":  3.5e2,\n"
         "}\n"
         "\n"
         "case env {\n"
         "when \"prod\", \"staging\":\n"
         "\tmax_" +
         n + " = limits_" + n +
         "[\"large\"]\n"
         "else:\n"
         "\tmax_" +
         n + " = limits_" + n +
         ".small else 0\n"
         "}\n"
         "\n"
         "names_" +
         n + " = map resources_" + n +
         " as r { strings.to_lower(r.name) + \"-x\" }\n"
         "ok_" +
         n + " = rule { helper_" + n + "(resources_" + n + ", max_" + n + ") <= 100 or tagged_" +
         n +
         " }\n"
         "\n";
}

const std::string& corpus() {
  static const std::string text = [] {
    std::string s =
        "# Generated policy for benchmarks.\n\n"
        "import \"strings\"\n"
        "import \"gsplan/v2\" as plan\n\n"
        "param env default \"dev\" // deployment environment\n"
        "param limit default 10\n\n";
    for (int i = 0; s.size() < CorpusSize; i++) s += section(i);
    s += "main = rule { true }\n";
    return s;
  }();
  return text;
}

// Resident memory in bytes: the current size, or the high-water mark since it was last reset.
int64_t residentBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0)
      return std::atoll(line.c_str() + std::string(field).size()) * 1024;
  }
  return 0;
}

// Makes the high-water mark start again from the current resident size.
void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

void BM_Scan(benchmark::State& state) {
  const std::string& src = corpus();
  for (auto _ : state) {
    token::FileSet fset;
    token::File* file = fset.AddFile("corpus.ruleward", -1, static_cast<int64_t>(src.size()));
    scanner::Scanner s;
    s.Init(file, src, nullptr, scanner::ScanComments);
    int64_t tokens = 0;
    while (s.Scan().tok != token::Token::EOF_) tokens++;
    benchmark::DoNotOptimize(tokens);
    state.counters["tokens"] = static_cast<double>(tokens);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.size()));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(src.size()) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);

void BM_ScanParse(benchmark::State& state) {
  const std::string& src = corpus();
  int64_t peakGrowth = 0;
  size_t arenaBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string text = src;  // the parser takes ownership of its source
    int64_t before = residentBytes("VmRSS:");
    resetPeak();
    state.ResumeTiming();

    token::FileSet fset;
    parser::FileResult r = parser::ParseFile(fset, "corpus.ruleward", std::move(text));
    if (!r.Err.has_value()) {
      state.SkipWithError(r.Err.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(r.File->Stmts.size());

    state.PauseTiming();
    peakGrowth = std::max(peakGrowth, residentBytes("VmHWM:") - before);
    arenaBytes = r.File->Storage->BytesUsed();
    r.File.reset();
    state.ResumeTiming();
  }
  double size = static_cast<double>(src.size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.size()));
  state.counters["MB/s"] =
      benchmark::Counter(size / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["source_MB"] = size / 1e6;
  state.counters["tree_MB"] = static_cast<double>(arenaBytes) / 1e6;
  state.counters["parse_peak_x_source"] = static_cast<double>(peakGrowth) / size;
  state.counters["peak_rss_MB"] = static_cast<double>(residentBytes("VmHWM:")) / 1e6;
}
BENCHMARK(BM_ScanParse)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ruleward

BENCHMARK_MAIN();
