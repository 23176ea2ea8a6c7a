// Throughput of `ruleward fmt`'s work: parsing and printing a generated corpus of at least
// 10 MB of untidy policy source held in memory (BM_Format), and printing alone from a parsed
// tree (BM_Print). Reports MB/s of source.
//
//   build/bench/printer_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>

#include "lang/parser/parser.h"
#include "lang/printer/printer.h"
#include "lang/token/position.h"

namespace ruleward {
namespace {

constexpr size_t CorpusSize = 10 << 20;

// One section of an untidy policy: uneven blanks, unaligned maps and trailing comments, a
// list and a call spread over lines, one-line and multi-line rules, quantifiers, function
// literals and declarations, a case statement and comments of every form.
std::string section(int i) {
  std::string n = std::to_string(i);
  return "# Section " + n + " of the generated policy.\n" + "limit_" + n + "=" + n +
         " // the limit\n" + "names_" + n + " = [\"a" + n + "\",\"b" + n + "\",   \"c" + n +
         "\"]\n" + "conf_" + n +
         " = {\n"
         "\"name\": \"n" +
         n +
         "\",\n"
         "\"count\":" +
         n +
         ",\n"
         "  \"nested\": {\"x\": 1, \"yy\": [1,2,3]},\n"
         "\"a key that is rather long\": [\n"
         "\"one\",\n"
         "\"two\"],\n"
         "}\n"
         "helper_" +
         n + " = func(x,y) { return x+y*" + n +
         " }\n"
         "\n\n\n"
         "// Checks one resource of section " +
         n +
         ".\n"
         "func check_" +
         n +
         "(r) {\n"
         "if r.type is \"instance\" and r.count>limit_" +
         n +
         " {\n"
         "return false\n"
         "} else if r.name matches \"^test\" {\n"
         "  return true\n"
         "}\n"
         "for r.tags as k,v {\n"
         "total += v # running sum\n"
         "}\n"
         "case r.kind {\n"
         "when \"a\", \"b\":\n"
         "x = 1\n"
         "else:\n"
         "x = 2\n"
         "}\n"
         "return length(r.tags)>0\n"
         "}\n"
         "/* A general comment\n"
         "   for section " +
         n +
         " */\n"
         "rule_" +
         n + " = rule when limit_" + n +
         " > 0 {\n"
         "all names_" +
         n + " as nm { strings.has_prefix(nm, \"a\") or nm in conf_" + n +
         ".tags } and\n"
         "check_" +
         n + "(conf_" + n +
         ")\n"
         "}\n"
         "short_" +
         n + " = rule{limit_" + n + " is not empty}\n";
}

const std::string& corpus() {
  static const std::string text = [] {
    std::string s = "import \"strings\"\nparam env default \"dev\"\n\n";
    for (int i = 0; s.size() < CorpusSize; i++) s += section(i);
    return s;
  }();
  return text;
}

void report(benchmark::State& state) {
  double size = static_cast<double>(corpus().size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  state.counters["MB/s"] =
      benchmark::Counter(size / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["source_MB"] = size / 1e6;
}

void BM_Format(benchmark::State& state) {
  corpus();  // generated before timing starts
  for (auto _ : state) {
    token::FileSet fset;
    parser::FileResult r = parser::ParseFile(fset, "corpus.ruleward", corpus());
    if (!r.Err.has_value()) {
      state.SkipWithError(r.Err.error().Text().c_str());
      break;
    }
    util::Result<std::string> out = printer::Sprint(fset, r.File.get());
    if (!out.has_value()) {
      state.SkipWithError(out.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(out->size());
  }
  report(state);
}
BENCHMARK(BM_Format)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_Print(benchmark::State& state) {
  token::FileSet fset;
  parser::FileResult r = parser::ParseFile(fset, "corpus.ruleward", corpus());
  if (!r.Err.has_value()) {
    state.SkipWithError(r.Err.error().Text().c_str());
    return;
  }
  for (auto _ : state) {
    util::Result<std::string> out = printer::Sprint(fset, r.File.get());
    benchmark::DoNotOptimize(out->size());
  }
  report(state);
}
BENCHMARK(BM_Print)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace ruleward

BENCHMARK_MAIN();
