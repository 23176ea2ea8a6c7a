#include "imports/static/static.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "runtime/encoding/encoding.h"
#include "util/json.h"
#include "util/quote.h"
#include "util/read_file.h"

namespace ruleward::imports::static_ {
namespace {

bool isStringMap(const util::Value& v) {
  return v.IsMap() && std::all_of(v.AsMap().begin(), v.AsMap().end(),
                                  [](const auto& kv) { return kv.first.IsString(); });
}

// Whether a record occurs anywhere in `v`. Only records wrap into something other than the data
// itself, so data without records can be handed on as it is.
bool containsRecord(const util::Value& v) {
  switch (v.kind()) {
    case util::Value::Kind::Record:
      return true;
    case util::Value::Kind::List:
      return std::any_of(v.AsList().begin(), v.AsList().end(), containsRecord);
    case util::Value::Kind::Map:
      return std::any_of(v.AsMap().begin(), v.AsMap().end(),
                         [](const auto& kv) { return containsRecord(kv.second); });
    default:
      return false;
  }
}

// A namespace over a map with string keys: a host map, or a map of framework values.
class mapNS final : public framework::Map {
 public:
  explicit mapNS(framework::Value data) : data(std::move(data)) {}

  util::Result<framework::Value> Get(std::string_view key) override {
    if (const framework::ValueMap* m = data.Map()) {
      auto it = std::find_if(m->begin(), m->end(), [&](const auto& kv) { return kv.first == key; });
      return it == m->end() ? framework::Value() : Wrap(it->second);
    }
    const util::Value* e = findHost(key);
    return e == nullptr ? framework::Value() : Wrap(*e);
  }

  util::Result<framework::ValueMap> AsMap() override {
    const util::Value* h = data.Host();
    if (h != nullptr && h->IsMap() && !containsRecord(*h)) {
      // The map form of data without records is the data itself.
      framework::ValueMap out;
      out.reserve(h->AsMap().size());
      for (const auto& [k, v] : h->AsMap()) out.emplace_back(k.AsString(), v);
      return out;
    }
    return framework::MapFromKeys(*this, keys());
  }

 private:
  // Maps with more entries than this are looked up through an index built on first use.
  static constexpr size_t indexThreshold = 16;

  const util::Value* findHost(std::string_view key) {
    const util::Value* h = data.Host();
    if (h == nullptr || !h->IsMap()) return nullptr;
    const auto& entries = h->AsMap();
    if (entries.size() <= indexThreshold) return h->Find(key);
    std::call_once(indexOnce, [&] {
      index.reserve(entries.size());
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].first.IsString()) index.emplace(entries[i].first.AsString(), i);
      }
    });
    auto it = index.find(key);
    return it == index.end() ? nullptr : &entries[it->second].second;
  }

  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    if (const framework::ValueMap* m = data.Map()) {
      for (const auto& kv : *m) out.push_back(kv.first);
    } else if (const util::Value* h = data.Host(); h != nullptr && h->IsMap()) {
      for (const auto& kv : h->AsMap()) {
        if (kv.first.IsString()) out.push_back(kv.first.AsString());
      }
    }
    return out;
  }

  const framework::Value data;
  std::once_flag indexOnce;
  absl::flat_hash_map<std::string_view, size_t> index;  // first entry of each key
};

// A namespace over a record's fields.
class structNS final : public framework::Map {
 public:
  explicit structNS(std::shared_ptr<const framework::Struct> value)
      : value(std::move(value)), dynamic(dynamic_cast<const Dynamic*>(this->value.get())) {}

  util::Result<framework::Value> Get(std::string_view key) override {
    std::call_once(fieldsOnce, [this] { buildFieldMap(); });
    if (auto it = fieldMap.find(std::string(key)); it != fieldMap.end())
      return Wrap(fieldAt(it->second));
    if (dynamic != nullptr) {
      RW_ASSIGN_OR_RETURN(framework::Value v, dynamic->RulewardGet(key));
      return Wrap(v);
    }
    return framework::Value();
  }

  util::Result<framework::ValueMap> AsMap() override {
    std::call_once(fieldsOnce, [this] { buildFieldMap(); });
    if (dynamic != nullptr) return framework::MapFromKeys(*this, dynamic->RulewardKeys());
    return framework::MapFromKeys(*this, fieldKeys);
  }

 private:
  using path = std::vector<size_t>;

  // Adds the fields of `s` to the map, their paths starting with `prefix`. Later fields replace
  // earlier ones with the same key.
  void addFields(const framework::Struct& s, const path& prefix) {
    for (size_t i = 0; i < s.Fields.size(); ++i) {
      const framework::Struct::Field& f = s.Fields[i];
      if (f.Internal) continue;
      path p = prefix;
      p.push_back(i);
      std::string key = SnakeCase(f.Name);
      if (f.Tag.has_value()) {
        std::string_view tag = *f.Tag;
        if (tag.empty() || tag == "-") continue;
        size_t comma = tag.find(',');
        if (comma != std::string_view::npos && tag.substr(comma + 1) == "squash" && f.Embedded) {
          if (const framework::Struct* inner = f.Value.Struct()) addFields(*inner, p);
          continue;
        }
        key = std::string(tag.substr(0, comma));
      }
      if (fieldMap.find(key) == fieldMap.end()) fieldKeys.push_back(key);
      fieldMap.insert_or_assign(std::move(key), std::move(p));
    }
  }

  void buildFieldMap() { addFields(*value, {}); }

  const framework::Value& fieldAt(const path& p) const {
    const framework::Struct* s = value.get();
    for (size_t i = 0;; ++i) {
      const framework::Value& v = s->Fields[p[i]].Value;
      if (i + 1 == p.size()) return v;
      s = v.Struct();  // squashed fields lie below embedded records
    }
  }

  const std::shared_ptr<const framework::Struct> value;
  const Dynamic* const dynamic;
  std::once_flag fieldsOnce;
  absl::flat_hash_map<std::string, path> fieldMap;  // Written once, under fieldsOnce.
  std::vector<std::string> fieldKeys;               // the mapped keys, in field order
};

// A host record as a record of plain fields, named as they are.
std::shared_ptr<const framework::Struct> recordStruct(const util::Value& v) {
  std::vector<framework::Struct::Field> fields;
  fields.reserve(v.AsRecord().size());
  for (const auto& [name, field] : v.AsRecord()) {
    framework::Struct::Field f;
    f.Name = name;
    f.Value = field;
    fields.push_back(std::move(f));
  }
  return std::make_shared<const framework::Struct>(std::move(fields));
}

// The top object of a static import; serves lookups through its current namespace.
class root final : public framework::Root, public framework::Namespace {
 public:
  root() = default;
  explicit root(std::shared_ptr<framework::Namespace> ns) : ns(std::move(ns)) {}

  util::Status Configure(const util::Value& config) override {
    ns = std::make_shared<mapNS>(config);
    return util::OkStatus();
  }

  util::Result<framework::Value> Get(std::string_view key) override {
    if (ns == nullptr) return framework::Value();
    return ns->Get(key);
  }

 private:
  std::shared_ptr<framework::Namespace> ns;  // Set by `Configure`, before any lookup.
};

}  // namespace

std::string SnakeCase(std::string_view name) {
  std::string out;
  char pending = 0;  // an upper-case letter not yet written
  bool run = false;  // the last letters written belong to a run of capitals
  auto lower = [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  for (char c : name) {
    if (std::isupper(static_cast<unsigned char>(c)) != 0) {
      if (pending != 0) {
        if (!out.empty() && !run) out += '_';
        out += lower(pending);
        run = true;
      }
      pending = c;
      continue;
    }
    if (pending != 0) {
      if (!out.empty()) out += '_';
      out += lower(pending);
      run = false;
    }
    out += c;
    pending = 0;
  }
  if (pending != 0) {
    if (!out.empty() && !run) out += '_';
    out += lower(pending);
  }
  return out;
}

framework::Value Wrap(const framework::Value& v) {
  if (const util::Value* h = v.Host()) {
    if (isStringMap(*h)) {
      if (h->AsMap().empty()) return v;
      return framework::Value(std::make_shared<mapNS>(v));
    }
    if (h->IsList() && containsRecord(*h)) {
      framework::ValueList items;
      items.reserve(h->AsList().size());
      for (const util::Value& e : h->AsList()) items.push_back(Wrap(e));
      return framework::Value::FromList(std::move(items));
    }
    if (h->IsRecord()) return framework::Value(std::make_shared<structNS>(recordStruct(*h)));
    return v;
  }
  if (const framework::ValueMap* m = v.Map()) {
    if (m->empty()) return v;
    return framework::Value(std::make_shared<mapNS>(v));
  }
  if (const framework::ValueList* l = v.List()) {
    framework::ValueList items;
    items.reserve(l->size());
    for (const framework::Value& e : *l) items.push_back(Wrap(e));
    return framework::Value::FromList(std::move(items));
  }
  if (const auto* s = v.StructPtr()) return framework::Value(std::make_shared<structNS>(*s));
  return v;
}

util::Result<object::Object> NewObject(object::Heap& heap, const framework::Value& v) {
  framework::Value w = Wrap(v);
  if (const std::shared_ptr<framework::Namespace>* ns = w.NamespacePtr()) {
    auto plugin = std::make_shared<framework::Plugin>(std::make_shared<root>(*ns));
    return object::Object(heap.New<object::RuntimeObj>(
        object::RuntimeObj{std::shared_ptr<sdk::Plugin>(std::move(plugin)), "framework::Plugin"}));
  }
  RW_ASSIGN_OR_RETURN(util::Value host, framework::ToHostValue(v));
  return encoding::GoToObject(heap, host);
}

std::shared_ptr<framework::Plugin> NewPlugin() {
  return std::make_shared<framework::Plugin>(std::make_shared<root>());
}

util::Result<util::Value> LoadDataFile(const std::string& path, std::string_view format) {
  if (format != "json") return util::Error("unknown import format " + util::Quote(format));
  util::Result<std::string> text = util::ReadFile(path);
  if (!text) return text.error();
  util::Result<util::Value> v = util::ParseJson(*text, {util::JsonNumbers::Float});
  // The values are built; the text is no longer needed.
  std::string().swap(*text);
  return v;
}

}  // namespace ruleward::imports::static_
