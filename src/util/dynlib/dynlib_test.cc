/*
 * Tests the loader's failure texts and one successful lookup, using the process's already loaded C
 * library as a real shared object and a temporary junk file as one that cannot load.
 */
#include "util/dynlib/dynlib.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "util/testing/golden.h"
#include "util/testing/temp_dir.h"

namespace ruleward::util {
namespace {

// The path of the loaded C library.
std::string libcPath() {
  Dl_info info{};
  // dladdr maps getpid's address to the file of the object that defines it.
  EXPECT_NE(dladdr(reinterpret_cast<void*>(&getpid), &info), 0);
  return info.dli_fname != nullptr ? info.dli_fname : "";
}

TEST(DynlibTest, FailuresSayWhy) {
  Result<void*> missing = LoadEntryPoint("libruleward_missing.so", "", "entry");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "libruleward_missing.so not found beside the program");

  // A file that is no library, found where the build would put it.
  testing::TempDir dir("dynlib");
  std::string junk = dir.Path() + "/libjunk.so";
  testing::WriteText(junk, "not a library");
  // With no libjunk.so beside the program, the build path is tried, and dlopen's message names the
  // file.
  Result<void*> broken = LoadEntryPoint("libjunk.so", junk, "entry");
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().Text().find("libjunk.so"), std::string::npos) << broken.error().Text();

  // A library without the entry point.
  Result<void*> noEntry = LoadEntryPoint("libc-elsewhere.so", libcPath(), "ruleward_no_entry");
  ASSERT_FALSE(noEntry.has_value());
  EXPECT_NE(noEntry.error().Text().find("ruleward_no_entry"), std::string::npos)
      << noEntry.error().Text();
}

TEST(DynlibTest, FindsTheEntryPoint) {
  Result<void*> entry = LoadEntryPoint("libc-elsewhere.so", libcPath(), "getpid");
  ASSERT_TRUE(entry.has_value()) << entry.error().Text();
  // Reopening the loaded C library yields the same getpid address.
  EXPECT_EQ(*entry, reinterpret_cast<void*>(&getpid));
}

}  // namespace
}  // namespace ruleward::util
