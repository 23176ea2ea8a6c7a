#include "engine/import.h"

#include <algorithm>
#include <cstddef>

#include "absl/container/flat_hash_map.h"
#include "lang/object/heap.h"
#include "runtime/encoding/encoding.h"
#include "util/check.h"
#include "util/json.h"
#include "util/json_sax.h"

namespace ruleward {

namespace {

// The part of `v` at `path`; see `StaticImport::InitPath`.
const util::Value* findPath(const util::Value& v, std::span<const std::string> path) {
  const util::Value* cur = &v;
  for (const std::string& key : path) {
    const util::Value* next = nullptr;
    if (cur->IsMap()) {
      for (const auto& [k, e] : cur->AsMap()) {
        if (!k.IsString()) return nullptr;  // a map with other keys holds no path
        if (k.AsString() == key) next = &e;
      }
    } else if (cur->IsRecord()) {
      for (const auto& [name, e] : cur->AsRecord()) {
        if (name == key) next = &e;
      }
    }
    if (next == nullptr) return nullptr;
    cur = next;
  }
  return cur;
}

// Builds objects from the events of a JSON document. Values wait on a stack until their
// container closes; each open container remembers where its values start.
class objectBuilder {
 public:
  explicit objectBuilder(object::Heap& heap) : heap(heap) {}

  bool Null() { return push(object::Null); }
  bool Bool(bool b) { return push(object::Bool(b)); }
  bool Int(int64_t i) { return push(object::FloatObj{static_cast<double>(i)}); }
  bool Float(double d) { return push(object::FloatObj{d}); }
  bool String(std::string_view s) { return push(str(s, s.size() <= maxSharedValue)); }
  bool Key(std::string_view k) { return push(str(k, true)); }
  bool StartObject() {
    starts.push_back(stack.size());
    return true;
  }
  bool EndObject(size_t members) {
    size_t start = starts.back();
    starts.pop_back();
    object::MapObj* m = heap.NewMap(members);
    // Keys are shared cells, one per text, so in a small object a repeated key is a repeated
    // cell, and without one (the rule) the members go in as they are, without lookups.
    bool plain = stack.size() - start <= 2 * object::MapObj::SmallLen;
    for (size_t i = start + 2; plain && i + 1 < stack.size(); i += 2) {
      for (size_t j = start; j < i; j += 2) {
        if (stack[i].Identical(stack[j])) plain = false;
      }
    }
    for (size_t i = start; i + 1 < stack.size(); i += 2) {
      if (plain) {
        m->Append(stack[i], stack[i + 1]);
      } else {
        m->Set(stack[i], stack[i + 1]);
      }
    }
    stack.resize(start);
    return push(m);
  }
  bool StartArray() {
    starts.push_back(stack.size());
    return true;
  }
  bool EndArray(size_t elements) {
    size_t start = starts.back();
    starts.pop_back();
    std::vector<object::Object> items(stack.begin() + static_cast<std::ptrdiff_t>(start),
                                      stack.end());
    (void)elements;
    stack.resize(start);
    return push(heap.NewList(std::move(items)));
  }

  object::Object Result() const { return stack.empty() ? object::Object() : stack.front(); }

 private:
  // Values up to this long share one cell per distinct text, as keys always do.
  static constexpr size_t maxSharedValue = 32;

  bool push(object::Object o) {
    stack.push_back(o);
    return true;
  }

  object::Object str(std::string_view s, bool shared) {
    if (!shared) return heap.NewString(s);
    auto it = strings.find(s);
    if (it != strings.end()) return it->second;
    object::StringObj* cell = heap.NewString(s);
    strings.emplace(cell->Value, cell);  // the key lives in the heap, like the cell
    return cell;
  }

  object::Heap& heap;
  std::vector<object::Object> stack;
  std::vector<size_t> starts;
  absl::flat_hash_map<std::string_view, object::StringObj*> strings;
};

}  // namespace

util::Result<object::Object> JSONToObject(object::Heap& heap, std::string_view text) {
  objectBuilder b(heap);
  RW_RETURN_IF_ERROR(util::ParseJsonSax(text, b, {util::JsonNumbers::Float}));
  return b.Result();
}

util::Result<std::shared_ptr<StaticImport>> StaticImport::FromJSON(std::string text) {
  RW_RETURN_IF_ERROR(util::CheckJson(text));
  std::shared_ptr<StaticImport> imp(new StaticImport());
  imp->json = std::make_shared<const std::string>(std::move(text));
  return imp;
}

util::Result<std::shared_ptr<importer::ImportInstance>> StaticImport::Init() { return whole(); }

std::shared_ptr<importer::ImportInstance> StaticImport::whole() const {
  if (json != nullptr) {
    return std::make_shared<StaticImportInstance>(json);
  }
  return std::make_shared<StaticImportInstance>(value);
}

util::Result<std::shared_ptr<importer::ImportInstance>> StaticImport::InitPath(
    std::span<const std::string> path) const {
  if (path.empty()) return whole();
  util::Value parsed;
  if (json != nullptr) {
    // Paths into a document are resolved on its values, built for the occasion.
    RW_ASSIGN_OR_RETURN(parsed, util::ParseJson(*json, {util::JsonNumbers::Float}));
  }
  const util::Value* found = findPath(json != nullptr ? parsed : value, path);
  if (found == nullptr) return std::shared_ptr<importer::ImportInstance>();
  return std::shared_ptr<importer::ImportInstance>(std::make_shared<StaticImportInstance>(*found));
}

bool StaticImport::Equal(const importer::Import& other) const {
  const auto* o = dynamic_cast<const StaticImport*>(&other);
  if (o == nullptr || (json == nullptr) != (o->json == nullptr)) return false;
  return json != nullptr ? *json == *o->json : o->value == value;
}

object::Object StaticImportInstance::Object(object::Heap& heap) {
  util::Result<object::Object> o =
      json != nullptr ? JSONToObject(heap, *json) : encoding::GoToObject(heap, value);
  // Every host value converts, and the document was checked when the import was made.
  RW_CHECK(o.has_value(), "static data does not convert to objects");
  return *o;
}

util::Result<std::shared_ptr<importer::ImportInstance>> Library::Init() {
  return std::shared_ptr<importer::ImportInstance>(shared_from_this());
}

object::Object Library::Object(object::Heap& heap) {
  object::LibraryObj lib;
  for (const auto& [name, fn] : Lib) {
    lib.Lib.emplace(name, heap.New<object::ExternalObj>(object::ExternalObj{fn}));
  }
  return heap.New<object::LibraryObj>(std::move(lib));
}

bool Library::Equal(const importer::Import& other) const {
  const auto* o = dynamic_cast<const Library*>(&other);
  return o != nullptr && o->Name == Name && o->Lib == Lib;
}

bool ImportsEqual(const importer::Import& current, const importer::Import& replacement) {
  if (&current == &replacement) return true;
  if (current.Kind() != replacement.Kind()) return false;
  const auto* c = dynamic_cast<const ComparableImport*>(&current);
  return c != nullptr && c->Equal(replacement);
}

}  // namespace ruleward
