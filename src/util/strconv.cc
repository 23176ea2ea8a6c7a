/*
 * Parses unsigned, signed and floating-point numbers from text. Each error is labelled with the
 * function name and the quoted input, and carries a NumError cause: false for syntax, true for
 * range. ParseInt strips a sign, hands the magnitude to parseUint at 64 bits, and then checks the
 * signed range itself. ParseFloat first handles the infinity and NaN words; cleanFloat then checks
 * the syntax and drops underscores before strtod or strtof converts. underscoreOK runs only when a
 * literal was seen to contain underscores.
 */
#include "util/strconv.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "util/quote.h"

namespace ruleward::util {

namespace {

Error syntaxError(const char* fn, std::string_view s) {
  return Error(std::string("strconv.") + fn + ": parsing " + Quote(s) + ": invalid syntax",
               std::make_shared<NumError>(false));
}

Error rangeError(const char* fn, std::string_view s) {
  return Error(std::string("strconv.") + fn + ": parsing " + Quote(s) + ": value out of range",
               std::make_shared<NumError>(true));
}

// Setting the 0x20 bit turns ASCII upper-case letters into lower case and leaves digits unchanged.
// No other character becomes a letter, and callers compare the result only to letters.
char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Whether the underscores of `s` (a number with optional sign and base prefix) each sit
// between digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  // The class of the last character: '^' start, '0' digit or base prefix, '_' underscore,
  // '!' anything else.
  char saw = '^';
  size_t i = 0;
  // The sign is skipped, so "-1_0" is judged like "1_0".
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    // A base prefix counts as a digit, so "0x_1" passes.
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // An underscore followed by anything but a digit fails: "1_.5" is rejected.
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore fails: "1_" is rejected.
  return saw != '_';
}

// ParseUint without the error's function name; `fn` and `orig` label the errors.
Result<uint64_t> parseUint(std::string_view s, int base, int bitSize, const char* fn,
                           std::string_view orig) {
  if (s.empty()) return syntaxError(fn, orig);
  const bool base0 = base == 0;
  std::string_view s0 = s;
  if (base0) {
    base = 10;
    // With base 0, the prefix picks the base: "0x1F" is 16, "0b101" is 2. A bare leading zero
    // means octal, so "017" is 15 and "0" leaves an empty rest that gives 0. "0b" is too short for
    // a prefix, so it is read as octal, and 'b' fails as a digit.
    if (s[0] == '0') {
      if (s.size() >= 3 && lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  }
  const uint64_t maxVal =
      bitSize == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bitSize) - 1;
  const uint64_t ubase = static_cast<uint64_t>(base);
  // Any n at or above cutoff would overflow 64 bits when multiplied by the base. For base 10,
  // cutoff is 1844674407370955162.
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / ubase + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    uint64_t d;
    // Underscores are skipped only for base 0. In any explicit base, '_' falls through to a syntax
    // error.
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<uint64_t>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<uint64_t>(lower(c) - 'a' + 10);
    } else {
      return syntaxError(fn, orig);
    }
    if (d >= ubase) return syntaxError(fn, orig);
    // Overflow is reported at once, whatever follows.
    if (n >= cutoff) return rangeError(fn, orig);
    n *= ubase;
    uint64_t n1 = n + d;
    // n1 < n catches wraparound from adding the digit, and maxVal applies bitSize. With bitSize 8,
    // "256" exceeds 255 and is a range error.
    if (n1 < n || n1 > maxVal) return rangeError(fn, orig);
    n = n1;
  }
  // The underscore check uses the text with its prefix, since placement right after a prefix is
  // allowed.
  if (underscores && !underscoreOK(s0)) return syntaxError(fn, orig);
  return n;
}

}  // namespace

Result<uint64_t> ParseUint(std::string_view s, int base, int bitSize) {
  return parseUint(s, base, bitSize, "ParseUint", s);
}

Result<int64_t> ParseInt(std::string_view s, int base, int bitSize) {
  if (s.empty()) return syntaxError("ParseInt", s);
  std::string_view rest = s;
  bool neg = false;
  if (rest[0] == '+' || rest[0] == '-') {
    neg = rest[0] == '-';
    rest.remove_prefix(1);
  }
  auto un = parseUint(rest, base, 64, "ParseInt", s);
  if (!un.has_value()) return std::move(un).error();
  // A positive value must stay below 2^(bitSize-1), while a negative one may equal it. With
  // bitSize 8, "127" and "-128" pass but "128" is out of range.
  const uint64_t cutoff = uint64_t{1} << (bitSize - 1);
  if (!neg && *un >= cutoff) return rangeError("ParseInt", s);
  if (neg && *un > cutoff) return rangeError("ParseInt", s);
  // Two's-complement negation in unsigned arithmetic. For 2^63 it gives the bit pattern of
  // INT64_MIN without signed overflow.
  uint64_t v = neg ? ~*un + 1 : *un;
  return static_cast<int64_t>(v);
}

namespace {

// Length of the longest common prefix of `s` and the lower-case `word`, ignoring case in `s`.
size_t prefixIgnoreCase(std::string_view s, std::string_view word) {
  size_t n = 0;
  while (n < s.size() && n < word.size() && lower(s[n]) == word[n]) n++;
  return n;
}

// Checks the syntax of a finite float literal (no sign) and returns it without underscores,
// or false.
bool cleanFloat(std::string_view s, std::string& out) {
  size_t i = 0;
  bool hex = false;
  // The size test requires a character after "0x"; "0x" alone is read as a decimal literal and
  // fails.
  if (s.size() > i + 2 && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    out += "0x";
    i += 2;
  }
  bool sawDot = false, sawDigits = false, underscores = false;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      if (sawDot) return false;
      sawDot = true;
      out += c;
      continue;
    }
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      sawDigits = true;
      out += c;
      continue;
    }
    break;
  }
  // A mantissa needs at least one digit, so "." or "_" alone is rejected.
  if (!sawDigits) return false;
  const char expChar = hex ? 'p' : 'e';
  if (i < s.size() && lower(s[i]) == expChar) {
    out += expChar;
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) out += s[i++];
    bool expDigits = false;
    for (; i < s.size(); i++) {
      char c = s[i];
      if (c == '_') {
        underscores = true;
        continue;
      }
      if (c < '0' || c > '9') break;
      expDigits = true;
      out += c;
    }
    if (!expDigits) return false;
  } else if (hex) {
    // "0x1p-2" parses to 0.25, but "0x1.8" without p is rejected.
    return false;  // a hexadecimal mantissa needs an exponent
  }
  if (i != s.size()) return false;
  // Underscore placement is judged on the unsigned body as written, before the underscores were
  // dropped.
  return !underscores || underscoreOK(s);
}

}  // namespace

Result<double> ParseFloat(std::string_view s, int bitSize) {
  std::string_view body = s;
  bool neg = false;
  bool sign = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    sign = true;
    body.remove_prefix(1);
  }
  // The infinities (signed or not) and an unsigned NaN.
  if (!body.empty() && lower(body[0]) == 'i') {
    size_t n = prefixIgnoreCase(body, "infinity");
    // Only "inf" or "infinity", in any case, match in full: "infin" and "infx" are syntax errors.
    if ((n == 3 && body.size() == 3) || (n == 8 && body.size() == 8)) {
      return neg ? -std::numeric_limits<double>::infinity()
                 : std::numeric_limits<double>::infinity();
    }
    return syntaxError("ParseFloat", s);
  }
  // NaN is accepted only without a sign, so "-nan" goes on to cleanFloat and fails there.
  if (!sign && body.size() == 3 && prefixIgnoreCase(body, "nan") == 3) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  std::string clean;
  if (neg) clean += '-';
  if (!cleanFloat(body, clean)) return syntaxError("ParseFloat", s);
  // strtod and strtof set errno only on failure, so it must be cleared before the call to be read
  // afterwards.
  errno = 0;
  char* end = nullptr;
  double v;
  if (bitSize == 32) {
    v = static_cast<double>(std::strtof(clean.c_str(), &end));
    // ERANGE with an infinite result means overflow. ERANGE on underflow returns the tiny or zero
    // value instead of an error.
    if (errno == ERANGE && std::isinf(v)) return rangeError("ParseFloat", s);
  } else {
    v = std::strtod(clean.c_str(), &end);
    if (errno == ERANGE && std::isinf(v)) return rangeError("ParseFloat", s);
  }
  // Any character the C conversion did not consume makes the input a syntax error.
  if (end != clean.c_str() + clean.size()) return syntaxError("ParseFloat", s);
  return v;
}

}  // namespace ruleward::util
