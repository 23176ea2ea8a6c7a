// The `json` library: `unmarshal` reads a JSON document into policy values (every number a
// float), `marshal` writes a value as compact JSON, `valid` tells whether a text is exactly one
// JSON document. Reading and writing use the program's one JSON reader and writer.
//
// `marshal` leaves out undefined list elements and map entries whose key or value is undefined,
// at every depth, working on a copy so that the caller's value never changes. Values that
// contain themselves or nest too deeply fail with the host value conversion's errors.
//
// Thread-safe: the members keep no state.
#pragma once

#include "engine/import.h"

namespace ruleward::imports::json {

// The members: unmarshal, marshal and valid.
Library::Members Members();

}  // namespace ruleward::imports::json
