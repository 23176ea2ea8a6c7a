// Greedy word wrapping of plain text, used to lay out descriptions in reports.
//
// A pure function of its input: safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ruleward::util {

// Wraps `text` so that its lines stay within `limit` characters where possible.
//
// Wrapping is greedy and breaks only at white space (a no-break space U+00A0 does not break):
// words are added to the current line while it stays within `limit`; a word that would pass the
// limit starts a new line and the white space before it is dropped; a word longer than `limit`
// stays whole on a line of its own. Line breaks already in the text are kept, and so is white
// space that fits on its line. Widths count characters (UTF-8 sequences), not bytes.
std::string WrapString(std::string_view text, size_t limit);

}  // namespace ruleward::util
