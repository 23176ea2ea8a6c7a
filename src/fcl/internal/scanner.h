// The scanner of the native syntax. It turns source bytes into tokens on demand, one at a
// time, and reports malformed input (invalid UTF-8, stray characters, unterminated strings,
// heredocs and comments) straight into the diagnostics.
//
// Strings are templates, so the scanner keeps a stack of modes: normal code, the inside of a
// quoted string, the inside of a heredoc, and code inside a `${ ... }` interpolation (which
// ends at the `}` matching its opening). The stack is an explicit vector, so deeply nested
// input cannot exhaust the C++ stack here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fcl/diagnostic.h"
#include "fcl/internal/line_index.h"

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

// A token: its kind, source bytes and byte offsets (positions are expanded only for messages).
struct Token {
  Tok kind = Tok::EOF_;
  std::string_view text;
  uint32_t start = 0;
  uint32_t end = 0;
};

class Scanner {
 public:
  // `src` is the whole file (a leading byte order mark is skipped); `lines` indexes it.
  Scanner(std::string_view src, const LineIndex& lines, Diagnostics& diags);

  Token Next();

  // Open ( [ { in code (not counting template delimiters); never negative.
  int BracketDepth() const { return brackets; }
  // Forgets brackets the parser abandoned (a one-line block cut short by a syntax error).
  void ResetBracketDepth(int depth) { brackets = depth; }
  // 1 in plain code; more inside strings, heredocs and interpolations.
  size_t ModeDepth() const { return modes.size(); }

  Range MakeRange(uint32_t start, uint32_t end) const { return lines.RangeOf(start, end); }
  // Stops producing diagnostics (the parser gave up on the file).
  void Silence() { silent = true; }

 private:
  enum class ModeKind : uint8_t { NORMAL, INTERP, QUOTED, HEREDOC };
  struct Mode {
    ModeKind kind = ModeKind::NORMAL;
    int braces = 0;           // INTERP: { opened inside the interpolation
    std::string_view marker;  // HEREDOC: closing marker
    bool strip = false;       // HEREDOC: <<- form
    int indent = 0;           // HEREDOC: indentation stripped from each line
    bool lineStart = false;   // HEREDOC: at the start of a content line
    uint32_t open = 0;        // QUOTED, HEREDOC: where the opening marker starts and ends
    uint32_t openEnd = 0;
  };

  static Mode modeOf(ModeKind k) {
    Mode m;
    m.kind = k;
    return m;
  }

  Token scanNormal();
  Token scanQuoted();
  Token scanHeredoc();
  Token scanHeredocIntro();
  Token scanInvalid();
  void skipSpaceAndComments();
  void skipBlockComment();
  // Scans literal template text up to (not including) a stop character, `${` or the end of
  // the input; `$${` is literal text. Returns the end offset.
  // Sets `*nonAscii` when the text holds a byte above 0x7F.
  size_t scanLiteral(bool heredoc, bool* nonAscii);
  int heredocIndent(size_t from, std::string_view marker) const;

  Token make(Tok kind, size_t from) const {
    return Token{kind, src.substr(from, off - from), static_cast<uint32_t>(from),
                 static_cast<uint32_t>(off)};
  }
  void error(std::string summary, std::string detail, size_t start, size_t end);
  void checkEncoding(size_t from, size_t to);  // reports the first invalid UTF-8 in a span

  std::string_view src;
  const LineIndex& lines;
  Diagnostics& diags;
  size_t off = 0;
  int brackets = 0;
  bool silent = false;
  std::vector<Mode> modes;
};

}  // namespace ruleward::fcl::internal
