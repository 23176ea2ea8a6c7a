// Conversion of function arguments to declared parameter types, private to the framework.
//
// The result is what the plugin protocol would deliver: the argument encoded as a wire value and
// decoded into the parameter's type. Both steps are done directly on host values here, without
// building wire messages. Pure functions; thread-safe.
#pragma once

#include "sdk/host_type.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward::framework::internal {

// True when `v` can be passed as a `t` without conversion.
bool Assignable(const util::Value& v, const sdk::HostType& t);

// `v` as a `t`. Errors: "cannot convert to %s: %s" (the target kind's name and the wire type
// name, INT, STRING, ...), "expected unsigned value, got negative integer", number parse errors,
// "element %d: %s", "key %s: %s", "element for key %s: %s" (keys in the wire message's text
// form).
util::Result<util::Value> Convert(const util::Value& v, const sdk::HostType& t);

}  // namespace ruleward::framework::internal
