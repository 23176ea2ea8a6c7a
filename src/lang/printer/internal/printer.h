// The printer's state machine, shared by the files of this target and by nothing else.
//
// Printing works in two stages. The layout code (nodes.cc) walks the tree and calls `print`
// with tokens, identifiers, literals, source positions and whitespace codes. `print` keeps
// whitespace in a small queue until the next item arrives, so that comments which lie before
// that item in the source can be written first, in place, with the queued whitespace spread
// around them (printer.cc). The resulting bytes still hold column separators and escape
// marks; `Fprint` runs them through the column aligner and a trimmer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/ast/ast.h"
#include "lang/printer/printer.h"
#include "lang/token/position.h"
#include "lang/token/token.h"
#include "util/tabwriter.h"

namespace ruleward::printer::internal {

// Whitespace codes, queued before they are written. The byte values of `blank`, `vtab`,
// `newline` and `formfeed` are what ends up in the output.
enum class whiteSpace : char {
  ignore = 0,
  blank = ' ',
  vtab = '\v',
  newline = '\n',
  formfeed = '\f',
  indent = '>',
  unindent = '<',
};

// At most one blank line in a row.
constexpr int maxNewlines = 2;
// A position or distance larger than any real one.
constexpr int infinity = 1 << 30;
// Bodies longer than this are not kept on one line.
constexpr int maxBodySize = 100;
// Element measurements above this size count as "does not fit".
constexpr int maxEltSize = 1000000;
// Alignment of consecutive list elements: sizes up to `smallSize` always align; larger ones
// only while their ratio stays within `alignRatio`.
constexpr int smallSize = 20;
constexpr int alignRatio = 4;
// Bodies with more statements than this are never put on one line.
constexpr size_t maxOneLineStmts = 5;
// Capacity of the whitespace queue.
constexpr size_t wsbufSize = 16;

// A source or output position: byte offset, line and column (all from the start of the file;
// lines and columns from 1). Line 0 marks an unknown position.
struct srcPos {
  int64_t Offset = 0;
  int Line = 0;
  int Column = 0;
  bool IsValid() const { return Line > 0; }
};

// Looks up positions of one file set, as they are in the source: line directives do not
// adjust them. The layout keeps the source's line breaks by comparing lines, and only the lines
// the scanner counted reappear when the output is formatted again; lines renumbered by a
// directive would make blank lines after it disappear a little more on every run. Positions of
// the file that holds the last position asked for are computed from a copy of its line table,
// without locking the set.
class posTable {
 public:
  explicit posTable(const token::FileSet& fset) : fset(fset) {}
  srcPos Lookup(token::Pos p) const;

 private:
  const token::FileSet& fset;
  mutable const token::File* file = nullptr;
  mutable std::vector<int64_t> lines;  // line table of `file`
  mutable size_t lastLine = 0;         // index in `lines` of the last lookup
};

// The state of the comment cursor: the next comment group to write and facts about it.
struct commentInfo {
  size_t cindex = 0;                           // index of the group after `comment`
  const ast::CommentGroup* comment = nullptr;  // the current group
  int64_t coffset = infinity;  // offset of the current group's first comment; infinity if none
  bool cnewline = false;       // whether the current group contains a line break
};

// The stages after the printer: the column aligner, then a trimmer that turns vertical tabs
// into tabs and formfeeds into newlines, removes trailing white space and the escape marks
// around literal text. Text may arrive in any number of pieces.
class outputStage {
 public:
  explicit outputStage(std::string* out);
  void Write(std::string_view raw);
  // Writes out everything still buffered.
  void Flush();

 private:
  void trim();

  std::string* out;
  std::string aligned;  // aligner output not yet trimmed
  util::TabWriter tw;
  enum { inSpace, inEscape, inText } state = inSpace;
  std::string space;  // white space held back (inSpace)
};

class printer {
 public:
  printer(const posTable& positions, NodeSizes& nodeSizes);

  // Prints `node` into `output` (still unaligned). Fails for unsupported node types.
  util::Status printNode(const ast::Node* node);

  std::string output;  // the raw result (not yet passed to `stage`)
  // When set, the raw result is passed on in pieces as the top level of a file is printed.
  outputStage* stage = nullptr;

 private:
  // ---- writing items (printer.cc)

  // One argument of `print`.
  void printArg(whiteSpace ws);
  void printArg(token::Pos p);
  void printArg(token::Token tok);
  void printArg(token::Token::Value tok) { printArg(token::Token(tok)); }
  void printArg(const ast::Ident* id);
  void printArg(const ast::BasicLit* lit);
  void printArg(int) = delete;  // catches an indentation level passed by mistake
  template <typename... Args>
  void print(Args... args) {
    (printArg(args), ...);
  }
  // Writes the text of one item: pending comments or whitespace first, then line breaks the
  // source had before the item, then the text.
  void printItem(std::string_view data, bool isLit, bool semiAfter, token::Token tok);

  void writeIndent();
  void writeByte(char ch, int n);
  void writeString(const srcPos& at, std::string_view s, bool isLit);
  void writeWhitespace(size_t n);
  std::pair<bool, bool> flush(const srcPos& next, token::Token tok);

  // ---- comments (printer.cc)

  void nextComment();
  bool commentsHaveNewline(const ast::NodeList<ast::Comment*>& list);
  bool commentBefore(const srcPos& next) const;
  int commentSizeBefore(const srcPos& next);
  bool endsOnLineOf(const srcPos& next);
  bool commentWithNewlineBefore(const srcPos& next);
  std::pair<bool, bool> intersperseComments(const srcPos& next, token::Token tok);
  void writeCommentPrefix(const ast::Comment* c, const srcPos& at, const srcPos& next,
                          const ast::Comment* prev, token::Token tok);
  void writeComment(const ast::Comment* c);
  std::pair<bool, bool> writeCommentSuffix(bool needsLinebreak);
  void setComment(const ast::CommentGroup* g);

  bool outputEmpty() const { return output.empty() && !drained; }
  void drain();

  // ---- positions and measurements (printer.cc)

  srcPos posFor(token::Pos p) const { return positions.Lookup(p); }
  int lineFor(token::Pos p);
  int linesFrom(int line) const { return out.Line - line; }
  void recordLine(int* line) { linePtr = line; }
  bool linebreak(int line, int min, whiteSpace ws, bool newSection);
  int nodeSize(const ast::Node* n, int maxSize);
  int bodySize(const ast::BlockStmt* b, int maxSize);
  int exprBodySize(token::Pos lbrace, const ast::Expr* body, token::Pos rbrace, int maxSize);
  int distanceFrom(token::Pos from);

  // ---- layout (nodes.cc)

  void file(const ast::File* f);
  template <typename T>
  void declList(const ast::NodeList<T*>& list);
  void importSpec(const ast::ImportSpec* s);
  void paramSpec(const ast::ParamSpec* s);
  void stmtList(const ast::NodeList<ast::Stmt*>& list, int nindent);
  void block(const ast::BlockStmt* b, int nindent);
  void stmt(const ast::Stmt* s);
  void expr(const ast::Expr* x) { expr1(x, 1); }
  void expr1(const ast::Expr* x, int depth);
  void binaryExpr(const ast::BinaryExpr* x, int depth);
  bool selectorExpr(const ast::SelectorExpr* x, bool isCallee);
  void elts(token::Pos prev0, const ast::NodeList<ast::Expr*>& list, token::Pos next0);
  void params(const ast::FieldList* f);
  void funcBody(int headerSize, const ast::BlockStmt* b);
  void rule(const ast::RuleLit* x, int depth);
  void quant(const ast::QuantExpr* x);

  const posTable& positions;
  NodeSizes& nodeSizes;

  bool impliedSemi = false;  // a line break here would end a statement
  int indent = 0;
  std::array<whiteSpace, wsbufSize> wsbuf{};  // queued whitespace: the first `wslen` entries
  size_t wslen = 0;
  srcPos pos{0, 1, 1};              // current position in source space
  srcPos out{0, 1, 1};              // current position in output space
  srcPos last;                      // `pos` after the last item or comment written
  int* linePtr = nullptr;           // receives `out.Line` when the next item is written
  bool lineCommentWritten = false;  // the last thing written was a `//` or `#` comment
  bool drained = false;             // some output was passed on to `stage` already

  std::vector<const ast::CommentGroup*> comments;
  bool ignoreNodeComments = false;
  commentInfo cinfo;

  token::Pos cachedPos;  // `lineFor` cache
  int cachedLine = 0;
};

// Removes the common leading white space (and column of stars) of the inner lines of a
// general comment split into lines. Exposed for tests.
void stripCommonPrefix(std::vector<std::string>& lines);

// Prints `node` with a new printer sharing `positions` and `nodeSizes`, then aligns and trims
// the result onto `*output`.
util::Status printNodeTo(std::string* output, const posTable& positions, const ast::Node* node,
                         NodeSizes& nodeSizes);

}  // namespace ruleward::printer::internal
