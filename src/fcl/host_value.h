// Conversion of configuration-language values into the program's host values (util/value.h),
// the plain values configuration records hold.
#pragma once

#include "fcl/value.h"
#include "util/value.h"

namespace ruleward::fcl {

// The host value of `v`: null is the absent value (`util::Value()`, as JSON null reads), a
// bool a bool, every number a 64-bit float (`Float`, integral or not), a string a string, a
// tuple a list, and an object a map with string keys in the object's order. Every `Value` has
// a host form, so this cannot fail.
util::Value ToHostValue(const Value& v);

}  // namespace ruleward::fcl
