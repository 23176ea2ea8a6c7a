/*
 * Checks host values against host types and converts them by presenting a `util::Value` through
 * `hostView` as the wire value that encoding it would make, then decoding that view with
 * `DecodeWire` against the target type. `hostView` gives the wire type, the scalar readers, the
 * size and views of elements, keys and values. A record's field names become `STRING` views
 * through the name constructor. The view holds only pointers, so the value must outlive it.
 */
#include "sdk/convert.h"

#include <string>

#include "sdk/wire.h"
#include "util/check.h"

namespace ruleward::sdk {
namespace {

// A host value seen as the wire value that encoding it would make. A record field name (a
// `STRING` key) is held as a bare string.
class hostView {
 public:
  // Stores the address, not a copy; exactly one of `v` and `name` is set.
  explicit hostView(const util::Value& v) : v(&v) {}
  explicit hostView(const std::string& name) : name(&name) {}

  // Several host kinds share one wire type: None and NullMarker are NULL_, Int and Uint are INT,
  // and Map and Record are MAP.
  WireType type() const {
    if (name != nullptr) return WireType::STRING;
    switch (v->kind()) {
      case util::Value::Kind::None:
      case util::Value::Kind::NullMarker:
        return WireType::NULL_;
      case util::Value::Kind::UndefinedMarker:
        return WireType::UNDEFINED;
      case util::Value::Kind::Bool:
        return WireType::BOOL;
      case util::Value::Kind::Int:
      case util::Value::Kind::Uint:
        return WireType::INT;
      case util::Value::Kind::Float:
        return WireType::FLOAT;
      case util::Value::Kind::String:
        return WireType::STRING;
      case util::Value::Kind::List:
        return WireType::LIST;
      case util::Value::Kind::Map:
      case util::Value::Kind::Record:
        return WireType::MAP;
    }
    RW_UNREACHABLE();
  }

  // Returns success for every view.
  util::Status check() const { return util::OkStatus(); }
  bool b() const { return v->AsBool(); }
  // Both Int and Uint map to INT, so an unsigned value is read through static_cast to int64_t; for
  // example, 5u gives 5.
  int64_t i() const { return v->IsUint() ? static_cast<int64_t>(v->AsUint()) : v->AsInt(); }
  double f() const { return v->AsFloat(); }
  std::string_view s() const { return name != nullptr ? *name : v->AsString(); }
  // Any value that is neither a list nor a map is read as a record.
  size_t size() const {
    if (v->IsList()) return v->AsList().size();
    if (v->IsMap()) return v->AsMap().size();
    return v->AsRecord().size();
  }
  hostView elem(size_t i) const { return hostView(v->AsList()[i]); }
  // Map keys are full values. Record keys are field-name strings and come back as name views of
  // type `STRING`.
  hostView key(size_t i) const {
    if (v->IsMap()) return hostView(v->AsMap()[i].first);
    return hostView(v->AsRecord()[i].first);
  }
  hostView value(size_t i) const {
    if (v->IsMap()) return hostView(v->AsMap()[i].second);
    return hostView(v->AsRecord()[i].second);
  }
  std::string text() const {
    std::string out;
    AppendWireText(out, *this);
    return out;
  }

 private:
  const util::Value* v = nullptr;
  const std::string* name = nullptr;
};

}  // namespace

// Int, Uint and Float match only when `bits` is 64. Lists and maps are checked element by element,
// so an empty list fits any list type. A record never fits a Map type because the check uses
// IsMap.
bool Assignable(const util::Value& v, const HostType& t) {
  switch (t.kind) {
    case HostType::Kind::Any:
      return true;
    case HostType::Kind::Bool:
      return v.IsBool();
    case HostType::Kind::Int:
      return t.bits == 64 && v.IsInt();
    case HostType::Kind::Uint:
      return t.bits == 64 && v.IsUint();
    case HostType::Kind::Float:
      return t.bits == 64 && v.IsFloat();
    case HostType::Kind::String:
      return v.IsString();
    case HostType::Kind::List:
      if (!v.IsList()) return false;
      for (const util::Value& e : v.AsList()) {
        if (!Assignable(e, *t.elem)) return false;
      }
      return true;
    case HostType::Kind::Map:
      if (!v.IsMap()) return false;
      for (const auto& [k, e] : v.AsMap()) {
        if (!Assignable(k, *t.key) || !Assignable(e, *t.elem)) return false;
      }
      return true;
  }
  RW_UNREACHABLE();
}

util::Result<util::Value> Convert(const util::Value& v, const HostType& t) {
  // The temporary view points into `v`, which outlives the call.
  return DecodeWire(hostView(v), &t);
}

}  // namespace ruleward::sdk
