// Data-driven semantic checks: each testdata/semantic/NAME.ruleward is parsed (it must parse
// cleanly) and checked with every checker; the text of the resulting error, or nothing, is
// compared with NAME.errors. With UPDATE_GOLDEN=1 set, the expectations are rewritten instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lang/parser/parser.h"
#include "lang/semantic/semantic.h"

namespace ruleward::semantic {
namespace {

namespace fs = std::filesystem;

constexpr const char* DataDir = "testdata/semantic";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class SemanticDataTest : public testing::Test {
 public:
  explicit SemanticDataTest(fs::path source) : source(std::move(source)) {}
  void TestBody() override {
    fs::path expected = source;
    expected.replace_extension(".errors");
    token::FileSet fset;
    parser::FileResult parsed =
        parser::ParseFile(fset, source.filename().string(), readFile(source), 0);
    ASSERT_NE(parsed.File, nullptr);
    ASSERT_TRUE(parsed.Err.has_value()) << parsed.Err.error().Text();

    util::Status st = Check({parsed.File.get(), &fset, {}});
    std::string got = st.has_value() ? "" : st.error().Text();
    if (std::getenv("UPDATE_GOLDEN") != nullptr) {
      std::ofstream(expected, std::ios::binary) << got;
      return;
    }
    ASSERT_TRUE(fs::exists(expected)) << expected << " is missing; run with UPDATE_GOLDEN=1";
    EXPECT_EQ(got, readFile(expected)) << "for " << source;
  }

 private:
  fs::path source;
};

// Registers one test per source file before main runs.
const bool registered = [] {
  fs::path dir = fs::path(RULEWARD_SOURCE_DIR) / DataDir;
  std::vector<fs::path> sources;
  if (fs::is_directory(dir)) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() == ".ruleward") sources.push_back(entry.path());
    }
  }
  std::sort(sources.begin(), sources.end());
  for (const fs::path& p : sources) {
    testing::RegisterTest("SemanticData", p.stem().string().c_str(), nullptr, nullptr, __FILE__,
                          __LINE__, [p]() -> testing::Test* { return new SemanticDataTest(p); });
  }
  return true;
}();

}  // namespace
}  // namespace ruleward::semantic
