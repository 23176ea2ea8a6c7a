// The printer's item writer, comment interspersing, measurements and output stages.
#include "lang/printer/printer.h"

#include <algorithm>
#include <charconv>

#include "lang/printer/internal/printer.h"
#include "util/check.h"
#include "util/utf8.h"

namespace ruleward::printer {

namespace internal {

namespace {

constexpr char escape = util::TabWriter::Escape;

int nlimit(int n) { return std::min(n, maxNewlines); }

bool isLineComment(std::string_view text) {
  return text.starts_with("//") || text.starts_with("#");
}

// The white space of comment text: blanks and tabs. Trailing white space is removed and leading
// white space re-indented, and a description taken from a comment ignores exactly these at
// line ends, so formatting keeps descriptions as they were. Anything else, a form feed or a
// vertical tab included, is text.
bool isCommentSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isCommentSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Removes leading and trailing white space (Unicode white space included).
std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    util::DecodedRune r = util::DecodeLastRune(s);
    if (r.width == 0 || !util::IsSpace(r.rune)) break;
    s.remove_suffix(static_cast<size_t>(r.width));
  }
  while (!s.empty()) {
    util::DecodedRune r = util::DecodeRune(s);
    if (r.width == 0 || !util::IsSpace(r.rune)) break;
    s.remove_prefix(static_cast<size_t>(r.width));
  }
  return s;
}

bool isBlank(std::string_view s) { return std::all_of(s.begin(), s.end(), isCommentSpace); }

// The longest common prefix of `a` and `b` made of white space and stars.
std::string_view commonPrefix(std::string_view a, std::string_view b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i] && (isCommentSpace(a[i]) || a[i] == '*')) {
    i++;
  }
  return a.substr(0, i);
}

// Whether `text` is a `//line file:N` directive (N a positive line number).
bool isLineDirective(std::string_view text) {
  constexpr std::string_view prefix = "//line ";
  if (!text.starts_with(prefix)) return false;
  std::string_view ldir = trimSpace(text.substr(prefix.size()));
  size_t i = ldir.rfind(':');
  if (i == std::string_view::npos) return false;
  std::string_view digits = ldir.substr(i + 1);
  int line = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), line);
  return ec == std::errc() && end == digits.data() + digits.size() && line > 0;
}

// Whether comment `c`, at source position `at`, is a line directive: one only counts in
// column 1, and the printer writes it there whatever the indentation.
bool isDirective(const ast::Comment* c, const srcPos& at) {
  return (!at.IsValid() || at.Column == 1) && isLineDirective(c->Text);
}

}  // namespace

void stripCommonPrefix(std::vector<std::string>& lines) {
  if (lines.size() <= 1) return;

  // The common prefix of the non-blank inner lines; blank inner lines become empty. Without
  // such lines the last line (holding the closing "*/") gives the prefix.
  std::string prefix;
  bool prefixSet = false;
  for (size_t i = 1; i + 1 < lines.size(); i++) {
    if (isBlank(lines[i])) {
      lines[i].clear();
    } else if (!prefixSet) {
      prefix = std::string(commonPrefix(lines[i], lines[i]));
      prefixSet = true;
    } else {
      prefix = std::string(commonPrefix(prefix, lines[i]));
    }
  }
  if (!prefixSet) {
    const std::string& line = lines.back();
    prefix = std::string(commonPrefix(line, line));
  }

  bool lineOfStars = false;
  if (size_t i = prefix.find('*'); i != std::string::npos) {
    // A vertical line of stars: keep the stars aligned.
    if (i > 0 && prefix[i - 1] == ' ') i--;
    prefix.resize(i);
    lineOfStars = true;
  } else {
    // The white space between "/*" and the text of the first line may also be part of the
    // prefix; shorten the prefix by it, counting the "/*" as two blanks unless the text is
    // separated by a tab.
    const std::string& first = lines.front();
    if (isBlank(std::string_view(first).substr(std::min<size_t>(2, first.size())))) {
      size_t k = prefix.size();
      for (int n = 0; n < 3 && k > 0 && prefix[k - 1] == ' '; n++) k--;
      if (k == prefix.size() && k > 0 && prefix[k - 1] == '\t') k--;
      prefix.resize(k);
    } else {
      size_t n = 2;
      while (n < first.size() && isCommentSpace(first[n])) n++;
      std::string suffix;
      if (n > 2 && first[2] == '\t') {
        suffix = first.substr(2, n - 2);
      } else {
        suffix = "  " + first.substr(2, n - 2);
      }
      if (prefix.ends_with(suffix)) prefix.resize(prefix.size() - suffix.size());
    }
  }

  // The last line: a lone closing "*/" is aligned with the opening "/*"; otherwise its text is
  // taken as aligned with the other lines.
  std::string& lastLine = lines.back();
  size_t closing = lastLine.find("*/");
  std::string_view before = std::string_view(lastLine).substr(0, closing);
  if (isBlank(before)) {
    lastLine = prefix + (lineOfStars ? " */" : "*/");
  } else {
    prefix = std::string(commonPrefix(prefix, lastLine));
  }

  for (size_t i = 1; i < lines.size(); i++) {
    if (!lines[i].empty()) lines[i].erase(0, prefix.size());
  }
}

namespace {

// The lines of a general comment as the next formatting run would see them: the first line
// unchanged, every other line behind `indentation` (lines that are empty after trimming are
// written as nothing), then with the common prefix stripped again.
std::vector<std::string> reformatted(const std::vector<std::string>& lines,
                                     std::string_view indentation) {
  std::vector<std::string> again;
  again.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); i++) {
    std::string_view line = trimRight(lines[i]);
    if (i == 0 || line.empty()) {
      again.emplace_back(line);
    } else {
      again.push_back(std::string(indentation) + std::string(line));
    }
  }
  stripCommonPrefix(again);
  return again;
}

bool sameTrimmed(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (trimRight(a[i]) != trimRight(b[i])) return false;
  }
  return true;
}

// Re-indents the lines after the first of a general comment, as left by `stripCommonPrefix`,
// when writing them at indentation level `indent` and formatting again would change them:
// their common leading white space is replaced by the first relative indentation (none, a
// tab, three blanks, or the gap after the opening "/*") that the next run keeps. Lines that
// are already stable are left alone.
void stabilizeCommentLines(std::vector<std::string>& lines, int indent) {
  if (lines.size() <= 1) return;
  const std::string indentation(static_cast<size_t>(indent), '\t');
  if (sameTrimmed(reformatted(lines, indentation), lines)) return;

  // The lines that carry text after the first; a last line holding only the closing "*/" is
  // placed by `stripCommonPrefix` itself.
  std::vector<size_t> text;
  for (size_t i = 1; i < lines.size(); i++) {
    std::string_view line = trimRight(lines[i]);
    if (line.empty()) continue;
    if (i + 1 == lines.size() && isBlank(line.substr(0, line.find("*/")))) continue;
    text.push_back(i);
  }
  if (text.empty()) return;
  // Their common leading white space (stars stay: they are text here).
  size_t common = std::string::npos;
  for (size_t i : text) {
    const std::string& line = lines[i];
    size_t n = 0;
    while (n < line.size() && isCommentSpace(line[n])) n++;
    if (common == std::string::npos) {
      common = n;
    } else {
      size_t k = 0;
      while (k < common && k < n && line[k] == lines[text.front()][k]) k++;
      common = k;
    }
  }
  // Re-indent the text lines by the first relative indentation that the next run keeps.
  std::vector<std::string> candidates = {"", "\t", "   "};
  const std::string& first = lines.front();
  size_t w = std::min<size_t>(2, first.size());
  while (w < first.size() && isCommentSpace(first[w])) w++;
  if (w < first.size()) {
    std::string gap = first.substr(std::min<size_t>(2, first.size()), w - 2);
    candidates.push_back(gap.starts_with('\t') ? gap : "  " + gap);
  }
  for (const std::string& relative : candidates) {
    std::vector<std::string> tried = lines;
    for (size_t i : text) tried[i] = relative + tried[i].substr(common);
    if (sameTrimmed(reformatted(tried, indentation), tried)) {
      lines = std::move(tried);
      return;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Positions

srcPos posTable::Lookup(token::Pos p) const {
  if (!p.IsValid()) return {};
  if (file == nullptr || p < file->Base() || p > file->Base() + file->Size()) {
    file = fset.File(p);
    if (file == nullptr) return {};
    lines = file->Lines();
    lastLine = 0;
  }
  // Lookups mostly move forward a little: try the last line and the next before searching.
  const int64_t offset = p - file->Base();
  size_t i = lastLine;
  if (!(lines[i] <= offset && (i + 1 == lines.size() || offset < lines[i + 1]))) {
    if (i + 1 < lines.size() && lines[i + 1] <= offset &&
        (i + 2 == lines.size() || offset < lines[i + 2])) {
      i++;
    } else {
      i = static_cast<size_t>(std::upper_bound(lines.begin(), lines.end(), offset) -
                              lines.begin()) -
          1;
    }
    lastLine = i;
  }
  return {offset, static_cast<int>(i) + 1, static_cast<int>(offset - lines[i]) + 1};
}

printer::printer(const posTable& table, NodeSizes& sizes) : positions(table), nodeSizes(sizes) {}

int printer::lineFor(token::Pos p) {
  if (p != cachedPos) {
    cachedPos = p;
    cachedLine = posFor(p).Line;
  }
  return cachedLine;
}

// ---------------------------------------------------------------------------------------------
// Writing

void printer::writeIndent() {
  output.append(static_cast<size_t>(indent), '\t');
  pos.Offset += indent;
  pos.Column += indent;
  out.Column += indent;
}

void printer::writeByte(char ch, int n) {
  if (out.Column == 1) writeIndent();
  output.append(static_cast<size_t>(n), ch);
  pos.Offset += n;
  if (ch == '\n' || ch == '\f') {
    pos.Line += n;
    out.Line += n;
    pos.Column = 1;
    out.Column = 1;
    lineCommentWritten = false;
    return;
  }
  pos.Column += n;
  out.Column += n;
}

// Writes `s` at source position `at` (if valid). Literal text is bracketed by escape marks so
// that the aligner passes it through untouched; the trimmer removes the marks. Only newlines in
// `s` break lines: a form feed in a comment or string is text, and the scanner (which counts
// lines by newlines alone) sees the next item on the same line.
void printer::writeString(const srcPos& at, std::string_view s, bool isLit) {
  if (out.Column == 1) writeIndent();
  if (at.IsValid()) pos = at;
  if (isLit) output += escape;
  output += s;
  int nlines = 0;
  size_t li = 0;  // index of the last line break
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\n') {
      nlines++;
      li = i;
    }
  }
  pos.Offset += static_cast<int64_t>(s.size());
  if (nlines > 0) {
    pos.Line += nlines;
    out.Line += nlines;
    int c = static_cast<int>(s.size() - li);
    pos.Column = c;
    out.Column = c;
  } else {
    pos.Column += static_cast<int>(s.size());
    out.Column += static_cast<int>(s.size());
  }
  if (isLit) output += escape;
  last = pos;
  lineCommentWritten = false;
}

void printer::writeWhitespace(size_t n) {
  for (size_t i = 0; i < n; i++) {
    switch (whiteSpace ws = wsbuf[i]) {
      case whiteSpace::ignore:
        break;
      case whiteSpace::indent:
        indent++;
        break;
      case whiteSpace::unindent:
        indent--;
        RW_CHECK(indent >= 0, "printer: negative indentation");
        break;
      case whiteSpace::blank:
      case whiteSpace::vtab:
      case whiteSpace::newline:
      case whiteSpace::formfeed:
        writeByte(static_cast<char>(ws), 1);
        break;
    }
  }
  for (size_t i = n; i < wslen; i++) wsbuf[i - n] = wsbuf[i];
  wslen -= n;
}

// Writes the comments that lie before `next`, or else the pending whitespace. Returns whether
// a line break was written after the comments and whether a formfeed was dropped.
std::pair<bool, bool> printer::flush(const srcPos& next, token::Token tok) {
  if (commentBefore(next)) return intersperseComments(next, tok);
  writeWhitespace(wslen);
  return {false, false};
}

void printer::printArg(whiteSpace ws) {
  if (ws == whiteSpace::ignore) return;
  if (wslen == wsbufSize) writeWhitespace(wslen);
  wsbuf[wslen++] = ws;
  // Line breaks change the current state, not the state after the next item: comments may be
  // written before that item.
  if (ws == whiteSpace::newline || ws == whiteSpace::formfeed) impliedSemi = false;
}

void printer::printArg(token::Pos p) {
  if (p.IsValid()) pos = posFor(p);
}

void printer::printArg(token::Token tok) {
  // A line break after these tokens would end a statement, just as after an identifier.
  bool semi = false;
  switch (tok) {
    case token::Token::RPAREN:
    case token::Token::RBRACK:
    case token::Token::RBRACE:
    case token::Token::BREAK:
    case token::Token::CONTINUE:
    case token::Token::ISEMPTY:
    case token::Token::ISNOTEMPTY:
    case token::Token::ISDEFINED:
    case token::Token::ISNOTDEFINED:
      semi = true;
      break;
    default:
      break;
  }
  printItem(tok.Spelling(), false, semi, tok);
}

void printer::printArg(const ast::Ident* id) {
  printItem(id->Name, false, true, token::Token::IDENT);
}

void printer::printArg(const ast::BasicLit* lit) { printItem(lit->Value, true, true, lit->Kind); }

void printer::printItem(std::string_view data, bool isLit, bool semiAfter, token::Token tok) {
  srcPos next = pos;  // position of the item (exact if one was given just before)
  auto [wroteNewline, droppedFF] = flush(next, tok);

  // Keep the line breaks the source had before the item, unless one would end a statement.
  // A line comment just written always needs one.
  if (!impliedSemi || lineCommentWritten) {
    int n = nlimit(next.Line - pos.Line);
    if (wroteNewline && n == maxNewlines) n = maxNewlines - 1;
    if (n <= 0 && lineCommentWritten) n = 1;
    if (n > 0) writeByte(droppedFF ? '\f' : '\n', n);
  }

  if (linePtr != nullptr) {
    *linePtr = out.Line;
    linePtr = nullptr;
  }
  writeString(next, data, isLit);
  impliedSemi = semiAfter;
}

// ---------------------------------------------------------------------------------------------
// Comments

void printer::nextComment() {
  while (cinfo.cindex < comments.size()) {
    const ast::CommentGroup* g = comments[cinfo.cindex++];
    if (g != nullptr && !g->List.empty()) {
      cinfo.comment = g;
      cinfo.coffset = posFor(g->List[0]->Pos()).Offset;
      cinfo.cnewline = commentsHaveNewline(g->List);
      return;
    }
  }
  cinfo.comment = nullptr;
  cinfo.coffset = infinity;
}

// Whether writing the group puts a line break into the output: its comments are on several
// lines, one of them runs to the end of its line, or one contains a line break.
bool printer::commentsHaveNewline(const ast::NodeList<ast::Comment*>& list) {
  int line = lineFor(list[0]->Pos());
  for (size_t i = 0; i < list.size(); i++) {
    const ast::Comment* c = list[i];
    if (i > 0 && lineFor(c->Pos()) != line) return true;
    if (isLineComment(c->Text) || c->Text.find('\n') != std::string_view::npos) return true;
  }
  return false;
}

// Whether the current comment group comes before `next` and may be written now: a group that
// needs a line break after it waits, after an identifier or literal, until a line break has
// been queued (otherwise the break would end a statement early).
bool printer::commentBefore(const srcPos& next) const {
  return cinfo.coffset < next.Offset && (!impliedSemi || !cinfo.cnewline);
}

// Whether one of the comment groups from the current one on that lie before `next` puts a
// line break into the output.
bool printer::commentWithNewlineBefore(const srcPos& next) {
  if (cinfo.coffset >= next.Offset) return false;
  if (cinfo.cnewline) return true;
  for (size_t i = cinfo.cindex; i < comments.size(); i++) {
    const ast::CommentGroup* g = comments[i];
    if (g == nullptr || g->List.empty()) continue;
    if (posFor(g->List[0]->Pos()).Offset >= next.Offset) break;
    if (commentsHaveNewline(g->List)) return true;
  }
  return false;
}

// Whether the current comment group ends on the line of `next`.
bool printer::endsOnLineOf(const srcPos& next) {
  return cinfo.comment != nullptr && lineFor(cinfo.comment->List.back()->End()) == next.Line;
}

int printer::commentSizeBefore(const srcPos& next) {
  commentInfo saved = cinfo;
  int size = 0;
  while (commentBefore(next)) {
    for (const ast::Comment* c : cinfo.comment->List) size += static_cast<int>(c->Text.size());
    nextComment();
  }
  cinfo = saved;
  return size;
}

std::pair<bool, bool> printer::intersperseComments(const srcPos& next, token::Token tok) {
  const ast::Comment* prev = nullptr;
  while (commentBefore(next)) {
    for (const ast::Comment* c : cinfo.comment->List) {
      writeCommentPrefix(c, posFor(c->Pos()), next, prev, tok);
      writeComment(c);
      prev = c;
    }
    nextComment();
  }
  RW_CHECK(prev != nullptr, "printer: intersperseComments called without pending comments");
  // A general comment followed by the next item on its line: when the layout asked for a line
  // break before that item, one is kept (the source has none there, so none would follow);
  // otherwise a blank separates them, except before a comma or a closing parenthesis or
  // bracket.
  bool needsLinebreak = false;
  if (!isLineComment(prev->Text) && posFor(prev->End()).Line == next.Line) {
    bool queuedBreak = false;
    for (size_t i = 0; i < wslen; i++) {
      queuedBreak =
          queuedBreak || wsbuf[i] == whiteSpace::newline || wsbuf[i] == whiteSpace::formfeed;
    }
    if (queuedBreak) {
      needsLinebreak = true;
    } else if (tok != token::Token::COMMA && tok != token::Token::RPAREN &&
               tok != token::Token::RBRACK) {
      writeByte(' ', 1);
    }
  }
  return writeCommentSuffix(needsLinebreak);
}

// Writes the whitespace before comment `c` at `at`: a separator when the comment continues the
// line of the last item, line breaks (as many as the source had, at most one blank line)
// otherwise. The queued whitespace is used up as far as it belongs before the comment.
void printer::writeCommentPrefix(const ast::Comment* c, const srcPos& at, const srcPos& next,
                                 const ast::Comment* prev, token::Token tok) {
  if (outputEmpty()) return;  // the comment is the first thing printed

  if (at.Line == last.Line && (prev == nullptr || !isLineComment(prev->Text))) {
    // On the line of the last item: at least one separator.
    bool hasSep = false;
    if (prev == nullptr) {
      size_t j = wslen;
      for (size_t i = 0; i < wslen; i++) {
        whiteSpace ws = wsbuf[i];
        if (ws == whiteSpace::blank) {
          wsbuf[i] = whiteSpace::ignore;  // no blanks before a comment
          continue;
        }
        if (ws == whiteSpace::vtab) {
          hasSep = true;  // keep column separators: trailing comments align
          continue;
        }
        if (ws == whiteSpace::indent) continue;
        j = i;
        break;
      }
      writeWhitespace(j);
    }
    if (!hasSep) {
      // A tab makes the comment an aligned cell; before an item on the same line a blank.
      // An item the layout moves to a later line counts as on a later line: formatting the
      // output again sees it there.
      bool breakQueued = false;
      for (size_t i = 0; i < wslen; i++) {
        breakQueued = breakQueued || wsbuf[i] == whiteSpace::newline ||
                      wsbuf[i] == whiteSpace::formfeed;
      }
      writeByte(at.Line == next.Line && !breakQueued ? ' ' : '\t', 1);
    }
    return;
  }

  // On a later line: at least one line break.
  bool droppedLinebreak = false;
  size_t j = wslen;
  for (size_t i = 0; i < wslen; i++) {
    whiteSpace ws = wsbuf[i];
    bool more = true;
    switch (ws) {
      case whiteSpace::blank:
      case whiteSpace::vtab:
        wsbuf[i] = whiteSpace::ignore;
        break;
      case whiteSpace::indent:
        break;
      case whiteSpace::unindent:
        // An unindent followed by another belongs to the construct just ended; a single one
        // is applied when the comment is aligned with the next item, unless that item closes
        // a block (then the comment belongs inside the block), and when the item follows the
        // comment group on its last line (the output keeps them together, so that formatting
        // again finds them so, whatever the columns were). A line directive stands in
        // column 1 whatever the indentation, so its column tells nothing: it leaves a single
        // unindent to what follows it.
        more = (i + 1 < wslen && wsbuf[i + 1] == whiteSpace::unindent) ||
               (tok != token::Token::RBRACE && !isDirective(c, at) &&
                (at.Column == next.Column || endsOnLineOf(next)));
        break;
      case whiteSpace::newline:
      case whiteSpace::formfeed:
        wsbuf[i] = whiteSpace::ignore;
        if (prev == nullptr) droppedLinebreak = true;
        break;
      case whiteSpace::ignore:
        more = false;
        break;
    }
    if (!more) {
      j = i;
      break;
    }
  }
  writeWhitespace(j);

  int n = 0;
  if (at.IsValid() && last.IsValid()) n = std::max(0, at.Line - last.Line);
  // At the top level keep a blank line before a comment block that starts after a line break.
  if (indent == 0 && droppedLinebreak) n++;
  if (n == 0 && prev != nullptr && isLineComment(prev->Text)) n = 1;
  // Formfeeds end the alignment sections before the comment.
  if (n > 0) writeByte('\f', nlimit(n));
}

void printer::writeComment(const ast::Comment* c) {
  std::string_view text = c->Text;
  srcPos at = posFor(c->Pos());

  // A line directive is written in column 1, where it counts. It changes nothing else here:
  // the layout goes by unadjusted positions.
  const bool directive = isDirective(c, at);
  const int savedIndent = indent;
  if (directive) indent = 0;

  if (isLineComment(text)) {
    writeString(at, trimRight(text), true);
    lineCommentWritten = true;
  } else {
    // General comments are written line by line, letting the indentation of the output take
    // the place of the common indentation of the source lines.
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
      size_t nl = text.find('\n', start);
      lines.emplace_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    // A comment starting in column 1 that is going to be indented: indent its other lines as
    // if they had been, so that formatting again computes the same prefix.
    if (at.IsValid() && at.Column == 1 && indent > 0) {
      for (size_t i = 1; i < lines.size(); i++) lines[i].insert(0, "   ");
    }
    stripCommonPrefix(lines);
    // Some layouts of the inner lines (less indented than the comment, or indented with a mix
    // of tabs and blanks) leave a prefix that the next run would strip differently: re-indent
    // them so that formatting the output again keeps it.
    stabilizeCommentLines(lines, indent);
    for (size_t i = 0; i < lines.size(); i++) {
      if (i > 0) {
        writeByte('\f', 1);
        at = pos;
      }
      if (!lines[i].empty()) writeString(at, trimRight(lines[i]), true);
    }
  }

  if (directive) indent = savedIndent;
}

// Writes the whitespace queued after comments: horizontal space is dropped, indentation
// changes are kept, and line breaks are dropped (the next item brings the line breaks the
// source had before it) except one when `needsLinebreak` is set. Returns whether a line break
// was written and whether a formfeed was dropped.
std::pair<bool, bool> printer::writeCommentSuffix(bool needsLinebreak) {
  bool wroteNewline = false;
  bool droppedFF = false;
  for (size_t i = 0; i < wslen; i++) {
    whiteSpace& ws = wsbuf[i];
    switch (ws) {
      case whiteSpace::blank:
      case whiteSpace::vtab:
        ws = whiteSpace::ignore;
        break;
      case whiteSpace::newline:
      case whiteSpace::formfeed:
        if (needsLinebreak) {
          needsLinebreak = false;
          wroteNewline = true;
        } else {
          if (ws == whiteSpace::formfeed) droppedFF = true;
          ws = whiteSpace::ignore;
        }
        break;
      case whiteSpace::indent:
      case whiteSpace::unindent:
      case whiteSpace::ignore:
        break;
    }
  }
  writeWhitespace(wslen);
  return {wroteNewline, droppedFF};
}

// Makes the documentation comment `g` of a declaration the pending comment, when a single
// node is printed (a file brings all its comments in its comment list).
void printer::setComment(const ast::CommentGroup* g) {
  if (g == nullptr || ignoreNodeComments) return;
  if (comments.empty()) {
    comments.resize(1);
  } else if (cinfo.cindex < comments.size()) {
    // Pending comments: write those before `g` and forget the rest.
    flush(posFor(g->List[0]->Pos()), token::Token::ILLEGAL);
    comments.resize(1);
  }
  comments[0] = g;
  cinfo.cindex = 0;
  // A pending comment (a line comment directly followed by a lead comment) stays pending.
  if (cinfo.coffset == infinity) nextComment();
}

// ---------------------------------------------------------------------------------------------
// Line breaks and measurements

// Queues `line - pos.Line` line breaks (at least `min`, at most `maxNewlines`), preceded by
// `ws`; with `newSection` the first one is a formfeed. Returns whether any was queued.
bool printer::linebreak(int line, int min, whiteSpace ws, bool newSection) {
  int n = std::max(nlimit(line - pos.Line), min);
  if (n <= 0) return false;
  print(ws);
  if (newSection) {
    print(whiteSpace::formfeed);
    n--;
  }
  for (; n > 0; n--) print(whiteSpace::newline);
  return true;
}

// The size of `n` printed on one line, or `maxSize + 1` if it does not fit within `maxSize`
// bytes or takes several lines.
int printer::nodeSize(const ast::Node* n, int maxSize) {
  if (auto it = nodeSizes.find(n); it != nodeSizes.end()) return it->second;
  int size = maxSize + 1;  // assume it does not fit; this also cuts recursion
  nodeSizes[n] = size;

  printer p(positions, nodeSizes);
  if (!p.printNode(n).has_value()) return size;
  // Without tabs and line breaks the aligner changes nothing and the trimmer only removes
  // the escape marks and trailing blanks: count the result without building it.
  int64_t length = 0;
  int64_t trailingBlanks = 0;
  bool plain = true;
  for (char ch : p.output) {
    if (ch == escape) continue;
    if (static_cast<unsigned char>(ch) < ' ') {
      if (ch == '\n' || ch == '\f') return size;
      plain = false;
      break;
    }
    length++;
    trailingBlanks = ch == ' ' ? trailingBlanks + 1 : 0;
  }
  if (plain) {
    length -= trailingBlanks;
  } else {
    std::string buf;
    outputStage stage(&buf);
    stage.Write(p.output);
    stage.Flush();
    for (char ch : buf) {
      if (static_cast<unsigned char>(ch) < ' ') return size;
    }
    length = static_cast<int64_t>(buf.size());
  }
  if (length > maxSize) return size;
  size = static_cast<int>(length);
  nodeSizes[n] = size;
  return size;
}

// The estimated size of block `b` on one line, or `maxSize + 1` if it must not be put on one.
int printer::bodySize(const ast::BlockStmt* b, int maxSize) {
  token::Pos pos1 = b->Pos();
  token::Pos pos2 = b->Rbrace;
  if (pos1.IsValid() && pos2.IsValid() && lineFor(pos1) != lineFor(pos2)) return maxSize + 1;
  if (b->List.size() > maxOneLineStmts) return maxSize + 1;
  int size = commentSizeBefore(posFor(pos2));
  for (size_t i = 0; i < b->List.size(); i++) {
    if (size > maxSize) break;
    if (i > 0) size += 2;  // "; "
    size += nodeSize(b->List[i], maxSize);
  }
  return size;
}

// `bodySize` of a block holding the single expression `body` between the given braces.
int printer::exprBodySize(token::Pos lbrace, const ast::Expr* body, token::Pos rbrace,
                          int maxSize) {
  if (lbrace.IsValid() && rbrace.IsValid() && lineFor(lbrace) != lineFor(rbrace)) {
    return maxSize + 1;
  }
  int size = commentSizeBefore(posFor(rbrace));
  if (size <= maxSize && body != nullptr) size += nodeSize(body, maxSize);
  return size;
}

// Columns from `from` to the current position, or infinity when they are on different lines.
int printer::distanceFrom(token::Pos from) {
  if (from.IsValid() && pos.IsValid()) {
    if (srcPos f = posFor(from); f.Line == pos.Line) return pos.Column - f.Column;
  }
  return infinity;
}

// ---------------------------------------------------------------------------------------------
// Entry points

util::Status printer::printNode(const ast::Node* node) {
  if (node == nullptr) return util::Error("unsupported node type <nil>");
  const ast::NodeKind kind = node->kind();
  const bool isFile = kind == ast::NodeKind::File;
  if (!isFile && !ast::IsExprKind(kind) && !ast::IsStmtKind(kind)) {
    return util::Error("unsupported node type " + ast::TypeName(kind));
  }
  if (isFile) {
    const auto* f = static_cast<const ast::File*>(node);
    comments.assign(f->Comments.begin(), f->Comments.end());
  }
  ignoreNodeComments = !comments.empty();
  nextComment();

  if (isFile) {
    file(static_cast<const ast::File*>(node));
  } else if (ast::IsExprKind(kind)) {
    expr(static_cast<const ast::Expr*>(node));
  } else {
    stmt(static_cast<const ast::Stmt*>(node));
  }

  // Write what is left: comments after the last item, then pending whitespace.
  impliedSemi = false;
  flush(srcPos{infinity, infinity, 0}, token::Token::EOF_);
  if (isFile) writeByte('\n', 1);
  return util::OkStatus();
}

// Columns are separated by blanks; indentation is made of tabs.
outputStage::outputStage(std::string* out)
    : out(out),
      tw(&aligned, 0, 8, 1, ' ',
         util::TabWriter::DiscardEmptyColumns | util::TabWriter::TabIndent) {}

void outputStage::Write(std::string_view raw) {
  tw.Write(raw);
  trim();
}

void outputStage::Flush() {
  tw.Flush();
  trim();
}

void outputStage::trim() {
  const std::string_view data = aligned;
  size_t m = 0;  // start of the text not yet written (inEscape, inText)
  for (size_t n = 0; n < data.size(); n++) {
    char b = data[n];
    if (b == '\v') b = '\t';
    switch (state) {
      case inSpace:
        switch (b) {
          case '\t':
          case ' ':
            space += b;
            break;
          case '\n':
          case '\f':
            space.clear();  // trailing white space
            *out += '\n';
            break;
          case escape:
            *out += space;
            space.clear();
            state = inEscape;
            m = n + 1;
            break;
          default:
            *out += space;
            space.clear();
            state = inText;
            m = n;
            break;
        }
        break;
      case inEscape:
        if (b == escape) {
          out->append(data.substr(m, n - m));
          state = inSpace;
        }
        break;
      case inText:
        switch (b) {
          case '\t':
          case ' ':
            out->append(data.substr(m, n - m));
            state = inSpace;
            space += b;
            break;
          case '\n':
          case '\f':
            out->append(data.substr(m, n - m));
            state = inSpace;
            *out += '\n';
            break;
          case escape:
            out->append(data.substr(m, n - m));
            state = inEscape;
            m = n + 1;
            break;
          default:
            break;
        }
        break;
    }
  }
  if (state == inEscape || state == inText) out->append(data.substr(m));
  aligned.clear();
}

util::Status printNodeTo(std::string* output, const posTable& positions, const ast::Node* node,
                         NodeSizes& nodeSizes) {
  outputStage stage(output);
  printer p(positions, nodeSizes);
  p.stage = &stage;
  RW_RETURN_IF_ERROR(p.printNode(node));
  stage.Write(p.output);
  stage.Flush();
  return util::OkStatus();
}

}  // namespace internal

util::Status Fprint(std::string* output, const token::FileSet& fset, const ast::Node* node,
                    NodeSizes& nodeSizes) {
  internal::posTable positions(fset);
  if (node != nullptr && node->kind() == ast::NodeKind::File) {
    const auto* f = static_cast<const ast::File*>(node);
    size_t size = f->Storage->Source().size();
    output->reserve(output->size() + size + size / 8);
    if (nodeSizes.empty()) nodeSizes.reserve(size / 32);
  }
  return internal::printNodeTo(output, positions, node, nodeSizes);
}

util::Result<std::string> Sprint(const token::FileSet& fset, const ast::Node* node) {
  NodeSizes sizes;
  std::string out;
  RW_RETURN_IF_ERROR(Fprint(&out, fset, node, sizes));
  return out;
}

}  // namespace ruleward::printer
