// Equality and ordering of objects: `CompareEqual` (the language's `==`), `CompareMaps` (map
// equality and containment) and `Compare` (the three-way order behind `compare`).
//
// Equality never fails: it answers `True`, `False` or an undefined object passed in. Pure
// functions; safe wherever the objects may be read.
//
// Equality always ends, whatever the values. Lists and maps may contain themselves (they are
// shared and changed in place): a pair of lists or maps reached again while that same pair is
// being compared (it is on the path of the comparison, map keys included) counts as equal at
// that point, so two cyclic values of the same shape are equal and a difference anywhere
// still makes them unequal. Nesting depth is not limited: the comparison keeps its own stack
// instead of recursing. `Compare` looks inside no value.
#pragma once

#include "lang/object/object.h"
#include "util/result.h"

namespace ruleward::object {

// The language's equality. An undefined operand is returned itself (`x` first). Null equals
// only null; an int and a float compare as doubles; floats by IEEE equality (NaN equals
// nothing, 0.0 equals -0.0); strings by bytes; bools by value; lists element by element (the
// first pair that is false gives false, the first that is undefined gives that undefined);
// maps with `CompareMaps(x, y, false)`. Everything else, including rules, functions and
// memoized remote objects (even with themselves), is false.
Object CompareEqual(Object x, Object y);

// Map equality (`partial` false: same size and every entry of `x` has a key in `y` with an
// equal value) or containment (`partial` true: every entry of `y` is found in `x` with an equal
// value). Keys match by `CompareEqual`; an undefined key or value comparison is returned as is.
Object CompareMaps(const MapObj& x, const MapObj& y, bool partial);

// -1, 0 or 1 for int, float and string operands (ints and floats mixed as doubles; NaN sorts
// below every number and equal to NaN; strings by bytes). Fails with
// "compare first argument must be one of int, float or string, got %q",
// "compare second argument must be int or float when first argument is int or float, got %q"
// or "compare second argument must be string when first argument is string, got %q", each
// naming the offending type.
util::Result<int> Compare(Object x, Object y);

}  // namespace ruleward::object
