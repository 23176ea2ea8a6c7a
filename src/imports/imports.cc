/*
 * Builds the engine's import table from a loaded configuration in stages. `BuildPlugins` and
 * `BuildStaticImports` turn plugin, data-mock and static-data entries into plugin descriptions and
 * loaded values. `MergeModulesMocks` resolves module sources through the manifest and module
 * mocks, `ParseModules` parses them, optionally through a `ModuleCache`, and `BuildModules` chains
 * merge, parse and `NewModule`. `BuildImports` then lays libraries, plugins, modules and statics
 * into one name table in that order. Manifest misses are gathered into a `util::MultiError` so all
 * of them are reported together, parse failures become one sorted, capped list, and read failures
 * or name clashes end a call at once.
 */
#include "imports/imports.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "fmt/format.h"
#include "imports/static/static.h"
#include "lang/parser/parser.h"
#include "runtime/cache/cache.h"
#include "util/multi_error.h"
#include "util/quote.h"

namespace ruleward::imports {
namespace {

// Module errors show at most this many items.
constexpr size_t shownModuleErrors = 10;

// Each key becomes a string `Value` paired with its value, in the map's iteration order; used for
// both plugin configuration and data-mock data.
util::Value mapValue(const config::ValueMap& m) {
  std::vector<std::pair<util::Value, util::Value>> entries;
  entries.reserve(m.size());
  for (const auto& [k, v] : m) entries.emplace_back(util::Value::String(k), v);
  return util::Value::Map(std::move(entries));
}

// `base` joined with `source` and cleaned; an empty base leaves the cleaned source.
std::string joinPath(std::string_view base, std::string_view source) {
  // Example: base "/tmp/d" with source "./sub/../sub/rel.ruleward" gives
  // "/tmp/d/sub/rel.ruleward"; base "" with source "a/" normalizes to "a/" and the trailing slash
  // is trimmed to "a". The size guard keeps a lone "/", and an empty result such as from an empty
  // source becomes ".".
  std::filesystem::path p =
      base.empty() ? std::filesystem::path(source) : std::filesystem::path(base) / source;
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

// The list of module errors, sorted, at most `shownModuleErrors` of them shown.
std::string moduleErrorText(std::vector<std::string> errs) {
  // Each item starts with its module name, so sorting the whole text orders the list by module
  // name; the caller only passes a non-empty list.
  std::sort(errs.begin(), errs.end());
  if (errs.size() == 1) return fmt::format("1 error occurred:\n\t* {}\n\n", errs[0]);
  // Example with 13 errors: 10 items are shown under "13 errors occurred:", joined by "\n\t" and
  // closed with "\n"; since 13 exceeds 10, "3 more error(s) not shown\n\n" follows. With 2 errors
  // the text ends with just the extra "\n".
  size_t shown = std::min(errs.size(), shownModuleErrors);
  std::string items;
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) items += "\n\t";
    items += "* " + errs[i];
  }
  std::string out = fmt::format("{} errors occurred:\n\t{}\n", errs.size(), items);
  if (errs.size() <= shownModuleErrors) return out + "\n";
  return out + fmt::format("{} more error(s) not shown\n\n", errs.size() - shownModuleErrors);
}

}  // namespace

// A second add under the same path replaces the first; `ParseModules` passes cleaned paths, so
// differently spelled paths to one file are still separate keys.
void ModuleCache::Add(const std::string& path, std::shared_ptr<const ast::File> file) {
  files.insert_or_assign(path, std::move(file));
}

// The map's `std::less<>` comparator is transparent, so the lookup takes a `string_view` without
// building a `std::string`.
std::shared_ptr<const ast::File> ModuleCache::Lookup(std::string_view path) const {
  auto it = files.find(path);
  return it == files.end() ? nullptr : it->second;
}

util::Result<std::map<std::string, Plugin>> BuildPlugins(const config::Config& cfg,
                                                         const PluginFactories& standard,
                                                         const cache::Manifest* manifest) {
  // Three passes in a fixed order: data mocks first, then configured plugins, which overwrite a
  // data mock of the same name, then standard plugins, which only fill names still absent, so a
  // mock or a configuration always takes precedence over the bare standard entry.
  std::map<std::string, Plugin> out;
  util::MultiError errs;
  for (const auto& [name, mock] : cfg.Mocks) {
    // A mock without `Data` is a module mock and is left to `MergeModulesMocks`.
    if (!mock.Data.has_value()) continue;
    Plugin p;
    // Each call of `Func` makes a new static data plugin; the mock's data reaches it only through
    // `Config`.
    p.Func = []() -> util::Result<std::shared_ptr<sdk::Plugin>> {
      return std::shared_ptr<sdk::Plugin>(static_::NewPlugin());
    };
    p.Config = mapValue(*mock.Data);
    out.insert_or_assign(name, std::move(p));
  }
  for (const auto& [name, plugin] : cfg.Plugins) {
    Plugin p;
    if (plugin.Config.has_value()) p.Config = mapValue(*plugin.Config);
    // A standard name keeps only its `Config`; its source, args and env are dropped and the
    // manifest is not consulted.
    if (auto it = standard.find(name); it != standard.end()) {
      p.Func = it->second;
      out.insert_or_assign(name, std::move(p));
      continue;
    }
    p.Path = plugin.Source;
    // With a manifest the installed file replaces the configured source; a missing record is
    // listed and the plugin dropped, and the loop continues so every miss is reported.
    if (manifest != nullptr) {
      std::optional<cache::Record> rec = manifest->Get(name);
      if (!rec.has_value()) {
        errs.Append(util::Error(
            fmt::format("plugin {} is not available in the manifest", util::Quote(name))));
        continue;
      }
      p.Path = rec->Dest;
    }
    if (plugin.Args.has_value()) p.Args = *plugin.Args;
    if (plugin.Env.has_value()) {
      // Each environment pair becomes one "KEY=value" string.
      for (const auto& [k, v] : *plugin.Env) p.Env.push_back(k + "=" + v);
    }
    out.insert_or_assign(name, std::move(p));
  }
  for (const auto& [name, factory] : standard) {
    if (out.contains(name)) continue;
    Plugin p;
    p.Func = factory;
    out.emplace(name, std::move(p));
  }
  // Any listed miss fails the whole call and the built table is discarded.
  if (!errs.empty()) return errs.ErrorOrNone().error();
  return out;
}

util::Result<std::map<std::string, ModuleMetadata>> MergeModulesMocks(
    const config::Config& cfg, const cache::Manifest& manifest) {
  // Configured modules are read at their manifest `Dest`, never at their configured source, and
  // are not forced.
  std::map<std::string, ModuleMetadata> out;
  util::MultiError errs;
  for (const auto& [name, module] : cfg.Modules) {
    std::optional<cache::Record> rec = manifest.Get(name);
    if (!rec.has_value()) {
      errs.Append(util::Error(
          fmt::format("module {} is not available in the manifest", util::Quote(name))));
      continue;
    }
    out.insert_or_assign(name, ModuleMetadata{name, rec->Dest, false});
  }
  for (const auto& [name, mock] : cfg.Mocks) {
    // The clash check runs for every mock before `Module` is looked at, so a data mock named like
    // a configured module is listed too.
    if (out.contains(name)) {
      errs.Append(util::Error(
          fmt::format("mock name {} conflicts with existing module", util::Quote(name))));
    }
    if (mock.Module.has_value()) {
      // A module mock keeps its source as written, with no manifest lookup, and is forced so it
      // can replace another import later.
      out.insert_or_assign(name, ModuleMetadata{name, mock.Module->Source, true});
    }
  }
  if (!errs.empty()) return errs.ErrorOrNone().error();
  return out;
}

util::Result<std::map<std::string, ModuleAST>> ParseModules(
    const std::map<std::string, ModuleMetadata>& metadata,
    const std::shared_ptr<token::FileSet>& fileSet, ModuleCache* cache, std::string_view base) {
  std::map<std::string, ModuleAST> out;
  std::vector<std::string> errs;
  for (const auto& [name, meta] : metadata) {
    // Absolute sources are used verbatim and are not cleaned; relative ones go through `joinPath`,
    // which also makes the cache key.
    std::string path = meta.Source.starts_with("/") ? meta.Source : joinPath(base, meta.Source);
    std::shared_ptr<const ast::File> file = cache != nullptr ? cache->Lookup(path) : nullptr;
    // Parsing happens only on a cache miss; the new file is shared between the cache and the
    // result.
    if (file == nullptr) {
      parser::FileResult parsed = parser::ParseFile(*fileSet, path);
      // A failure is recorded as "NAME: text" and the loop goes on, so one call collects every
      // module's parse error.
      if (!parsed.Err.has_value()) {
        errs.push_back(fmt::format("{}: {}", name, parsed.Err.error().Text()));
        continue;
      }
      file = std::shared_ptr<const ast::File>(std::move(parsed.File));
      if (cache != nullptr) cache->Add(path, file);
    }
    // Every result points at the same `fileSet`, the one the parse used.
    out.insert_or_assign(name, ModuleAST{std::move(file), fileSet, meta.ForceLoad});
  }
  if (!errs.empty()) return util::Error(moduleErrorText(std::move(errs)));
  return out;
}

util::Result<std::map<std::string, std::shared_ptr<ruleward::Module>>> BuildModules(
    const config::Config& cfg, const cache::Manifest& manifest,
    const std::shared_ptr<token::FileSet>& fileSet) {
  // A merge failure keeps its text and gains a `ModuleMergeError` cause holding that error, which
  // lets callers tell it apart from parse and check failures.
  util::Result<std::map<std::string, ModuleMetadata>> metadata = MergeModulesMocks(cfg, manifest);
  if (!metadata) {
    const util::Error& err = metadata.error();
    return util::Error(err.Text(), std::make_shared<ModuleMergeError>(err));
  }
  util::Result<std::map<std::string, ModuleAST>> parsed =
      ParseModules(*metadata, fileSet, nullptr, "");
  if (!parsed) return parsed.error().Wrap("Error parsing modules: ");
  std::map<std::string, std::shared_ptr<ruleward::Module>> out;
  for (auto& [name, m] : *parsed) {
    util::Result<std::shared_ptr<ruleward::Module>> module =
        NewModule(name, m.File, m.FileSet, m.Force);
    // The first module that fails its check ends the build, with its error unchanged.
    if (!module) return module.error();
    out.emplace(name, std::move(*module));
  }
  return out;
}

util::Result<std::map<std::string, std::shared_ptr<StaticImport>>> BuildStaticImports(
    const std::map<std::string, config::StaticImport>& statics, const cache::Manifest* manifest,
    std::string_view root) {
  std::map<std::string, std::shared_ptr<StaticImport>> out;
  util::MultiError errs;
  for (const auto& [name, s] : statics) {
    // Without a manifest the configured source is read; with one, the record's `Dest` is read
    // instead.
    std::string path = s.Source;
    if (manifest != nullptr) {
      std::optional<cache::Record> rec = manifest->Get(name);
      if (!rec.has_value()) {
        errs.Append(util::Error(
            fmt::format("static import {} is not available in the manifest", util::Quote(name))));
        continue;
      }
      path = rec->Dest;
    }
    // The root check runs only for a non-empty root, and its failure returns at once instead of
    // being listed.
    if (!root.empty() && !cache::PathInRoot(root, path, false)) {
      return util::Error(
          "Error reading static data: cannot access file outside of allowed file path");
    }
    util::Result<util::Value> value = static_::LoadDataFile(path, s.Format);
    if (!value) return value.error().Wrap("Error reading static data: ");
    out.emplace(name, std::make_shared<StaticImport>(std::move(*value)));
  }
  // Listed manifest misses fail the call only if every file that could be read was read.
  if (!errs.empty()) return errs.ErrorOrNone().error();
  return out;
}

util::Result<std::map<std::string, std::shared_ptr<importer::Import>>> BuildImports(
    const std::map<std::string, Plugin>& plugins,
    const std::map<std::string, std::shared_ptr<ruleward::Module>>& modules,
    const std::map<std::string, std::shared_ptr<StaticImport>>& statics,
    const LibraryFactories& libraries) {
  // Libraries go in first, so a plugin, unforced module or static named like a library clashes;
  // statics come last and never replace an entry.
  std::map<std::string, std::shared_ptr<importer::Import>> out;
  // Each library makes its functions when first imported.
  for (const auto& [name, factory] : libraries) {
    out.emplace(name, std::make_shared<Library>(name, Library::Factory(factory)));
  }
  for (const auto& [name, p] : plugins) {
    if (out.contains(name)) {
      return util::Error(
          fmt::format("plugin {} conflicts with existing import", util::Quote(name)));
    }
    util::Result<std::shared_ptr<PluginImport>> imp = NewPluginImport(name, p);
    if (!imp) return imp.error();
    out.emplace(name, std::move(*imp));
  }
  for (const auto& [name, m] : modules) {
    // A forced module replaces whatever is there through `insert_or_assign`; an unforced one fails
    // on any clash.
    if (out.contains(name) && !m->Force) {
      return util::Error(
          fmt::format("module {} conflicts with existing import", util::Quote(name)));
    }
    out.insert_or_assign(name, std::make_shared<ModuleManager>(name, m));
  }
  for (const auto& [name, s] : statics) {
    if (out.contains(name)) {
      return util::Error(
          fmt::format("static import {} conflicts with existing import", util::Quote(name)));
    }
    // The `StaticImport` pointer itself is stored as the import.
    out.emplace(name, s);
  }
  return out;
}

}  // namespace ruleward::imports
