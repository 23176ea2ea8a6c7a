/*
 * Answers questions about token kinds at run time. Spellings come from one constant table indexed
 * by kind, and the keyword lookup is a table bucketed by first byte, built from that table's
 * keyword range on first use. Precedence is a switch over kinds. IsValidIdent runs its own small
 * scanner over the text: runeAt decodes and rejects bad input, skipBlank steps over white space
 * and comments, and identStart/identPart accept one word, which must then miss the keyword table.
 */
#include "lang/token/token.h"

#include <array>
#include <vector>

#include "util/utf8.h"

namespace ruleward::token {

namespace {

// Indexed by kind, with keyword_end + 1 = 74 slots for kinds 0 to 73. The class boundaries (3, 8,
// 9, 38, 49, 73) are never assigned and stay empty views, which is how Spelling and String tell
// them apart from real tokens.
constexpr std::array<std::string_view, Token::keyword_end + 1> Spellings = [] {
  std::array<std::string_view, Token::keyword_end + 1> s{};
  s[Token::ILLEGAL] = "ILLEGAL";
  s[Token::EOF_] = "EOF";
  s[Token::COMMENT] = "COMMENT";
  s[Token::IDENT] = "IDENT";
  s[Token::INT] = "INT";
  s[Token::FLOAT] = "FLOAT";
  s[Token::STRING] = "STRING";
  s[Token::ADD] = "+";
  s[Token::SUB] = "-";
  s[Token::MUL] = "*";
  s[Token::QUO] = "/";
  s[Token::REM] = "%";
  s[Token::ADD_ASSIGN] = "+=";
  s[Token::SUB_ASSIGN] = "-=";
  s[Token::MUL_ASSIGN] = "*=";
  s[Token::QUO_ASSIGN] = "/=";
  s[Token::REM_ASSIGN] = "%=";
  s[Token::EQL] = "==";
  s[Token::LSS] = "<";
  s[Token::GTR] = ">";
  s[Token::NEQ] = "!=";
  s[Token::LEQ] = "<=";
  s[Token::GEQ] = ">=";
  s[Token::ASSIGN] = "=";
  s[Token::NOT] = "!";
  s[Token::LPAREN] = "(";
  s[Token::LBRACK] = "[";
  s[Token::LBRACE] = "{";
  s[Token::RPAREN] = ")";
  s[Token::RBRACK] = "]";
  s[Token::RBRACE] = "}";
  s[Token::COMMA] = ",";
  s[Token::PERIOD] = ".";
  s[Token::SEMICOLON] = ";";
  s[Token::COLON] = ":";
  s[Token::LAND] = "and";
  s[Token::LOR] = "or";
  s[Token::LXOR] = "xor";
  s[Token::NOTSTR] = "not";
  s[Token::CONTAINS] = "contains";
  s[Token::IN] = "in";
  s[Token::MATCHES] = "matches";
  s[Token::IS] = "is";
  s[Token::ISNOT] = "is not";
  s[Token::ELSE] = "else";
  s[Token::IMPORT] = "import";
  s[Token::PARAM] = "param";
  s[Token::AS] = "as";
  s[Token::DEFAULT] = "default";
  s[Token::WHEN] = "when";
  s[Token::FUNC] = "func";
  s[Token::RULE] = "rule";
  s[Token::RETURN] = "return";
  s[Token::BREAK] = "break";
  s[Token::CONTINUE] = "continue";
  s[Token::IF] = "if";
  s[Token::ANY] = "any";
  s[Token::ALL] = "all";
  s[Token::FOR] = "for";
  s[Token::FILTER] = "filter";
  s[Token::MAP] = "map";
  s[Token::CASE] = "case";
  s[Token::EMPTY] = "empty";
  s[Token::ISEMPTY] = "is empty";
  s[Token::ISNOTEMPTY] = "is not empty";
  s[Token::DEFINED] = "defined";
  s[Token::ISDEFINED] = "is defined";
  s[Token::ISNOTDEFINED] = "is not defined";
  return s;
}();

// The keyword table, built once from the spellings of the keyword range. It is bucketed by
// the word's first byte, so a lookup compares against at most a handful of words; multi-word
// spellings are kept too but can never match a scanned word.
class KeywordTable {
 public:
  // Walks kinds 39 to 72, skipping kind 49 (operator_end) because it has no spelling. Each
  // spelling lands in the bucket of its first byte, so "if", "in", "is", "is not" and "is empty"
  // all share the 'i' bucket.
  KeywordTable() {
    for (int t = Token::keyword_beg + 1; t < Token::keyword_end; t++) {
      std::string_view s = Spellings[t];
      if (s.empty()) continue;
      buckets[static_cast<unsigned char>(s[0])].push_back({s, Token(t)});
    }
  }

  // The empty check guards word[0]. Matching is exact and case sensitive: "map" finds MAP in the
  // 'm' bucket, "Map" hits the empty 'M' bucket, and "mapx" fails every comparison, so the last
  // two give IDENT.
  Token Find(std::string_view word) const {
    if (word.empty()) return Token::IDENT;
    for (const Entry& e : buckets[static_cast<unsigned char>(word[0])]) {
      if (e.word == word) return e.tok;
    }
    return Token::IDENT;
  }

 private:
  struct Entry {
    std::string_view word;
    Token tok;
  };
  std::array<std::vector<Entry>, 256> buckets;
};

// A function-local static is built on the first call, and C++ initializes it only once even when
// first calls run concurrently.
const KeywordTable& keywords() {
  static const KeywordTable table;
  return table;
}

}  // namespace

std::string_view Token::Spelling() const {
  // Anything outside 0..73, such as Token(-1) or Token(1000), yields an empty view instead of
  // indexing the table.
  if (value < 0 || value >= static_cast<int>(Spellings.size())) return {};
  return Spellings[value];
}

std::string Token::String() const {
  std::string_view s = Spelling();
  if (!s.empty()) return std::string(s);
  return "token(" + std::to_string(static_cast<int>(value)) + ")";
}

// A larger number binds tighter. In `a or b and c`, LAND (2) outranks LOR (1), so `b and c` groups
// first. The unary NOT and NOTSTR are not listed and fall to LowestPrec.
int Token::Precedence() const {
  switch (value) {
    case LOR:
    case LXOR:
      return 1;
    case LAND:
      return 2;
    case EQL:
    case LSS:
    case GTR:
    case NEQ:
    case LEQ:
    case GEQ:
    case CONTAINS:
    case IN:
    case MATCHES:
    case IS:
    case ISNOT:
      return 3;
    case ELSE:
      return 4;
    case ADD:
    case SUB:
      return 5;
    case MUL:
    case QUO:
    case REM:
      return 6;
    default:
      return LowestPrec;
  }
}

Token Lookup(std::string_view ident) { return keywords().Find(ident); }

namespace {

constexpr char32_t Bom = 0xFEFF;

// The rune at `s[i]` and its width, or width 0 where the scanner rejects the input: a NUL,
// invalid UTF-8 or a byte order mark after the start.
util::DecodedRune runeAt(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b == 0) return {util::RuneError, 0};
  if (b < 0x80) return {b, 1};
  util::DecodedRune d = util::DecodeRune(s.substr(i));
  // A RuneError of width 1 marks bytes that do not decode. A byte order mark is accepted only at
  // index 0.
  if ((d.rune == util::RuneError && d.width == 1) || (d.rune == Bom && i > 0)) {
    return {util::RuneError, 0};
  }
  return d;
}

bool identStart(char32_t r) {
  // OR-ing 0x20 folds ASCII upper case onto lower case: 'A' (0x41) becomes 'a' (0x61). '[' (0x5B)
  // becomes '{' (0x7B) and stays outside a..z.
  if (r < 0x80) return ('a' <= (r | 0x20) && (r | 0x20) <= 'z') || r == '_';
  return util::IsLetter(r);
}

bool identPart(char32_t r) {
  if (r < 0x80) return identStart(r) || ('0' <= r && r <= '9');
  return util::IsLetter(r) || util::IsDigit(r);
}

// Moves `i` past white space and comments ("//" and "#" to the end of the line, "/* */").
// False when the scanner would reject what is skipped.
bool skipBlank(std::string_view s, size_t& i) {
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      i++;
      continue;
    }
    bool line = c == '#' || s.substr(i, 2) == "//";
    if (!line && s.substr(i, 2) != "/*") return true;
    size_t end = line ? s.find('\n', i) : s.find("*/", i + 2);
    if (end == std::string_view::npos) {
      if (!line) return false;  // comment not terminated
      end = s.size();
    } else if (!line) {
      end += 2;
    }
    // Comment bodies are still decoded rune by rune, so a NUL, invalid UTF-8 or a later byte order
    // mark inside a comment rejects the text.
    while (i < end) {
      int width = runeAt(s, i).width;
      if (width == 0) return false;
      i += static_cast<size_t>(width);
    }
  }
  return true;
}

}  // namespace

bool IsValidIdent(std::string_view text) {
  size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // a byte order mark at the start
  if (!skipBlank(text, i)) return false;
  const size_t start = i;
  // Trace for "a // c": there is nothing to skip, so start = 0. 'a' passes identStart, ' ' fails
  // identPart and breaks at i = 1, and "a" is no keyword. skipBlank then consumes the space and
  // the comment up to 6, the text size, so the result is true.
  while (i < text.size()) {
    util::DecodedRune r = runeAt(text, i);
    if (r.width == 0) return false;
    if (i == start ? !identStart(r.rune) : !identPart(r.rune)) break;
    i += static_cast<size_t>(r.width);
  }
  if (i == start || Lookup(text.substr(start, i - start)) != Token::IDENT) return false;
  return skipBlank(text, i) && i == text.size();
}

}  // namespace ruleward::token
