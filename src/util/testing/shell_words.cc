/*
 * Splits test command lines in a single pass, collecting characters into `word`. `inWord` is set
 * by any non-blank character, so a quoted empty word such as '' still produces a word.
 */
#include "util/testing/shell_words.h"

namespace ruleward::util::testing {

std::optional<std::vector<std::string>> SplitShellWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      // A backslash as the last character has nothing to escape, so the whole split fails.
      if (++i == text.size()) return std::nullopt;
      word += text[i];
    } else if (c == '\'') {
      size_t end = text.find('\'', i + 1);
      if (end == std::string::npos) return std::nullopt;
      word += text.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i == text.size()) return std::nullopt;
        if (text[i] == '"') break;
        // Inside double quotes a backslash escapes only \" or \\; before any other character it is
        // kept, so "a\b" gives a\b.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
          ++i;
        }
        word += text[i];
      }
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

}  // namespace ruleward::util::testing
