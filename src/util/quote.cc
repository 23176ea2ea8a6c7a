/*
 * Walks a string one decoded UTF-8 rune at a time and writes its double-quoted form. Each rune is
 * kept as is, given a backslash escape, or written as hex digits. Quote and QuoteASCII differ only
 * in whether printable non-ASCII runes are kept.
 */
#include "util/quote.h"

#include "util/utf8.h"

namespace ruleward::util {

namespace {
constexpr char Hex[] = "0123456789abcdef";

void appendHex(std::string& out, char32_t v, int digits) {
  // Writes the low `digits` hex digits of v, most significant first: v = 0x7 with 2 digits gives
  // "07".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(Hex[(v >> shift) & 0xF]);
}
}  // namespace

void AppendQuoted(std::string& out, std::string_view s, bool asciiOnly) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    DecodedRune d = DecodeRune(s.substr(i));
    char32_t r = d.rune;
    // Only a one-byte RuneError is handled as an invalid byte. It is shown as the raw byte in
    // \xNN, and the walk advances by one byte.
    if (d.width == 1 && r == RuneError) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i++;
      continue;
    }
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (asciiOnly ? (r < 0x7F && IsPrint(r)) : IsPrint(r)) {
      // The rune's original bytes are copied, so a kept multibyte character stays unchanged.
      out.append(s.substr(i, d.width));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          // Control runes below space, and DEL, get two hex digits: 0x1B gives \x1b.
          if (r < ' ' || r == 0x7F) {
            out += "\\x";
            appendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, r, 4);
          } else {
            out += "\\U";
            appendHex(out, r, 8);
          }
      }
    }
    i += d.width;
  }
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

std::string QuoteASCII(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s, true);
  return out;
}

}  // namespace ruleward::util
