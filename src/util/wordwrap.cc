#include "util/wordwrap.h"

#include "util/utf8.h"

namespace ruleward::util {

namespace {
constexpr char32_t noBreakSpace = 0xA0;
}  // namespace

// The text is read rune by rune into two pending buffers: the white space since the last word
// (`space`) and the word being read (`word`). `current` is the width already written on the
// output line. A word is moved to the output, with the space before it, when the next white
// space or line break arrives; while it grows, the moment the line would pass the limit a line
// break is written instead of the pending space, unless the word alone already fills a line.
std::string WrapString(std::string_view text, size_t limit) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  std::string word, space;
  size_t wordLen = 0, spaceLen = 0, current = 0;

  auto flushPending = [&] {
    current += spaceLen + wordLen;
    out += space;
    out += word;
    space.clear();
    word.clear();
    spaceLen = wordLen = 0;
  };

  size_t i = 0;
  while (i < text.size()) {
    DecodedRune d = DecodeRune(text.substr(i));
    std::string_view bytes = text.substr(i, static_cast<size_t>(d.width));
    i += static_cast<size_t>(d.width);
    char32_t r = d.width == 1 ? static_cast<unsigned char>(bytes[0]) : d.rune;
    if (d.width == 1 && r >= 0x80) r = RuneError;

    if (r == '\n') {
      if (word.empty()) {
        // Trailing white space is kept only if it fits on the line.
        if (current + spaceLen <= limit) out += space;
        space.clear();
        spaceLen = 0;
      } else {
        flushPending();
      }
      out += '\n';
      current = 0;
    } else if (IsSpace(r) && r != noBreakSpace) {
      if (space.empty() || !word.empty()) flushPending();
      space += bytes;
      spaceLen++;
    } else {
      word += bytes;
      wordLen++;
      if (current + spaceLen + wordLen > limit && wordLen < limit) {
        out += '\n';
        current = 0;
        space.clear();
        spaceLen = 0;
      }
    }
  }

  if (word.empty()) {
    if (current + spaceLen <= limit) out += space;
  } else {
    out += space;
    out += word;
  }
  return out;
}

}  // namespace ruleward::util
