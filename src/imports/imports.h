// Import assembly: turns a loaded configuration into the engine's import table. The table holds
// the standard libraries, plugin imports (standard imports, data mocks served by the static data
// plugin, external plugin programs), modules (policy files used as imports, module mocks among
// them) and static data files. Installed sources are found through the source cache's manifests.
//
// Modules are parsed into the file set the caller gives, which must be the run's one file set,
// shared with the policies, so that positions in module errors and traces are right.
//
// Threading: the build functions run on one thread. A `ModuleCache` has no lock; one task uses
// it at a time.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.h"
#include "engine/import.h"
#include "engine/module.h"
#include "engine/plugin.h"
#include "engine/registry.h"
#include "imports/standard.h"
#include "lang/ast/ast.h"
#include "lang/token/position.h"
#include "runtime/cache/manifest.h"
#include "runtime/importer/importer.h"
#include "util/error.h"
#include "util/result.h"

namespace ruleward::imports {

// What must be parsed for one module import. `ForceLoad` lets the module replace an import of
// the same name (module mocks).
struct ModuleMetadata {
  std::string Name;
  std::string Source;
  bool ForceLoad = false;
};

// A parsed module file.
struct ModuleAST {
  std::shared_ptr<const ast::File> File;
  std::shared_ptr<token::FileSet> FileSet;
  bool Force = false;
};

// Parsed module files by path, so that the test cases of one policy parse each module once.
class ModuleCache {
 public:
  void Add(const std::string& path, std::shared_ptr<const ast::File> file);
  // The file cached under `path`, or null.
  std::shared_ptr<const ast::File> Lookup(std::string_view path) const;

 private:
  std::map<std::string, std::shared_ptr<const ast::File>, std::less<>> files;
};

// The cause of a failure to merge modules and mocks; the error's text is the merge's error list.
class ModuleMergeError : public util::ErrorCause {
 public:
  explicit ModuleMergeError(util::Error err) : Err(std::move(err)) {}
  const util::Error Err;
};

// The plugin descriptions: data mocks (the static data plugin configured with the mock's data),
// configured plugins (a standard name only configures that standard import; any other is an
// external program at its `source`, or at its installed file when `manifest` is given), and every
// standard plugin not yet named. Plugins missing from `manifest` are skipped and listed:
// "plugin %q is not available in the manifest".
util::Result<std::map<std::string, Plugin>> BuildPlugins(const config::Config& cfg,
                                                         const PluginFactories& standard,
                                                         const cache::Manifest* manifest);

// The modules to parse: configured modules at their installed files (else listed: "module %q is
// not available in the manifest"), then module mocks, which replace modules of the same name.
// A mock named like a configured module is listed: "mock name %q conflicts with existing
// module".
util::Result<std::map<std::string, ModuleMetadata>> MergeModulesMocks(
    const config::Config& cfg, const cache::Manifest& manifest);

// Parses each module file into `fileSet`: a source starting with "/" as is, any other joined to
// `base`. With a cache, cached files are reused and new ones added. Failures ("NAME: parse
// error") are sorted and reported as one list of at most ten shown items:
// "N errors occurred:\n\t* A\n\t* B\n" followed by "\n", or by "K more error(s) not shown\n\n".
util::Result<std::map<std::string, ModuleAST>> ParseModules(
    const std::map<std::string, ModuleMetadata>& metadata,
    const std::shared_ptr<token::FileSet>& fileSet, ModuleCache* cache, std::string_view base);

// Merges, parses and checks the modules. Errors: the merge's (with a `ModuleMergeError` cause),
// "Error parsing modules: %s", or a module's check error as is.
util::Result<std::map<std::string, std::shared_ptr<ruleward::Module>>> BuildModules(
    const config::Config& cfg, const cache::Manifest& manifest,
    const std::shared_ptr<token::FileSet>& fileSet);

// Reads the static data files. With a manifest each must have a record (else listed: "static
// import %q is not available in the manifest") whose file is read; with a non-empty `root` the
// file must lie inside it. A read failure ends the build: "Error reading static data: %s"
// around "cannot access file outside of allowed file path", the read or JSON error, or
// "unknown import format %q".
util::Result<std::map<std::string, std::shared_ptr<StaticImport>>> BuildStaticImports(
    const std::map<std::string, config::StaticImport>& statics, const cache::Manifest* manifest,
    std::string_view root);

// The import table: a `Library` per library (an import that fails with the factory's error for a
// library not in this build), then plugins, modules and static imports. Name clashes fail with
// "plugin %q conflicts with existing import", "module %q conflicts with existing import" (unless
// the module is forced, which replaces the entry) or "static import %q conflicts with existing
// import".
util::Result<std::map<std::string, std::shared_ptr<importer::Import>>> BuildImports(
    const std::map<std::string, Plugin>& plugins,
    const std::map<std::string, std::shared_ptr<ruleward::Module>>& modules,
    const std::map<std::string, std::shared_ptr<StaticImport>>& statics,
    const LibraryFactories& libraries = Standard().Libraries);

}  // namespace ruleward::imports
