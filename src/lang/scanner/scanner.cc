#include "lang/scanner/scanner.h"

#include <climits>
#include <cstdio>

#include "util/check.h"
#include "util/utf8.h"

namespace ruleward::scanner {

using token::Token;

namespace {

constexpr int32_t Bom = 0xFEFF;

bool isLetter(int32_t ch) {
  if (ch < 0x80) return ('a' <= (ch | 0x20) && (ch | 0x20) <= 'z') || ch == '_';
  return util::IsLetter(static_cast<char32_t>(ch));
}

bool isDigit(int32_t ch) {
  if (ch < 0x80) return '0' <= ch && ch <= '9';
  return util::IsDigit(static_cast<char32_t>(ch));
}

bool isDecimal(int32_t ch) { return '0' <= ch && ch <= '9'; }

int digitVal(int32_t ch) {
  if ('0' <= ch && ch <= '9') return ch - '0';
  if ('a' <= ch && ch <= 'f') return ch - 'a' + 10;
  if ('A' <= ch && ch <= 'F') return ch - 'A' + 10;
  return 16;
}

// Byte classes for the fast paths, which step over runs of ASCII bytes that need no attention
// from `next` (no newline, NUL or multi-byte character) and no decision by the caller.
bool identByte(unsigned char b) {
  return ('a' <= (b | 0x20) && (b | 0x20) <= 'z') || ('0' <= b && b <= '9') || b == '_';
}
bool plainByte(unsigned char b) { return b != 0 && b != '\n' && b != '\r' && b < 0x80; }
bool stringByte(unsigned char b) { return plainByte(b) && b != '"' && b != '\\'; }
bool generalCommentByte(unsigned char b) { return plainByte(b) && b != '*'; }

// The `%#U` form: "U+" and at least four upper-case hex digits, then, for a printable
// character, a blank and the character in single quotes.
std::string formatU(int32_t ch) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(ch));
  std::string s = buf;
  if (ch >= 0 && util::IsPrint(static_cast<char32_t>(ch))) {
    s += " '";
    util::AppendRune(s, static_cast<char32_t>(ch));
    s += '\'';
  }
  return s;
}

// Lexical cleaning of a slash-separated path: duplicate separators, "." elements and ".."
// elements (with what they cancel) are removed; "" becomes ".".
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

// Trims Unicode white space from both ends.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    util::DecodedRune d = util::DecodeRune(s);
    if (!util::IsSpace(d.rune)) break;
    s.remove_prefix(d.width);
  }
  while (!s.empty()) {
    util::DecodedRune d = util::DecodeLastRune(s);
    if (!util::IsSpace(d.rune)) break;
    s.remove_suffix(d.width);
  }
  return s;
}

// A decimal integer with an optional sign that fits in an int; false otherwise.
bool parseInt(std::string_view s, int* out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > INT_MAX) return false;
  }
  *out = static_cast<int>(neg ? -v : v);
  return true;
}

constexpr std::string_view AutoSemi = "\n";
constexpr std::string_view ReplacementChar = "\xEF\xBF\xBD";

}  // namespace

void Scanner::Init(token::File* f, std::string_view source, ErrorHandler handler, Mode m) {
  if (f->Size() != static_cast<int64_t>(source.size())) {
    std::string msg = "file size (" + std::to_string(f->Size()) + ") does not match src len (" +
                      std::to_string(source.size()) + ")";
    util::CheckFailed(__FILE__, __LINE__, "file->Size() == src.size()", msg.c_str());
  }
  file = f;
  size_t slash = f->Name().rfind('/');
  dir = slash == std::string::npos ? std::string() : f->Name().substr(0, slash + 1);
  src = source;
  err = std::move(handler);
  mode = m;
  st = state{};
  ErrorCount = 0;
  lookahead = 0;
  pending.clear();
  stripped.clear();
  next();
  if (st.ch == Bom) next();  // ignore a byte order mark at the start of the file
}

void Scanner::next() {
  if (st.rdOffset < static_cast<int64_t>(src.size())) {
    st.offset = st.rdOffset;
    if (st.ch == '\n') {
      st.lineOffset = st.offset;
      file->AddLine(st.offset);
    }
    auto b = static_cast<unsigned char>(src[st.rdOffset]);
    int32_t r = b;
    int width = 1;
    if (b == 0) {
      error(st.offset, "illegal character NUL");
    } else if (b >= 0x80) {
      util::DecodedRune d = util::DecodeRune(src.substr(st.rdOffset));
      r = static_cast<int32_t>(d.rune);
      width = d.width;
      if (d.rune == util::RuneError && d.width == 1) {
        error(st.offset, "illegal UTF-8 encoding");
      } else if (r == Bom && st.offset > 0) {
        error(st.offset, "illegal byte order mark");
      }
    }
    st.rdOffset += width;
    st.ch = r;
  } else {
    st.offset = static_cast<int64_t>(src.size());
    if (st.ch == '\n') {
      st.lineOffset = st.offset;
      file->AddLine(st.offset);
    }
    st.ch = -1;
  }
}

void Scanner::error(int64_t offset, std::string msg) {
  if (lookahead > 0) {
    pending.emplace_back(offset, std::move(msg));
    return;
  }
  if (err) err(file->Position(file->Pos(offset)), msg);
  ErrorCount++;
}

void Scanner::beginLookahead() { lookahead++; }

void Scanner::endLookahead(bool keep) {
  if (--lookahead > 0) return;
  std::vector<std::pair<int64_t, std::string>> held = std::move(pending);
  pending.clear();
  if (!keep) return;
  for (auto& [offset, msg] : held) error(offset, std::move(msg));
}

// Steps over the run of bytes after `ch` that `plain` accepts, leaving the last of them in
// `ch`, as a series of `next` calls would. `plain` must reject newlines, NUL and non-ASCII
// bytes, and `ch` must not be a newline.
#define RW_SKIP_RUN(plain)                                              \
  do {                                                                  \
    int64_t i_ = st.rdOffset;                                           \
    const int64_t n_ = static_cast<int64_t>(src.size());                \
    while (i_ < n_ && plain(static_cast<unsigned char>(src[i_]))) i_++; \
    if (i_ > st.rdOffset) {                                             \
      st.offset = i_ - 1;                                               \
      st.ch = static_cast<unsigned char>(src[i_ - 1]);                  \
      st.rdOffset = i_;                                                 \
    }                                                                   \
  } while (0)

void Scanner::skipWhitespace() {
  while (st.ch == ' ' || st.ch == '\t' || (st.ch == '\n' && !st.insertSemi) || st.ch == '\r') {
    next();
  }
}

std::string_view Scanner::scanIdentifier() {
  int64_t offs = st.offset;
  do {
    RW_SKIP_RUN(identByte);
    next();
  } while (isLetter(st.ch) || isDigit(st.ch));
  return src.substr(offs, st.offset - offs);
}

// Called after the word `is`: merges `is empty`, `is not empty`, `is defined` and
// `is not defined` into one token, or restores the scanner and returns `IS`.
Token Scanner::scanIsSequence() {
  state saved = st;
  beginLookahead();
  auto word = [this]() -> std::string_view {
    skipWhitespace();
    if (!isLetter(st.ch)) return {};
    return scanIdentifier();
  };
  std::string_view w = word();
  bool negated = w == "not";
  if (negated) w = word();
  Token tok = Token::IS;
  if (w == "empty") {
    tok = negated ? Token::ISNOTEMPTY : Token::ISEMPTY;
  } else if (w == "defined") {
    tok = negated ? Token::ISNOTDEFINED : Token::ISDEFINED;
  }
  if (tok == Token::IS) st = saved;
  endLookahead(tok != Token::IS);
  return tok;
}

void Scanner::scanMantissa(int base) {
  while (digitVal(st.ch) < base) next();
}

Token Scanner::scanNumber(bool seenDecimalPoint) {
  // digitVal(ch) < 10
  int64_t offs = st.offset;
  Token tok = Token::INT;
  bool fraction = true;
  if (seenDecimalPoint) {
    tok = Token::FLOAT;
    fraction = false;
    scanMantissa(10);
  } else if (st.ch == '0') {
    next();
    if (st.ch == 'x' || st.ch == 'X') {
      next();
      scanMantissa(16);
      if (st.offset - offs <= 2) error(offs, "illegal hexadecimal number");  // only "0x"
      return Token::INT;
    }
    bool seenDecimalDigit = false;
    scanMantissa(8);
    if (st.ch == '8' || st.ch == '9') {
      seenDecimalDigit = true;
      scanMantissa(10);
    }
    if (st.ch != '.' && st.ch != 'e' && st.ch != 'E' && st.ch != 'i') {
      if (seenDecimalDigit) error(offs, "illegal octal number");
      return Token::INT;
    }
  } else {
    scanMantissa(10);
  }
  if (fraction && st.ch == '.') {
    tok = Token::FLOAT;
    next();
    scanMantissa(10);
  }
  if (st.ch == 'e' || st.ch == 'E') {
    tok = Token::FLOAT;
    next();
    if (st.ch == '-' || st.ch == '+') next();
    scanMantissa(10);
  }
  return tok;
}

// Scans an escape after its backslash. Returns false (after reporting) for a bad one, leaving
// the offending character unread.
bool Scanner::scanEscape() {
  int64_t offs = st.offset;
  int n;
  uint32_t base;
  uint32_t max;
  switch (st.ch) {
    case 'a':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
    case 'v':
    case '\\':
    case '"':
      next();
      return true;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
      n = 3, base = 8, max = 255;
      break;
    case 'x':
      next();
      n = 2, base = 16, max = 255;
      break;
    case 'u':
      next();
      n = 4, base = 16, max = util::MaxRune;
      break;
    case 'U':
      next();
      n = 8, base = 16, max = util::MaxRune;
      break;
    default:
      error(offs, st.ch < 0 ? "escape sequence not terminated" : "unknown escape sequence");
      return false;
  }
  uint32_t x = 0;
  for (; n > 0; n--) {
    auto d = static_cast<uint32_t>(digitVal(st.ch));
    if (d >= base) {
      if (st.ch < 0) {
        error(st.offset, "escape sequence not terminated");
      } else {
        error(st.offset, "illegal character " + formatU(st.ch) + " in escape sequence");
      }
      return false;
    }
    x = x * base + d;
    next();
  }
  if (x > max || (0xD800 <= x && x < 0xE000)) {
    error(offs, "escape sequence is invalid Unicode code point");
    return false;
  }
  return true;
}

void Scanner::scanString() {
  // The opening quote is consumed.
  int64_t offs = st.offset - 1;
  for (;;) {
    int32_t ch = st.ch;
    if (ch == '\n' || ch < 0) {
      error(offs, "string literal not terminated");
      return;
    }
    if (ch != '"' && ch != '\\') {
      RW_SKIP_RUN(stringByte);
      next();
      continue;
    }
    next();
    if (ch == '"') return;
    scanEscape();
  }
}

// Scans a comment whose first character ('/' or '#') is consumed, and returns its text.
std::string_view Scanner::scanComment() {
  int64_t offs = st.offset - 1;
  bool hasCR = false;
  bool lineComment = src[offs] == '#' || st.ch == '/';
  if (lineComment) {
    if (src[offs] == '/') next();  // the second '/'
    while (st.ch != '\n' && st.ch >= 0) {
      if (st.ch == '\r') hasCR = true;
      RW_SKIP_RUN(plainByte);
      next();
    }
  } else {
    next();  // the '*'
    bool terminated = false;
    while (st.ch >= 0) {
      int32_t ch = st.ch;
      if (ch == '\r') hasCR = true;
      if (ch != '*' && ch != '\n') {
        RW_SKIP_RUN(generalCommentByte);
        next();
        continue;
      }
      next();
      if (ch == '*' && st.ch == '/') {
        next();
        terminated = true;
        break;
      }
    }
    if (!terminated) error(offs, "comment not terminated");
  }

  std::string_view raw = src.substr(offs, st.offset - offs);
  std::string_view text = raw;
  if (hasCR) {
    // In a general comment the last of a run of carriage returns between a `*` and a `/`
    // stays: without it they would close the comment, and the text, written out again, would
    // end it early. The `*` of the opening `/*` does not count, as `/*/` closes nothing.
    std::string& s = stripped.emplace_back();
    s.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); i++) {
      char c = raw[i];
      bool keepsOpen = !lineComment && s.size() > 2 && s.back() == '*' && i + 1 < raw.size() &&
                       raw[i + 1] == '/';
      if (c != '\r' || keepsOpen) s.push_back(c);
    }
    text = s;
  }
  if (lineComment && src[offs] == '/' && offs == st.lineOffset) {
    interpretLineComment(text, static_cast<int64_t>(raw.size()));
  }
  return text;
}

// Records the position information of a `//line filename:line` directive, which applies from
// the start of the next line.
void Scanner::interpretLineComment(std::string_view text, int64_t rawLength) {
  constexpr std::string_view prefix = "//line ";
  if (text.substr(0, prefix.size()) != prefix) return;
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return;
  int line;
  if (!parseInt(text.substr(colon + 1), &line) || line <= 0) return;
  std::string filename(trimSpace(text.substr(prefix.size(), colon - prefix.size())));
  if (!filename.empty()) {
    filename = cleanPath(filename);
    if (filename[0] != '/' && !dir.empty()) filename = cleanPath(dir + filename);
  }
  file->AddLineInfo(st.lineOffset + rawLength + 1, std::move(filename), line);
}

// With the initial '/' of a comment consumed: does a newline or the end of the file follow,
// with only comments and white space before it? The scanner is left where it was.
bool Scanner::findLineEnd() {
  state saved = st;
  beginLookahead();
  bool found = [this] {
    while (st.ch == '/' || st.ch == '*') {
      if (st.ch == '/') return true;  // a "//" comment runs to the end of the line
      next();
      while (st.ch >= 0) {
        int32_t ch = st.ch;
        if (ch == '\n') return true;
        next();
        if (ch == '*' && st.ch == '/') {
          next();
          break;
        }
      }
      skipWhitespace();  // insertSemi is set, so this stops at a newline
      if (st.ch < 0 || st.ch == '\n' || st.ch == '#') return true;
      if (st.ch != '/') return false;
      next();
    }
    return false;
  }();
  st = saved;
  endLookahead(false);
  return found;
}

Item Scanner::Scan() {
  for (;;) {
    skipWhitespace();
    int64_t offs = st.offset;
    token::Pos pos = file->Base() + offs;
    bool insertSemi = false;
    Token tok = Token::ILLEGAL;
    std::string_view lit;
    int32_t ch = st.ch;

    if (isLetter(ch)) {
      lit = scanIdentifier();
      tok = Token::IDENT;
      if (lit.size() > 1) {
        tok = token::Lookup(lit);
        if (tok == Token::IS) {
          tok = scanIsSequence();
          if (tok != Token::IS) lit = tok.Spelling();
        }
      }
      if (ForceSemi) {
        ForceSemi = false;
        insertSemi = true;
      } else {
        switch (tok) {
          case Token::IDENT:
          case Token::BREAK:
          case Token::CONTINUE:
          case Token::ISEMPTY:
          case Token::ISNOTEMPTY:
          case Token::ISDEFINED:
          case Token::ISNOTDEFINED:
            insertSemi = true;
            break;
          default:
            break;
        }
      }
    } else if (isDecimal(ch)) {
      insertSemi = true;
      tok = scanNumber(false);
      lit = src.substr(offs, st.offset - offs);
    } else {
      state before = st;
      next();  // always make progress
      auto select = [this](Token plain, Token withAssign) {
        if (st.ch != '=') return plain;
        next();
        return withAssign;
      };
      switch (ch) {
        case -1:
          if (st.insertSemi) {
            st.insertSemi = false;  // end of file consumed
            return {pos, Token::SEMICOLON, AutoSemi, file->Base() + st.offset};
          }
          tok = Token::EOF_;
          break;
        case '\n':
          // Only reached with insertSemi set: skipWhitespace stopped here.
          st.insertSemi = false;  // newline consumed
          return {pos, Token::SEMICOLON, AutoSemi, file->Base() + st.offset};
        case '"':
          insertSemi = true;
          tok = Token::STRING;
          scanString();
          lit = src.substr(offs, st.offset - offs);
          break;
        case '.':
          if (isDecimal(st.ch)) {
            insertSemi = true;
            tok = scanNumber(true);
            lit = src.substr(offs, st.offset - offs);
          } else {
            tok = Token::PERIOD;
          }
          break;
        case ',':
          tok = Token::COMMA;
          break;
        case ';':
          tok = Token::SEMICOLON;
          lit = ";";
          break;
        case ':':
          tok = Token::COLON;
          break;
        case '(':
          tok = Token::LPAREN;
          break;
        case '[':
          tok = Token::LBRACK;
          break;
        case '{':
          tok = Token::LBRACE;
          break;
        case ')':
          insertSemi = true;
          tok = Token::RPAREN;
          break;
        case ']':
          insertSemi = true;
          tok = Token::RBRACK;
          break;
        case '}':
          insertSemi = true;
          tok = Token::RBRACE;
          break;
        case '+':
          tok = select(Token::ADD, Token::ADD_ASSIGN);
          break;
        case '-':
          tok = select(Token::SUB, Token::SUB_ASSIGN);
          break;
        case '*':
          tok = select(Token::MUL, Token::MUL_ASSIGN);
          break;
        case '%':
          tok = select(Token::REM, Token::REM_ASSIGN);
          break;
        case '<':
          tok = select(Token::LSS, Token::LEQ);
          break;
        case '>':
          tok = select(Token::GTR, Token::GEQ);
          break;
        case '=':
          tok = select(Token::ASSIGN, Token::EQL);
          break;
        case '!':
          tok = select(Token::NOT, Token::NEQ);
          break;
        case '/':
          if (st.ch != '/' && st.ch != '*') {
            tok = select(Token::QUO, Token::QUO_ASSIGN);
            break;
          }
          [[fallthrough]];
        case '#':
          if (st.insertSemi && (ch == '#' || findLineEnd())) {
            // The comments run to the line end: the newline they hide ends the statement.
            // Back up to the comment's start, which the next call scans.
            st = before;
            st.insertSemi = false;
            return {pos, Token::SEMICOLON, AutoSemi, file->Base() + st.offset};
          }
          lit = scanComment();
          if ((mode & ScanComments) == 0) {
            st.insertSemi = false;  // the newline, if any, is consumed with the comment
            continue;
          }
          tok = Token::COMMENT;
          break;
        default:
          if (ch != Bom) error(offs, "illegal character " + formatU(ch));
          insertSemi = st.insertSemi;  // preserve insertSemi
          tok = Token::ILLEGAL;
          lit = (ch == static_cast<int32_t>(util::RuneError) && st.offset - offs == 1)
                    ? ReplacementChar
                    : src.substr(offs, st.offset - offs);
          break;
      }
    }
    if ((mode & dontInsertSemis) == 0) st.insertSemi = insertSemi;
    return {pos, tok, lit, file->Base() + st.offset};
  }
}

}  // namespace ruleward::scanner
