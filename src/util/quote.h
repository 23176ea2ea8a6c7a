// Quoting of strings the way messages show them (`%q`): double quotes, backslash escapes
// for quotes, backslashes and control characters, `\xNN` for invalid UTF-8 bytes, `\uNNNN`
// or `\UNNNNNNNN` for other unprintable characters; printable Unicode is kept as is.
#pragma once

#include <string>
#include <string_view>

namespace ruleward::util {

std::string Quote(std::string_view s);
// As `Quote`, but every non-ASCII character is escaped too.
std::string QuoteASCII(std::string_view s);
// Appends the quoted form of `s` to `out`.
void AppendQuoted(std::string& out, std::string_view s, bool asciiOnly = false);

}  // namespace ruleward::util
