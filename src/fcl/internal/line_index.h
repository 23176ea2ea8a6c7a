// Turns byte offsets into line and column positions. Syntax trees keep only byte offsets; a
// file's `LineIndex` expands them when a range is asked for.
//
// The index records the line and column of every 64th byte, so a lookup scans at most 63 bytes
// whatever the length of the line (JSON documents are often one long line). Columns count
// characters: every byte that is not a UTF-8 continuation byte starts one. A leading byte order
// mark takes no column. Read-only after construction, so lookups may run on several threads.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "fcl/range.h"

namespace ruleward::fcl::internal {

class LineIndex {
 public:
  // `src` must outlive the index; `filename` is interned here.
  LineIndex(std::string_view src, std::string_view filename);

  Pos PosAt(uint32_t byte) const;
  // A range whose last character is a newline ends on that line, one column after it.
  Range RangeOf(uint32_t start, uint32_t end) const;
  std::string_view Filename() const { return filename; }

 private:
  static constexpr uint32_t Step = 64;

  struct LineCol {
    int line;
    int col;
  };

  std::string_view src;
  std::string_view filename;
  uint32_t bodyStart = 0;      // 3 after a byte order mark
  std::vector<LineCol> marks;  // line and column of byte Step * i
};

}  // namespace ruleward::fcl::internal
