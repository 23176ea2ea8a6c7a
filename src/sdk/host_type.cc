/*
 * Builds the `HostType` values. Each scalar factory keeps its types in function-local statics, so
 * every call for a given kind and width returns the same shared instance. `List` and `Map`
 * allocate a new type on each call around the types they are given. Widths and child types are
 * checked with `RW_CHECK`, and `Name` maps each kind to the text that conversion errors use.
 */
#include "sdk/host_type.h"

#include "util/check.h"

namespace ruleward::sdk {

namespace {

// Scalars have no key or element type, and `bits` is 0 for kinds without a width.
HostTypePtr scalar(HostType::Kind kind, int bits) {
  return std::make_shared<const HostType>(kind, bits, nullptr, nullptr);
}

}  // namespace

HostTypePtr HostType::Any() {
  static const HostTypePtr t = scalar(Kind::Any, 0);
  return t;
}

HostTypePtr HostType::Bool() {
  static const HostTypePtr t = scalar(Kind::Bool, 0);
  return t;
}

HostTypePtr HostType::Int(int bits) {
  // All four widths are built together on the first call, and the switch picks one by width:
  // `Int(16)` returns `t[1]`, so repeated `Int(16)` calls share one object.
  static const HostTypePtr t[] = {scalar(Kind::Int, 8), scalar(Kind::Int, 16),
                                  scalar(Kind::Int, 32), scalar(Kind::Int, 64)};
  switch (bits) {
    case 8:
      return t[0];
    case 16:
      return t[1];
    case 32:
      return t[2];
    case 64:
      return t[3];
  }
  // Any other width, such as 12, reaches this failing check.
  RW_CHECK(false, "integer width must be 8, 16, 32 or 64");
  return nullptr;
}

HostTypePtr HostType::Uint(int bits) {
  static const HostTypePtr t[] = {scalar(Kind::Uint, 8), scalar(Kind::Uint, 16),
                                  scalar(Kind::Uint, 32), scalar(Kind::Uint, 64)};
  switch (bits) {
    case 8:
      return t[0];
    case 16:
      return t[1];
    case 32:
      return t[2];
    case 64:
      return t[3];
  }
  RW_CHECK(false, "integer width must be 8, 16, 32 or 64");
  return nullptr;
}

HostTypePtr HostType::Float(int bits) {
  static const HostTypePtr t32 = scalar(Kind::Float, 32);
  static const HostTypePtr t64 = scalar(Kind::Float, 64);
  // `Float(48)` fails here; otherwise 32 selects `t32` and every other passing width selects
  // `t64`.
  RW_CHECK(bits == 32 || bits == 64, "float width must be 32 or 64");
  return bits == 32 ? t32 : t64;
}

HostTypePtr HostType::String() {
  static const HostTypePtr t = scalar(Kind::String, 0);
  return t;
}

// Not cached: two `List(Int())` results are different pointers with equal contents.
HostTypePtr HostType::List(HostTypePtr elem) {
  RW_CHECK(elem != nullptr, "list type without element type");
  return std::make_shared<const HostType>(Kind::List, 0, nullptr, std::move(elem));
}

HostTypePtr HostType::Map(HostTypePtr key, HostTypePtr elem) {
  RW_CHECK(key != nullptr && elem != nullptr, "map type without key or element type");
  return std::make_shared<const HostType>(Kind::Map, 0, std::move(key), std::move(elem));
}

std::string_view HostType::Name() const {
  switch (kind) {
    case Kind::Any:
      return "any";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return "int";
    case Kind::Uint:
      return "uint";
    case Kind::Float:
      return "float";
    case Kind::String:
      return "string";
    case Kind::List:
      return "list";
    case Kind::Map:
      return "map";
  }
  // The switch covers every kind, so only a value outside the enum gets here.
  RW_UNREACHABLE();
}

}  // namespace ruleward::sdk
