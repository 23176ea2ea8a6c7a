// Number parsing with the policy language's literal syntax, for integer and float literals,
// the `int` and `float` conversions and host value conversion; and the value of one hexadecimal
// digit, for the decoders of escapes.
//
// Integers (base 0): an optional sign (`ParseInt` only), then a decimal number, or `0x`/`0X`
// hexadecimal, `0o`/`0O` or a leading `0` octal, `0b`/`0B` binary; underscores may separate
// digits and follow a base prefix. Floats: an optional sign, then a decimal mantissa with an
// optional `e` exponent, a hexadecimal mantissa with a required `p` exponent, or `inf`,
// `infinity`, `nan` in any letter case (a sign only before the infinities); underscores as for
// integers.
//
// Errors name the function, the input and the reason:
//   strconv.ParseInt: parsing "abc": invalid syntax
//   strconv.ParseUint: parsing "99999999999999999999": value out of range
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/result.h"

namespace ruleward::util {

// The cause of every parse error here: a value out of range, or else invalid syntax.
struct NumError : ErrorCause {
  explicit NumError(bool range) : Range(range) {}
  bool Range;
};

// A signed integer of `bitSize` bits (8 to 64), with base prefixes when `base` is 0 (else
// `base` is 2 to 36 and underscores are not allowed).
Result<int64_t> ParseInt(std::string_view s, int base = 0, int bitSize = 64);

// An unsigned integer of `bitSize` bits (8 to 64); no sign is accepted.
Result<uint64_t> ParseUint(std::string_view s, int base = 0, int bitSize = 64);

// A float rounded to nearest at `bitSize` (32 or 64) bits of precision. A value too large in
// magnitude fails with "value out of range"; one too small rounds to zero.
Result<double> ParseFloat(std::string_view s, int bitSize = 64);

// The value of hexadecimal digit `c` (0-9, a-f, A-F), or -1 when `c` is not one.
constexpr int HexDigitValue(char c) {
  if ('0' <= c && c <= '9') return c - '0';
  if ('a' <= c && c <= 'f') return c - 'a' + 10;
  if ('A' <= c && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace ruleward::util
