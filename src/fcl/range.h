// Source positions and ranges of the configuration language.
//
// A `Range` names a file and two positions in it: the first byte of a construct and the byte
// just after it. Positions carry a 1-based line, a 1-based column counted in characters
// (Unicode code points) and a 0-based byte offset. Ranges are small values that may be copied
// and kept freely: the file name is a view of an interned, never-freed string (see
// `InternFilename`), so a range stays valid after the parsed file that produced it is gone.
#pragma once

#include <string>
#include <string_view>

namespace ruleward::fcl {

struct Pos {
  int Line = 1;    // 1-based
  int Column = 1;  // 1-based, in characters
  int Byte = 0;    // 0-based offset in the file

  friend bool operator==(const Pos&, const Pos&) = default;
};

struct Range {
  std::string_view Filename;  // interned: valid for the life of the process
  Pos Start;
  Pos End;  // just after the last character

  // "file:L,C-C" when the range starts and ends on one line, else "file:L,C-L,C".
  std::string String() const;

  // The smallest range covering both `a` and `b` (which must name the same file).
  static Range Between(const Range& a, const Range& b);

  friend bool operator==(const Range&, const Range&) = default;
};

// Returns a view of a process-lifetime copy of `name`; equal names share one copy. Ranges keep
// their file name this way, so they never dangle. Thread-safe.
std::string_view InternFilename(std::string_view name);

}  // namespace ruleward::fcl
