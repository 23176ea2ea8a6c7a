// UTF-8 decoding and encoding, and Unicode character classes, shared by the scanners, the
// quoting helper and the string functions. Invalid input never fails: an invalid byte decodes
// as `RuneError` with width 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ruleward::util {

constexpr char32_t RuneError = 0xFFFD;
constexpr char32_t MaxRune = 0x10FFFF;

struct DecodedRune {
  char32_t rune;
  int width;  // bytes consumed: 0 only for empty input
};

// Decodes the first rune of `s`. Empty input gives {RuneError, 0}; an invalid or
// overlong sequence, a surrogate or a value above MaxRune gives {RuneError, 1}.
DecodedRune DecodeRune(std::string_view s);

// Decodes the last rune of `s`, with the same rules as `DecodeRune`.
DecodedRune DecodeLastRune(std::string_view s);

// Appends the UTF-8 encoding of `r`; invalid runes are encoded as RuneError.
void AppendRune(std::string& out, char32_t r);

bool ValidRune(char32_t r);
bool ValidUTF8(std::string_view s);
int RuneCount(std::string_view s);

// Unicode classes as the policy language and quoting use them.
bool IsLetter(char32_t r);
bool IsDigit(char32_t r);   // decimal digit (Nd)
bool IsPrint(char32_t r);   // letters, marks, numbers, punctuation, symbols and U+0020
bool IsSpace(char32_t r);

}  // namespace ruleward::util
