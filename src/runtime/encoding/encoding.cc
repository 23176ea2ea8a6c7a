#include "runtime/encoding/encoding.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fmt/format.h"
#include "lang/object/path_set.h"
#include "util/strconv.h"

namespace ruleward::encoding {

using object::Object;
using object::Type;
using sdk::HostType;

namespace {

// Carries the position given to undefined values made from the undefined marker.
//
// Host data shares string cells between its occurrences (the same key on every element of a
// large list of maps, as documents read into host values have it). Inside maps the decoder
// gives each shared cell one string object, found in a small table by the cell's address:
// while the conversion runs the host value keeps every cell alive, so an address never stands
// for two strings. Strings are immutable, so sharing their objects is not observable.
struct objectDecoder {
  object::Heap& heap;
  token::Pos pos;

  struct sharedString {
    const std::string* src = nullptr;
    Object obj;
  };
  static constexpr size_t sharedSlots = 1024;
  mutable std::unique_ptr<sharedString[]> shared;

  Object str(const std::string& s) const {
    if (shared == nullptr) return heap.NewString(s);
    sharedString& e = shared[(reinterpret_cast<uintptr_t>(&s) >> 4) % sharedSlots];
    if (e.src != &s) {
      e.src = &s;
      e.obj = heap.NewString(s);
    }
    return e.obj;
  }

  Object decode(const util::Value& v) const {
    switch (v.kind()) {
      case util::Value::Kind::None:
      case util::Value::Kind::NullMarker:
        return object::Null;
      case util::Value::Kind::UndefinedMarker:
        return pos.IsValid() ? heap.NewUndefined(pos) : heap.NewUndefined();
      case util::Value::Kind::Bool:
        return object::Bool(v.AsBool());
      case util::Value::Kind::Int:
        return object::IntObj{v.AsInt()};
      case util::Value::Kind::Uint:
        // The same 64-bit pattern: values of 2^63 and more become negative.
        return object::IntObj{static_cast<int64_t>(v.AsUint())};
      case util::Value::Kind::Float:
        return object::FloatObj{v.AsFloat()};
      case util::Value::Kind::String:
        return str(v.AsString());
      case util::Value::Kind::List: {
        const auto& items = v.AsList();
        object::ListObj* l = heap.NewList(items.size());
        for (const util::Value& item : items) l->Append(heap, decode(item));
        return l;
      }
      case util::Value::Kind::Map: {
        const auto& entries = v.AsMap();
        if (shared == nullptr) shared = std::make_unique<sharedString[]>(sharedSlots);
        object::MapObj* m = heap.NewMap(entries.size());
        for (const auto& [key, value] : entries) m->Append(decode(key), decode(value));
        return m;
      }
      case util::Value::Kind::Record: {
        const auto& fields = v.AsRecord();
        object::MapObj* m = heap.NewMap(fields.size());
        for (const auto& [name, value] : fields) m->Append(heap.NewString(name), decode(value));
        return m;
      }
    }
    RW_UNREACHABLE();
  }
};

util::Error convError(std::string_view target, Object o) {
  return util::Error(fmt::format("cannot convert to {}: {}", target, o.String()));
}

// A float truncated toward zero; NaN and values outside the 64-bit range give the most
// negative integer, as the hardware conversion does.
int64_t truncate(double d) {
  if (!(d >= -0x1p63 && d < 0x1p63)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// A double rounded to single precision; magnitudes beyond the float range become infinite.
double narrowFloat(double d) {
  constexpr double halfUlpAboveMax = static_cast<double>(FLT_MAX) + 0x1p103;
  if (std::isfinite(d) && std::fabs(d) >= halfUlpAboveMax) {
    return std::copysign(std::numeric_limits<double>::infinity(), d);
  }
  if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) {
    return std::copysign(static_cast<double>(FLT_MAX), d);
  }
  return static_cast<double>(static_cast<float>(d));
}

// The element type shared by `objs`: their scalar kind when all have the same one of bool,
// int, float and string, else "any".
template <typename Get>
const HostType* derive(size_t n, Get get) {
  if (n == 0) return HostType::Any().get();
  Type first = get(0).Type();
  for (size_t i = 1; i < n; i++) {
    if (get(i).Type() != first) return HostType::Any().get();
  }
  switch (first) {
    case Type::BOOL:
      return HostType::Bool().get();
    case Type::INT:
      return HostType::Int().get();
    case Type::FLOAT:
      return HostType::Float().get();
    case Type::STRING:
      return HostType::String().get();
    default:
      return HostType::Any().get();
  }
}

// The zero value of a host type, for map values that convert to nothing.
util::Value zeroValue(const HostType* t) {
  switch (t->kind) {
    case HostType::Kind::Bool:
      return util::Value::Bool(false);
    case HostType::Kind::Int:
      return util::Value::Int(0);
    case HostType::Kind::Uint:
      return util::Value::Uint(0);
    case HostType::Kind::Float:
      return util::Value::Float(0);
    case HostType::Kind::String:
      return util::Value::String("");
    case HostType::Kind::Any:
    case HostType::Kind::List:
    case HostType::Kind::Map:
      return util::Value();
  }
  RW_UNREACHABLE();
}

// The host value of an object that is not converted as a list or map: a scalar for the
// target, or the conversion error. Kept out of the recursion of `converter`, so that the
// frames repeated per level of nesting stay small.
[[gnu::noinline]] util::Result<util::Value> toScalar(Object o, const HostType* t) {
  if (o.IsNull()) return util::Value::Null();
  if (o.IsUndefined()) return util::Value::Undefined();
  if (t == nullptr || t->kind == HostType::Kind::Any) {
    switch (o.Type()) {
      case Type::BOOL:
        return util::Value::Bool(o.BoolValue());
      case Type::INT:
        return util::Value::Int(o.IntValue());
      case Type::FLOAT:
        return util::Value::Float(o.FloatValue());
      case Type::STRING:
        return util::Value::String(std::string(o.StringValue()));
      default:
        return convError(HostType::Any()->Name(), o);
    }
  }

  switch (t->kind) {
    case HostType::Kind::Bool:
      if (o.IsBool()) return util::Value::Bool(o.BoolValue());
      return convError(t->Name(), o);
    case HostType::Kind::Int: {
      int64_t v;
      if (o.IsInt()) {
        v = o.IntValue();
      } else if (o.IsString()) {
        RW_ASSIGN_OR_RETURN(v, util::ParseInt(o.StringValue()));
      } else if (o.IsFloat()) {
        v = truncate(o.FloatValue());
      } else {
        return convError(t->Name(), o);
      }
      return util::Value::Int(sdk::NarrowInt(v, t->bits));
    }
    case HostType::Kind::Uint: {
      uint64_t v;
      if (o.IsInt()) {
        if (o.IntValue() < 0) {
          return util::Error("expected unsigned value, got negative integer");
        }
        v = static_cast<uint64_t>(o.IntValue());
      } else if (o.IsString()) {
        RW_ASSIGN_OR_RETURN(v, util::ParseUint(o.StringValue()));
      } else {
        return convError(t->Name(), o);
      }
      return util::Value::Uint(sdk::NarrowUint(v, t->bits));
    }
    case HostType::Kind::Float: {
      double v;
      if (o.IsInt()) {
        v = static_cast<double>(o.IntValue());
      } else if (o.IsString()) {
        RW_ASSIGN_OR_RETURN(v, util::ParseFloat(o.StringValue()));
      } else if (o.IsFloat()) {
        v = o.FloatValue();
      } else {
        return convError(t->Name(), o);
      }
      return util::Value::Float(t->bits == 32 ? narrowFloat(v) : v);
    }
    case HostType::Kind::String:
      if (o.IsString()) return util::Value::String(std::string(o.StringValue()));
      if (o.IsInt()) return util::Value::String(std::to_string(o.IntValue()));
      if (o.IsFloat()) return util::Value::String(std::to_string(truncate(o.FloatValue())));
      return convError(t->Name(), o);
    case HostType::Kind::List:
    case HostType::Kind::Map:
      // Lists and maps of the right kind are converted by `converter`.
      return convError(t->Name(), o);
    case HostType::Kind::Any:
      break;
  }
  RW_UNREACHABLE();
}

// Converts objects to host values, recursing once per level of nesting of lists and maps.
// The lists and maps on the current path are kept, so that a value containing itself fails
// instead of recursing forever, and the depth is bounded, so that a deep value fails instead
// of exhausting the stack.
class converter {
 public:
  util::Result<util::Value> toGo(Object o, const HostType* t);

 private:
  // Enters the list or map `cell` (of object `o`), or fails when it is already on the path or
  // the path is full. `leave` undoes a successful `enter`; after an error the whole conversion
  // fails and the converter is dropped, so error returns do not bother to leave.
  util::Status enter(const void* cell, Object o) {
    if (path.Contains(cell)) return cycleError(o);
    if (path.Depth() == MaxHostValueDepth) {
      tooDeep = true;
      return util::Error(fmt::format(
          "cannot convert to host value: nested more than {} levels deep", MaxHostValueDepth));
    }
    path.Push(cell);
    return util::OkStatus();
  }
  void leave() { path.Pop(); }

  [[gnu::noinline]] static util::Error cycleError(Object o) {
    return util::Error(
        fmt::format("cannot convert to host value: encountered a cycle via {}", o.Type().String()));
  }

  // The error of element `i` of a list, or of the key (`key` true) or value of the entry with
  // key `k` of a map, with the container's prefix before it; the depth error passes up
  // unchanged (a thousand prefixes would bury it).
  [[gnu::noinline]] util::Error elementError(const util::Error& err, size_t i) const {
    return tooDeep ? err : err.Wrap(fmt::format("element {}: ", i));
  }
  [[gnu::noinline]] util::Error entryError(const util::Error& err, Object k, bool key) const {
    if (tooDeep) return err;
    std::string text = k.String();
    return err.Wrap(key ? fmt::format("key {}: ", text)
                        : fmt::format("element for key {}: ", text));
  }

  util::Result<util::Value> toList(Object o, const object::ListObj& l, const HostType* elem);
  util::Result<util::Value> toMap(Object o, const object::MapObj& m, const HostType* key,
                                  const HostType* elem);

  object::PathSet<const void*> path;
  bool tooDeep = false;
};

util::Result<util::Value> converter::toList(Object o, const object::ListObj& l,
                                            const HostType* elem) {
  RW_RETURN_IF_ERROR(enter(&l, o));
  std::vector<util::Value> items;
  items.reserve(l.Len());
  for (size_t i = 0; i < l.Len(); i++) {
    auto v = toGo(l.At(i), elem);
    if (!v.has_value()) return elementError(v.error(), i);
    items.push_back(std::move(*v));
  }
  leave();
  return util::Value::List(std::move(items));
}

util::Result<util::Value> converter::toMap(Object o, const object::MapObj& m, const HostType* key,
                                           const HostType* elem) {
  RW_RETURN_IF_ERROR(enter(&m, o));
  std::vector<std::pair<util::Value, util::Value>> entries;
  entries.reserve(m.Len());
  for (const object::KeyedObj& e : m.Elts()) {
    auto k = toGo(e.Key, key);
    if (!k.has_value()) return entryError(k.error(), e.Key, true);
    auto v = toGo(e.Value, elem);
    if (!v.has_value()) return entryError(v.error(), e.Key, false);
    entries.emplace_back(std::move(*k), v->IsNone() ? zeroValue(elem) : std::move(*v));
  }
  leave();
  return util::Value::Map(std::move(entries));
}

// The element type of a list and the key and value types of a map converted without a target
// type. Out of line, so that the temporaries of `derive` stay out of the recursion.
[[gnu::noinline]] const HostType* listElemType(const object::ListObj& l) {
  return derive(l.Len(), [&](size_t i) { return l.At(i); });
}
[[gnu::noinline]] std::pair<const HostType*, const HostType*> mapTypes(const object::MapObj& m) {
  const auto& elts = m.Elts();
  return {derive(elts.size(), [&](size_t i) { return elts[i].Key; }),
          derive(elts.size(), [&](size_t i) { return elts[i].Value; })};
}

util::Result<util::Value> converter::toGo(Object o, const HostType* t) {
  const bool any = t == nullptr || t->kind == HostType::Kind::Any;
  if (o.IsList() && (any || t->kind == HostType::Kind::List)) {
    const object::ListObj& l = *o.Cell<object::ListObj>();
    return toList(o, l, any ? listElemType(l) : t->elem.get());
  }
  if ((o.IsMap() || o.IsMemoized()) && (any || t->kind == HostType::Kind::Map)) {
    const object::MapObj& m =
        o.IsMap() ? *o.Cell<object::MapObj>() : *o.Cell<object::MemoizedRemoteObj>()->Context;
    if (!any) return toMap(o, m, t->key.get(), t->elem.get());
    auto [key, elem] = mapTypes(m);
    return toMap(o, m, key, elem);
  }
  return toScalar(o, t);
}

}  // namespace

util::Result<Object> GoToObject(object::Heap& heap, const util::Value& v) {
  return GoToObjectWithPos(heap, v, token::NoPos);
}

util::Result<Object> GoToObjectWithPos(object::Heap& heap, const util::Value& v, token::Pos pos) {
  return objectDecoder{heap, pos, nullptr}.decode(v);
}

util::Result<Object> GoToObjectWithPos(object::Heap& heap, const object::HostValue& v,
                                       token::Pos pos) {
  if (const Object* o = std::get_if<Object>(&v)) return *o;
  return GoToObjectWithPos(heap, std::get<util::Value>(v), pos);
}

util::Result<util::Value> ObjectToGo(Object o, const sdk::HostType* t) {
  return converter().toGo(o, t);
}

}  // namespace ruleward::encoding
