/*
 * Decodes quoted literals. Unquote checks and strips the delimiters and handles raw backquoted
 * text itself. It returns plain double-quoted text directly. Every other body goes to unquoteChar
 * one character or escape at a time; unquoteChar appends the decoded bytes to the shared output
 * string and shortens the view it is given.
 */
#include "util/unquote.h"

#include "util/strconv.h"
#include "util/utf8.h"

namespace ruleward::util {

namespace {

// Decodes the character or escape at the start of `s` (inside a literal quoted with `quote`),
// appends it to `out` and removes it from `s`. False on a syntax error.
bool unquoteChar(std::string_view& s, char quote, std::string& out) {
  auto c = static_cast<unsigned char>(s[0]);
  // An unescaped delimiter inside the body would end the literal early, so it is a syntax error;
  // this rejects ''' and "a"b".
  if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"')) return false;
  // Non-ASCII bytes pass through DecodeRune and AppendRune, so valid sequences are copied
  // unchanged while an invalid byte becomes the three-byte encoding of U+FFFD.
  if (c >= 0x80) {
    DecodedRune d = DecodeRune(s);
    AppendRune(out, d.rune);
    s.remove_prefix(d.width);
    return true;
  }
  if (c != '\\') {
    out.push_back(static_cast<char>(c));
    s.remove_prefix(1);
    return true;
  }
  if (s.size() <= 1) return false;
  char e = s[1];
  s.remove_prefix(2);
  switch (e) {
    case 'a':
      out.push_back('\a');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'v':
      out.push_back('\v');
      return true;
    case '\\':
      out.push_back('\\');
      return true;
    case '\'':
    case '"':
      // A quote may be escaped only inside its own kind of literal: \' inside "..." and \" inside
      // '...' are rejected.
      if (e != quote) return false;
      out.push_back(e);
      return true;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < n) return false;
      uint32_t v = 0;
      for (size_t i = 0; i < n; i++) {
        int d = HexDigitValue(s[i]);
        if (d < 0) return false;
        v = v << 4 | static_cast<uint32_t>(d);
      }
      s.remove_prefix(n);
      if (e == 'x') {
        // \x yields one raw byte, not a UTF-8 encoding, so \xff gives the single byte 0xff.
        out.push_back(static_cast<char>(v));
        return true;
      }
      if (!ValidRune(v)) return false;
      AppendRune(out, v);
      return true;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      // Exactly three octal digits are read: \101 is 1*64+0*8+1 = 65, 'A'; \400 is 256 and fails
      // the range check below.
      uint32_t v = static_cast<uint32_t>(e - '0');
      if (s.size() < 2) return false;
      for (size_t i = 0; i < 2; i++) {
        int d = s[i] - '0';
        if (d < 0 || d > 7) return false;
        v = v << 3 | static_cast<uint32_t>(d);
      }
      s.remove_prefix(2);
      if (v > 255) return false;
      out.push_back(static_cast<char>(v));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

Result<std::string> Unquote(std::string_view s) {
  const Error syntax("invalid syntax");
  if (s.size() < 2) return syntax;
  char quote = s.front();
  if (quote != s.back()) return syntax;
  s = s.substr(1, s.size() - 2);

  if (quote == '`') {
    if (s.find('`') != std::string_view::npos) return syntax;
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
      if (c != '\r') out.push_back(c);  // raw literals drop carriage returns
    }
    return out;
  }
  if (quote != '"' && quote != '\'') return syntax;
  if (s.find('\n') != std::string_view::npos) return syntax;
  // A double-quoted body with no escape and no quote that is already valid UTF-8 is returned as
  // is, skipping the per-character loop.
  if (s.find('\\') == std::string_view::npos && s.find(quote) == std::string_view::npos &&
      quote == '"' && ValidUTF8(s)) {
    return std::string(s);
  }
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    if (!unquoteChar(s, quote, out)) return syntax;
    if (quote == '\'' && !s.empty()) return syntax;  // a character literal holds one character
  }
  // An empty body never enters the loop, so this is the check that rejects ''.
  if (quote == '\'' && out.empty()) return syntax;
  return out;
}

}  // namespace ruleward::util
