// Runs every marked example of the user guides (docs/*.md) on the built program: one test per
// example, named after the guide and the line of the example's opening fence, plus one test per
// guide that fails on malformed or missing marks. The marks are described in doc_examples.h.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "doc_examples.h"
#include "util/testing/golden.h"

namespace ruleward::doctest {
namespace {

namespace fs = std::filesystem;

class exampleTest : public ::testing::Test {
 public:
  explicit exampleTest(Example ex) : ex(std::move(ex)) {}
  void TestBody() override {
    if (!ex.skip.empty()) GTEST_SKIP() << ex.doc << ":" << ex.line << ": skipped: " << ex.skip;
    std::string problem = doctest::Run(ex, RULEWARD_BINARY_DIR "/ruleward");
    EXPECT_TRUE(problem.empty()) << problem;
  }

 private:
  Example ex;
};

// Fails once per message; passes when there is none.
class problemsTest : public ::testing::Test {
 public:
  explicit problemsTest(std::vector<std::string> problems) : problems(std::move(problems)) {}
  void TestBody() override {
    for (const std::string& p : problems) ADD_FAILURE() << p;
  }

 private:
  std::vector<std::string> problems;
};

void registerTest(const std::string& name, std::function<::testing::Test*()> factory) {
  ::testing::RegisterTest("DocTest", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                          std::move(factory));
}

// Registers the tests of every guide before `main` runs them.
const bool registered = [] {
  size_t count = 0;
  for (const fs::path& path :
       util::testing::ListFiles(fs::path(RULEWARD_SOURCE_DIR) / "docs", ".md")) {
    std::string stem = path.stem().string();
    Extraction x = Extract("docs/" + path.filename().string(), util::testing::ReadText(path));
    registerTest(stem + "_marks", [errors = x.errors] { return new problemsTest(errors); });
    for (const Example& ex : x.examples) {
      registerTest(stem + "_L" + std::to_string(ex.line), [ex] { return new exampleTest(ex); });
      ++count;
    }
  }
  if (count == 0) {
    // The guides moved or lost their marks: say so rather than pass with nothing run.
    registerTest("examples_found",
                 [] { return new problemsTest({"no marked examples found in docs/*.md"}); });
  }
  return true;
}();

}  // namespace
}  // namespace ruleward::doctest
