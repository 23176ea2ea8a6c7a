// The JSON form of objects, used wherever values appear in JSON output (traces, results,
// test reports), and JSON documents read into objects (static data).
//
// Only null, bool, int, float, string, list and map have a JSON form. Output is compact: map
// keys sorted in byte order, strings escaped as `util::AppendJSONString` does (HTML-sensitive
// characters and U+2028/U+2029 escaped, invalid UTF-8 as \ufffd), floats in their shortest
// round-trip form (`util::FormatJSONFloat`).
#pragma once

#include <string>
#include <string_view>

#include "lang/object/heap.h"
#include "lang/object/object.h"
#include "util/json.h"
#include "util/result.h"

namespace ruleward::object {

// True for the kinds that have a JSON form.
bool HasJSON(Object o);

// The JSON text of `o`. Fails:
// - for NaN and infinities, with the JSON writer's unsupported-value error;
// - for a list element without a JSON form: "cannot marshal type %s to JSON";
// - for a map key that is not a string, int, float or bool:
//   "invalid key type %s for JSON conversion";
// - for two map keys with the same text (the int 1 and the string "1", say):
//   "key conflict: key %q of type %s conflicts with previous key of type %s";
// - for a map value without a JSON form: "key %q: cannot marshal value type %s to JSON";
// - for `o` itself without a JSON form: "cannot marshal type %s to JSON".
// - for a list or map that contains itself (reached again while it is being written):
//   "json: unsupported value: encountered a cycle via list" (or "via map"), naming the kind of
//   the container reached again.
// Errors of nested elements pass up unchanged, and no partial text is returned. Nesting depth
// is not limited: the text is written with an explicit stack, not by recursion.
util::Result<std::string> MarshalJSON(Object o);

// Writes the JSON form of `o` as the next value of `w`, with the errors of `MarshalJSON`.
// After a failure `w`'s output is incomplete.
util::Status WriteJSON(util::JSONWriter& w, Object o);

// The objects for JSON document `text`, allocated in `heap` and built straight from the
// reader's events, without host values in between: the objects `encoding::GoToObject` makes of
// the document read with `util::JsonNumbers::Float` (runtime/encoding/encoding.h says which
// conversion serves what). Objects become maps (a repeated key keeps its first position and its
// last value), arrays lists, numbers floats, null null; map keys and short strings that repeat
// share one string cell. Fails with the JSON reader's error.
util::Result<Object> ReadJSON(Heap& heap, std::string_view text);

}  // namespace ruleward::object
