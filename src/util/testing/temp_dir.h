// A fresh directory for one test, removed with everything in it when the object goes.
#pragma once

#include <string>
#include <string_view>

namespace ruleward::util::testing {

class TempDir {
 public:
  // Creates "<system temporary directory>/PREFIX-XXXXXX"; the path has no symbolic links in it,
  // so it compares equal to the paths code under test resolves. Fails the test if it cannot.
  explicit TempDir(std::string_view prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path; }

 private:
  std::string path;
};

}  // namespace ruleward::util::testing
