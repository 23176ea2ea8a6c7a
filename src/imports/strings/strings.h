// The `strings` library: case mapping, prefixes and suffixes, trimming, replacing, splitting and
// joining of text. Case mapping (simple, one character to one) and white space follow Unicode,
// and case mapping writes bytes that are not valid UTF-8 as U+FFFD; every other comparison is by
// bytes. `join` flattens nested lists with an explicit stack, so any depth is fine, and fails
// with "cannot join a list that contains itself" for a list met again inside itself. Each member
// checks its argument count first, then the arguments' types in order, and fails with "<member>
// first argument must be a string, got %q" and the like.
//
// Thread-safe: the members keep no state.
#pragma once

#include "engine/import.h"

namespace ruleward::imports::strings {

// The members: to_upper, to_lower, has_prefix, has_suffix, trim_prefix, trim_suffix, trim,
// trim_left, trim_right, trim_space, replace, split and join.
Library::Members Members();

}  // namespace ruleward::imports::strings
