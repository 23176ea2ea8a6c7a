// The `base64` library: standard and URL-safe base64 (padded) of a string's bytes. Decoding
// text that is not valid padded base64 gives undefined, not an error.
//
// Thread-safe: the members keep no state.
#pragma once

#include "engine/import.h"

namespace ruleward::imports::base64 {

// The members: encode, decode, urlencode and urldecode.
Library::Members Members();

}  // namespace ruleward::imports::base64
