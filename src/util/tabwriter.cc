#include "util/tabwriter.h"

#include "util/check.h"
#include "util/utf8.h"

namespace ruleward::util {

TabWriter::TabWriter(std::string* out, int minWidth, int tabWidth, int pad, char padChar,
                     unsigned fl)
    : output(out),
      minwidth(minWidth),
      tabwidth(tabWidth),
      padding(pad),
      padchar(padChar),
      flags(fl) {
  RW_CHECK(minwidth >= 0 && tabwidth >= 0 && padding >= 0,
           "negative minwidth, tabwidth, or padding");
  if (padchar == '\t') flags &= ~unsigned{AlignRight};  // tab padding enforces left alignment
  reset();
}

void TabWriter::reset() {
  buf.clear();
  pos = 0;
  cur = cell{};
  endChar = 0;
  lineCount = 0;
  widths.clear();
  addLine(true);
}

void TabWriter::addLine(bool /*flushed*/) {
  if (lineCount < lines.size()) {
    lines[lineCount].clear();
  } else {
    lines.emplace_back();
  }
  lineCount++;
}

void TabWriter::append(std::string_view text) {
  buf.append(text);
  cur.size += static_cast<int>(text.size());
}

void TabWriter::updateWidth() {
  cur.width += RuneCount(std::string_view(buf).substr(pos));
  pos = buf.size();
}

void TabWriter::startEscape(char ch) {
  switch (ch) {
    case Escape:
      endChar = Escape;
      break;
    case '<':
      endChar = '>';
      break;
    case '&':
      endChar = ';';
      break;
    default:
      break;
  }
}

// An escaped segment counts as its characters (without the escape bytes), an HTML tag as
// nothing and an HTML entity as one character.
void TabWriter::endEscape() {
  switch (endChar) {
    case Escape:
      updateWidth();
      if ((flags & StripEscape) == 0) cur.width -= 2;
      break;
    case '>':
      break;
    case ';':
      cur.width++;
      break;
    default:
      break;
  }
  pos = buf.size();
  endChar = 0;
}

int TabWriter::terminateCell(bool htab) {
  cur.htab = htab;
  std::vector<cell>& line = lines[lineCount - 1];
  line.push_back(cur);
  cur = cell{};
  return static_cast<int>(line.size());
}

void TabWriter::writeN(char ch, int n) {
  if (n > 0) output->append(static_cast<size_t>(n), ch);
}

void TabWriter::writePadding(int textw, int cellw, bool useTabs) {
  if (padchar == '\t' || useTabs) {
    if (tabwidth == 0) return;  // tabs have no width: no padding is possible
    cellw = (cellw + tabwidth - 1) / tabwidth * tabwidth;
    int n = cellw - textw;
    RW_CHECK(n >= 0, "tabwriter: cell wider than its column");
    writeN('\t', (n + tabwidth - 1) / tabwidth);
    return;
  }
  writeN(padchar, cellw - textw);
}

size_t TabWriter::writeLines(size_t pos0, size_t line0, size_t line1) {
  size_t p = pos0;
  for (size_t i = line0; i < line1; i++) {
    const std::vector<cell>& line = lines[i];
    // Leading empty cells are indentation: padded with tabs under `TabIndent`.
    bool useTabs = (flags & TabIndent) != 0;
    for (size_t j = 0; j < line.size(); j++) {
      const cell& c = line[j];
      if (j > 0 && (flags & Debug) != 0) output->push_back('|');
      if (c.size == 0) {
        if (j < widths.size()) writePadding(c.width, widths[j], useTabs);
        continue;
      }
      useTabs = false;
      std::string_view text = std::string_view(buf).substr(p, static_cast<size_t>(c.size));
      p += static_cast<size_t>(c.size);
      if ((flags & AlignRight) == 0) {
        output->append(text);
        if (j < widths.size()) writePadding(c.width, widths[j], false);
      } else {
        if (j < widths.size()) writePadding(c.width, widths[j], false);
        output->append(text);
      }
    }
    if (i + 1 == lineCount) {
      // The last buffered line has no line break yet: write its unfinished cell.
      output->append(std::string_view(buf).substr(p, static_cast<size_t>(cur.size)));
      p += static_cast<size_t>(cur.size);
    } else {
      output->push_back('\n');
    }
  }
  return p;
}

// Lays out lines [line0, line1), whose text starts at `pos0` in `buf`, knowing the widths of
// the columns left of column `widths.size()`. Each run of consecutive lines with a cell in
// that column is a column block: its width is computed and the columns to its right are laid
// out recursively. Returns the `buf` offset after the lines.
size_t TabWriter::format(size_t pos0, size_t line0, size_t line1) {
  size_t p = pos0;
  const int column = static_cast<int>(widths.size());
  for (size_t row = line0; row < line1; row++) {
    // The last cell of a line is the text after its last tab and belongs to no column.
    if (column >= static_cast<int>(lines[row].size()) - 1) continue;

    // A block starts here: write the lines above it, which are complete.
    p = writeLines(p, line0, row);
    line0 = row;

    int width = minwidth;
    bool discardable = true;  // every cell empty and terminated by '\v'
    for (; row < line1; row++) {
      const std::vector<cell>& line = lines[row];
      if (column >= static_cast<int>(line.size()) - 1) break;
      const cell& c = line[static_cast<size_t>(column)];
      if (int w = c.width + padding; w > width) width = w;
      if (c.width > 0 || c.htab) discardable = false;
    }
    if (discardable && (flags & DiscardEmptyColumns) != 0) width = 0;

    widths.push_back(width);
    p = format(p, line0, row);
    widths.pop_back();
    line0 = row;
    // `row` now is a line without a cell in this column, which cannot start a block: the
    // loop's increment skips it.
  }
  return writeLines(p, line0, line1);
}

void TabWriter::flushInternal() {
  if (cur.size > 0) {
    if (endChar != 0) endEscape();  // an unfinished escaped segment ends here
    terminateCell(false);
  }
  format(0, 0, lineCount);
  reset();
}

void TabWriter::Flush() { flushInternal(); }

void TabWriter::Write(std::string_view text) {
  size_t n = 0;  // start of the text not yet appended to `buf`
  for (size_t i = 0; i < text.size(); i++) {
    char ch = text[i];
    if (endChar == 0) {
      switch (ch) {
        case '\t':
        case '\v':
        case '\n':
        case '\f': {
          append(text.substr(n, i - n));
          updateWidth();
          n = i + 1;
          int ncells = terminateCell(ch == '\t');
          if (ch == '\n' || ch == '\f') {
            addLine(ch == '\f');
            // A '\f' ends all column blocks. A line with a single cell has no column, so it
            // cannot change the layout of the lines after it: the buffer can go out too.
            if (ch == '\f' || ncells == 1) {
              flushInternal();
              if (ch == '\f' && (flags & Debug) != 0) output->append("---\n");
            }
          }
          break;
        }
        case Escape:
          append(text.substr(n, i - n));
          updateWidth();
          n = i;
          if ((flags & StripEscape) != 0) n++;
          startEscape(Escape);
          break;
        case '<':
        case '&':
          if ((flags & FilterHTML) != 0) {
            append(text.substr(n, i - n));
            updateWidth();
            n = i;
            startEscape(ch);
          }
          break;
        default:
          break;
      }
    } else if (ch == endChar) {
      size_t j = i + 1;
      if (ch == Escape && (flags & StripEscape) != 0) j = i;
      append(text.substr(n, j - n));
      n = i + 1;
      endEscape();
    }
  }
  append(text.substr(n));
}

}  // namespace ruleward::util
