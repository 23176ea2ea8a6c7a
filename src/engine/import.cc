/*
 * Implements static-data imports and library imports. Static data is held either as checked JSON
 * text or as a host value. `Init` and `InitPath` hand out an instance over the whole data or over
 * a part found by key, and `Object` turns that data into heap objects on demand. A library builds
 * its members once from a factory and serves as its own instance. `ImportsEqual` decides whether a
 * replacement matches the current import through `ComparableImport::Equal`.
 */
#include "engine/import.h"

#include <algorithm>
#include <cstddef>

#include "lang/object/heap.h"
#include "lang/object/json.h"
#include "runtime/encoding/encoding.h"
#include "util/check.h"
#include "util/json.h"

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
        // The loop does not stop at a match, so every key is still checked for being a string, and
        // a later equal key takes the place of an earlier one.
        if (k.AsString() == key) next = &e;
      }
    } else if (cur->IsRecord()) {
      for (const auto& [name, e] : cur->AsRecord()) {
        if (name == key) next = &e;
      }
    }
    // A missing key, or a step that lands on a scalar or list, ends the search with null.
    if (next == nullptr) return nullptr;
    cur = next;
  }
  return cur;
}

}  // namespace

util::Result<std::shared_ptr<StaticImport>> StaticImport::FromJSON(std::string text) {
  RW_RETURN_IF_ERROR(util::CheckJson(text));
  std::shared_ptr<StaticImport> imp(new StaticImport());
  // Held as a shared pointer to const text, so every instance made by `whole` refers to the same
  // document.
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
  // A path that leads nowhere is not an error: the caller gets an OK result holding a null
  // instance.
  if (found == nullptr) return std::shared_ptr<importer::ImportInstance>();
  return std::shared_ptr<importer::ImportInstance>(std::make_shared<StaticImportInstance>(*found));
}

bool StaticImport::Equal(const importer::Import& other) const {
  const auto* o = dynamic_cast<const StaticImport*>(&other);
  // An import holding JSON text never equals one holding a host value, even when both describe the
  // same data.
  if (o == nullptr || (json == nullptr) != (o->json == nullptr)) return false;
  return json != nullptr ? *json == *o->json : o->value == value;
}

object::Object StaticImportInstance::Object(object::Heap& heap) {
  util::Result<object::Object> o =
      json != nullptr ? object::ReadJSON(heap, *json) : encoding::GoToObject(heap, value);
  // Every host value converts, and the document was checked when the import was made.
  RW_CHECK(o.has_value(), "static data does not convert to objects");
  return *o;
}

const util::Status& Library::make() const {
  // `call_once` runs the factory at most once across threads. A failure is kept in `err` and
  // returned on every later call without a retry.
  std::call_once(made, [this] {
    util::Result<Members> got = factory();
    if (got) {
      members = std::move(*got);
    } else {
      err = got.error();
    }
  });
  return err;
}

const Library::Members& Library::Lib() const {
  make();
  // After a failed build, `members` is left as it was default-constructed.
  return members;
}

util::Result<std::shared_ptr<importer::ImportInstance>> Library::Init() {
  if (const util::Status& st = make(); !st.has_value()) return st.error();
  // The library is its own instance, and `shared_from_this` requires that it is already owned by a
  // shared pointer.
  return std::shared_ptr<importer::ImportInstance>(shared_from_this());
}

object::Object Library::Object(object::Heap& heap) {
  object::LibraryObj lib;
  for (const auto& [name, fn] : Lib()) {
    // Each call wraps every member in a new external object on the given heap.
    lib.Lib.emplace(name, heap.New<object::ExternalObj>(object::ExternalObj{fn}));
  }
  return heap.New<object::LibraryObj>(std::move(lib));
}

bool Library::Equal(const importer::Import& other) const {
  const auto* o = dynamic_cast<const Library*>(&other);
  // Both libraries must have built successfully. A library whose factory failed equals no other
  // library, and is equal to itself only through the identity check in `ImportsEqual`.
  return o != nullptr && o->Name == Name && make().has_value() && o->make().has_value() &&
         o->Lib() == Lib();
}

bool ImportsEqual(const importer::Import& current, const importer::Import& replacement) {
  if (&current == &replacement) return true;
  if (current.Kind() != replacement.Kind()) return false;
  const auto* c = dynamic_cast<const ComparableImport*>(&current);
  // An import that is not comparable counts as different from any replacement other than itself.
  return c != nullptr && c->Equal(replacement);
}

}  // namespace ruleward
