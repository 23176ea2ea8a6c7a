/*
 * Reads a descriptor to its end into a string without holding more than a byte limit. ReadFile
 * opens a path and hands the descriptor to ReadAll. Each error text starts with the operation and
 * the input's name, and system reasons pass through ErrnoText.
 */
#include "util/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ruleward::util {

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  // Only the first letter is lowered, so "No such file or directory" becomes "no such file or
  // directory".
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

namespace {

Error tooLarge(std::string_view name, size_t limit) {
  constexpr size_t MiB = size_t{1} << 20;
  // A limit of 1 << 20 shows as "1 MiB" and 99 as "99 bytes". One MiB plus one byte is not a whole
  // number of MiB, so it shows in bytes.
  std::string size = limit >= MiB && limit % MiB == 0 ? std::to_string(limit / MiB) + " MiB"
                                                      : std::to_string(limit) + " bytes";
  return Error("read " + std::string(name) + ": file too large (more than " + size + ")");
}

}  // namespace

Result<std::string> ReadAll(int fd, std::string_view name, size_t limit) {
  std::string text;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // The size of a regular file is known up front; the reads below still enforce the limit
    // when the file grows meanwhile.
    if (static_cast<uintmax_t>(st.st_size) > limit) return tooLarge(name, limit);
    text.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error("read " + std::string(name) + ": " + ErrnoText(errno));
    }
    if (n == 0) return text;
    // The subtraction cannot underflow, because text.size() never exceeds limit: only reads that
    // fit are appended. With limit 99, a single 100-byte read fails here.
    if (static_cast<size_t>(n) > limit - text.size()) return tooLarge(name, limit);
    text.append(buf, static_cast<size_t>(n));
  }
}

Result<std::string> ReadFile(std::string_view path, size_t limit) {
  std::string name(path);
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("open " + name + ": " + ErrnoText(errno));
  Result<std::string> text = ReadAll(fd, name, limit);
  ::close(fd);
  return text;
}

}  // namespace ruleward::util
