// Data-driven semantic checks: each testdata/semantic/NAME.ruleward is parsed (it must parse
// cleanly) and checked with every checker; the text of the resulting error, or nothing, is
// compared with NAME.errors. With UPDATE_GOLDEN=1 set, the expectations are rewritten instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lang/parser/parser.h"
#include "lang/semantic/semantic.h"
#include "util/testing/golden.h"

namespace ruleward::semantic {
namespace {

namespace fs = std::filesystem;

constexpr const char* DataDir = "testdata/semantic";

void checkFile(const fs::path& source) {
  fs::path expected = source;
  expected.replace_extension(".errors");
  token::FileSet fset;
  parser::FileResult parsed =
      parser::ParseFile(fset, source.filename().string(), util::testing::ReadText(source), 0);
  ASSERT_NE(parsed.File, nullptr);
  ASSERT_TRUE(parsed.Err.has_value()) << parsed.Err.error().Text();

  util::Status st = Check({parsed.File.get(), &fset, {}});
  util::testing::ExpectGolden(expected, st.has_value() ? "" : st.error().Text());
}

// Registers one test per source file before main runs.
const bool registered = [] {
  util::testing::RegisterEach(
      "SemanticData",
      util::testing::ListFiles(fs::path(RULEWARD_SOURCE_DIR) / DataDir, ".ruleward"), checkFile);
  return true;
}();

}  // namespace
}  // namespace ruleward::semantic
