// Base64 (RFC 4648) encoding and decoding with the standard and the URL-safe alphabets,
// padded or raw (no padding). Stateless and thread-safe.
//
// Decoding ignores '\r' and '\n' anywhere in the input. Unless an encoding is `strict`, the
// unused low bits of a final partial group need not be zero.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace ruleward::util {

struct Base64Encoding {
  bool url = false;     // '-' and '_' instead of '+' and '/'
  bool padded = true;   // '=' fills the last group to four characters
  bool strict = false;  // decoding rejects non-zero unused bits in the last group
};

inline constexpr Base64Encoding Base64Std{false, true, false};
inline constexpr Base64Encoding Base64Url{true, true, false};
inline constexpr Base64Encoding Base64RawStd{false, false, false};
inline constexpr Base64Encoding Base64RawUrl{true, false, false};

std::string Base64Encode(std::string_view data, Base64Encoding enc = Base64Std);

// Decodes `text`. Invalid input fails with "illegal base64 data at input byte N", N being
// the offset of the offending character (or of the end, for missing padding).
Result<std::string> Base64Decode(std::string_view text, Base64Encoding enc = Base64Std);

}  // namespace ruleward::util
