#include "engine/import.h"

#include <algorithm>

#include "lang/object/heap.h"
#include "runtime/encoding/encoding.h"
#include "util/check.h"

namespace ruleward {

util::Result<std::shared_ptr<importer::ImportInstance>> StaticImport::Init() {
  return std::shared_ptr<importer::ImportInstance>(std::make_shared<StaticImportInstance>(Value));
}

bool StaticImport::Equal(const importer::Import& other) const {
  const auto* o = dynamic_cast<const StaticImport*>(&other);
  return o != nullptr && o->Value == Value;
}

const util::Value* StaticImport::Find(std::span<const std::string> path) const {
  const util::Value* cur = &Value;
  for (const std::string& key : path) {
    const util::Value* next = nullptr;
    if (cur->IsMap()) {
      for (const auto& [k, v] : cur->AsMap()) {
        if (!k.IsString()) return nullptr;  // a map with other keys holds no path
        if (k.AsString() == key) next = &v;
      }
    } else if (cur->IsRecord()) {
      for (const auto& [name, v] : cur->AsRecord()) {
        if (name == key) next = &v;
      }
    }
    if (next == nullptr) return nullptr;
    cur = next;
  }
  return cur;
}

object::Object StaticImportInstance::Object(object::Heap& heap) {
  util::Result<object::Object> o = encoding::GoToObject(heap, value);
  // Every host value converts; the result type leaves room for kinds that would not.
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
