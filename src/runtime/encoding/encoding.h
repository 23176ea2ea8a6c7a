// Conversion between host values (`util::Value`) and policy objects, in both directions:
// everything that enters a policy from the host (import results and contexts, host function
// results, parameters, static data, globals) and everything that leaves it (import call
// arguments, contexts sent back, values serialised for the host).
//
// Host data becomes objects one way. Which function to use:
// - a host value (an import's or host function's result, a parameter, data held as values):
//   `GoToObject`, or `GoToObjectWithPos` where an undefined value should carry a position;
// - a JSON document (static data files, plans and other documents an import reads):
//   `object::ReadJSON` (lang/object/json.h), which builds the same objects as `GoToObject` of
//   the document read with `util::JsonNumbers::Float`, without host values in between, so
//   large documents cost no more than their objects;
// - a global value handed to the engine (`EvalOpts::Data`, framework values that may be
//   namespaces or records): the engine's `Config::DataObject`, which the import assembly sets
//   to static data's `imports::static_::NewObject` (maps and records served as lazily read
//   imports, everything else through `GoToObject`).
// The other direction, objects to host values, is `ObjectToGo`.
//
// Objects made by `GoToObject` are allocated in the given heap. Pure functions otherwise;
// thread-safe as long as each heap is used by one thread.
#pragma once

#include <cstddef>

#include "lang/object/heap.h"
#include "lang/object/object.h"
#include "lang/token/position.h"
#include "sdk/host_type.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward::encoding {

// The object for host value `v`: an absent value and the null marker give null; the undefined
// marker an undefined object with no position; booleans, integers, floats and strings their
// kind (an unsigned integer keeps its 64-bit pattern, so 2^64 - 1 becomes -1); a list a list of
// the converted elements; a map a map of the converted keys and values in the host's order; a
// record a map with one string key per field, in field order. Host values of this model always
// convert; the result type leaves room for host kinds that cannot.
util::Result<object::Object> GoToObject(object::Heap& heap, const util::Value& v);

// As `GoToObject`, but an undefined object made from the undefined marker carries `pos` when
// it is valid.
util::Result<object::Object> GoToObjectWithPos(object::Heap& heap, const util::Value& v,
                                               token::Pos pos);

// A value handed back by host code: an object passes through unchanged, a host value is
// converted as by `GoToObjectWithPos`.
util::Result<object::Object> GoToObjectWithPos(object::Heap& heap, const object::HostValue& v,
                                               token::Pos pos);

// The host value for object `o`, of type `t` when `t` is given:
// - null gives the null marker and undefined the undefined marker, whatever `t` is;
// - without `t` (or with the "any" type) the type follows the object: bool, int (64-bit),
//   float (64-bit), string, a list or (for a map or memoized remote object) a map whose element
//   types are the scalar kind shared by all elements, or "any";
// - with `t`, bool takes a bool; an integer takes an int, a string parsed as an integer literal
//   or a float truncated toward zero, narrowed to its width; an unsigned integer takes an int
//   that is not negative ("expected unsigned value, got negative integer") or a string; a
//   float takes an int, a float or a string parsed as a float (narrowed to 32 bits if so
//   wide); a string takes a string, an int in decimal or a float truncated toward zero in
//   decimal; a list takes a list ("element %d: %s" on failure); a map takes a map or a memoized
//   remote object's context ("key %s: %s", "element for key %s: %s" on failure).
// Anything else fails with "cannot convert to %s: %s" (the target's name, the object's text
// form); a failed string parse returns the parser's error.
//
// Lists and maps may contain themselves, which no host value can: a list or map reached again
// while it is being converted (it is on the path from `o`) fails with
// "cannot convert to host value: encountered a cycle via list" (or "map", or
// "memoized_remote_object" for a memoized remote object reached through its context), inside
// the "element %d: " and "key %s: " prefixes of the containers around it. The conversion
// recurses once per level of nesting, and host consumers (plugins, the JSON reader) bound
// nesting too, so values nested more than `MaxHostValueDepth` lists and maps deep fail with
// "cannot convert to host value: nested more than 1000 levels deep", without prefixes.
util::Result<util::Value> ObjectToGo(object::Object o, const sdk::HostType* t = nullptr);

// How many lists and maps deep `ObjectToGo` converts.
inline constexpr size_t MaxHostValueDepth = 1000;

}  // namespace ruleward::encoding
