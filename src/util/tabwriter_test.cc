/*
 * Tests TabWriter only through its constructor, Write and Flush. A table of layouts is each fed in
 * one Write. Two scenario tests then follow: one on when output is held back across writes, and
 * one on an escaped segment that spans two writes. Each case fixes every constructor argument, so
 * it states the whole configuration behind its expected text.
 */
#include "util/tabwriter.h"

#include <gtest/gtest.h>

#include <string>

namespace ruleward::util {
namespace {

struct Case {
  const char* name;
  int minwidth, tabwidth, padding;
  char padchar;
  unsigned flags;
  std::string in, want;
};

// Flush is needed because the text after the last line break, and any lines still in an open
// block, stay buffered until then.
std::string format(const Case& c) {
  std::string out;
  TabWriter w(&out, c.minwidth, c.tabwidth, c.padding, c.padchar, c.flags);
  w.Write(c.in);
  w.Flush();
  return out;
}

// Empty '\v' columns vanish and leading empty cells are padded with tabs, whatever the pad
// character.
constexpr unsigned printerFlags = TabWriter::DiscardEmptyColumns | TabWriter::TabIndent;

TEST(TabWriterTest, Layout) {
  // Worked example for "minwidth": column 0 holds a, aa and aaa, so its width is max(3+1, 8) = 8
  // and "a" gets seven dots. For "wide indentation block", the empty cell shares column 0 with a
  // 10-character cell, so the width is 11. Tab width 8 rounds that up to 16, which gives two tabs.
  const Case cases[] = {
      {"empty", 0, 8, 1, '.', 0, "", ""},
      {"only line breaks", 0, 8, 1, '.', 0, "\n\n\n", "\n\n\n"},
      {"text without tabs", 0, 8, 1, '.', 0, "abc\nde", "abc\nde"},
      {"minwidth", 8, 0, 1, '.', 0, "a\tb\tc\naa\tbbb\tcccc\naaa\tbbbb\n",
       "a.......b.......c\naa......bbb.....cccc\naaa.....bbbb\n"},
      {"trailing tabs are cells", 8, 0, 1, '.', 0, "*\t*\t*\t\n*\t*\t\n",
       "*.......*.......*.......\n*.......*.......\n"},
      {"text after the last tab is no cell", 0, 8, 1, '.', 0, "aaaa\tb\nc\n", "aaaa.b\nc\n"},
      {"blocks nest per column", 0, 8, 1, '.', 0, "a\tb\naaa\tbbb\tc\na\tb\tccc\n",
       "a...b\naaa.bbb.c\na...b...ccc\n"},
      {"a line without the column ends the block", 0, 8, 1, '.', 0, "a\tx\nno cell\nlong\ty\n",
       "a.x\nno cell\nlong.y\n"},
      {"widths count characters", 0, 8, 1, '.', 0, "\xC3\xA4\tx\nab\ty\n", "\xC3\xA4..x\nab.y\n"},
      {"padding", 0, 8, 3, '-', 0, "a\tb\n", "a---b\n"},
      {"right alignment", 0, 8, 1, '.', TabWriter::AlignRight, "a\tb\naaa\tb\n", "...ab\n.aaab\n"},
      {"tab padding rounds to tab stops", 0, 8, 1, '\t', 0, "a\tb\naaaaaaaaa\tc\n",
       "a\t\tb\naaaaaaaaa\tc\n"},
      {"tab padding ignores right alignment", 0, 8, 1, '\t', TabWriter::AlignRight, "a\tb\n",
       "a\tb\n"},
      {"zero tab width pads nothing with tabs", 0, 0, 1, '\t', 0, "a\tb\n", "ab\n"},
      {"escaped text counts without the escapes", 0, 8, 1, '.', 0,
       "\xff"
       "a\tb\xff\tx\nabcd\ty\n",
       "\xff"
       "a\tb\xff"
       "..x\nabcd.y\n"},
      {"escape stripped", 0, 8, 1, '.', TabWriter::StripEscape,
       "\xff"
       "a\nb\xff\tx\nabcd\ty\n",
       "a\nb..x\nabcd.y\n"},
      {"escape left open is closed by flush", 0, 8, 1, '.', 0,
       "x\t\xff"
       "ab",
       "x.\xff"
       "ab"},
      {"html tags and entities", 0, 8, 1, '.', TabWriter::FilterHTML,
       "<b>a</b>\tx\n&amp;b\ty\nabc\tz\n", "<b>a</b>...x\n&amp;b..y\nabc.z\n"},
      {"html passes through without the flag", 0, 8, 1, '.', 0, "<b>\tx\nab\ty\n",
       "<b>.x\nab..y\n"},
      {"debug bars and section marks", 0, 8, 1, '.', TabWriter::Debug, "a\tbb\tc\f",
       "a.|bb.|c\n---\n"},
      // The printer's configuration: spaces between columns, tabs for indentation.
      {"indentation cells become tabs", 0, 8, 1, ' ', printerFlags, "\ta\n\t\tb\n", "\ta\n\t\tb\n"},
      {"vtab cells align", 0, 8, 1, ' ', printerFlags, "a\vx\nlong\vy\n", "a    x\nlong y\n"},
      {"indented cells align", 0, 8, 1, ' ', printerFlags, "\ta:\v1\n\tlong:\v2\n",
       "\ta:    1\n\tlong: 2\n"},
      {"empty vtab columns are discarded", 0, 8, 1, ' ', printerFlags, "\vx\n\vy\n", "x\ny\n"},
      {"empty tab columns are kept", 0, 8, 1, ' ', printerFlags, "\vx\n\ty\n", "\tx\n\ty\n"},
      {"formfeed ends the blocks", 0, 8, 1, ' ', printerFlags, "a\vx\flong\vy\n", "a x\nlong y\n"},
      {"wide indentation block takes more tabs", 0, 8, 1, ' ', printerFlags, "\tx\n0123456789\tz\n",
       "\t\tx\n0123456789 z\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format(c), c.want);
  }
}

// Output stays empty while a later line could still widen the open column. The cell-less line
// "end" releases all three lines at once.
TEST(TabWriterTest, BuffersUntilTheLayoutIsKnown) {
  std::string out;
  TabWriter w(&out, 0, 8, 1, '.', 0);
  w.Write("a\tb\n");
  EXPECT_EQ(out, "");  // a later line may still widen the column
  w.Write("aaa\tb\n");
  EXPECT_EQ(out, "");
  w.Write("end\n");  // a line without cells cannot change the layout
  EXPECT_EQ(out, "a...b\naaa.b\nend\n");
  // Cells and lines may be split across Write calls: the partial cell "xx" continues in the next
  // write, and only Flush writes this second block.
  w.Write("x\ty");
  w.Write("\nxx");
  w.Write("x\tz\n");
  w.Flush();
  EXPECT_EQ(out, "a...b\naaa.b\nend\nx...y\nxxx.z\n");
}

// The escape opened in the first Write stays open into the second, so its tab stays text. With
// StripEscape the segment "a\tb" counts 3 characters, which gives a width of 4: one dot after it
// and three after "d".
TEST(TabWriterTest, EscapeSpansWrites) {
  std::string out;
  TabWriter w(&out, 0, 8, 1, '.', TabWriter::StripEscape);
  w.Write(
      "\xff"
      "a\t");
  w.Write("b\xff\tc\nd\te\n");
  w.Flush();
  EXPECT_EQ(out, "a\tb.c\nd...e\n");
}

}  // namespace
}  // namespace ruleward::util
