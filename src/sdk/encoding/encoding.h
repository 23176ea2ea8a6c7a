// Conversion between host values (`util::Value`) and the wire `Value` message of the plugin
// protocol, in both directions, and the conversion of a host value to a declared host type by
// way of its wire form (used to coerce function arguments to parameter types).
//
// Encoding never loses the kind of a scalar: a `BOOL` false still carries its bool member.
// Decoding checks that a wire value's payload matches its type, so a faulty peer gets an error,
// never a crash. Pure functions; thread-safe.
//
// This header names the generated message type by forward declaration only; callers that build
// or read wire messages include "sdk/proto/plugin.pb.h" themselves. `Convert` does not touch
// protobuf at run time.
#pragma once

#include <string_view>

#include "sdk/host_type.h"
#include "util/result.h"
#include "util/value.h"

namespace zelvanti::ruleward::proto {
class Value;
}  // namespace zelvanti::ruleward::proto

namespace ruleward::sdk::encoding {

namespace wire = ::zelvanti::ruleward::proto;

// The wire type numbers of `Value.Type`.
enum class WireType : int {
  INVALID = 0,
  UNDEFINED = 1,
  NULL_ = 2,
  BOOL = 3,
  INT = 4,
  FLOAT = 5,
  STRING = 6,
  LIST = 7,
  MAP = 8,
};

// The enumeration name of a wire type number ("INVALID", "NULL", ...); a number outside the
// enumeration is written in decimal.
std::string ToString(WireType t);

// Writes the wire form of `v` into `out` (which is cleared first): an absent value and the null
// marker become `NULL`, the undefined marker `UNDEFINED`, booleans `BOOL`, signed and unsigned
// integers `INT` (unsigned values above the signed range wrap), floats `FLOAT`, strings
// `STRING`, lists `LIST` with every element encoded in order, maps `MAP` with one pair per
// entry, and records `MAP` with one `STRING` key per field, in field order. Every value of the
// host model has a wire form, so this does not fail today; the status leaves room for host
// kinds that have none.
util::Status ToValue(const util::Value& v, wire::Value* out);

// Decodes `w`. Without a target type (null, or the "any" type) the host value follows the wire
// type: `UNDEFINED` the undefined marker, `NULL` the null marker, `BOOL`, `INT` (signed 64-bit),
// `FLOAT`, `STRING`, and lists and maps of decoded elements; `INVALID` fails with
// "cannot convert to any: INVALID".
//
// With a target type:
// - bool takes `BOOL`;
// - a signed integer takes `INT`, or `STRING` parsed with base prefixes (0x, 0o, 0b, leading 0)
//   whose parse error is returned unchanged; the result is truncated to the target's width;
// - an unsigned integer takes `INT` that is not negative ("expected unsigned value, got
//   negative integer") or `STRING` parsed as unsigned; truncated to the width;
// - a float takes `INT`, `FLOAT`, or `STRING` parsed at the target's precision, narrowed to a
//   32-bit float when the target is one;
// - a string takes `INT` (decimal text) or `STRING`;
// - a list takes `LIST`, decoding each element into the element type ("element %d: %s");
// - a map takes `MAP`, decoding keys into the key type ("key %s: %s") and values into the
//   element type ("element for key %s: %s"), keys written in their protobuf text form.
// Any other wire type fails with "cannot convert to %s: %s" (the target's name and the wire
// type's name). A value whose payload is missing or does not match its type fails with
// "malformed wire value of type %s: %s".
util::Result<util::Value> FromValue(const wire::Value& w, const HostType* t = nullptr);

// The host value that encoding `v` and decoding the result into `t` would give, with the same
// results and errors, computed without building the wire message.
util::Result<util::Value> Convert(const util::Value& v, const HostType& t);

// The compact protobuf text form of a wire value (`type:STRING value_string:"a"`), as used in
// the messages of map key conversion failures.
std::string TextForm(const wire::Value& w);

}  // namespace ruleward::sdk::encoding
