/*
 * Turns a parsed file into an importable module. `NewModule` runs the policy checks on the file,
 * except the one that requires a `main` rule, and only then wraps the file in a `Module`.
 * `ModuleManager` gives that module one shared evaluator instance and counts two managers as equal
 * only when they have the same name and point to the same parsed file and file set.
 */
#include "engine/module.h"

#include "lang/semantic/semantic.h"
#include "runtime/eval/module.h"
#include "util/check.h"

namespace ruleward {

std::string Module::Doc() const {
  // A module with no file yet has nothing to read, so its documentation is empty.
  if (file == nullptr) return "";
  return ast::Text(file->Doc);
}

void Module::SetModule(std::shared_ptr<const ast::File> f,
                       std::shared_ptr<const token::FileSet> fs) {
  file = std::move(f);
  fileSet = std::move(fs);
}

util::Result<std::string> Module::MarshalJSON() const {
  std::string out;
  util::JSONWriter w(out);
  w.String(Name);
  return out;
}

util::Result<std::shared_ptr<Module>> NewModule(std::string name,
                                                std::shared_ptr<const ast::File> file,
                                                std::shared_ptr<const token::FileSet> fileSet,
                                                bool force) {
  // Checked before anything else, so the semantic checks never receive a null file.
  if (file == nullptr) return util::Error("module file must be set to prepare module");
  semantic::CheckOpts opts;
  opts.File = file.get();
  opts.FileSet = fileSet.get();
  // Every other checker still runs, so a module with `break` outside a loop fails just as a policy
  // would.
  opts.SkipCheckers = {&semantic::CheckMain};  // a module needs no `main`
  RW_RETURN_IF_ERROR(semantic::Check(opts));
  // The `Module` is built only after the checks pass, so `NewModule` never returns an unchecked
  // file.
  auto m = std::make_shared<Module>(std::move(name), force);
  m->SetModule(std::move(file), std::move(fileSet));
  return m;
}

util::Result<std::shared_ptr<importer::ImportInstance>> ModuleManager::Init() {
  std::call_once(once, [this] {
    RW_CHECK(Module != nullptr && Module->File() != nullptr, "module import without a file");
    instance = std::make_shared<eval::Module>(Module->SharedFile(), Module->SharedFileSet());
  });
  return std::shared_ptr<importer::ImportInstance>(instance);
}

bool ModuleManager::Equal(const importer::Import& other) const {
  // Files and file sets are compared by pointer, not by content, so managers over two separate
  // parses of the same source are unequal.
  const auto* o = dynamic_cast<const ModuleManager*>(&other);
  return o != nullptr && o->Name == Name && o->Module->File() == Module->File() &&
         o->Module->FileSet() == Module->FileSet();
}

std::shared_ptr<ModuleManager> NewModuleImport(std::string name,
                                               std::shared_ptr<const ruleward::Module> module) {
  return std::make_shared<ModuleManager>(std::move(name), std::move(module));
}

}  // namespace ruleward
