#include "util/read_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "util/testing/temp_dir.h"

namespace ruleward::util {
namespace {

namespace fs = std::filesystem;

TEST(ReadFileTest, ContentsOrOpenAndReadErrors) {
  testing::TempDir tmp("read-file-test");
  const std::string dir = tmp.Path();
  // Larger than one read, with bytes text functions would stop at.
  std::string big(200000, 'x');
  big[7] = '\0';
  big[150000] = '\xff';
  std::ofstream(dir + "/big", std::ios::binary) << big;
  std::ofstream(dir + "/empty", std::ios::binary).flush();
  std::ofstream(dir + "/locked", std::ios::binary) << "secret";
  ASSERT_EQ(::chmod((dir + "/locked").c_str(), 0), 0);

  struct Case {
    std::string name, path, want, wantErr;
  } cases[] = {
      {"ok", dir + "/big", big, ""},
      {"empty", dir + "/empty", "", ""},
      {"missing", dir + "/nope", "", "open " + dir + "/nope: no such file or directory"},
      {"directory", dir, "", "read " + dir + ": is a directory"},
      {"below a file", dir + "/big/x", "", "open " + dir + "/big/x: not a directory"},
      {"read failure", "/proc/self/mem", "", "read /proc/self/mem: input/output error"},
      {"unreadable", dir + "/locked", "", "open " + dir + "/locked: permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Permissions do not stop the superuser.
    if (c.name == "unreadable" && ::geteuid() == 0) continue;
    Result<std::string> got = ReadFile(c.path);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.wantErr);
    }
  }
}

}  // namespace
}  // namespace ruleward::util
