/*
 * Helpers for golden tests. They list directories in sorted order so that tests run in a stable
 * order, register tests with gtest at run time, and read, write and compare expected files.
 * RegisterEach wraps each path and the shared body in a test object. ExpectGolden compares output
 * with the stored file, or rewrites or removes that file when UPDATE_GOLDEN is set.
 */
#include "util/testing/golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "util/read_file.h"

namespace ruleward::util::testing {

namespace fs = std::filesystem;

namespace {

// Adapts a body and one path to gtest's Test interface; RegisterEach's factory builds one for each
// run of the test.
class dataTest : public ::testing::Test {
 public:
  dataTest(std::function<void(const fs::path&)> body, fs::path path)
      : body(std::move(body)), path(std::move(path)) {}
  void TestBody() override { body(path); }

 private:
  std::function<void(const fs::path&)> body;
  fs::path path;
};

}  // namespace

std::vector<fs::path> ListFiles(const fs::path& dir, const std::string& extension, bool recursive) {
  std::vector<fs::path> files;
  std::error_code ec;
  // With an error_code, is_directory yields false instead of throwing for an absent path.
  if (!fs::is_directory(dir, ec)) return files;
  auto add = [&](const fs::directory_entry& e) {
    if (e.is_regular_file() && e.path().extension() == extension) files.push_back(e.path());
  };
  if (recursive) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) add(e);
  } else {
    for (const auto& e : fs::directory_iterator(dir)) add(e);
  }
  // Directory iteration order is unspecified, so the list is sorted to keep test order and names
  // stable.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<fs::path> ListDirs(const fs::path& dir) {
  std::vector<fs::path> dirs;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return dirs;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_directory()) dirs.push_back(e.path());
  }
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

void RegisterEach(const std::string& suite, const std::vector<fs::path>& paths,
                  std::function<void(const fs::path&)> body,
                  std::function<std::string(const fs::path&)> name) {
  for (const fs::path& p : paths) {
    // The factory below captures body and p by value because gtest calls it after this loop has
    // ended. A default name for "x/a.ruleward" is "a".
    std::string testName = name ? name(p) : p.stem().string();
    ::testing::RegisterTest(suite.c_str(), testName.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                            [body, p]() -> ::testing::Test* { return new dataTest(body, p); });
  }
}

bool UpdatingGolden() { return std::getenv("UPDATE_GOLDEN") != nullptr; }

std::string ReadText(const fs::path& path) {
  Result<std::string> text = ReadFile(path.string());
  if (!text.has_value()) {
    ADD_FAILURE() << text.error().Text();
    return "";
  }
  return std::move(text).value();
}

void WriteText(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // Binary mode writes the bytes as given, with no newline translation, so they match what
  // ReadText compares.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) ADD_FAILURE() << "cannot write " << path;
}

void ExpectGolden(const fs::path& path, const std::string& got,
                  const std::optional<std::string>& absent) {
  if (UpdatingGolden()) {
    // Output equal to absent is stored as no file, so an update deletes a stale file rather than
    // writing the default.
    if (absent.has_value() && got == *absent) {
      fs::remove(path);
    } else {
      WriteText(path, got);
    }
    return;
  }
  std::string want;
  // A missing file is accepted only when absent gives the text to expect.
  if (fs::exists(path)) {
    want = ReadText(path);
  } else if (absent.has_value()) {
    want = *absent;
  } else {
    ADD_FAILURE() << path.string() << " is missing (run with UPDATE_GOLDEN=1); got:\n" << got;
    return;
  }
  EXPECT_EQ(got, want) << "for " << path.string() << "; got:\n" << got;
}

}  // namespace ruleward::util::testing
