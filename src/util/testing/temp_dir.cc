/*
 * Creates a uniquely named directory with mkdtemp and removes its whole tree on destruction; after
 * a failed creation the path stays empty, which the destructor treats as nothing to remove.
 */
#include "util/testing/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>

#include "util/read_file.h"

namespace ruleward::util::testing {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
  std::string templ = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << templ << ": " << ErrnoText(errno);
    return;
  }
  path = fs::canonical(templ).string();
}

TempDir::~TempDir() {
  if (path.empty()) return;
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path, ec);
}

}  // namespace ruleward::util::testing
