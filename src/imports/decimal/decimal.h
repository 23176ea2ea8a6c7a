// The `decimal` import: exact base-10 arithmetic on libmpdec. Decimal values are made from
// text, integers, floats (through their shortest round-trip text) or the map form of another
// decimal value, and offer arithmetic, rounding, logarithms, powers and comparisons, and fields
// (`string`, `sign`, `coefficient`, `exponent`, `float`, `int`).
//
// The arithmetic context: 100 significant digits, exponents from -100000 to 100000, rounding
// half up (ties away from zero). Overflow, underflow, subnormal results and the division
// conditions are errors carrying the library's condition names; an invalid operation gives NaN.
// Only the quiet library calls are used, with every trap off, so no condition raises a signal.
//
// Threading: the context is read-only after `Configure`; values are immutable.
#pragma once

#include <memory>

#include "sdk/plugin.h"

namespace ruleward::imports::decimal {

// The number of significant digits of results.
inline constexpr int DecimalPrecision = 100;

// A new plugin.
std::shared_ptr<sdk::Plugin> New();

}  // namespace ruleward::imports::decimal
