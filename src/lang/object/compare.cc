#include "lang/object/compare.h"

#include <cmath>

#include "fmt/format.h"
#include "util/quote.h"

namespace ruleward::object {

namespace {

Object floatsEqual(double a, double b) { return Bool(a == b); }

}  // namespace

Object CompareEqual(Object x, Object y) {
  if (x.IsUndefined()) return x;
  if (y.IsUndefined()) return y;
  if (x.IsNull() && y.IsNull()) return True;
  switch (x.Type()) {
    case Type::MAP:
      if (y.IsMap()) return CompareMaps(*x.Cell<MapObj>(), *y.Cell<MapObj>(), false);
      break;
    case Type::FLOAT:
      if (y.IsFloat()) return floatsEqual(x.FloatValue(), y.FloatValue());
      if (y.IsInt()) return floatsEqual(x.FloatValue(), static_cast<double>(y.IntValue()));
      break;
    case Type::INT:
      if (y.IsFloat()) return floatsEqual(static_cast<double>(x.IntValue()), y.FloatValue());
      if (y.IsInt()) return Bool(x.IntValue() == y.IntValue());
      break;
    case Type::LIST:
      if (y.IsList()) {
        const ListObj* a = x.Cell<ListObj>();
        const ListObj* b = y.Cell<ListObj>();
        if (a->Len() != b->Len()) break;
        for (size_t i = 0; i < a->Len(); i++) {
          Object r = CompareEqual(a->At(i), b->At(i));
          if (r.IsUndefined() || !r.BoolValue()) return r;
        }
        return True;
      }
      break;
    case Type::STRING:
      if (y.IsString()) return Bool(x.StringValue() == y.StringValue());
      break;
    case Type::BOOL:
      if (y.IsBool()) return Bool(x.BoolValue() == y.BoolValue());
      break;
    default:
      break;
  }
  return False;
}

Object CompareMaps(const MapObj& x, const MapObj& y, bool partial) {
  if (!partial && x.Len() != y.Len()) return False;
  size_t matches = 0;
  const auto& xs = x.Elts();
  for (size_t i = 0; i < xs.size(); i++) {
    MapObj::EqualMatch m = y.FindEqual(xs[i].Key);
    if (!m.Undefined.IsNone()) return m.Undefined;
    if (m.Index < 0) {
      if (!partial) return False;
      continue;
    }
    Object r = CompareEqual(xs[i].Value, y.Elts()[static_cast<size_t>(m.Index)].Value);
    if (r.IsUndefined() || !r.BoolValue()) return r;
    matches++;
  }
  if (partial) return Bool(matches == y.Len());
  return True;
}

namespace {

int compareFloats(double a, double b) {
  bool an = std::isnan(a);
  bool bn = std::isnan(b);
  if (an || bn) {
    if (an && bn) return 0;
    return an ? -1 : 1;
  }
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}

}  // namespace

util::Result<int> Compare(Object x, Object y) {
  if (x.IsInt() || x.IsFloat()) {
    if (!y.IsInt() && !y.IsFloat()) {
      return util::Error(fmt::format(
          "compare second argument must be int or float when first argument is int or float, "
          "got {}",
          util::Quote(y.Type().String())));
    }
    if (x.IsInt() && y.IsInt()) {
      int64_t a = x.IntValue();
      int64_t b = y.IntValue();
      return a < b ? -1 : (a > b ? 1 : 0);
    }
    double a = x.IsInt() ? static_cast<double>(x.IntValue()) : x.FloatValue();
    double b = y.IsInt() ? static_cast<double>(y.IntValue()) : y.FloatValue();
    return compareFloats(a, b);
  }
  if (x.IsString()) {
    if (!y.IsString()) {
      return util::Error(fmt::format(
          "compare second argument must be string when first argument is string, got {}",
          util::Quote(y.Type().String())));
    }
    int c = x.StringValue().compare(y.StringValue());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return util::Error(
      fmt::format("compare first argument must be one of int, float or string, got {}",
                  util::Quote(x.Type().String())));
}

}  // namespace ruleward::object
