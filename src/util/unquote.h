// `Unquote`: decodes a quoted string literal the way the policy language writes them.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace ruleward::util {

// Decodes `s`, a double-quoted literal with backslash escapes (`\a \b \f \n \r \t \v \\ \"`,
// three octal digits, `\xNN`, `\uNNNN`, `\UNNNNNNNN`), a backquoted raw literal, or a
// single-quoted character literal. `\x` and octal escapes give single bytes; `\u` and `\U` give
// the UTF-8 encoding of a valid code point; invalid UTF-8 in the text becomes U+FFFD. Fails with
// "invalid syntax" for anything else: missing quotes, a newline or an unescaped quote inside,
// an unknown or short escape, a value out of range.
Result<std::string> Unquote(std::string_view s);

}  // namespace ruleward::util
