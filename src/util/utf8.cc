/*
 * Implements UTF-8 decoding and encoding by hand and leaves only Unicode general categories to
 * utf8proc. DecodeRune is the core, and DecodeLastRune, ValidUTF8 and RuneCount all go through it.
 * They share its rule that any invalid sequence gives RuneError with width 1, so on non-empty
 * input each step advances at least one byte.
 */
#include "util/utf8.h"

#include <utf8proc.h>

namespace ruleward::util {

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {RuneError, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  int need;
  char32_t r;
  char32_t min;
  // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above would
  // exceed MaxRune, so they fall to the single-byte error.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return {RuneError, 1};
  }
  // A truncated sequence consumes only its lead byte, so the bytes after it are decoded on their
  // own.
  if (static_cast<int>(s.size()) < need + 1) return {RuneError, 1};
  for (int i = 1; i <= need; i++) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {RuneError, 1};
    r = (r << 6) | (b & 0x3F);
  }
  // min rejects overlong forms; the other tests reject F4 90 80 80, which builds 0x110000, and ED
  // A0 80, which builds the surrogate 0xD800.
  if (r < min || r > MaxRune || (r >= 0xD800 && r <= 0xDFFF)) return {RuneError, 1};
  return {r, need + 1};
}

DecodedRune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {RuneError, 0};
  size_t end = s.size();
  size_t start = end - 1;
  if (static_cast<unsigned char>(s[start]) < 0x80) return {static_cast<char32_t>(s[start]), 1};
  // Walks back over at most three continuation bytes, since no rune is longer than four; for
  // "a\xe2\x82\xac" start moves from 3 to 1.
  size_t lim = end >= 4 ? end - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) start--;
  DecodedRune d = DecodeRune(s.substr(start, end - start));
  // If the sequence found does not end exactly at the end of s, the tail is not one valid rune,
  // and only its last byte is reported as the error.
  if (start + d.width != end) return {RuneError, 1};
  return d;
}

bool ValidRune(char32_t r) { return r <= MaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

void AppendRune(std::string& out, char32_t r) {
  // Surrogates and values above MaxRune are written as U+FFFD, so every branch below emits a
  // well-formed sequence.
  if (!ValidRune(r)) r = RuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    // A width of 3 with RuneError is a correctly encoded U+FFFD and counts as valid; only width 1
    // marks a bad byte.
    if (d.rune == RuneError && d.width == 1) return false;
    i += d.width;
  }
  return true;
}

int RuneCount(std::string_view s) {
  int n = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
    } else {
      i += DecodeRune(s.substr(i)).width;
    }
    // Each invalid byte counts as one rune, so "a\xe2\x82\xac\xff" counts 3.
    n++;
  }
  return n;
}

namespace {
utf8proc_category_t category(char32_t r) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(r));
}
}  // namespace

bool IsLetter(char32_t r) {
  // ASCII is answered without utf8proc; above it, any of the five letter categories counts.
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  if (!ValidRune(r)) return false;
  switch (category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return ValidRune(r) && category(r) == UTF8PROC_CATEGORY_ND;
}

bool IsPrint(char32_t r) {
  if (r == ' ') return true;
  // Below 0x7F only control characters fail; the space is the one separator accepted, while other
  // separators such as U+00A0 fall to false below.
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (!ValidRune(r)) return false;
  switch (category(r)) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    // U+0085 and U+00A0 are listed explicitly, and any other rune below 0x100 is rejected without
    // a category lookup.
    case 0x85:
    case 0xA0:
      return true;
    default:
      break;
  }
  if (r < 0x100) return false;
  if (!ValidRune(r)) return false;
  auto c = category(r);
  return c == UTF8PROC_CATEGORY_ZS || c == UTF8PROC_CATEGORY_ZL || c == UTF8PROC_CATEGORY_ZP;
}

}  // namespace ruleward::util
