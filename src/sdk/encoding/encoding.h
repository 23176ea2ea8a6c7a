// Conversion between host values (`util::Value`) and the wire `Value` message of the plugin
// protocol, in both directions. The conversion of a host value to a declared host type by way of
// its wire form, without a message, is `sdk::Convert` (sdk/convert.h).
//
// Encoding never loses the kind of a scalar: a `BOOL` false still carries its bool member.
// Decoding checks that a wire value's payload matches its type, so a faulty peer gets an error,
// never a crash. Pure functions; thread-safe.
//
// This header names the generated message type by forward declaration only; callers that build
// or read wire messages include "sdk/proto/plugin.pb.h" themselves.
#pragma once

#include <string_view>

#include "sdk/host_type.h"
#include "sdk/wire.h"
#include "util/result.h"
#include "util/value.h"

namespace zelvanti::ruleward::proto {
class Value;
}  // namespace zelvanti::ruleward::proto

namespace ruleward::sdk::encoding {

namespace wire = ::zelvanti::ruleward::proto;

// Writes the wire form of `v` into `out` (which is cleared first): an absent value and the null
// marker become `NULL`, the undefined marker `UNDEFINED`, booleans `BOOL`, signed and unsigned
// integers `INT` (unsigned values above the signed range wrap), floats `FLOAT`, strings
// `STRING`, lists `LIST` with every element encoded in order, maps `MAP` with one pair per
// entry, and records `MAP` with one `STRING` key per field, in field order. Every value of the
// host model has a wire form, so this does not fail today; the status leaves room for host
// kinds that have none.
util::Status ToValue(const util::Value& v, wire::Value* out);

// Decodes `w`, into `t` when given, by the rules of `sdk::DecodeWire` (sdk/wire.h). A value
// whose payload is missing or does not match its type fails with
// "malformed wire value of type %s: %s".
util::Result<util::Value> FromValue(const wire::Value& w, const HostType* t = nullptr);

// The compact protobuf text form of a wire value (`type:STRING value_string:"a"`), as used in
// the messages of map key conversion failures.
std::string TextForm(const wire::Value& w);

}  // namespace ruleward::sdk::encoding
