/*
 * Builds a file's table of line and column marks, one every Step bytes, and answers
 * byte-to-position lookups by resuming from the nearest mark.
 */
#include "fcl/internal/line_index.h"

#include <algorithm>

namespace ruleward::fcl::internal {

LineIndex::LineIndex(std::string_view s, std::string_view name)
    : src(s), filename(InternFilename(name)) {
  // The three bytes of a UTF-8 byte order mark get no column, so the first real character stays at
  // column 1.
  if (src.substr(0, 3) == "\xEF\xBB\xBF") bodyStart = 3;
  marks.reserve(src.size() / Step + 1);
  int line = 1;
  int col = 1;
  // Runs to `i == size` so the end-of-file offset has a mark too; each mark is taken before byte i
  // is counted, so it is byte i's own position.
  for (size_t i = 0; i <= src.size(); ++i) {
    if (i % Step == 0) marks.push_back({line, col});
    if (i == src.size()) break;
    auto c = static_cast<unsigned char>(src[i]);
    if (c == '\n') {
      ++line;
      col = 1;
    } else if ((c & 0xC0) != 0x80 && i >= bodyStart) {
      ++col;
    }
  }
}

Range LineIndex::RangeOf(uint32_t start, uint32_t end) const {
  Pos a = PosAt(start);
  if (end > start && end <= src.size() && src[end - 1] == '\n') {
    Pos last = PosAt(end - 1);
    return Range{filename, a, Pos{last.Line, last.Column + 1, static_cast<int>(end)}};
  }
  return Range{filename, a, PosAt(end)};
}

Pos LineIndex::PosAt(uint32_t byte) const {
  // Offsets past the end are clamped to the end.
  byte = std::min<uint32_t>(byte, static_cast<uint32_t>(src.size()));
  // Byte 130 starts from mark 2 (byte 128) and scans bytes 128 and 129.
  LineCol lc = marks[byte / Step];
  for (uint32_t i = byte / Step * Step; i < byte; ++i) {
    auto c = static_cast<unsigned char>(src[i]);
    if (c == '\n') {
      ++lc.line;
      lc.col = 1;
    } else if ((c & 0xC0) != 0x80 && i >= bodyStart) {
      ++lc.col;
    }
  }
  return Pos{lc.line, lc.col, static_cast<int>(byte)};
}

}  // namespace ruleward::fcl::internal
