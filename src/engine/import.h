// The engine's import records: the entries of the import table that the engine itself knows
// (static data, built-in function libraries), the seams through which plugin imports join the
// table (`PluginImport`, `ComparableImport`), and the importer that resolves a policy's `import`
// statements against the table.
//
// Threading: imports are shared by every evaluation of the engine and must accept concurrent
// calls; the records here are immutable once built.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lang/object/object.h"
#include "runtime/importer/importer.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward {

class Policy;
class Ruleward;

// An import whose equality the engine can test when the import table is replaced: an entry equal
// to the one it replaces is kept (with its instances) instead of being closed and swapped.
class ComparableImport {
 public:
  virtual ~ComparableImport() = default;
  // Same kind and equal content.
  virtual bool Equal(const importer::Import& other) const = 0;
};

// An import that keeps one configured instance per configuration and closes instances left idle:
// the plugin imports. The importer asks it for an instance with a policy's own configuration for
// the import, or with the import's default one; the engine's reaper closes idle instances.
class PluginImport : public importer::Import {
 public:
  // An instance configured with `config` (whose structural hash is `hash`), or with the import's
  // own configuration when `config` is null.
  virtual util::Result<std::shared_ptr<importer::ImportInstance>> ImportWith(
      const util::Value* config, uint64_t hash) = 0;
  // The configuration hashes of the instances last used before `cutoff` (Unix seconds).
  virtual std::vector<uint64_t> IdleInstances(int64_t cutoff) = 0;
  // Removes the instance kept under `hash`, if it is still there, and closes it; close errors
  // are ignored.
  virtual void ReapInstance(uint64_t hash) = 0;
};

// Static data: a host value, or a JSON document, that each import converts into policy objects of
// its own (so a policy that changes its copy changes nothing for other evaluations).
class StaticImport final : public importer::Import, public ComparableImport {
 public:
  explicit StaticImport(util::Value value) : value(std::move(value)) {}

  // Static data kept as the text of a JSON document and read straight into objects by each
  // import (numbers become floats, as static data files are read). Until it is imported a
  // document costs about its own size, and no host values are ever built for it. Fails with
  // the JSON reader's error when `text` is not one valid document.
  static util::Result<std::shared_ptr<StaticImport>> FromJSON(std::string text);

  util::Status Close() override { return util::OkStatus(); }
  // An instance over the whole data.
  util::Result<std::shared_ptr<importer::ImportInstance>> Init() override;
  importer::ImportKind Kind() const override { return importer::ImportKindStatic; }
  bool Equal(const importer::Import& other) const override;

  // An instance over the part of the data at `path` (map keys, one per element): the whole data
  // for an empty path; null when a step meets anything but a map whose keys are all strings, or
  // a missing key. With a repeated key the last entry counts.
  util::Result<std::shared_ptr<importer::ImportInstance>> InitPath(
      std::span<const std::string> path) const;

 private:
  StaticImport() = default;
  std::shared_ptr<importer::ImportInstance> whole() const;

  util::Value value;
  std::shared_ptr<const std::string> json;  // the document, when built by `FromJSON`
};

// An instance of static data: `Object` converts the data into the evaluation's heap.
class StaticImportInstance final : public importer::ImportInstance {
 public:
  explicit StaticImportInstance(util::Value value) : value(std::move(value)) {}
  explicit StaticImportInstance(std::shared_ptr<const std::string> json) : json(std::move(json)) {}

  util::Status Close() override { return util::OkStatus(); }
  importer::ImportKind Kind() const override { return importer::ImportKindStatic; }
  object::Object Object(object::Heap& heap) override;
  void Touch() override {}

 private:
  const util::Value value;
  const std::shared_ptr<const std::string> json;
};

// A library of host functions, such as the standard `strings` import. Every import binds a
// library object of these functions, made in the importing evaluation's heap. A library given a
// factory makes its functions on first use, so a run that never imports it never builds them;
// when the factory fails, importing the library fails with its error.
class Library final : public importer::Import,
                      public importer::ImportInstance,
                      public ComparableImport,
                      public std::enable_shared_from_this<Library> {
 public:
  using Members = std::map<std::string, std::shared_ptr<object::External>, std::less<>>;
  using Factory = std::function<util::Result<Members>()>;
  Library(std::string name, Members members) : Name(std::move(name)), members(std::move(members)) {
    std::call_once(made, [] {});
  }
  Library(std::string name, Factory factory) : Name(std::move(name)), factory(std::move(factory)) {}

  util::Status Close() override { return util::OkStatus(); }
  // The library itself, or the factory's error.
  util::Result<std::shared_ptr<importer::ImportInstance>> Init() override;
  importer::ImportKind Kind() const override { return importer::ImportKindLibrary; }
  object::Object Object(object::Heap& heap) override;
  void Touch() override {}
  bool Equal(const importer::Import& other) const override;

  // The functions by name (empty when the factory failed).
  const Members& Lib() const;

  const std::string Name;

 private:
  // Runs the factory once; the error it returned, if any.
  const util::Status& make() const;

  const Factory factory;
  mutable std::once_flag made;
  mutable Members members;  // Set once, by `make`.
  mutable util::Status err = util::OkStatus();  // Set once, by `make`.
};

// True when the import table may keep `current` in place of `replacement`: the same import, or
// equal ones (`ComparableImport`).
bool ImportsEqual(const importer::Import& current, const importer::Import& replacement);

}  // namespace ruleward
