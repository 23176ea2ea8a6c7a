// `HostType`: a description of a host value type, used where a policy value or a wire value
// is converted to a host value of a requested type (function parameters, typed results).
//
// A type is a kind (the dynamic "any", bool, signed or unsigned integer of a width, float of a
// width, string, list with an element type, map with key and element types). Types are
// immutable and shared (`HostTypePtr`); the scalar types are process-wide constants.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

namespace ruleward::sdk {

class HostType;
using HostTypePtr = std::shared_ptr<const HostType>;

class HostType {
 public:
  enum class Kind { Any, Bool, Int, Uint, Float, String, List, Map };

  static HostTypePtr Any();
  static HostTypePtr Bool();
  // `bits` is 8, 16, 32 or 64 for integers, 32 or 64 for floats.
  static HostTypePtr Int(int bits = 64);
  static HostTypePtr Uint(int bits = 64);
  static HostTypePtr Float(int bits = 64);
  static HostTypePtr String();
  static HostTypePtr List(HostTypePtr elem);
  static HostTypePtr Map(HostTypePtr key, HostTypePtr elem);

  HostType(Kind kind, int bits, HostTypePtr key, HostTypePtr elem)
      : kind(kind), bits(bits), key(std::move(key)), elem(std::move(elem)) {}

  Kind kind;
  int bits;          // width of integers and floats; 0 otherwise
  HostTypePtr key;   // map key type
  HostTypePtr elem;  // list element type, map value type

  // The name conversion errors use: "any", "bool", "int", "uint", "float", "string", "list",
  // "map".
  std::string_view Name() const;
};

// `v` as an integer of a host integer type `bits` wide (8, 16, 32 or 64): the low `bits` bits,
// sign-extended by `NarrowInt` and zero-extended by `NarrowUint`, so 300 becomes 44 in 8 bits
// and 255 becomes -1.
constexpr int64_t NarrowInt(int64_t v, int bits) {
  switch (bits) {
    case 8:
      return static_cast<int8_t>(v);
    case 16:
      return static_cast<int16_t>(v);
    case 32:
      return static_cast<int32_t>(v);
    default:
      return v;
  }
}

constexpr uint64_t NarrowUint(uint64_t v, int bits) {
  switch (bits) {
    case 8:
      return static_cast<uint8_t>(v);
    case 16:
      return static_cast<uint16_t>(v);
    case 32:
      return static_cast<uint32_t>(v);
    default:
      return v;
  }
}

}  // namespace ruleward::sdk
