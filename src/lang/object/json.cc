#include "lang/object/json.h"

#include <algorithm>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"
#include "fmt/format.h"
#include "lang/object/path_set.h"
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

// The error of a map entry whose value has no JSON form.
util::Error noJSONValue(const std::string& key, Object value) {
  return util::Error(fmt::format("key {}: cannot marshal value type {} to JSON", util::Quote(key),
                                 value.Type().String()));
}

util::Error cycleError(Object o) {
  return util::Error(
      fmt::format("json: unsupported value: encountered a cycle via {}", o.Type().String()));
}

// A map entry ready to be written: its key text and value.
struct jsonEntry {
  std::string key;
  Object value;
};

// The entries of `m` sorted by key text, or the error of the first key without a JSON text or
// conflicting with an earlier key. Keys are scalars, so this looks inside no other value.
util::Result<std::vector<jsonEntry>> sortedEntries(const MapObj& m) {
  const auto& elts = m.Elts();
  std::vector<jsonEntry> entries;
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
            [](const jsonEntry& a, const jsonEntry& b) { return a.key < b.key; });
  return entries;
}

// Writes nested lists and maps with an explicit stack of the containers being written (which
// is also the path used to find cycles), so that no nesting depth exhausts the C++ stack.
class jsonWalk {
 public:
  explicit jsonWalk(util::JSONWriter& w) : w(w) {}

  util::Status run(Object root) {
    util::Status st = visit(root);
    if (!st.has_value() || stack.empty()) return st;
    while (!stack.empty()) {
      frame& f = stack.back();
      if (f.list != nullptr) {
        if (f.next == f.list->Len()) {
          w.EndArray();
          pop();
          continue;
        }
        Object e = f.list->At(f.next++);
        if (!HasJSON(e)) return noJSON(e);
        RW_RETURN_IF_ERROR(visit(e));  // may push: `f` is not used after this
        continue;
      }
      if (f.next == f.entries.size()) {
        w.EndObject();
        pop();
        continue;
      }
      const jsonEntry& e = f.entries[f.next++];
      if (!HasJSON(e.value)) return noJSONValue(e.key, e.value);
      w.Key(e.key);
      RW_RETURN_IF_ERROR(visit(e.value));  // may push: `e` and `f` are not used after this
    }
    return util::OkStatus();
  }

 private:
  struct frame {
    const ListObj* list = nullptr;     // the list being written, or null for a map
    std::vector<jsonEntry> entries{};  // maps: the entries in key order
    size_t next = 0;                   // the next element or entry
  };

  // Writes a scalar, or opens a list or map and pushes its frame. Most lists and maps hold no
  // other list or map: these are written at once, without a frame.
  util::Status visit(Object o) {
    switch (o.Type()) {
      case Type::LIST: {
        const ListObj* l = o.Cell<ListObj>();
        if (path.Contains(l)) return cycleError(o);
        w.BeginArray();
        if (std::none_of(l->Elts().begin(), l->Elts().end(), IsCopyable)) {
          for (Object e : l->Elts()) {
            if (!HasJSON(e)) return noJSON(e);
            RW_RETURN_IF_ERROR(writeScalar(e));
          }
          w.EndArray();
          return util::OkStatus();
        }
        path.Push(l);
        stack.push_back(frame{.list = l});
        return util::OkStatus();
      }
      case Type::MAP: {
        const MapObj* m = o.Cell<MapObj>();
        if (path.Contains(m)) return cycleError(o);
        RW_ASSIGN_OR_RETURN(std::vector<jsonEntry> entries, sortedEntries(*m));
        w.BeginObject();
        if (std::none_of(entries.begin(), entries.end(),
                         [](const jsonEntry& e) { return IsCopyable(e.value); })) {
          for (const jsonEntry& e : entries) {
            if (!HasJSON(e.value)) return noJSONValue(e.key, e.value);
            w.Key(e.key);
            RW_RETURN_IF_ERROR(writeScalar(e.value));
          }
          w.EndObject();
          return util::OkStatus();
        }
        path.Push(m);
        stack.push_back(frame{.entries = std::move(entries)});
        return util::OkStatus();
      }
      default:
        return writeScalar(o);
    }
  }

  // Writes an object that is not a list or map.
  util::Status writeScalar(Object o) {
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
      default:
        return noJSON(o);
    }
  }

  void pop() {
    path.Pop();
    stack.pop_back();
  }

  util::JSONWriter& w;
  absl::InlinedVector<frame, 4> stack;
  PathSet<const void*> path;
};

}  // namespace

util::Status WriteJSON(util::JSONWriter& w, Object o) { return jsonWalk(w).run(o); }

util::Result<std::string> MarshalJSON(Object o) {
  std::string out;
  util::JSONWriter w(out);
  RW_RETURN_IF_ERROR(WriteJSON(w, o));
  return out;
}

}  // namespace ruleward::object
