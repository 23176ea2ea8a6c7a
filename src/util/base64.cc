/*
 * Encodes bytes as base64 text and decodes such text back, with `enc.url` choosing one of two
 * 64-character alphabets. The decode tables are built at compile time from those alphabets and map
 * every byte to its 6-bit value, or to -1 when the byte is not in the alphabet. Encoding packs
 * three bytes into 24 bits and writes four characters, then writes a one- or two-byte tail as two
 * or three characters plus optional '=' padding. Decoding collects up to four significant
 * characters per group and skips line breaks. It rejects bad input with `corrupt`, which names the
 * offset where decoding stopped.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace ruleward::util {
namespace {

constexpr char StdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char UrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each byte to its 6-bit value, or -1 for bytes outside the alphabet.
constexpr std::array<int8_t, 256> decodeTable(const char* alphabet) {
  std::array<int8_t, 256> t{};
  // Every entry starts at -1 because value-initialising to 0 would make every byte decode as 'A',
  // whose value is 0.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; i++) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> StdDecode = decodeTable(StdAlphabet);
constexpr std::array<int8_t, 256> UrlDecode = decodeTable(UrlAlphabet);

Error corrupt(size_t offset) {
  return Error("illegal base64 data at input byte " + std::to_string(offset));
}

bool isNewline(char c) { return c == '\n' || c == '\r'; }

}  // namespace

std::string Base64Encode(std::string_view data, Base64Encoding enc) {
  const char* alphabet = enc.url ? UrlAlphabet : StdAlphabet;
  std::string out;
  // This is the padded length, for example 5 bytes giving (5+2)/3*4 = 8. Raw output is never
  // longer, so the string never reallocates.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  const size_t n = data.size();
  // Going through unsigned char first stops bytes of 0x80 and above from sign-extending; '\xfb'
  // would otherwise become 0xFFFFFFFB and spill into the higher bit fields.
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= n; i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(alphabet[v >> 18 & 0x3F]);
    out.push_back(alphabet[v >> 12 & 0x3F]);
    out.push_back(alphabet[v >> 6 & 0x3F]);
    out.push_back(alphabet[v & 0x3F]);
  }
  size_t rest = n - i;
  if (rest == 0) return out;
  // The tail sits in the top bits with zeros below it. For "f" (0x66), v is 0x660000, and indices
  // 25 and 32 give "Zg".
  uint32_t v = byte(i) << 16;
  if (rest == 2) v |= byte(i + 1) << 8;
  out.push_back(alphabet[v >> 18 & 0x3F]);
  out.push_back(alphabet[v >> 12 & 0x3F]);
  if (rest == 2) out.push_back(alphabet[v >> 6 & 0x3F]);
  // One leftover byte needs two '=' and two leftover bytes need one, so the output is always a
  // multiple of four.
  if (enc.padded) out.append(rest == 2 ? 1 : 2, '=');
  return out;
}

// Decodes group by group (four characters, three bytes). Line breaks are skipped wherever
// they appear; padding may only end the input, possibly followed by line breaks.
Result<std::string> Base64Decode(std::string_view src, Base64Encoding enc) {
  const auto& table = enc.url ? UrlDecode : StdDecode;
  const size_t n = src.size();
  std::string out;
  out.reserve(n / 4 * 3 + 3);
  size_t si = 0;
  while (si < n) {
    uint32_t group[4] = {0, 0, 0, 0};
    // The group counts as full (four characters) unless padding or the end of the input cuts it
    // short.
    int len = 4;
    bool trailing = false;  // characters follow the padding
    for (int j = 0; j < 4; j++) {
      if (si == n) {
        if (j == 0) return out;  // only line breaks were left
        // One character carries only 6 bits, too few for a byte, and padded encodings require
        // complete groups. For "Zg" in padded mode, si - j points back to offset 0.
        if (j == 1 || enc.padded) return corrupt(si - static_cast<size_t>(j));
        len = j;
        break;
      }
      char c = src[si++];
      int8_t v = table[static_cast<unsigned char>(c)];
      if (v >= 0) {
        group[j] = static_cast<uint32_t>(v);
        continue;
      }
      if (isNewline(c)) {
        // A line break does not fill a slot, so the same slot is tried again with the next
        // character.
        j--;
        continue;
      }
      // In raw encodings '=' is as illegal as any other byte outside the alphabet.
      if (!enc.padded || c != '=') return corrupt(si - 1);
      // Padding in slot 0 or 1 would leave fewer than two data characters, as in "Z===", which is
      // rejected at offset 1.
      if (j < 2) return corrupt(si - 1);
      if (j == 2) {  // a second '=' must follow
        while (si < n && isNewline(src[si])) si++;
        if (si == n) return corrupt(n);
        // For "Zm=v" this reports offset 2, the first '='.
        if (src[si] != '=') return corrupt(si - 1);
        si++;
      }
      while (si < n && isNewline(src[si])) si++;
      // Anything other than line breaks after the padding is an error. It is reported only after
      // the group is decoded, at the first such character, which is offset 5 for "Zm8=\nx".
      trailing = si < n;
      len = j;
      break;
    }
    // Unused slots stay zero, so a partial group gives the same bit layout as a full one.
    uint32_t v = group[0] << 18 | group[1] << 12 | group[2] << 6 | group[3];
    auto b0 = static_cast<char>(v >> 16 & 0xFF);
    auto b1 = static_cast<char>(v >> 8 & 0xFF);
    auto b2 = static_cast<char>(v & 0xFF);
    switch (len) {
      case 4:
        out.push_back(b0);
        out.push_back(b1);
        out.push_back(b2);
        break;
      case 3:
        // With three characters only 16 of the 18 bits make bytes. The two spare bits land in b2,
        // and strict mode requires them to be zero.
        if (enc.strict && b2 != 0) return corrupt(si - 1);
        out.push_back(b0);
        out.push_back(b1);
        break;
      case 2:
        if (enc.strict && (b1 != 0 || b2 != 0)) return corrupt(si - 2);
        out.push_back(b0);
        break;
      default:
        break;
    }
    if (trailing) return corrupt(si);
    // A short group can only end the input, so decoding stops here.
    if (len < 4) break;
  }
  return out;
}

}  // namespace ruleward::util
