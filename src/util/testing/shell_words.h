// Command lines written in test data, split into words as a shell splits them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ruleward::util::testing {

// Splits `text` into words as a shell does, without expansions: blanks separate words, '...' is
// literal, "..." allows \" and \\, a backslash escapes one character. None on an unbalanced
// quote or a trailing backslash.
std::optional<std::vector<std::string>> SplitShellWords(const std::string& text);

}  // namespace ruleward::util::testing
