// Reading a whole file into memory, with the error texts the program shows for file problems.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace ruleward::util {

// The contents of the file at `path`. Fails with "open PATH: REASON" when the file cannot be
// opened and "read PATH: REASON" when reading fails (a directory, for example, gives
// "read PATH: is a directory"); REASON is the system's text in lower case, such as
// "no such file or directory".
Result<std::string> ReadFile(std::string_view path);

// Reads the open descriptor `fd` to its end (it stays open). Fails with "read NAME: REASON",
// `name` naming the input in the message (such as "/dev/stdin").
Result<std::string> ReadAll(int fd, std::string_view name);

// The system's text for `errno` value `err`, starting in lower case ("permission denied").
std::string ErrnoText(int err);

}  // namespace ruleward::util
