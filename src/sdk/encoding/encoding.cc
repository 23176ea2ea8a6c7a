/*
 * Bridges host values and the protobuf wire `Value` message. `ToValue` builds a message from a
 * host value. `FromValue` and `TextForm` wrap a message in `ProtoView` and pass it to the shared
 * `DecodeWire` and `AppendWireText` routines. ProtoView provides the accessors those routines call
 * (type, payload check, scalar getters, size and elem/key/value), so decoding and printing read a
 * message through one small read-only interface. The view stores only a pointer, so the message
 * must outlive it.
 */
#include "sdk/encoding/encoding.h"

#include <string>

#include "sdk/proto/plugin.pb.h"

namespace ruleward::sdk::encoding {

namespace {

// A wire view of a protobuf `Value`.
class ProtoView {
 public:
  explicit ProtoView(const wire::Value& v) : v(&v) {}

  WireType type() const { return static_cast<WireType>(v->type()); }

  // Compares the payload member actually set with the one the type requires; the markers require
  // none. For example, a NULL type carrying an int payload fails with "unexpected payload", and a
  // BOOL with nothing set fails with "missing payload".
  util::Status check() const {
    wire::Value::ValueCase want = wire::Value::VALUE_NOT_SET;
    switch (type()) {
      case WireType::UNDEFINED:
      case WireType::NULL_:
        break;
      case WireType::BOOL:
        want = wire::Value::kValueBool;
        break;
      case WireType::INT:
        want = wire::Value::kValueInt;
        break;
      case WireType::FLOAT:
        want = wire::Value::kValueFloat;
        break;
      case WireType::STRING:
        want = wire::Value::kValueString;
        break;
      case WireType::LIST:
        want = wire::Value::kValueList;
        break;
      case WireType::MAP:
        want = wire::Value::kValueMap;
        break;
      default:
        return util::OkStatus();  // INVALID and unknown types fail as "cannot convert"
    }
    if (v->value_case() == want) return util::OkStatus();
    return util::Error(fmt::format("malformed wire value of type {}: {}", ToString(type()),
                                   want == wire::Value::VALUE_NOT_SET ? "unexpected payload"
                                   : v->value_case() == wire::Value::VALUE_NOT_SET
                                       ? "missing payload"
                                       : "payload of another type"));
  }

  bool b() const { return v->value_bool(); }
  int64_t i() const { return v->value_int(); }
  double f() const { return v->value_float(); }
  std::string_view s() const { return v->value_string(); }
  size_t size() const {
    // Chooses the repeated field by type, and any type other than LIST is read as a map.
    return static_cast<size_t>(type() == WireType::LIST ? v->value_list().elems_size()
                                                        : v->value_map().elems_size());
  }
  // Protobuf repeated fields are indexed by int, hence the narrowing casts here and in `key` and
  // `value`.
  ProtoView elem(size_t i) const { return ProtoView(v->value_list().elems(static_cast<int>(i))); }
  ProtoView key(size_t i) const {
    return ProtoView(v->value_map().elems(static_cast<int>(i)).key());
  }
  ProtoView value(size_t i) const {
    return ProtoView(v->value_map().elems(static_cast<int>(i)).value());
  }
  std::string text() const {
    std::string out;
    AppendWireText(out, *this);
    return out;
  }

 private:
  const wire::Value* v;
};

}  // namespace

util::Status ToValue(const util::Value& v, wire::Value* out) {
  // Clearing first drops any payload left in a reused message. Without it, encoding a marker into
  // such a message would keep the old payload, and decoding would then fail with "unexpected
  // payload".
  out->Clear();
  switch (v.kind()) {
    case util::Value::Kind::None:
    case util::Value::Kind::NullMarker:
      out->set_type(wire::Value::NULL_);
      break;
    case util::Value::Kind::UndefinedMarker:
      out->set_type(wire::Value::UNDEFINED);
      break;
    case util::Value::Kind::Bool:
      out->set_type(wire::Value::BOOL);
      out->set_value_bool(v.AsBool());
      break;
    case util::Value::Kind::Int:
      out->set_type(wire::Value::INT);
      out->set_value_int(v.AsInt());
      break;
    case util::Value::Kind::Uint:
      out->set_type(wire::Value::INT);
      // Unsigned values above INT64_MAX wrap, so UINT64_MAX is sent as -1.
      out->set_value_int(static_cast<int64_t>(v.AsUint()));
      break;
    case util::Value::Kind::Float:
      out->set_type(wire::Value::FLOAT);
      out->set_value_float(v.AsFloat());
      break;
    case util::Value::Kind::String:
      out->set_type(wire::Value::STRING);
      out->set_value_string(v.AsString());
      break;
    case util::Value::Kind::List: {
      out->set_type(wire::Value::LIST);
      auto* elems = out->mutable_value_list()->mutable_elems();
      elems->Reserve(static_cast<int>(v.AsList().size()));
      for (const util::Value& e : v.AsList()) RW_RETURN_IF_ERROR(ToValue(e, elems->Add()));
      break;
    }
    case util::Value::Kind::Map: {
      out->set_type(wire::Value::MAP);
      auto* elems = out->mutable_value_map()->mutable_elems();
      elems->Reserve(static_cast<int>(v.AsMap().size()));
      for (const auto& [k, e] : v.AsMap()) {
        wire::Value::KV* kv = elems->Add();
        RW_RETURN_IF_ERROR(ToValue(k, kv->mutable_key()));
        RW_RETURN_IF_ERROR(ToValue(e, kv->mutable_value()));
      }
      break;
    }
    case util::Value::Kind::Record: {
      out->set_type(wire::Value::MAP);
      auto* elems = out->mutable_value_map()->mutable_elems();
      elems->Reserve(static_cast<int>(v.AsRecord().size()));
      for (const auto& [name, e] : v.AsRecord()) {
        wire::Value::KV* kv = elems->Add();
        // Field names are written as STRING keys in field order, so a record decodes as a map with
        // string keys.
        kv->mutable_key()->set_type(wire::Value::STRING);
        kv->mutable_key()->set_value_string(name);
        RW_RETURN_IF_ERROR(ToValue(e, kv->mutable_value()));
      }
      break;
    }
  }
  return util::OkStatus();
}

util::Result<util::Value> FromValue(const wire::Value& w, const HostType* t) {
  return DecodeWire(ProtoView(w), t);
}

// Prints through the same view that decoding uses, so key texts in conversion errors match this
// form.
std::string TextForm(const wire::Value& w) { return ProtoView(w).text(); }

}  // namespace ruleward::sdk::encoding
