// Module imports: `ruleward::Module`, a parsed and checked policy file that other policies
// import, and `ModuleManager`, the import table's entry for it.
//
// A module is checked like a policy except that it needs no `main` rule. Its manager hands out
// one evaluator instance (`eval::Module`) for its whole life; each evaluation that imports the
// module evaluates the module's file again in a fresh module object.
//
// Threading: a `Module` is prepared by one caller and read-only afterwards. `ModuleManager` may
// be used from any thread; concurrent first calls of `Init` create one instance.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "engine/import.h"
#include "lang/ast/ast.h"
#include "lang/token/position.h"
#include "runtime/importer/importer.h"
#include "util/json.h"
#include "util/result.h"

namespace ruleward {

namespace eval {
class Module;
}  // namespace eval

class Module {
 public:
  Module(std::string name, bool force) : Name(std::move(name)), Force(force) {}

  const ast::File* File() const { return file.get(); }
  const token::FileSet* FileSet() const { return fileSet.get(); }
  const std::shared_ptr<const ast::File>& SharedFile() const { return file; }
  const std::shared_ptr<const token::FileSet>& SharedFileSet() const { return fileSet; }
  // The text of the file's leading comment group; empty without a file or comment.
  std::string Doc() const;
  void SetModule(std::shared_ptr<const ast::File> f, std::shared_ptr<const token::FileSet> fs);
  // The module's name as a JSON string.
  util::Result<std::string> MarshalJSON() const;

  // The import name.
  std::string Name;
  // The module may replace an import of the same name when the import table is assembled.
  bool Force = false;

 private:
  std::shared_ptr<const ast::File> file;
  std::shared_ptr<const token::FileSet> fileSet;
};

// The module `name` for `file` (positions in `fileSet`). Fails with "module file must be set to
// prepare module" without a file, or with the error of the static checks, which run as for a
// policy except that no `main` rule is required.
util::Result<std::shared_ptr<Module>> NewModule(std::string name,
                                                std::shared_ptr<const ast::File> file,
                                                std::shared_ptr<const token::FileSet> fileSet,
                                                bool force);

// The import of a module: `Init` returns the module's evaluator instance, made by the first
// call and shared by all later ones; `Close` succeeds.
class ModuleManager final : public importer::Import, public ComparableImport {
 public:
  ModuleManager(std::string name, std::shared_ptr<const ruleward::Module> module)
      : Name(std::move(name)), Module(std::move(module)) {}

  util::Status Close() override { return util::OkStatus(); }
  util::Result<std::shared_ptr<importer::ImportInstance>> Init() override;
  importer::ImportKind Kind() const override { return importer::ImportKindModule; }
  // Equal to a manager of the same name over the same parsed file.
  bool Equal(const importer::Import& other) const override;

  const std::string Name;
  const std::shared_ptr<const ruleward::Module> Module;

 private:
  std::once_flag once;
  std::shared_ptr<eval::Module> instance;  // written once, under `once`
};

// The import of `module` under `name`.
std::shared_ptr<ModuleManager> NewModuleImport(std::string name,
                                               std::shared_ptr<const ruleward::Module> module);

}  // namespace ruleward
