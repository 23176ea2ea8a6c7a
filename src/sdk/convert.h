// Conversion of host values to declared host types, as the plugin protocol would deliver them:
// the value encoded as a wire value and decoded into the type (sdk/wire.h), both steps done
// directly on the host value, without building wire messages and without protobuf. Used to
// coerce the arguments of host functions to their parameter types. Pure functions; thread-safe.
#pragma once

#include "sdk/host_type.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward::sdk {

// True when `v` can be passed as a `t` without conversion (a fast path before `Convert`).
bool Assignable(const util::Value& v, const HostType& t);

// The host value that encoding `v` as a wire value and decoding the result into `t` would give
// (`DecodeWire`), with the same results and errors: "cannot convert to %s: %s" (the target's
// name and the wire type name, INT, STRING, ...), "expected unsigned value, got negative
// integer", number parse errors, "element %d: %s", "key %s: %s", "element for key %s: %s" (keys
// in the wire message's text form), "key %s: a list cannot be a map key".
//
// A host value encodes as: an absent value and the null marker `NULL`, the undefined marker
// `UNDEFINED`, booleans `BOOL`, signed and unsigned integers `INT` (unsigned values above the
// signed range wrap), floats `FLOAT`, strings `STRING`, lists `LIST`, maps `MAP`, and records
// `MAP` with one `STRING` key per field, in field order.
util::Result<util::Value> Convert(const util::Value& v, const HostType& t);

}  // namespace ruleward::sdk
