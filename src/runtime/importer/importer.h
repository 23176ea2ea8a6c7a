// The import contract between the evaluator and the engine: an `Importer` turns an import path
// into an `ImportInstance`, whose object the evaluator binds in the importing file's scope.
// Implementations live above the evaluator (the engine's import table, module managers, static
// data, libraries); the evaluator only calls through these interfaces.
//
// Threading: an `Importer` is used by one evaluation's thread, but the instances it hands out
// (plugins above all) may be shared by evaluations running at the same time and must accept
// concurrent calls.
#pragma once

#include <memory>
#include <string_view>

#include "lang/object/object.h"
#include "util/result.h"

namespace ruleward::object {
class Heap;
}  // namespace ruleward::object

namespace ruleward::importer {

// What an import is; the evaluator evaluates instances of `ImportKindModule` as modules and
// binds the object of every other kind directly.
enum ImportKind : int {
  ImportKindPlugin = 0,
  ImportKindModule = 1,
  ImportKindStatic = 2,
  ImportKindLibrary = 3,
};

// One usable instance of an import.
class ImportInstance {
 public:
  virtual ~ImportInstance() = default;
  virtual util::Status Close() = 0;
  virtual ImportKind Kind() const = 0;
  // The object to bind for this instance, allocated in `heap` (the heap of the evaluation that
  // imports it). For a module, a `ModuleObj` whose scope the evaluator fills by evaluating the
  // module's file.
  virtual object::Object Object(object::Heap& heap) = 0;
  // Records a use of the instance (plugins close instances left idle too long).
  virtual void Touch() = 0;
};

// An entry of the engine's import table.
class Import {
 public:
  virtual ~Import() = default;
  virtual util::Status Close() = 0;
  virtual util::Result<std::shared_ptr<ImportInstance>> Init() = 0;
  virtual ImportKind Kind() const = 0;
};

// Resolves the path of an `import` statement. The error's text is reported to the policy
// author as is.
class Importer {
 public:
  virtual ~Importer() = default;
  virtual util::Result<std::shared_ptr<ImportInstance>> Import(std::string_view name) = 0;
};

}  // namespace ruleward::importer
