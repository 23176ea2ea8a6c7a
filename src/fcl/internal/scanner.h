// The scanner of the native syntax. It turns source bytes into tokens on demand, one at a
// time, and reports malformed input (invalid UTF-8, stray characters, unterminated strings,
// heredocs and comments) straight into the diagnostics.
//
// Strings are templates, so the scanner keeps a stack of modes: normal code, the inside of a
// quoted string, the inside of a heredoc, and code inside a `${ ... }` interpolation (which
// ends at the `}` matching its opening). The stack is an explicit vector, so deeply nested
// input cannot exhaust the C++ stack here.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string_view>
#include <vector>

#include "fcl/diagnostic.h"
#include "fcl/range.h"

namespace ruleward::fcl::internal {

enum class Tok : uint8_t {
  EOF_,
  NEWLINE,
  IDENT,
  NUMBER,
  LBRACE,
  RBRACE,
  LBRACK,
  RBRACK,
  LPAREN,
  RPAREN,
  COMMA,
  DOT,
  EQUAL,
  COLON,
  QUESTION,
  PLUS,
  MINUS,
  STAR,
  SLASH,
  PERCENT,
  BANG,
  EQEQ,
  NOTEQ,
  LT,
  LE,
  GT,
  GE,
  AND,
  OR,
  OQUOTE,            // opening " of a string
  CQUOTE,            // closing " of a string
  OHEREDOC,          // <<EOT or <<-EOT (the newline after it is consumed)
  CHEREDOC,          // the closing marker of a heredoc
  TEMPLATE_LIT,      // literal text of a string or heredoc, raw (escapes not decoded)
  TEMPLATE_INTERP,   // ${
  TEMPLATE_SEQ_END,  // the } that closes an interpolation
  INVALID,           // malformed input, already reported
  UNTERMINATED,      // end of line or file inside a string or heredoc, already reported;
                     // it closes the string
};

struct Token {
  Tok kind = Tok::EOF_;
  std::string_view text;  // the token's source bytes
  Pos start;
  Pos end;
};

// The number of characters (columns) in `s`: its bytes that are not UTF-8 continuation bytes.
int CountColumns(std::string_view s);

class Scanner {
 public:
  Scanner(std::string_view src, std::string_view filename, Diagnostics& diags);

  Token Next();

  // Open ( [ { in code (not counting template delimiters); never negative.
  int BracketDepth() const { return brackets; }
  // Forgets brackets the parser abandoned (a one-line block cut short by a syntax error).
  void ResetBracketDepth(int depth) { brackets = depth; }
  // 1 in plain code; more inside strings, heredocs and interpolations.
  size_t ModeDepth() const { return modes.size(); }

  std::string_view Filename() const { return filename; }
  Range MakeRange(const Pos& a, const Pos& b) const { return Range{filename, a, b}; }
  // Stops producing diagnostics (the parser gave up on the file).
  void Silence() { silent = true; }

 private:
  enum class ModeKind : uint8_t { NORMAL, INTERP, QUOTED, HEREDOC };
  struct Mode {
    ModeKind kind = ModeKind::NORMAL;
    int braces = 0;            // INTERP: { opened inside the interpolation
    std::string_view marker;   // HEREDOC: closing marker
    bool strip = false;        // HEREDOC: <<- form
    int indent = 0;            // HEREDOC: indentation stripped from each line
    bool lineStart = false;    // HEREDOC: at the start of a content line
    Pos open;                  // QUOTED, HEREDOC: where the opening marker starts and ends
    Pos openEnd;
  };

  static Mode modeOf(ModeKind k) {
    Mode m;
    m.kind = k;
    return m;
  }

  Token scanNormal();
  Token scanQuoted();
  Token scanHeredoc();
  Token scanHeredocIntro(const Pos& start);
  Token scanInvalid(const Pos& start);
  void skipSpaceAndComments();
  void skipBlockComment();
  // Scans literal template text up to (not including) a stop character, `${` or the end of
  // the input; `$${` is literal text. Returns the end offset.
  // Sets `*nonAscii` when the text holds a byte above 0x7F.
  size_t scanLiteral(bool heredoc, bool* nonAscii);
  int heredocIndent(size_t from, std::string_view marker) const;

  Pos posAt(size_t off);
  void newlineAt(size_t off);  // the byte at `off` is a newline being consumed
  // Records that the byte at `off` is not ASCII; columns after it on its line must be counted.
  void noteNonAscii(size_t off) {
    if (off < firstNonAscii) {
      firstNonAscii = off;
      cursorOff = off;
      cursorCol = static_cast<int>(off - lineStart) + 1;
    }
  }
  Token make(Tok kind, size_t from, const Pos& start);
  void error(std::string summary, std::string detail, const Pos& a, const Pos& b);
  void checkEncoding(size_t from, size_t to);  // reports the first invalid UTF-8 in a span

  std::string_view src;
  std::string_view filename;
  Diagnostics& diags;
  size_t off = 0;
  int line = 1;
  // Columns: on a line that is ASCII up to `firstNonAscii`, a column is the distance from
  // `lineStart`; past that byte, columns are counted forward from the cursor, a byte on the
  // current line whose column is known. Positions are asked for in increasing order.
  size_t lineStart = 0;
  size_t firstNonAscii = SIZE_MAX;
  size_t cursorOff = 0;
  int cursorCol = 1;
  int brackets = 0;
  bool silent = false;
  std::vector<Mode> modes;
};

}  // namespace ruleward::fcl::internal
