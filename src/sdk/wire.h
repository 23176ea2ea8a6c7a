// The rules by which wire values of the plugin protocol become host values, written once over a
// read-only "wire view" so that the same code decodes real protobuf messages (sdk/encoding's
// `FromValue`) and host values seen as their encoding (`Convert`, sdk/convert.h). No protobuf
// here. A view offers:
//
//   WireType type() const;            the wire type
//   util::Status check() const;       the payload matches the type
//   bool b() const;  int64_t i() const;  double f() const;  std::string_view s() const;
//   size_t size() const;              elements of a list, pairs of a map
//   View elem(size_t) const;  View key(size_t) const;  View value(size_t) const;
//   std::string text() const;         compact protobuf text form (`AppendWireText`)
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fmt/format.h"
#include "sdk/host_type.h"
#include "util/quote.h"
#include "util/result.h"
#include "util/strconv.h"
#include "util/value.h"

namespace ruleward::sdk {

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

// Decodes `w`. Without a target type (null, or the "any" type) the host value follows the wire
// type: `UNDEFINED` the undefined marker, `NULL` the null marker, `BOOL`, `INT` (signed 64-bit),
// `FLOAT`, `STRING`, and lists and maps of decoded elements; `INVALID` fails with
// "cannot convert to any: INVALID".
//
// With a target type:
// - bool takes `BOOL`;
// - a signed integer takes `INT`, or `STRING` parsed with base prefixes (0x, 0o, 0b, leading 0)
//   whose parse error is returned unchanged; the result is narrowed to the target's width;
// - an unsigned integer takes `INT` that is not negative ("expected unsigned value, got
//   negative integer") or `STRING` parsed as unsigned; narrowed to the width;
// - a float takes `INT`, `FLOAT`, or `STRING` parsed at the target's precision, narrowed to a
//   32-bit float when the target is one;
// - a string takes `INT` (decimal text) or `STRING`;
// - a list takes `LIST`, decoding each element into the element type ("element %d: %s");
// - a map takes `MAP`, decoding keys into the key type ("key %s: %s") and values into the
//   element type ("element for key %s: %s"), keys written in their protobuf text form; a key
//   that decodes to a list or map fails with "key %s: a list cannot be a map key" (or "map").
// Any other wire type fails with "cannot convert to %s: %s" (the target's name and the wire
// type's name). A view whose `check` fails returns that error.
template <class View>
util::Result<util::Value> DecodeWire(const View& w, const HostType* t);

// Appends the compact protobuf text form of a well-formed view (a malformed one shows its type
// only): `type:INT value_int:1`, nested messages in braces, fields with default values (a type
// of INVALID) left out.
template <class View>
void AppendWireText(std::string& out, const View& w);

// Appends the text form of a float field value: shortest round-trip digits, with an exponent
// for very large or small magnitudes (`1e+21`), and `inf`, `-inf`, `nan`.
void AppendWireFloat(std::string& out, double d);

namespace wire_internal {

inline util::Error cannotConvert(std::string_view target, WireType t) {
  return util::Error(fmt::format("cannot convert to {}: {}", target, ToString(t)));
}

// `k`, the decoded map key of view `w`, or the error of a key that decoded to a list or map.
template <class View>
util::Result<util::Value> checkKey(util::Value k, const View& w) {
  if (k.IsList() || k.IsMap()) {
    return util::Error(
        fmt::format("key {}: a {} cannot be a map key", w.text(), util::KindName(k.kind())));
  }
  return k;
}

// Decoding without a target type. Lists and maps are decoded element by element without a
// target: in the dynamic host model a list of inferred scalar type and a list of host values
// hold the same elements, so the element type inference has nothing to add.
template <class View>
util::Result<util::Value> decodeAny(const View& w) {
  RW_RETURN_IF_ERROR(w.check());
  switch (w.type()) {
    case WireType::UNDEFINED:
      return util::Value::Undefined();
    case WireType::NULL_:
      return util::Value::Null();
    case WireType::BOOL:
      return util::Value::Bool(w.b());
    case WireType::INT:
      return util::Value::Int(w.i());
    case WireType::FLOAT:
      return util::Value::Float(w.f());
    case WireType::STRING:
      return util::Value::String(std::string(w.s()));
    case WireType::LIST: {
      std::vector<util::Value> out;
      out.reserve(w.size());
      for (size_t i = 0; i < w.size(); ++i) {
        auto e = decodeAny(w.elem(i));
        if (!e) return e.error().Wrap(fmt::format("element {}: ", i));
        out.push_back(std::move(*e));
      }
      return util::Value::List(std::move(out));
    }
    case WireType::MAP: {
      std::vector<std::pair<util::Value, util::Value>> out;
      out.reserve(w.size());
      for (size_t i = 0; i < w.size(); ++i) {
        auto k = decodeAny(w.key(i));
        if (!k) return k.error().Wrap(fmt::format("key {}: ", w.key(i).text()));
        RW_ASSIGN_OR_RETURN(util::Value key, checkKey(std::move(*k), w.key(i)));
        auto v = decodeAny(w.value(i));
        if (!v) return v.error().Wrap(fmt::format("element for key {}: ", w.key(i).text()));
        out.emplace_back(std::move(key), std::move(*v));
      }
      return util::Value::Map(std::move(out));
    }
    default:
      return cannotConvert(HostType::Any()->Name(), w.type());
  }
}

}  // namespace wire_internal

template <class View>
util::Result<util::Value> DecodeWire(const View& w, const HostType* t) {
  if (t == nullptr || t->kind == HostType::Kind::Any) return wire_internal::decodeAny(w);
  RW_RETURN_IF_ERROR(w.check());
  const WireType wt = w.type();
  switch (t->kind) {
    case HostType::Kind::Any:
      break;
    case HostType::Kind::Bool:
      if (wt == WireType::BOOL) return util::Value::Bool(w.b());
      break;
    case HostType::Kind::Int:
      if (wt == WireType::INT) return util::Value::Int(NarrowInt(w.i(), t->bits));
      if (wt == WireType::STRING) {
        RW_ASSIGN_OR_RETURN(int64_t v, util::ParseInt(w.s(), 0, 64));
        return util::Value::Int(NarrowInt(v, t->bits));
      }
      break;
    case HostType::Kind::Uint:
      if (wt == WireType::INT) {
        if (w.i() < 0) return util::Error("expected unsigned value, got negative integer");
        return util::Value::Uint(NarrowUint(static_cast<uint64_t>(w.i()), t->bits));
      }
      if (wt == WireType::STRING) {
        RW_ASSIGN_OR_RETURN(uint64_t v, util::ParseUint(w.s(), 0, 64));
        return util::Value::Uint(NarrowUint(v, t->bits));
      }
      break;
    case HostType::Kind::Float: {
      double d;
      if (wt == WireType::INT) {
        d = static_cast<double>(w.i());
      } else if (wt == WireType::FLOAT) {
        d = w.f();
      } else if (wt == WireType::STRING) {
        RW_ASSIGN_OR_RETURN(d, util::ParseFloat(w.s(), t->bits == 32 ? 32 : 64));
      } else {
        break;
      }
      if (t->bits == 32) d = static_cast<float>(d);
      return util::Value::Float(d);
    }
    case HostType::Kind::String:
      if (wt == WireType::INT) return util::Value::String(std::to_string(w.i()));
      if (wt == WireType::STRING) return util::Value::String(std::string(w.s()));
      break;
    case HostType::Kind::List:
      if (wt == WireType::LIST) {
        std::vector<util::Value> out;
        out.reserve(w.size());
        for (size_t i = 0; i < w.size(); ++i) {
          auto e = DecodeWire(w.elem(i), t->elem.get());
          if (!e) return e.error().Wrap(fmt::format("element {}: ", i));
          out.push_back(std::move(*e));
        }
        return util::Value::List(std::move(out));
      }
      break;
    case HostType::Kind::Map:
      if (wt == WireType::MAP) {
        std::vector<std::pair<util::Value, util::Value>> out;
        out.reserve(w.size());
        for (size_t i = 0; i < w.size(); ++i) {
          auto k = DecodeWire(w.key(i), t->key.get());
          if (!k) return k.error().Wrap(fmt::format("key {}: ", w.key(i).text()));
          RW_ASSIGN_OR_RETURN(util::Value key, wire_internal::checkKey(std::move(*k), w.key(i)));
          auto v = DecodeWire(w.value(i), t->elem.get());
          if (!v) return v.error().Wrap(fmt::format("element for key {}: ", w.key(i).text()));
          out.emplace_back(std::move(key), std::move(*v));
        }
        return util::Value::Map(std::move(out));
      }
      break;
  }
  return wire_internal::cannotConvert(t->Name(), wt);
}

template <class View>
void AppendWireText(std::string& out, const View& w) {
  const WireType t = w.type();
  if (t != WireType::INVALID) out += "type:" + ToString(t);
  if (!w.check()) return;
  auto sep = [&] {
    if (!out.empty() && out.back() != '{') out += ' ';
  };
  switch (t) {
    case WireType::BOOL:
      sep();
      out += w.b() ? "value_bool:true" : "value_bool:false";
      break;
    case WireType::INT:
      sep();
      out += "value_int:" + std::to_string(w.i());
      break;
    case WireType::FLOAT:
      sep();
      out += "value_float:";
      AppendWireFloat(out, w.f());
      break;
    case WireType::STRING:
      sep();
      out += "value_string:";
      util::AppendQuoted(out, w.s());
      break;
    case WireType::LIST:
      sep();
      out += "value_list:{";
      for (size_t i = 0; i < w.size(); ++i) {
        if (i > 0) out += ' ';
        out += "elems:{";
        AppendWireText(out, w.elem(i));
        out += '}';
      }
      out += '}';
      break;
    case WireType::MAP:
      sep();
      out += "value_map:{";
      for (size_t i = 0; i < w.size(); ++i) {
        if (i > 0) out += ' ';
        out += "elems:{key:{";
        AppendWireText(out, w.key(i));
        out += "} value:{";
        AppendWireText(out, w.value(i));
        out += "}}";
      }
      out += '}';
      break;
    default:
      break;
  }
}

}  // namespace ruleward::sdk
