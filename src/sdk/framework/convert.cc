/*
 * Coerces a host value to a declared host type by applying the wire protocol's rules directly to
 * the host value. Each value is first classified by the wire type it would encode as, and the
 * target kind then decides which wire types it accepts and how. `Convert` recurses through lists
 * and maps, prefixing errors with the element index or the key's wire text. `decodeAny` handles
 * the untyped target, and `Assignable` is a cheaper test for values that need no conversion at
 * all. Nothing holds state.
 */
#include "sdk/framework/internal/convert.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fmt/format.h"
#include "util/json.h"
#include "util/quote.h"
#include "util/strconv.h"

namespace ruleward::framework::internal {
namespace {

using Kind = sdk::HostType::Kind;

// The wire type a host value is encoded as.
enum class wire { UNDEFINED, NULL_, BOOL, INT, FLOAT, STRING, LIST, MAP };

// Several host kinds share one wire type, so later checks treat a Uint like an Int, an absent
// value like the null marker, and a Record like a Map.
wire wireType(const util::Value& v) {
  switch (v.kind()) {
    case util::Value::Kind::None:
    case util::Value::Kind::NullMarker:
      return wire::NULL_;
    case util::Value::Kind::UndefinedMarker:
      return wire::UNDEFINED;
    case util::Value::Kind::Bool:
      return wire::BOOL;
    case util::Value::Kind::Int:
    case util::Value::Kind::Uint:
      return wire::INT;
    case util::Value::Kind::Float:
      return wire::FLOAT;
    case util::Value::Kind::String:
      return wire::STRING;
    case util::Value::Kind::List:
      return wire::LIST;
    case util::Value::Kind::Map:
    case util::Value::Kind::Record:
      return wire::MAP;
  }
  RW_UNREACHABLE();
}

std::string_view wireName(wire w) {
  switch (w) {
    case wire::UNDEFINED:
      return "UNDEFINED";
    case wire::NULL_:
      return "NULL";
    case wire::BOOL:
      return "BOOL";
    case wire::INT:
      return "INT";
    case wire::FLOAT:
      return "FLOAT";
    case wire::STRING:
      return "STRING";
    case wire::LIST:
      return "LIST";
    case wire::MAP:
      return "MAP";
  }
  RW_UNREACHABLE();
}

// The signed 64-bit integer an integer is encoded as (unsigned values above the range wrap).
int64_t wireInt(const util::Value& v) {
  // Uint(UINT64_MAX) gives -1, which is what a string target then prints.
  return v.IsUint() ? static_cast<int64_t>(v.AsUint()) : v.AsInt();
}

// The text form of an encoded map key, as the wire message prints it.
std::string keyText(const util::Value& k) {
  // Only scalar payloads are appended, and NULL and UNDEFINED keys print as the type alone. For
  // example, Float(1e6) gives `type:FLOAT value_float:1e+06`.
  wire w = wireType(k);
  std::string out = "type:" + std::string(wireName(w));
  switch (w) {
    case wire::BOOL:
      out += k.AsBool() ? " value_bool:true" : " value_bool:false";
      break;
    case wire::INT:
      out += " value_int:" + std::to_string(wireInt(k));
      break;
    case wire::FLOAT:
      out += " value_float:" + util::FormatJSONFloat(k.AsFloat());
      break;
    case wire::STRING:
      out += " value_string:" + util::Quote(k.AsString());
      break;
    default:
      break;
  }
  return out;
}

util::Error cannotConvert(const sdk::HostType& t, wire w) {
  return util::Error(fmt::format("cannot convert to {}: {}", t.Name(), wireName(w)));
}

// The entries of a map or record as key/value pairs of host values.
std::vector<std::pair<util::Value, util::Value>> entries(const util::Value& v) {
  // Record fields become String keys in field order, so map conversion treats records and maps
  // alike.
  if (v.IsMap()) return v.AsMap();
  std::vector<std::pair<util::Value, util::Value>> out;
  out.reserve(v.AsRecord().size());
  for (const auto& [name, field] : v.AsRecord()) out.emplace_back(util::Value::String(name), field);
  return out;
}

// Truncates `i` to `bits` bits and sign-extends the result.
int64_t narrowInt(int64_t i, int bits) {
  // Also covers bits == 64, where the shift below would be undefined.
  if (bits >= 64) return i;
  uint64_t mask = (uint64_t{1} << bits) - 1;
  uint64_t u = static_cast<uint64_t>(i) & mask;
  // With bits 8, 300 & 0xFF is 44 and bit 7 is clear, so the result is 44. 255 has bit 7 set, so
  // the bits above are filled with ones and the result is -1.
  if ((u >> (bits - 1)) != 0) u |= ~mask;
  return static_cast<int64_t>(u);
}

// Keeps the low `bits` bits with no sign extension, so 0x1ff at 8 bits is 255.
uint64_t narrowUint(uint64_t u, int bits) {
  return bits >= 64 ? u : u & ((uint64_t{1} << bits) - 1);
}

// Rebuilds the value using only what the wire can carry: absent values become the null marker,
// unsigned integers become signed ones, and records become maps with String keys. Containers are
// rebuilt recursively, and the first error stops the rebuild.
util::Result<util::Value> decodeAny(const util::Value& v) {
  switch (wireType(v)) {
    case wire::UNDEFINED:
      return util::Value::Undefined();
    case wire::NULL_:
      return util::Value::Null();
    case wire::INT:
      return util::Value::Int(wireInt(v));
    case wire::BOOL:
    case wire::FLOAT:
    case wire::STRING:
      return v;
    case wire::LIST: {
      std::vector<util::Value> items;
      items.reserve(v.AsList().size());
      for (const util::Value& e : v.AsList()) {
        RW_ASSIGN_OR_RETURN(util::Value d, decodeAny(e));
        items.push_back(std::move(d));
      }
      return util::Value::List(std::move(items));
    }
    case wire::MAP: {
      std::vector<std::pair<util::Value, util::Value>> out;
      for (const auto& [k, e] : entries(v)) {
        RW_ASSIGN_OR_RETURN(util::Value dk, decodeAny(k));
        RW_ASSIGN_OR_RETURN(util::Value de, decodeAny(e));
        out.emplace_back(std::move(dk), std::move(de));
      }
      return util::Value::Map(std::move(out));
    }
  }
  RW_UNREACHABLE();
}

}  // namespace

bool Assignable(const util::Value& v, const sdk::HostType& t) {
  switch (t.kind) {
    // Accepts every value, including an absent one, without looking inside it.
    case Kind::Any:
      return true;
    case Kind::Bool:
      return v.IsBool();
    case Kind::Int:
      // Only the full 64-bit width counts, because a narrower target needs truncation; Int(1) is
      // therefore not assignable to a 32-bit int.
      return t.bits == 64 && v.IsInt();
    case Kind::Uint:
      return t.bits == 64 && v.IsUint();
    case Kind::Float:
      return t.bits == 64 && v.IsFloat();
    case Kind::String:
      return v.IsString();
    case Kind::List:
      if (!v.IsList()) return false;
      for (const util::Value& e : v.AsList()) {
        if (!Assignable(e, *t.elem)) return false;
      }
      return true;
    case Kind::Map:
      // Requires a real map, so a record is not assignable even though it is convertible.
      if (!v.IsMap()) return false;
      for (const auto& [k, e] : v.AsMap()) {
        if (!Assignable(k, *t.key) || !Assignable(e, *t.elem)) return false;
      }
      return true;
  }
  RW_UNREACHABLE();
}

util::Result<util::Value> Convert(const util::Value& v, const sdk::HostType& t) {
  wire w = wireType(v);
  switch (t.kind) {
    case Kind::Any:
      return decodeAny(v);
    case Kind::Bool:
      if (w != wire::BOOL) return cannotConvert(t, w);
      return v;
    case Kind::Int: {
      int64_t i = 0;
      if (w == wire::INT) {
        i = wireInt(v);
      } else if (w == wire::STRING) {
        // Base 0 lets the prefix pick the base ("0x10" is 16, "017" is 15). The 64-bit result is
        // then narrowed rather than range-checked.
        RW_ASSIGN_OR_RETURN(i, util::ParseInt(v.AsString(), 0, 64));
      } else {
        return cannotConvert(t, w);
      }
      return util::Value::Int(narrowInt(i, t.bits));
    }
    case Kind::Uint: {
      uint64_t u = 0;
      if (w == wire::INT) {
        int64_t i = wireInt(v);
        // Negative values are refused rather than wrapped, so a Uint above INT64_MAX, which
        // `wireInt` turns negative, is refused as well.
        if (i < 0) return util::Error("expected unsigned value, got negative integer");
        u = static_cast<uint64_t>(i);
      } else if (w == wire::STRING) {
        RW_ASSIGN_OR_RETURN(u, util::ParseUint(v.AsString(), 0, 64));
      } else {
        return cannotConvert(t, w);
      }
      return util::Value::Uint(narrowUint(u, t.bits));
    }
    case Kind::Float: {
      double d = 0;
      if (w == wire::INT) {
        d = static_cast<double>(wireInt(v));
      } else if (w == wire::FLOAT) {
        d = v.AsFloat();
      } else if (w == wire::STRING) {
        RW_ASSIGN_OR_RETURN(d, util::ParseFloat(v.AsString(), t.bits == 32 ? 32 : 64));
      } else {
        return cannotConvert(t, w);
      }
      // A 32-bit target also rounds INT and FLOAT sources here, so 0.1 becomes the double nearest
      // the float nearest 0.1.
      if (t.bits == 32) d = static_cast<double>(static_cast<float>(d));
      return util::Value::Float(d);
    }
    case Kind::String:
      // Only integers and strings convert; for example, Float(2) gives "cannot convert to string:
      // FLOAT".
      if (w == wire::INT) return util::Value::String(std::to_string(wireInt(v)));
      if (w == wire::STRING) return v;
      return cannotConvert(t, w);
    case Kind::List: {
      if (w != wire::LIST) return cannotConvert(t, w);
      std::vector<util::Value> items;
      items.reserve(v.AsList().size());
      for (size_t i = 0; i < v.AsList().size(); ++i) {
        util::Result<util::Value> e = Convert(v.AsList()[i], *t.elem);
        // Stops at the first failing element and names its index, as in "element 1: ...".
        if (!e) return std::move(e).error().Wrap(fmt::format("element {}: ", i));
        items.push_back(std::move(*e));
      }
      return util::Value::List(std::move(items));
    }
    case Kind::Map: {
      if (w != wire::MAP) return cannotConvert(t, w);
      std::vector<std::pair<util::Value, util::Value>> out;
      for (const auto& [k, e] : entries(v)) {
        // The key is converted before its value, so a bad key is reported even when its value is
        // also bad. Both messages name the original key by its wire text, not the converted one.
        util::Result<util::Value> dk = Convert(k, *t.key);
        if (!dk) return std::move(dk).error().Wrap(fmt::format("key {}: ", keyText(k)));
        util::Result<util::Value> de = Convert(e, *t.elem);
        if (!de) {
          return std::move(de).error().Wrap(fmt::format("element for key {}: ", keyText(k)));
        }
        out.emplace_back(std::move(*dk), std::move(*de));
      }
      return util::Value::Map(std::move(out));
    }
  }
  RW_UNREACHABLE();
}

}  // namespace ruleward::framework::internal
