// Loading a configuration directory: 200 generated files, 10,000 blocks in all (180 primary files
// in the native syntax and 20 override files, half of them in the JSON form, 50 blocks each,
// every block kind), written to a temporary directory once, then listed, read, parsed, decoded,
// appended and merged per iteration. Reports milliseconds per load and blocks per second.
//
//   build/bench/config_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "config/config.h"
#include "config/loader.h"
#include "util/testing/temp_dir.h"

namespace ruleward {
namespace {

constexpr int PrimaryFiles = 180;
constexpr int OverrideFiles = 20;
constexpr int BlocksPerFile = 50;
constexpr int TotalBlocks = (PrimaryFiles + OverrideFiles) * BlocksPerFile;

// Block `j` of primary file `i`, cycling through the block kinds.
std::string primaryBlock(int i, int j) {
  std::string n = std::to_string(i) + "_" + std::to_string(j);
  switch (j % 7) {
    case 0:
      return "policy \"p" + n + "\" {\n  source = \"./policies/p" + n +
             ".ruleward\"\n  enforcement_level = \"soft-mandatory\"\n  params = {\n    limit = " +
             std::to_string(j) + "\n    owners = [\"a\", \"b\", \"c\"]\n  }\n}\n\n";
    case 1:
      return "import \"plugin\" \"pl" + n +
             "\" {\n  source = \"./bin/plugin\"\n  args   = [\"-v\", \"--id=" + n +
             "\"]\n  env    = { TOKEN = \"t" + n +
             "\", LEVEL = \"2\" }\n  config = {\n    endpoint = \"https://example.test/" + n +
             "\"\n    retries  = 3\n    nested   = { ok = true, list = [1, 2, 3] }\n  }\n}\n\n";
    case 2:
      return "import \"module\" \"m" + n + "\" {\n  source = \"./modules/m" + n +
             ".ruleward\"\n}\n\n";
    case 3:
      return "import \"static\" \"s" + n + "\" {\n  source = \"./data/s" + n +
             ".json\"\n  format = \"json\"\n}\n\n";
    case 4:
      return "mock \"k" + n +
             "\" {\n  data = {\n    now   = \"2020-01-01T00:00:00Z\"\n    parts = { year = " +
             "2020, leap = true, tags = [\"x\", \"y\"] }\n  }\n}\n\n";
    case 5:
      return "global \"g" + n + "\" {\n  value = { region = \"eu\", zones = [1, 2, 3] }\n}\n\n";
    default:
      return "param \"x" + n + "\" {\n  value = " + std::to_string(j) + ".5\n}\n\n";
  }
}

// Override file `i` in the native syntax: block `j` overrides a record of primary file `i`.
std::string nativeOverride(int i) {
  std::string out;
  for (int j = 0; j < BlocksPerFile; j++) {
    std::string n = std::to_string(i) + "_" + std::to_string(j);
    switch (j % 7) {
      case 0:
        out += "policy \"p" + n + "\" {\n  params = { limit = 1 }\n}\n";
        break;
      case 1:
        out += "import \"plugin\" \"pl" + n + "\" {\n  args = [\"-q\"]\n}\n";
        break;
      case 2:
        out += "import \"module\" \"m" + n + "\" {\n  source = \"./o.ruleward\"\n}\n";
        break;
      case 3:
        out += "import \"static\" \"s" + n + "\" {\n  source = \"./o.json\"\n}\n";
        break;
      case 4:
        out += "mock \"k" + n + "\" {\n  data = { now = \"2021\" }\n}\n";
        break;
      case 5:
        out += "global \"g" + n + "\" {\n  value = \"override\"\n}\n";
        break;
      default:
        out += "param \"x" + n + "\" {\n  value = 1\n}\n";
        break;
    }
  }
  return out;
}

// The same in the JSON form, where the blocks of one type are members of one property.
std::string jsonOverride(int i) {
  std::string kinds[7];
  for (int j = 0; j < BlocksPerFile; j++) {
    std::string n = std::to_string(i) + "_" + std::to_string(j);
    std::string& k = kinds[j % 7];
    if (!k.empty()) k += ", ";
    switch (j % 7) {
      case 0:
        k += "\"p" + n + "\": {\"params\": {\"limit\": 1}}";
        break;
      case 1:
        k += "\"pl" + n + "\": {\"args\": [\"-q\"]}";
        break;
      case 2:
        k += "\"m" + n + "\": {\"source\": \"./o.ruleward\"}";
        break;
      case 3:
        k += "\"s" + n + "\": {\"source\": \"./o.json\"}";
        break;
      case 4:
        k += "\"k" + n + "\": {\"data\": {\"now\": \"2021\"}}";
        break;
      case 5:
        k += "\"g" + n + "\": {\"value\": \"override\"}";
        break;
      default:
        k += "\"x" + n + "\": {\"value\": 1}";
        break;
    }
  }
  return "{\n\"policy\": {" + kinds[0] + "},\n\"import\": {\"plugin\": {" + kinds[1] +
         "}, \"module\": {" + kinds[2] + "}, \"static\": {" + kinds[3] + "}},\n\"mock\": {" +
         kinds[4] + "},\n\"global\": {" + kinds[5] + "},\n\"param\": {" + kinds[6] + "}\n}\n";
}

// The generated directory, made once and removed at exit.
const std::string& configDir() {
  static const util::testing::TempDir dir("config_bench");
  static const bool written = [] {
    const std::string& root = dir.Path();
    if (root.empty()) std::abort();  // the reason is printed already
    for (int i = 0; i < PrimaryFiles; i++) {
      std::ofstream out(root + "/p" + std::to_string(1000 + i) + ".fcl");
      for (int j = 0; j < BlocksPerFile; j++) out << primaryBlock(i, j);
    }
    for (int i = 0; i < OverrideFiles; i++) {
      bool json = i % 2 == 0;
      std::ofstream out(root + "/o" + std::to_string(1000 + i) + "_override" +
                        (json ? ".json" : ".fcl"));
      out << (json ? jsonOverride(i) : nativeOverride(i));
    }
    return true;
  }();
  (void)written;  // only its initialization matters
  return dir.Path();
}

void BM_LoadConfigDir(benchmark::State& state) {
  const std::string& dir = configDir();
  size_t records = 0;
  for (auto _ : state) {
    config::Config c;
    fcl::Diagnostics diags = config::loader::LoadConfigDir(c, dir);
    if (!diags.empty()) {
      state.SkipWithError(("unexpected diagnostics: " + diags[0].String()).c_str());
      return;
    }
    records = c.Policies.size() + c.Modules.size() + c.Mocks.size() + c.Plugins.size() +
              c.StaticImports.size() + c.Globals.size() + c.Params.size();
    benchmark::DoNotOptimize(records);
  }
  if (records != static_cast<size_t>(PrimaryFiles * BlocksPerFile)) {
    state.SkipWithError("wrong number of records");
  }
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(TotalBlocks),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoadConfigDir)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ruleward

BENCHMARK_MAIN();
