// The plain form of a decoded plan: the plan as a generic map with the document's keys, as
// encoding it back to JSON and reading that as plain data would give.
#pragma once

#include "plugins/gridsmith/plan.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward::gridsmith {

// Only the keys the records keep are present. Empty fields (empty strings, false, zero, none,
// empty lists and maps, absent records) are left out, except `before` of a change, `sensitive`
// of a state output and `schema_version` of a resource, which are always there. Expressions
// appear in their own form: nested blocks as a list of attribute maps, an expression with
// references as {"references": [...]} alone, a constant as {"constant_value": value}. Numbers
// are floats.
util::Result<util::Value> RawPlan(const Plan& plan);

}  // namespace ruleward::gridsmith
