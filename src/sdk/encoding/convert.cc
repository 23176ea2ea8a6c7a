// `Convert` and the wire type names: the parts of the encoding that never touch protobuf, so
// that in-process code coercing arguments does not load it.
#include <string>

#include "sdk/encoding/encoding.h"
#include "sdk/encoding/internal/decode.h"

namespace ruleward::sdk::encoding {

namespace {

// A host value seen as the wire value that `ToValue` would make of it. A record field name
// (a `STRING` key) is held as a bare string.
class HostView {
 public:
  explicit HostView(const util::Value& v) : v(&v) {}
  explicit HostView(const std::string& name) : name(&name) {}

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
    return WireType::INVALID;
  }

  util::Status check() const { return util::OkStatus(); }
  bool b() const { return v->AsBool(); }
  int64_t i() const { return v->IsUint() ? static_cast<int64_t>(v->AsUint()) : v->AsInt(); }
  double f() const { return v->AsFloat(); }
  std::string_view s() const { return name != nullptr ? *name : v->AsString(); }
  size_t size() const {
    if (v->IsList()) return v->AsList().size();
    if (v->IsMap()) return v->AsMap().size();
    return v->AsRecord().size();
  }
  HostView elem(size_t i) const { return HostView(v->AsList()[i]); }
  HostView key(size_t i) const {
    if (v->IsMap()) return HostView(v->AsMap()[i].first);
    return HostView(v->AsRecord()[i].first);
  }
  HostView value(size_t i) const {
    if (v->IsMap()) return HostView(v->AsMap()[i].second);
    return HostView(v->AsRecord()[i].second);
  }
  std::string text() const {
    std::string out;
    internal::appendText(out, *this);
    return out;
  }

 private:
  const util::Value* v = nullptr;
  const std::string* name = nullptr;
};

}  // namespace

std::string ToString(WireType t) {
  switch (t) {
    case WireType::INVALID:
      return "INVALID";
    case WireType::UNDEFINED:
      return "UNDEFINED";
    case WireType::NULL_:
      return "NULL";
    case WireType::BOOL:
      return "BOOL";
    case WireType::INT:
      return "INT";
    case WireType::FLOAT:
      return "FLOAT";
    case WireType::STRING:
      return "STRING";
    case WireType::LIST:
      return "LIST";
    case WireType::MAP:
      return "MAP";
  }
  return std::to_string(static_cast<int>(t));
}

util::Result<util::Value> Convert(const util::Value& v, const HostType& t) {
  return internal::decode(HostView(v), &t);
}

}  // namespace ruleward::sdk::encoding
