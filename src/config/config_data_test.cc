// Data-driven tests of configuration loading. Each directory testdata/config/CASE/ holds the
// configuration files of one case; testdata/config/CASE.out is the expected result: the
// diagnostics of every step, then a compact dump of the loaded configuration. The optional
// testdata/config/CASE.load lists the steps, one per line (default: `dir`):
//
//   dir [SUB]             load the directory (CASE/SUB)
//   file PATH [primary]   load CASE/PATH as a named file, with the override files beside it
//                         (only the file itself with `primary`)
//   legacy PATH           read CASE/PATH as a legacy JSON configuration; the converted
//                         configuration replaces the loaded one
//   validate NAME ...     check the imports against these standard import names
//
// UPDATE_GOLDEN=1 rewrites the .out files.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/legacy.h"
#include "config/loader.h"
#include "util/quote.h"
#include "util/testing/golden.h"

namespace ruleward::config {
namespace {

namespace fs = std::filesystem;

std::string at(const Location& loc) { return loc ? " @" + loc->String() : ""; }

std::string valueMap(const ValueMap& m) {
  std::string out = "{";
  for (const auto& [k, v] : m) {
    if (out.size() > 1) out += ", ";
    out += k + ": " + v.DebugString();
  }
  return out + "}";
}

std::string dump(const Config& c) {
  std::string out;
  if (c.Ruleward) {
    out += "ruleward";
    if (c.Ruleward->Features) {
      out += " features={";
      bool first = true;
      for (const auto& [k, v] : *c.Ruleward->Features) {
        out += (first ? "" : ", ") + k + ": " + (v ? "true" : "false");
        first = false;
      }
      out += "}";
    }
    out += at(c.Ruleward->Location) + "\n";
  }
  for (const auto& [name, p] : c.Policies) {
    out += "policy " + util::Quote(name) + " source=" + util::Quote(p.Source) +
           " level=" + util::Quote(p.EnforcementLevel);
    if (p.Params) out += " params=" + valueMap(*p.Params);
    out += at(p.Location) + "\n";
  }
  for (const auto& [name, m] : c.Modules) {
    out +=
        "module " + util::Quote(name) + " source=" + util::Quote(m.Source) + at(m.Location) + "\n";
  }
  for (const auto& [name, m] : c.Mocks) {
    out += "mock " + util::Quote(name);
    if (m.Data) out += " data=" + valueMap(*m.Data);
    if (m.Module) out += " module=" + util::Quote(m.Module->Source) + at(m.Module->Location);
    out += at(m.Location) + "\n";
  }
  for (const auto& [name, p] : c.Plugins) {
    out += "plugin " + util::Quote(name) + " source=" + util::Quote(p.Source);
    if (p.Args) {
      out += " args=[";
      for (size_t i = 0; i < p.Args->size(); i++) {
        out += (i > 0 ? ", " : "") + util::Quote((*p.Args)[i]);
      }
      out += "]";
    }
    if (p.Env) {
      out += " env={";
      bool first = true;
      for (const auto& [k, v] : *p.Env) {
        out += (first ? "" : ", ") + k + ": " + util::Quote(v);
        first = false;
      }
      out += "}";
    }
    if (p.Config) out += " config=" + valueMap(*p.Config);
    out += at(p.Location) + "\n";
  }
  for (const auto& [name, s] : c.StaticImports) {
    out += "static " + util::Quote(name) + " source=" + util::Quote(s.Source) +
           " format=" + util::Quote(s.Format) + at(s.Location) + "\n";
  }
  for (const auto& [name, g] : c.Globals) {
    out +=
        "global " + util::Quote(name) + " value=" + g.Value.DebugString() + at(g.Location) + "\n";
  }
  for (const auto& [name, p] : c.Params) {
    out += "param " + util::Quote(name) + " value=" + p.Value.DebugString() + at(p.Location) + "\n";
  }
  if (c.Test) {
    out += "test";
    if (c.Test->Rules) out += " rules=" + valueMap(*c.Test->Rules);
    out += at(c.Test->Location) + "\n";
  }
  if (c.LegacyFormat) out += "legacy format\n";
  return out.empty() ? "(empty)\n" : out;
}

std::string diagnostics(const fcl::Diagnostics& diags) {
  return diags.empty() ? "no diagnostics\n" : diags.String();
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string runCase(const std::string& name) {
  // Paths relative to the repository root (the tests' working directory), as users give them.
  std::string dir = "testdata/config/" + name;
  std::vector<std::string> steps = {"dir"};
  if (fs::exists(dir + ".load")) {
    steps.clear();
    std::istringstream in(util::testing::ReadText(dir + ".load"));
    for (std::string line; std::getline(in, line);) {
      if (!words(line).empty()) steps.push_back(line);
    }
  }
  Config config;
  std::string out;
  for (const std::string& step : steps) {
    std::vector<std::string> w = words(step);
    out += "== " + step + "\n";
    if (w[0] == "dir") {
      out += diagnostics(loader::LoadConfigDir(config, w.size() > 1 ? dir + "/" + w[1] : dir));
    } else if (w[0] == "file") {
      bool primaryOnly = w.size() > 2 && w[2] == "primary";
      out += diagnostics(loader::LoadConfigFile(config, dir + "/" + w[1], !primaryOnly));
    } else if (w[0] == "legacy") {
      util::Result<LegacyConfig> legacy = LoadLegacyConfigFile(dir + "/" + w[1]);
      if (legacy.has_value()) {
        config = legacy->ToConfig();
        out += "converted\n";
      } else {
        out += "error: " + legacy.error().Text() + "\n";
      }
    } else if (w[0] == "validate") {
      out += diagnostics(config.ValidateImports({w.begin() + 1, w.end()}));
    } else {
      ADD_FAILURE() << "unknown step " << step;
    }
  }
  return out + "-- config --\n" + dump(config);
}

const bool registered = [] {
  util::testing::RegisterEach(
      "ConfigData", util::testing::ListDirs(fs::path(RULEWARD_SOURCE_DIR) / "testdata" / "config"),
      [](const fs::path& caseDir) {
        std::string name = caseDir.filename().string();
        util::testing::ExpectGolden(fs::path("testdata/config") / (name + ".out"), runCase(name));
      },
      [](const fs::path& caseDir) { return caseDir.filename().string(); });
  return true;
}();

}  // namespace
}  // namespace ruleward::config
