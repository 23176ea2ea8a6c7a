// A column aligner with elastic tab stops.
//
// Text written to a `TabWriter` is cut into lines (at '\n' and '\f') and each line into cells
// terminated by a horizontal tab '\t' or a vertical tab '\v'; the text after a line's last tab
// is not a cell. Consecutive lines that have a cell in the same column form a column block,
// and every cell of a block is padded to the block's width: the widest cell plus `padding`,
// but at least `minwidth`. Widths count characters (UTF-8 sequences), not bytes.
//
// Lines are buffered until their layout is known: a '\f' ends every column block and flushes
// the buffer, so does a line that holds no cell (it cannot affect the lines after it), and so
// does `Flush`, which must be called after the last `Write`. In the output every line break is
// a '\n'.
//
// Text bracketed by `Escape` bytes is passed through unchanged (tabs and line breaks inside
// it do not cut cells); it counts as its characters without the two escape bytes, which are
// kept in the output unless `StripEscape` is set.
//
// A `TabWriter` appends to a string it does not own. It is not safe for concurrent use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ruleward::util {

class TabWriter {
 public:
  // Formatting flags, combined with `|`.
  enum Flags : unsigned {
    // Ignore HTML tags (width 0) and treat entities (from '&' to ';') as one character.
    FilterHTML = 1,
    // Drop the escape bytes around escaped text instead of passing them through.
    StripEscape = 2,
    // Pad cells on the left (right-aligned text); ignored when the pad character is a tab.
    AlignRight = 4,
    // Treat a column whose cells are all empty and terminated by '\v' as absent.
    DiscardEmptyColumns = 8,
    // Always pad leading empty cells (indentation) with tabs, whatever the pad character.
    TabIndent = 16,
    // Write a '|' between columns, and "---" after every section ended by '\f'.
    Debug = 32,
  };

  // Brackets text that is to be passed through without interpretation.
  static constexpr char Escape = '\xff';

  // Creates a writer appending to `*output`. `tabwidth` is the width of a tab character,
  // used when padding is done with tabs (`padchar` '\t' or `TabIndent`): cell widths are then
  // rounded up to a multiple of it. `minwidth`, `tabwidth` and `padding` must not be negative.
  TabWriter(std::string* output, int minwidth, int tabwidth, int padding, char padchar,
            unsigned flags);

  // Adds `text` to the buffered input, writing out whatever can already be laid out.
  void Write(std::string_view text);

  // Lays out and writes everything buffered; an escaped segment left open is closed first.
  void Flush();

 private:
  struct cell {
    int size = 0;       // bytes of text
    int width = 0;      // characters counted for alignment
    bool htab = false;  // terminated by '\t' (a '\v'-terminated empty cell may be discarded)
  };

  void reset();
  void addLine(bool flushed);
  void append(std::string_view text);
  void updateWidth();
  void startEscape(char ch);
  void endEscape();
  int terminateCell(bool htab);
  void flushInternal();
  size_t format(size_t pos0, size_t line0, size_t line1);
  size_t writeLines(size_t pos0, size_t line0, size_t line1);
  void writePadding(int textw, int cellw, bool useTabs);
  void writeN(char ch, int n);

  std::string* output;
  int minwidth;
  int tabwidth;
  int padding;
  char padchar;
  unsigned flags;

  std::string buf;                       // text of the buffered lines, without tabs and breaks
  size_t pos = 0;                        // `buf` offset up to which `cur.width` is counted
  cell cur;                              // the cell being read
  char endChar = 0;                      // closes the current escaped segment; 0 outside one
  std::vector<std::vector<cell>> lines;  // the buffered lines; the last one is being read
  size_t lineCount = 0;                  // lines in use (the vectors beyond are kept for reuse)
  std::vector<int> widths;               // widths of the columns left of the one being laid out
};

}  // namespace ruleward::util
