/*
 * Turns source bytes into tokens one call at a time, driven by the mode on top of a stack. Next
 * sends code and interpolations to scanNormal, string bodies to scanQuoted and heredoc bodies to
 * scanHeredoc. Opening tokens push a mode: a quote pushes QUOTED, `<<MARKER` pushes HEREDOC and
 * `${` pushes INTERP. The matching closing tokens pop it, so the parser must call Next strictly in
 * order. All methods share the byte cursor off. Problems go through error, which drops them once
 * Silence has been called. Bracket depth is counted apart from the mode stack, for the parser.
 */
#include "fcl/internal/scanner.h"

#include <fmt/format.h>

#include <array>
#include <climits>
#include <string>
#include <string_view>

#include "util/check.h"
#include "util/quote.h"
#include "util/utf8.h"

namespace ruleward::fcl::internal {

namespace {

// OR-ing in 0x20 folds 'A'..'Z' onto 'a'..'z', so one range check accepts both cases, and no other
// byte lands in that range.
constexpr bool isAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Identifiers start with an ASCII letter, an underscore or a non-ASCII rune that the utf8 helper
// classes as a letter; digits and '-' cannot start one.
bool identStart(char32_t r) {
  return r < 0x80 ? isAsciiLetter(static_cast<unsigned char>(r)) || r == '_' : util::IsLetter(r);
}

// After the first rune, ASCII digits, '_' and '-' are allowed too, so `foo-bar` is one identifier;
// non-ASCII runes must be letters or digits.
bool identContinue(char32_t r) {
  if (r < 0x80) {
    auto c = static_cast<unsigned char>(r);
    return isAsciiLetter(c) || isAsciiDigit(c) || c == '_' || c == '-';
  }
  return util::IsLetter(r) || util::IsDigit(r);
}

// Character classes for the scanner's inner loops.
constexpr uint8_t IdentChar = 1;    // ASCII letters, digits, _ and -
constexpr uint8_t QuotedStop = 2;   // ends a run of plain quoted-string text
constexpr uint8_t HeredocStop = 4;  // ends a run of plain heredoc text
constexpr uint8_t Usable = 8;       // white space or the start of a token in code (ASCII)

// The table is built at compile time, so the inner loops classify a byte with one lookup. Bytes at
// or above 0x80 stop both literal fast paths, so their encoding gets checked, and they never get
// Usable.
constexpr std::array<uint8_t, 256> charClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    auto u = static_cast<unsigned char>(c);
    if (isAsciiLetter(u) || isAsciiDigit(u) || c == '_' || c == '-') t[c] |= IdentChar;
    // Quoted text stops at a newline, the closing quote, a backslash and '$'.
    if (c == '\n' || c == '"' || c == '\\' || c == '$' || c >= 0x80) t[c] |= QuotedStop;
    // Heredoc text has no quotes or escapes, so only a newline, '$' and non-ASCII bytes interrupt
    // its fast path.
    if (c == '\n' || c == '$' || c >= 0x80) t[c] |= HeredocStop;
    // & and | count only doubled (&& and ||); the scanner checks the second character.
    if (c < 0x80 &&
        (t[c] & IdentChar ||
         std::string_view(" \t\r\n#\"<>=!{}[](),.:?+*/%&|").find(static_cast<char>(c)) !=
             std::string_view::npos)) {
      t[c] |= Usable;
    }
  }
  return t;
}();

}  // namespace

// The NORMAL mode pushed here is never popped, because pops happen only when a QUOTED, HEREDOC or
// INTERP mode is on top, so modes.back() is always valid.
Scanner::Scanner(std::string_view s, const LineIndex& li, Diagnostics& d)
    : src(s), lines(li), diags(d) {
  modes.push_back(modeOf(ModeKind::NORMAL));
  // A byte order mark is not part of the text.
  if (src.substr(0, 3) == "\xEF\xBB\xBF") off = 3;
}

// Byte offsets become a line-aware Range through MakeRange; when silenced, scanning goes on
// unchanged and only the report is dropped.
void Scanner::error(std::string summary, std::string detail, size_t start, size_t end) {
  if (silent) return;
  diags.Error(std::move(summary), std::move(detail),
              MakeRange(static_cast<uint32_t>(start), static_cast<uint32_t>(end)));
}

// Only non-ASCII sequences are decoded. Just the first malformed byte is reported, so a long bad
// run inside a comment or string yields one diagnostic.
void Scanner::checkEncoding(size_t from, size_t to) {
  for (size_t i = from; i < to;) {
    if (static_cast<unsigned char>(src[i]) < 0x80) {
      ++i;
      continue;
    }
    util::DecodedRune r = util::DecodeRune(src.substr(i, to - i));
    // A width of 1 with RuneError marks a malformed byte, while a correctly encoded U+FFFD decodes
    // wider and passes.
    if (r.rune == util::RuneError && r.width == 1) {
      error("Invalid character encoding",
            "All input files must be UTF-8 encoded. Ensure that UTF-8 encoding is selected in "
            "your editor.",
            i, i + 1);
      return;
    }
    i += r.width;
  }
}

Token Scanner::Next() {
  switch (modes.back().kind) {
    case ModeKind::QUOTED:
      return scanQuoted();
    case ModeKind::HEREDOC:
      return scanHeredoc();
    case ModeKind::NORMAL:
    case ModeKind::INTERP:
      return scanNormal();
  }
  RW_UNREACHABLE();
}

void Scanner::skipBlockComment() {
  size_t start = off;
  off += 2;
  size_t close = src.find("*/", off);
  if (close == std::string_view::npos) {
    off = src.size();
    checkEncoding(start, off);
    error("Unterminated comment", "There is no closing marker for this multi-line comment.", start,
          start + 2);
    return;
  }
  off = close + 2;
  checkEncoding(start, off);
}

// Newlines are not skipped because they are NEWLINE tokens, and for the same reason a line comment
// stops just before its '\n'.
void Scanner::skipSpaceAndComments() {
  while (off < src.size()) {
    char c = src[off];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++off;
    } else if (c == '#' || (c == '/' && off + 1 < src.size() && src[off + 1] == '/')) {
      size_t start = off;
      size_t eol = src.find('\n', off);
      off = eol == std::string_view::npos ? src.size() : eol;
      checkEncoding(start, off);
    } else if (c == '/' && off + 1 < src.size() && src[off + 1] == '*') {
      skipBlockComment();
    } else {
      return;
    }
  }
}

Token Scanner::scanNormal() {
  skipSpaceAndComments();
  if (off >= src.size()) return make(Tok::EOF_, off);
  size_t from = off;
  auto c = static_cast<unsigned char>(src[off]);
  // two peeks one byte ahead without consuming it. tok advances off past the token and builds it
  // from `from`, so a token's text is exactly the bytes consumed.
  auto two = [&](char next) { return off + 1 < src.size() && src[off + 1] == next; };
  auto tok = [&](Tok kind, size_t len) {
    off += len;
    return make(kind, from);
  };
  switch (c) {
    case '\n':
      return tok(Tok::NEWLINE, 1);
    case '"': {
      // The quote's span is kept in the QUOTED mode so an unterminated-string error can point back
      // at it.
      Token t = tok(Tok::OQUOTE, 1);
      Mode m = modeOf(ModeKind::QUOTED);
      m.open = t.start;
      m.openEnd = t.end;
      modes.push_back(m);
      return t;
    }
    case '<':
      // '<<' always goes to the heredoc path, even when no valid introducer follows.
      if (two('<')) return scanHeredocIntro();
      return two('=') ? tok(Tok::LE, 2) : tok(Tok::LT, 1);
    case '>':
      return two('=') ? tok(Tok::GE, 2) : tok(Tok::GT, 1);
    case '=':
      return two('=') ? tok(Tok::EQEQ, 2) : tok(Tok::EQUAL, 1);
    case '!':
      return two('=') ? tok(Tok::NOTEQ, 2) : tok(Tok::BANG, 1);
    // A single '&' or '|' is no operator; scanInvalid reports it together with any stray
    // characters that follow.
    case '&':
      if (two('&')) return tok(Tok::AND, 2);
      return scanInvalid();
    case '|':
      if (two('|')) return tok(Tok::OR, 2);
      return scanInvalid();
    case '{':
      // Braces raise bracket depth in every mode; inside an interpolation they are also counted in
      // the mode, so its closing '}' can be recognised.
      ++brackets;
      if (modes.back().kind == ModeKind::INTERP) ++modes.back().braces;
      return tok(Tok::LBRACE, 1);
    case '}':
      if (modes.back().kind == ModeKind::INTERP) {
        // With no nested brace open, this '}' ends the `${`. Popping INTERP returns to the string
        // or heredoc, and brackets is left alone because the `${` never raised it.
        if (modes.back().braces == 0) {
          modes.pop_back();
          return tok(Tok::TEMPLATE_SEQ_END, 1);
        }
        --modes.back().braces;
      }
      // Clamping at zero keeps stray closers from driving the depth negative.
      if (brackets > 0) --brackets;
      return tok(Tok::RBRACE, 1);
    case '[':
      ++brackets;
      return tok(Tok::LBRACK, 1);
    case ']':
      if (brackets > 0) --brackets;
      return tok(Tok::RBRACK, 1);
    case '(':
      ++brackets;
      return tok(Tok::LPAREN, 1);
    case ')':
      if (brackets > 0) --brackets;
      return tok(Tok::RPAREN, 1);
    case ',':
      return tok(Tok::COMMA, 1);
    case '.':
      return tok(Tok::DOT, 1);
    case ':':
      return tok(Tok::COLON, 1);
    case '?':
      return tok(Tok::QUESTION, 1);
    case '+':
      return tok(Tok::PLUS, 1);
    case '-':
      return tok(Tok::MINUS, 1);
    case '*':
      return tok(Tok::STAR, 1);
    case '/':
      return tok(Tok::SLASH, 1);
    case '%':
      return tok(Tok::PERCENT, 1);
    default:
      break;
  }
  // Numbers have no sign and take an optional fraction and exponent, as in `1.5e-3`. A '.' counts
  // only when a digit follows, so `1.foo` gives NUMBER DOT IDENT. An 'e' counts only with digits
  // after an optional sign, so `2e` gives NUMBER then IDENT `e`.
  if (isAsciiDigit(c)) {
    auto digits = [&] {
      while (off < src.size() && isAsciiDigit(static_cast<unsigned char>(src[off]))) ++off;
    };
    digits();
    if (off + 1 < src.size() && src[off] == '.' &&
        isAsciiDigit(static_cast<unsigned char>(src[off + 1]))) {
      ++off;
      digits();
    }
    if (off < src.size() && (src[off] == 'e' || src[off] == 'E')) {
      size_t e = off + 1;
      if (e < src.size() && (src[e] == '+' || src[e] == '-')) ++e;
      if (e < src.size() && isAsciiDigit(static_cast<unsigned char>(src[e]))) {
        off = e;
        digits();
      }
    }
    return make(Tok::NUMBER, from);
  }
  // An ASCII byte is its own rune; only non-ASCII input is decoded.
  util::DecodedRune r = c < 0x80 ? util::DecodedRune{c, 1} : util::DecodeRune(src.substr(off));
  // The RuneError test keeps a malformed byte from passing as an identifier start.
  if (identStart(r.rune) && !(r.rune == util::RuneError && r.width == 1)) {
    off += r.width;
    while (off < src.size()) {
      auto b = static_cast<unsigned char>(src[off]);
      // ASCII identifier bytes take one table lookup. A non-ASCII sequence continues the
      // identifier only if it decodes to a letter or digit; a malformed byte (width 1) ends the
      // identifier.
      if (charClass[b] & IdentChar) {
        ++off;
        continue;
      }
      if (b < 0x80) break;
      util::DecodedRune n = util::DecodeRune(src.substr(off));
      if (n.width == 1 || !identContinue(n.rune)) break;
      off += n.width;
    }
    return make(Tok::IDENT, from);
  }
  return scanInvalid();
}

// A run of characters that cannot start a token: invalid UTF-8 or stray characters. Each run
// of one kind is one token and one diagnostic.
Token Scanner::scanInvalid() {
  size_t from = off;
  // classify returns 0 where a token could start, 1 for invalid UTF-8 and 2 for a stray character,
  // and sets the width. The run lasts while the class stays the same, so `@@@` gives one token and
  // one error, while a stray '@' followed by a bad byte gives two.
  auto classify = [&](size_t at, int* width) {
    // 0: usable, 1: invalid encoding, 2: stray character.
    auto b = static_cast<unsigned char>(src[at]);
    if (b < 0x80) {
      *width = 1;
      // '&' or '|' is usable only when doubled, matching the AND and OR cases in scanNormal.
      if (b == '&' || b == '|') {
        return at + 1 < src.size() && src[at + 1] == static_cast<char>(b) ? 0 : 2;
      }
      return (charClass[b] & Usable) != 0 ? 0 : 2;
    }
    util::DecodedRune r = util::DecodeRune(src.substr(at));
    *width = r.width;
    if (r.rune == util::RuneError && r.width == 1) return 1;
    return identStart(r.rune) ? 0 : 2;
  };
  int width = 0;
  int kind = classify(off, &width);
  RW_DCHECK(kind != 0, "scanInvalid at a usable character");
  // If the check is compiled out, a usable start is still treated as stray, so the run consumes at
  // least one character and the scanner cannot stall at one offset.
  if (kind == 0) kind = 2;
  off += width;
  while (off < src.size()) {
    int w = 0;
    if (classify(off, &w) != kind) break;
    off += w;
  }
  Token t = make(Tok::INVALID, from);
  if (kind == 1) {
    error("Invalid character encoding",
          "All input files must be UTF-8 encoded. Ensure that UTF-8 encoding is selected in your "
          "editor.",
          t.start, t.end);
  } else {
    error("Invalid character", "This character is not used within the language.", t.start, t.end);
  }
  return t;
}

// Called with off at '<<'. An introducer is '<<', an optional '-', then a marker that starts with
// a letter or '_' and continues with identifier bytes. After the marker may come a '\r', and then
// a newline or the end of input. For example `<<-EOT\n` gives marker `EOT` with strip set, and off
// ends after the newline.
Token Scanner::scanHeredocIntro() {
  size_t from = off;
  size_t i = off + 2;
  bool strip = i < src.size() && src[i] == '-';
  if (strip) ++i;
  size_t markerStart = i;
  if (i < src.size() && (isAsciiLetter(static_cast<unsigned char>(src[i])) || src[i] == '_')) {
    while (i < src.size() && (charClass[static_cast<unsigned char>(src[i])] & IdentChar)) ++i;
  }
  std::string_view marker = src.substr(markerStart, i - markerStart);
  size_t eol = i;
  if (eol < src.size() && src[eol] == '\r') ++eol;
  if (marker.empty() || (eol < src.size() && src[eol] != '\n')) {
    // The INVALID token covers at least '<<'. No mode is pushed, so the following text is scanned
    // as code.
    off = i > from + 2 ? i : from + 2;
    Token t = make(Tok::INVALID, from);
    error("Invalid heredoc introducer",
          "A heredoc begins with <<MARKER or <<-MARKER followed directly by a newline.", t.start,
          t.end);
    return t;
  }
  off = i;
  // The token is made before off moves past the line ending, so its text excludes it.
  Token t = make(Tok::OHEREDOC, from);
  Mode m = modeOf(ModeKind::HEREDOC);
  m.marker = marker;
  m.strip = strip;
  m.lineStart = true;
  m.open = t.start;
  m.openEnd = t.end;
  off = eol < src.size() ? eol + 1 : eol;  // the newline belongs to the introducer
  // The strip width is measured once over the whole body, because each line's prefix is removed
  // before that line is scanned.
  if (strip) m.indent = heredocIndent(off, marker);
  modes.push_back(m);
  return t;
}

// The indentation a <<- heredoc strips: the least leading white space of its non-blank lines.
int Scanner::heredocIndent(size_t from, std::string_view marker) const {
  // Each line is trimmed of leading spaces and tabs and a trailing '\r', and the scan stops at the
  // first line equal to the marker. For example, body lines indented 4 and 2 spaces give 2, with a
  // tab counting as one. If the marker never appears, every remaining line is measured; if no line
  // has content, the result is 0.
  int least = INT_MAX;
  size_t i = from;
  while (i < src.size()) {
    size_t ws = i;
    while (ws < src.size() && (src[ws] == ' ' || src[ws] == '\t')) ++ws;
    size_t eol = src.find('\n', i);
    if (eol == std::string_view::npos) eol = src.size();
    std::string_view content = src.substr(ws, eol - ws);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    if (content == marker) break;
    if (!content.empty()) least = std::min(least, static_cast<int>(ws - i));
    i = eol + 1;
  }
  return least == INT_MAX ? 0 : least;
}

size_t Scanner::scanLiteral(bool heredoc, bool* nonAscii) {
  // A heredoc stretch ends after its newline. In a quoted string the newline, the closing quote
  // and `${` are left for scanQuoted.
  const uint8_t stop = heredoc ? HeredocStop : QuotedStop;
  size_t i = off;
  while (i < src.size()) {
    auto c = static_cast<unsigned char>(src[i]);
    if ((charClass[c] & stop) == 0) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      *nonAscii = true;
      ++i;
      continue;
    }
    if (c == '\n') {
      if (heredoc) return i + 1;  // a heredoc literal runs to the end of its line
      return i;
    }
    if (c == '"') return i;
    // A backslash is skipped with its next byte, so `\"` does not end the run; escapes are not
    // decoded here. A backslash before a newline or at the end of input is taken alone.
    if (c == '\\') {
      if (i + 1 < src.size() && src[i + 1] != '\n') {
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    // A dollar sign.
    if (i + 1 < src.size()) {
      if (src[i + 1] == '{') return i;
      // All three bytes are skipped, since stepping over one '$' would let the second '$' start an
      // interpolation.
      if (src[i + 1] == '$' && i + 2 < src.size() && src[i + 2] == '{') {
        i += 3;
        continue;
      }
    }
    ++i;
  }
  return i;
}

// Each call returns one piece. For `"a${b}c"`, the calls after OQUOTE yield TEMPLATE_LIT `a`,
// TEMPLATE_INTERP, the code tokens, TEMPLATE_SEQ_END, TEMPLATE_LIT `c` and CQUOTE.
Token Scanner::scanQuoted() {
  Mode& m = modes.back();
  // A string cannot span lines. The error runs from the opening quote to here, the mode is popped
  // and an empty UNTERMINATED token is returned, leaving the newline to normal code.
  if (off >= src.size() || src[off] == '\n') {
    error("Unterminated template string", "No closing marker was found for the string.", m.open,
          off);
    modes.pop_back();
    return make(Tok::UNTERMINATED, off);
  }
  size_t from = off;
  if (src[off] == '"') {
    ++off;
    modes.pop_back();
    return make(Tok::CQUOTE, from);
  }
  if (src[off] == '$' && off + 1 < src.size() && src[off + 1] == '{') {
    off += 2;
    modes.push_back(modeOf(ModeKind::INTERP));
    return make(Tok::TEMPLATE_INTERP, from);
  }
  bool nonAscii = false;
  off = scanLiteral(false, &nonAscii);
  // Encoding is checked only when the fast scan saw a non-ASCII byte.
  if (nonAscii) checkEncoding(from, off);
  return make(Tok::TEMPLATE_LIT, from);
}

Token Scanner::scanHeredoc() {
  size_t mi = modes.size() - 1;
  // At the start of each content line the closing marker is tried first. It may be preceded by
  // spaces or tabs in either heredoc form; for `<<-`, up to `indent` leading blanks are then
  // dropped from the content.
  if (modes[mi].lineStart) {
    modes[mi].lineStart = false;
    size_t i = off;
    while (i < src.size() && (src[i] == ' ' || src[i] == '\t')) ++i;
    std::string_view marker = modes[mi].marker;
    // The marker must end the line, apart from an optional '\r', so `EOTX` is content. CHEREDOC
    // starts at the marker itself, and the line ending is left to normal code.
    if (src.substr(i, marker.size()) == marker) {
      size_t e = i + marker.size();
      size_t eol = e < src.size() && src[e] == '\r' ? e + 1 : e;
      if (eol >= src.size() || src[eol] == '\n') {
        off = e;
        modes.pop_back();
        return make(Tok::CHEREDOC, i);
      }
    }
    if (modes[mi].strip) {
      for (int n = 0;
           n < modes[mi].indent && off < src.size() && (src[off] == ' ' || src[off] == '\t'); ++n) {
        ++off;
      }
    }
  }
  if (off >= src.size()) {
    // The error points at the introducer, not at the end of the file.
    error("Unterminated heredoc",
          fmt::format("No closing marker {} was found for this heredoc.",
                      util::Quote(modes[mi].marker)),
          modes[mi].open, modes[mi].openEnd);
    modes.pop_back();
    return make(Tok::UNTERMINATED, off);
  }
  size_t from = off;
  if (src[off] == '$' && off + 1 < src.size() && src[off + 1] == '{') {
    off += 2;
    modes.push_back(modeOf(ModeKind::INTERP));
    return make(Tok::TEMPLATE_INTERP, from);
  }
  bool nonAscii = false;
  off = scanLiteral(true, &nonAscii);
  if (nonAscii) checkEncoding(from, off);
  // A stretch ending in its newline means the next call starts a line and must look for the marker
  // again; a `${` in mid-line leaves lineStart false.
  if (off > from && src[off - 1] == '\n') modes[mi].lineStart = true;
  return make(Tok::TEMPLATE_LIT, from);
}

}  // namespace ruleward::fcl::internal
