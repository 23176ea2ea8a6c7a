/*
 * Checks ReadFile and ReadAll against real files in a temporary directory, special files under
 * /dev and /proc, and a pipe. Each case is compared by its contents or by its full error text.
 * Every table case runs under SCOPED_TRACE with its name, so a failure names its case.
 */
#include "util/read_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "util/testing/temp_dir.h"

namespace ruleward::util {
namespace {

namespace fs = std::filesystem;

// Reads `text` (small enough for a pipe's buffer) through a pipe with `ReadAll`, as standard
// input would be read.
Result<std::string> readPipe(const std::string& text, size_t limit) {
  int fds[2];
  if (::pipe(fds) != 0) return Error("pipe failed");
  // The text fits in the pipe's buffer, so this write does not block. Closing the write end
  // afterwards gives the reader end of file.
  bool written = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fds[1]);
  Result<std::string> got = written ? ReadAll(fds[0], "pipe", limit) : Error("write failed");
  ::close(fds[0]);
  return got;
}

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
  // Mode 0 makes open fail with permission denied for anyone but the superuser.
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

// Inputs over the limit are refused instead of being held in memory, however they arrive.
TEST(ReadFileTest, RefusesInputsOverTheLimit) {
  testing::TempDir tmp("read-file-test");
  const std::string file = tmp.Path() + "/hundred";
  std::ofstream(file, std::ios::binary) << std::string(100, 'x');

  struct Case {
    std::string name;
    std::function<Result<std::string>(size_t limit)> read;
    size_t limit;
    std::string wantErr;  // empty: all 100 bytes read
  } cases[] = {
      {"file at the limit", [&](size_t l) { return ReadFile(file, l); }, 100, ""},
      {"file over the limit", [&](size_t l) { return ReadFile(file, l); }, 99,
       "read " + file + ": file too large (more than 99 bytes)"},
      {"pipe at the limit", [](size_t l) { return readPipe(std::string(100, 'x'), l); }, 100, ""},
      {"pipe over the limit", [](size_t l) { return readPipe(std::string(100, 'x'), l); }, 99,
       "read pipe: file too large (more than 99 bytes)"},
      {"endless device", [](size_t l) { return ReadFile("/dev/zero", l); }, size_t{1} << 20,
       "read /dev/zero: file too large (more than 1 MiB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = c.read(c.limit);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, std::string(100, 'x'));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.wantErr);
    }
  }
}

}  // namespace
}  // namespace ruleward::util
