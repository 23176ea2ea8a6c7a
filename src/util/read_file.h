// Reading a whole file into memory, with the error texts the program shows for file problems.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ruleward::util {

// The most bytes a policy source, configuration file or standard input may hold: far more than
// any real one, and a bound on what an endless input (a device such as /dev/zero, a stream that
// never ends) can make the program hold in memory.
constexpr size_t MaxFileSize = size_t{256} << 20;

// The contents of the file at `path`. Fails with "open PATH: REASON" when the file cannot be
// opened and "read PATH: REASON" when reading fails (a directory, for example, gives
// "read PATH: is a directory"); REASON is the system's text in lower case, such as
// "no such file or directory". An input of more than `limit` bytes fails with
// "read PATH: file too large (more than 256 MiB)" (the limit in MiB when it is a whole number of
// them, else in bytes), without reading a regular file at all.
Result<std::string> ReadFile(std::string_view path, size_t limit = MaxFileSize);

// Reads the open descriptor `fd` to its end (it stays open). Fails with "read NAME: REASON",
// `name` naming the input in the message (such as "/dev/stdin"), and as `ReadFile` when the
// input holds more than `limit` bytes; reading then stops after at most `limit` bytes and one
// buffer more.
Result<std::string> ReadAll(int fd, std::string_view name, size_t limit = MaxFileSize);

// The system's text for `errno` value `err`, starting in lower case ("permission denied").
std::string ErrnoText(int err);

}  // namespace ruleward::util
