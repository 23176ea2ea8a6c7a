// `eval::Module`: the evaluator's import instance of a module, another policy file whose
// top-level names a policy reaches through selectors after importing it.
//
// Each `Object` call makes a new, empty `ModuleObj` for the importing evaluation; the evaluator
// fills its scope by evaluating the module's file the first time the evaluation imports the
// module (so a module is evaluated at most once per evaluation, and again by every new one).
//
// Ownership and threading: the instance shares the read-only tree and file set with whoever
// made it and keeps them alive; it is immutable, so evaluations on several threads may use it
// at once.
#pragma once

#include <memory>
#include <utility>

#include "lang/ast/ast.h"
#include "lang/object/object.h"
#include "lang/token/position.h"
#include "runtime/importer/importer.h"
#include "util/result.h"

namespace ruleward::eval {

class Module final : public importer::ImportInstance {
 public:
  Module(std::shared_ptr<const ast::File> file, std::shared_ptr<const token::FileSet> fileSet)
      : file(std::move(file)), fileSet(std::move(fileSet)) {}

  // Succeeds; a module holds nothing to release.
  util::Status Close() override { return util::OkStatus(); }
  importer::ImportKind Kind() const override { return importer::ImportKindModule; }
  // A new `ModuleObj` in `heap` for the module's file, whose scope is a new empty scope
  // enclosed by a new universe of built-ins (so the module cannot see its importer's names).
  object::Object Object(object::Heap& heap) override;
  // Does nothing: modules are never reaped.
  void Touch() override {}

  const ast::File* File() const { return file.get(); }
  const token::FileSet* FileSet() const { return fileSet.get(); }

 private:
  const std::shared_ptr<const ast::File> file;
  const std::shared_ptr<const token::FileSet> fileSet;
};

}  // namespace ruleward::eval
