#include "lang/object/json.h"

#include <algorithm>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "fmt/format.h"
#include "util/quote.h"

namespace ruleward::object {

bool HasJSON(Object o) {
  switch (o.Type()) {
    case Type::NULL_:
    case Type::BOOL:
    case Type::INT:
    case Type::FLOAT:
    case Type::STRING:
    case Type::LIST:
    case Type::MAP:
      return true;
    default:
      return false;
  }
}

namespace {

util::Error noJSON(Object o) {
  return util::Error(fmt::format("cannot marshal type {} to JSON", o.Type().String()));
}

util::Status writeMap(util::JsonWriter& w, const MapObj& m) {
  struct entry {
    std::string key;
    Object value;
  };
  const auto& elts = m.Elts();
  std::vector<entry> entries;
  entries.reserve(elts.size());
  absl::flat_hash_map<std::string_view, Type> seen;
  seen.reserve(elts.size());
  for (const KeyedObj& e : elts) {
    std::string text;
    switch (e.Key.Type()) {
      case Type::STRING:
        text = e.Key.StringValue();
        break;
      case Type::BOOL:
      case Type::INT:
      case Type::FLOAT: {
        RW_ASSIGN_OR_RETURN(text, MarshalJSON(e.Key));
        break;
      }
      default:
        return util::Error(
            fmt::format("invalid key type {} for JSON conversion", e.Key.Type().String()));
    }
    // `entries` never reallocates, so the views into its keys stay valid.
    entries.push_back({std::move(text), e.Value});
    auto [it, fresh] = seen.try_emplace(entries.back().key, e.Key.Type());
    if (!fresh) {
      return util::Error(
          fmt::format("key conflict: key {} of type {} conflicts with previous key of type {}",
                      util::Quote(entries.back().key), e.Key.Type().String(), it->second.String()));
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const entry& a, const entry& b) { return a.key < b.key; });
  w.BeginObject();
  for (const entry& e : entries) {
    if (!HasJSON(e.value)) {
      return util::Error(fmt::format("key {}: cannot marshal value type {} to JSON",
                                     util::Quote(e.key), e.value.Type().String()));
    }
    w.Key(e.key);
    RW_RETURN_IF_ERROR(WriteJSON(w, e.value));
  }
  w.EndObject();
  return util::OkStatus();
}

}  // namespace

util::Status WriteJSON(util::JsonWriter& w, Object o) {
  switch (o.Type()) {
    case Type::NULL_:
      w.Null();
      return util::OkStatus();
    case Type::BOOL:
      w.Bool(o.BoolValue());
      return util::OkStatus();
    case Type::INT:
      w.Int(o.IntValue());
      return util::OkStatus();
    case Type::FLOAT:
      return w.Float(o.FloatValue());
    case Type::STRING:
      w.String(o.StringValue());
      return util::OkStatus();
    case Type::LIST: {
      const ListObj* l = o.Cell<ListObj>();
      w.BeginArray();
      for (size_t i = 0; i < l->Len(); i++) {
        Object e = l->At(i);
        if (!HasJSON(e)) return noJSON(e);
        RW_RETURN_IF_ERROR(WriteJSON(w, e));
      }
      w.EndArray();
      return util::OkStatus();
    }
    case Type::MAP:
      return writeMap(w, *o.Cell<MapObj>());
    default:
      return noJSON(o);
  }
}

util::Result<std::string> MarshalJSON(Object o) {
  std::string out;
  util::JsonWriter w(out);
  RW_RETURN_IF_ERROR(WriteJSON(w, o));
  return out;
}

}  // namespace ruleward::object
