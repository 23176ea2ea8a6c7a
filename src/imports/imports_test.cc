/*
 * Tests the standard plugin and library tables, each build stage and the assembled import table,
 * the last by running real policies through the engine. Helpers build configuration mocks,
 * manifests whose records carry only an installed path, and files in temporary directories.
 * `evalPolicy` parses a policy into the caller's file set, evaluates it with a given import table
 * and reduces the outcome to an error text, so tests can compare message and position directly.
 * Expected key lists are written in sorted order because `std::map` yields its keys that way.
 */
#include "imports/imports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/engine.h"
#include "imports/standard.h"
#include "lang/parser/parser.h"
#include "util/testing/result_matchers.h"
#include "util/testing/temp_dir.h"

namespace ruleward::imports {
namespace {

using ::ruleward::util::testing::HasError;
using ::ruleward::util::testing::IsOk;
using ::ruleward::util::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Pair;
using util::Value;

// Both lists are in sorted order because they are compared element by element with the keys of a
// `std::map`.
const char* const stdPlugins[] = {"decimal", "http",  "runtime", "time",
                                  "types",   "units", "version"};
const char* const stdLibraries[] = {"base64", "collection", "collection/lists", "collection/maps",
                                    "json",   "sockaddr",   "strings"};

// Keys in the container's iteration order, which for a `std::map` is sorted.
template <typename M>
std::vector<std::string> keys(const M& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Each record's fourth field is the `Dest` the build functions read; the name is the key and the
// other two fields stay empty.
std::shared_ptr<cache::Manifest> manifestOf(std::map<std::string, std::string> dests) {
  auto m = cache::NewManifest();
  for (auto& [k, d] : dests) m->Set(k, cache::Record{k, "", "", d});
  return m;
}

// Only `Data` is set, so `BuildPlugins` makes this a plugin and `MergeModulesMocks` adds no module
// for it.
config::Mock dataMock(const std::string& name, config::ValueMap data) {
  config::Mock m;
  m.Name = name;
  m.Data = std::move(data);
  return m;
}

// Only `Module` is set, so `BuildPlugins` skips this mock and `MergeModulesMocks` adds it as a
// forced module.
config::Mock moduleMock(const std::string& name, const std::string& source) {
  config::Mock m;
  m.Name = name;
  m.Module = config::Module{name, source, std::nullopt};
  return m;
}

// Evaluates `src` as policy "p" with `imports`, the policy parsed into `fileSet`; returns the
// error text, or "" when the policy passed.
std::string evalPolicy(std::map<std::string, std::shared_ptr<importer::Import>> imports,
                       const std::shared_ptr<token::FileSet>& fileSet, const std::string& src) {
  Config c;
  c.Imports = std::move(imports);
  auto engine = Ruleward::New(std::move(c));
  // The policy goes into the same file set as the modules, so positions in module errors are
  // reported against the right files.
  parser::FileResult parsed = parser::ParseFile(*fileSet, "p.ruleward", src);
  EXPECT_THAT(parsed.Err, IsOk());
  std::shared_ptr<Policy> p = engine->Policy("p");
  p->SetPolicy(std::shared_ptr<ast::File>(std::move(parsed.File)), fileSet);
  EXPECT_THAT(p->SetReady(), IsOk());
  // The policy is set, marked ready, evaluated and unlocked, in that order.
  EvalResult r = engine->Eval({&p, 1});
  p->Unlock();
  if (r.Policies.size() != 1) return "no policy result";
  const EvalPolicyResult& pr = r.Policies[0];
  if (pr.Error) return pr.Error->Text();
  // A policy that evaluated without error but did not pass yields "failed".
  return pr.Result ? "" : "failed";
}

TEST(StandardTest, TableNamesAndStandIns) {
  EXPECT_THAT(keys(Standard().Plugins), ElementsAreArray(stdPlugins));
  EXPECT_THAT(keys(Standard().Libraries), ElementsAreArray(stdLibraries));
  // Until an import is built in, its entry fails with a message naming it.
  EXPECT_THAT(UnavailablePlugin("time")(),
              HasError("import \"time\" is not available in this build"));
  EXPECT_THAT(UnavailableLibrary("sockaddr")(),
              HasError("import \"sockaddr\" is not available in this build"));
}

// Only these plugins are checked to be built in; the sockaddr member names come back in sorted
// order.
TEST(StandardTest, BuiltInImportsAreMade) {
  for (const char* name : {"decimal", "time", "version"}) {
    util::Result<std::shared_ptr<sdk::Plugin>> p = Standard().Plugins.at(name)();
    ASSERT_THAT(p, IsOk()) << name;
    EXPECT_NE(*p, nullptr) << name;
  }
  util::Result<Library::Members> sockaddr = Standard().Libraries.at("sockaddr")();
  ASSERT_THAT(sockaddr, IsOk());
  EXPECT_THAT(keys(*sockaddr), ElementsAre("is_contained", "is_equal", "is_ipv4", "is_ipv6"));
}

// An empty configuration gives exactly the seven standard plugins, each with a factory and no
// configuration.
TEST(BuildPluginsTest, NoImportsGivesTheStandardTable) {
  config::Config cfg;
  util::Result<std::map<std::string, Plugin>> plugins =
      BuildPlugins(cfg, Standard().Plugins, nullptr);
  ASSERT_THAT(plugins, IsOk());
  EXPECT_THAT(keys(*plugins), ElementsAreArray(stdPlugins));
  for (const auto& [name, p] : *plugins) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(p.Func);
    EXPECT_TRUE(p.Config.IsNone());
  }
  // With the default libraries the table holds 7 plugins plus 7 libraries, merged here into one
  // sorted list of 14 names.
  auto imports = BuildImports(*plugins, {}, {});
  ASSERT_THAT(imports, IsOk());
  std::vector<std::string> all(std::begin(stdPlugins), std::end(stdPlugins));
  all.insert(all.end(), std::begin(stdLibraries), std::end(stdLibraries));
  std::sort(all.begin(), all.end());
  EXPECT_THAT(keys(*imports), ElementsAreArray(all));
  for (const char* lib : stdLibraries) {
    EXPECT_EQ(imports->at(lib)->Kind(), importer::ImportKindLibrary) << lib;
  }
  for (const char* plugin : stdPlugins) {
    EXPECT_EQ(imports->at(plugin)->Kind(), importer::ImportKindPlugin) << plugin;
  }
}

TEST(BuildPluginsTest, ConfiguredStandardPluginMockAndExternal) {
  config::Config cfg;
  // A standard name: source "ignored" and args "-x" must be dropped, and only the timeout
  // configuration kept.
  cfg.Plugins["http"] = config::Plugin{"http",
                                       "ignored",
                                       std::vector<std::string>{"-x"},
                                       std::nullopt,
                                       config::ValueMap{{"timeout", Value::String("5s")}},
                                       std::nullopt};
  cfg.Plugins["ext"] = config::Plugin{"ext",
                                      "./ext-src",
                                      std::vector<std::string>{"-a", "b"},
                                      std::map<std::string, std::string>{{"K", "v"}, {"L", "w"}},
                                      std::nullopt,
                                      std::nullopt};
  // The data mock for "time" goes in first, so the standard fill-in later skips that name.
  cfg.Mocks["time"] = dataMock("time", {{"now", Value::Float(5)}});
  cfg.Mocks["ignored"] = moduleMock("ignored", "m.ruleward");
  auto manifest = manifestOf({{"ext", "/cache/ext-123"}});
  util::Result<std::map<std::string, Plugin>> plugins =
      BuildPlugins(cfg, Standard().Plugins, manifest.get());
  ASSERT_THAT(plugins, IsOk());
  // A module mock is no plugin.
  EXPECT_FALSE(plugins->contains("ignored"));
  // Eight entries: the seven standard names (with "time" now the mock) plus "ext".
  ASSERT_EQ(plugins->size(), 8u);

  const Plugin& http = plugins->at("http");
  ASSERT_TRUE(http.Func);
  EXPECT_THAT(http.Func(), IsOk());
  EXPECT_TRUE(http.Path.empty());
  EXPECT_THAT(http.Args, IsEmpty());
  ASSERT_NE(http.Config.Find("timeout"), nullptr);
  EXPECT_EQ(http.Config.Find("timeout")->AsString(), "5s");

  const Plugin& time = plugins->at("time");
  ASSERT_TRUE(time.Func);
  EXPECT_THAT(time.Func(), IsOk());  // the static data plugin, not the stand-in
  ASSERT_NE(time.Config.Find("now"), nullptr);

  const Plugin& ext = plugins->at("ext");
  EXPECT_FALSE(ext.Func);
  // The manifest's installed path replaces "./ext-src".
  EXPECT_EQ(ext.Path, "/cache/ext-123");
  EXPECT_THAT(ext.Args, ElementsAre("-a", "b"));
  // The env map becomes "K=v" strings; their order is not checked.
  EXPECT_THAT(ext.Env, ::testing::UnorderedElementsAre("K=v", "L=w"));

  // Without a manifest the source is the program.
  plugins = BuildPlugins(cfg, Standard().Plugins, nullptr);
  ASSERT_THAT(plugins, IsOk());
  EXPECT_EQ(plugins->at("ext").Path, "./ext-src");
}

// Both plugins are missing from an empty manifest and both are listed, not just the first.
TEST(BuildPluginsTest, PluginsMissingFromTheManifestAreListed) {
  config::Config cfg;
  for (const char* name : {"a", "b"})
    cfg.Plugins[name] = config::Plugin{name, "./x", {}, {}, {}, {}};
  auto manifest = manifestOf({});
  util::Result<std::map<std::string, Plugin>> plugins =
      BuildPlugins(cfg, Standard().Plugins, manifest.get());
  ASSERT_FALSE(plugins.has_value());
  EXPECT_EQ(plugins.error().Text(),
            "2 errors occurred:\n\t* plugin \"a\" is not available in the manifest\n\t* plugin "
            "\"b\" is not available in the manifest\n\n");
}

// Each case lists configured module names, mocks and manifest paths, and expects either an exact
// error text or the resulting name to source and force map.
TEST(MergeModulesMocksTest, Cases) {
  struct Case {
    const char* name;
    std::vector<std::string> modules;  // configured modules
    std::vector<config::Mock> mocks;
    std::map<std::string, std::string> manifest;
    std::string error;
    std::map<std::string, std::pair<std::string, bool>> want;  // name -> source, force
  };
  const Case cases[] = {
      {"modules from the manifest",
       {"m"},
       {dataMock("d", {})},
       {{"m", "/c/m.ruleward"}},
       "",
       {{"m", {"/c/m.ruleward", false}}}},
      {"module missing from the manifest",
       {"m", "n"},
       {},
       {{"n", "/c/n.ruleward"}},
       "1 error occurred:\n\t* module \"m\" is not available in the manifest\n\n",
       {}},
      {"module mock",
       {},
       {moduleMock("mm", "mock.ruleward")},
       {},
       "",
       {{"mm", {"mock.ruleward", true}}}},
      {"mock named like a module",
       {"m"},
       {moduleMock("m", "mock.ruleward")},
       {{"m", "/c/m.ruleward"}},
       "1 error occurred:\n\t* mock name \"m\" conflicts with existing module\n\n",
       {}},
      {"data mock named like a module",
       {"m"},
       {dataMock("m", {})},
       {{"m", "/c/m.ruleward"}},
       "1 error occurred:\n\t* mock name \"m\" conflicts with existing module\n\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config cfg;
    // The "src-" sources never appear in any `want`, which shows that the manifest path is used
    // instead.
    for (const std::string& m : c.modules) cfg.Modules[m] = config::Module{m, "src-" + m, {}};
    for (const config::Mock& m : c.mocks) cfg.Mocks[m.Name] = m;
    auto manifest = manifestOf(c.manifest);
    util::Result<std::map<std::string, ModuleMetadata>> got = MergeModulesMocks(cfg, *manifest);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.error);
      continue;
    }
    ASSERT_THAT(got, IsOk());
    std::map<std::string, std::pair<std::string, bool>> have;
    for (const auto& [name, m] : *got) {
      EXPECT_EQ(m.Name, name);
      have[name] = {m.Source, m.ForceLoad};
    }
    EXPECT_EQ(have, c.want);
  }
}

// Thirteen unparsable modules: the list shows ten and counts the remaining three.
TEST(ParseModulesTest, ThirteenFailuresShowTenSorted) {
  TempDir dir("parse-modules");
  std::map<std::string, ModuleMetadata> meta;
  for (int i = 0; i < 13; ++i) {
    // Zero-padding makes the text sort match the numbering, so m00 to m09 are shown and m10 to m12
    // are cut.
    std::string name = "m" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    // The unclosed brace makes every file fail to parse.
    writeFile(dir.Path() + "/" + name + ".ruleward", "main = rule {\n");
    meta[name] = ModuleMetadata{name, name + ".ruleward", false};
  }
  auto fileSet = std::make_shared<token::FileSet>();
  util::Result<std::map<std::string, ModuleAST>> got =
      ParseModules(meta, fileSet, nullptr, dir.Path());
  ASSERT_FALSE(got.has_value());
  const std::string& text = got.error().Text();
  // The item carries the base-joined path, which shows the relative source was joined to `base`.
  EXPECT_TRUE(text.starts_with("13 errors occurred:\n\t* m00: " + dir.Path() + "/m00.ruleward:"))
      << text;
  EXPECT_TRUE(text.ends_with("\n3 more error(s) not shown\n\n")) << text;
  // Ten items shown, ending with m09; m10 to m12 are cut.
  EXPECT_NE(text.find("\n\t* m09: "), std::string::npos) << text;
  EXPECT_EQ(text.find("m10"), std::string::npos) << text;
  size_t items = 0;
  // The header ends in "\n\t* " too, so ten matches mean exactly ten items.
  for (size_t at = text.find("\n\t* "); at != std::string::npos; at = text.find("\n\t* ", at + 1)) {
    ++items;
  }
  EXPECT_EQ(items, 10u);
}

// One failure uses the singular header; two stay under the ten-item cap, so no count of hidden
// errors follows.
TEST(ParseModulesTest, ErrorListShapes) {
  TempDir dir("parse-modules");
  writeFile(dir.Path() + "/bad.ruleward", "main = rule {\n");
  auto fileSet = std::make_shared<token::FileSet>();
  // One failure: the plain one-item list. A missing file fails with its read error.
  auto one = ParseModules({{"b", {"b", "bad.ruleward", false}}}, fileSet, nullptr, dir.Path());
  ASSERT_FALSE(one.has_value());
  EXPECT_TRUE(one.error().Text().starts_with("1 error occurred:\n\t* b: ")) << one.error().Text();
  EXPECT_TRUE(one.error().Text().ends_with("\n\n")) << one.error().Text();
  // "a" names a file that does not exist, and its read error, which names the path, is listed
  // first.
  auto two =
      ParseModules({{"b", {"b", "bad.ruleward", false}}, {"a", {"a", "none.ruleward", false}}},
                   fileSet, nullptr, dir.Path());
  ASSERT_FALSE(two.has_value());
  const std::string& text = two.error().Text();
  EXPECT_TRUE(text.starts_with("2 errors occurred:\n\t* a: ")) << text;
  EXPECT_NE(text.find("none.ruleward"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\t* b: "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n\n")) << text;
  EXPECT_EQ(text.find("more error(s)"), std::string::npos) << text;
}

TEST(ParseModulesTest, PathsCacheAndFileSet) {
  TempDir dir("parse-modules");
  TempDir other("parse-modules-abs");
  std::filesystem::create_directory(dir.Path() + "/sub");
  writeFile(dir.Path() + "/sub/rel.ruleward", "x = 1\n");
  writeFile(other.Path() + "/abs.ruleward", "y = 2\n");
  auto fileSet = std::make_shared<token::FileSet>();
  ModuleCache cache;
  // The relative source carries "./" and "sub/.." so that cleaning can be seen in the cache keys;
  // the absolute one lies in a different directory.
  std::map<std::string, ModuleMetadata> meta = {
      {"rel", {"rel", "./sub/../sub/rel.ruleward", false}},
      {"abs", {"abs", other.Path() + "/abs.ruleward", true}},
  };
  auto got = ParseModules(meta, fileSet, &cache, dir.Path());
  ASSERT_THAT(got, IsOk());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_TRUE(got->at("abs").Force);
  EXPECT_FALSE(got->at("rel").Force);
  // Every parsed module shares the caller's file set.
  for (const auto& [name, m] : *got) EXPECT_EQ(m.FileSet, fileSet) << name;
  // Relative sources are joined to the base and cleaned; absolute ones are used as they are.
  std::string relPath = dir.Path() + "/sub/rel.ruleward";
  std::string absPath = other.Path() + "/abs.ruleward";
  EXPECT_EQ(cache.Lookup(relPath), got->at("rel").File);
  EXPECT_EQ(cache.Lookup(absPath), got->at("abs").File);
  // The unclean spelling was never used as a key.
  EXPECT_EQ(cache.Lookup(dir.Path() + "/sub/../sub/rel.ruleward"), nullptr);

  // The cached files serve later parses without reading: the files may even be gone.
  std::filesystem::remove(relPath);
  std::filesystem::remove(absPath);
  auto again = ParseModules(meta, fileSet, &cache, dir.Path());
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->at("rel").File, got->at("rel").File);
  // Without the cache the files are read again, and are missing now.
  EXPECT_THAT(ParseModules(meta, fileSet, nullptr, dir.Path()), HasError("2 errors occurred"));
}

TEST(BuildModulesTest, Failures) {
  TempDir dir("build-modules");
  writeFile(dir.Path() + "/bad.ruleward", "x = \n");
  writeFile(dir.Path() + "/unchecked.ruleward", "x = undeclared_name_q\n");
  auto fileSet = std::make_shared<token::FileSet>();

  // Configured module "m" and a module mock "m" clash during the merge, before any file is parsed.
  config::Config merge;
  merge.Modules["m"] = config::Module{"m", "./m", {}};
  merge.Mocks["m"] = moduleMock("m", dir.Path() + "/bad.ruleward");
  auto manifest = manifestOf({{"m", dir.Path() + "/bad.ruleward"}});
  auto merged = BuildModules(merge, *manifest, fileSet);
  ASSERT_FALSE(merged.has_value());
  ASSERT_NE(merged.error().As<ModuleMergeError>(), nullptr);
  EXPECT_EQ(merged.error().Text(),
            "1 error occurred:\n\t* mock name \"m\" conflicts with existing module\n\n");
  // The cause holds the merge error with the same text as the returned error.
  EXPECT_EQ(merged.error().As<ModuleMergeError>()->Err.Text(), merged.error().Text());

  config::Config parse;
  parse.Mocks["bad"] = moduleMock("bad", dir.Path() + "/bad.ruleward");
  // A module mock needs no manifest, so an empty one suffices; the failure here comes from parsing
  // and carries no merge cause.
  auto parsed = BuildModules(parse, *cache::NewManifest(), fileSet);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().As<ModuleMergeError>(), nullptr);
  EXPECT_TRUE(
      parsed.error().Text().starts_with("Error parsing modules: 1 error occurred:\n\t* bad: "))
      << parsed.error().Text();
}

TEST(BuildModulesTest, ModulesShareThePolicyFileSet) {
  TempDir dir("build-modules");
  writeFile(dir.Path() + "/calc.ruleward", "one = 1\n\nbroken = func() {\n  return 1 / 0\n}\n");
  config::Config cfg;
  cfg.Modules["calc"] = config::Module{"calc", "./calc.ruleward", {}};
  auto manifest = manifestOf({{"calc", dir.Path() + "/calc.ruleward"}});
  auto fileSet = std::make_shared<token::FileSet>();
  // Something already in the file set, so positions of a separate file set would differ.
  parser::FileResult first = parser::ParseFile(*fileSet, "first.ruleward", "main = true\n");
  ASSERT_THAT(first.Err, IsOk());
  auto modules = BuildModules(cfg, *manifest, fileSet);
  ASSERT_THAT(modules, IsOk());
  ASSERT_EQ(modules->size(), 1u);
  const std::shared_ptr<ruleward::Module>& calc = modules->at("calc");
  // The module keeps a raw pointer to the caller's file set.
  EXPECT_EQ(calc->FileSet(), fileSet.get());
  EXPECT_FALSE(calc->Force);

  auto imports = BuildImports({}, *modules, {});
  ASSERT_THAT(imports, IsOk());
  EXPECT_EQ(evalPolicy(*imports, fileSet, "import \"calc\"\nmain = rule { calc.one == 1 }\n"), "");
  std::string err =
      evalPolicy(*imports, fileSet, "import \"calc\"\nmain = rule { calc.broken() == 1 }\n");
  EXPECT_TRUE(err.starts_with(dir.Path() + "/calc.ruleward:4:")) << err;
}

TEST(BuildStaticImportsTest, Cases) {
  TempDir dir("statics");
  writeFile(dir.Path() + "/good.json", R"({"a": [1, 2]})");
  writeFile(dir.Path() + "/bad.json", "{");
  TempDir outside("statics-outside");
  writeFile(outside.Path() + "/o.json", "{}");
  // Every case uses the JSON format unless it names another.
  auto stat = [](std::string name, std::string source, std::string format = "json") {
    return config::StaticImport{name, source, format, std::nullopt};
  };
  struct Case {
    const char* name;
    std::map<std::string, config::StaticImport> statics;
    std::optional<std::map<std::string, std::string>> manifest;
    std::string root;
    std::string error;  // a prefix of the error; empty for success
  };
  std::string good = dir.Path() + "/good.json";
  const Case cases[] = {
      {"plain file", {{"g", stat("g", good)}}, std::nullopt, "", ""},
      {"from the manifest", {{"g", stat("g", "./elsewhere")}}, {{{"g", good}}}, dir.Path(), ""},
      {"missing from the manifest",
       {{"g", stat("g", good)}, {"h", stat("h", good)}},
       {{{"g", good}}},
       "",
       "1 error occurred:\n\t* static import \"h\" is not available in the manifest\n\n"},
      {"outside the root",
       {{"o", stat("o", outside.Path() + "/o.json")}},
       std::nullopt,
       dir.Path(),
       "Error reading static data: cannot access file outside of allowed file path"},
      {"unknown format",
       {{"g", stat("g", good, "yaml")}},
       std::nullopt,
       "",
       "Error reading static data: unknown import format \"yaml\""},
      {"bad JSON",
       {{"b", stat("b", dir.Path() + "/bad.json")}},
       std::nullopt,
       "",
       "Error reading static data: "},
      {"unreadable",
       {{"n", stat("n", dir.Path() + "/none.json")}},
       std::nullopt,
       "",
       "Error reading static data: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<cache::Manifest> manifest;
    // A case without a manifest leaves the pointer null, which means no manifest at all.
    if (c.manifest) manifest = manifestOf(*c.manifest);
    auto got = BuildStaticImports(c.statics, manifest.get(), c.root);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().Text().starts_with(c.error)) << got.error().Text();
      continue;
    }
    ASSERT_THAT(got, IsOk());
    ASSERT_EQ(got->size(), 1u);
    // Empty libraries make "g" the only import; every success case imports "g" and checks the
    // array from good.json.
    auto imports = BuildImports({}, {}, *got, {});
    ASSERT_THAT(imports, IsOk());
    auto fileSet = std::make_shared<token::FileSet>();
    EXPECT_EQ(evalPolicy(*imports, fileSet, "import \"g\"\nmain = rule { g.a == [1, 2] }\n"), "");
  }
}

TEST(BuildImportsTest, Conflicts) {
  TempDir dir("imports");
  writeFile(dir.Path() + "/m.ruleward", "x = 1\n");
  auto fileSet = std::make_shared<token::FileSet>();
  // Each call parses m.ruleward anew into the shared file set and builds a module with the given
  // name and force flag.
  auto module = [&](const std::string& name, bool force) {
    parser::FileResult parsed = parser::ParseFile(*fileSet, dir.Path() + "/m.ruleward");
    EXPECT_THAT(parsed.Err, IsOk());
    auto m = NewModule(name, std::shared_ptr<ast::File>(std::move(parsed.File)), fileSet, force);
    EXPECT_THAT(m, IsOk());
    return *m;
  };
  auto data = std::make_shared<StaticImport>(Value::Map({}));
  Plugin mock;
  // A plugin description whose factory is the standard "time" entry, used here only for its name.
  mock.Func = Standard().Plugins.at("time");
  struct Case {
    const char* name;
    std::map<std::string, Plugin> plugins;
    std::map<std::string, std::shared_ptr<ruleward::Module>> modules;
    std::map<std::string, std::shared_ptr<StaticImport>> statics;
    std::string error;
  };
  const Case cases[] = {
      {"data mock named like a library",
       {{"strings", mock}},
       {},
       {},
       "plugin \"strings\" conflicts with existing import"},
      {"module named like a plugin",
       {{"p", mock}},
       {{"p", module("p", false)}},
       {},
       "module \"p\" conflicts with existing import"},
      {"module named like a library",
       {},
       {{"json", module("json", false)}},
       {},
       "module \"json\" conflicts with existing import"},
      {"static named like a module",
       {},
       {{"m", module("m", false)}},
       {{"m", data}},
       "static import \"m\" conflicts with existing import"},
      {"static named like a library",
       {},
       {},
       {{"base64", data}},
       "static import \"base64\" conflicts with existing import"},
      {"module mocks replace anything",
       {{"p", mock}},
       {{"p", module("p", true)}, {"strings", module("strings", true)}},
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = BuildImports(c.plugins, c.modules, c.statics);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.error);
      continue;
    }
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->at("p")->Kind(), importer::ImportKindModule);
    EXPECT_EQ(got->at("strings")->Kind(), importer::ImportKindModule);
    // 7 libraries plus "p", with "strings" counted once.
    EXPECT_EQ(got->size(), 8u);
  }
}

TEST(BuildImportsTest, Libraries) {
  // A library whose factory gives two names for one function keeps them one object, as
  // `collection/lists` does with `diff` and `difference`.
  std::shared_ptr<object::External> difference = object::NewExternalFunc(
      [](std::span<const object::Object>, object::Handler&) -> util::Result<object::HostValue> {
        return object::HostValue();
      });
  LibraryFactories libs = {
      {"lists",
       [&]() -> util::Result<Library::Members> {
         return Library::Members{{"difference", difference}, {"diff", difference}};
       }},
      {"later", UnavailableLibrary("later")},
  };
  auto got = BuildImports({}, {}, {}, libs);
  ASSERT_THAT(got, IsOk());
  EXPECT_THAT(keys(*got), ElementsAre("later", "lists"));
  auto* lists = dynamic_cast<Library*>(got->at("lists").get());
  ASSERT_NE(lists, nullptr);
  EXPECT_EQ(lists->Name, "lists");
  // Members come back in sorted order, and both names lead to the same object.
  EXPECT_THAT(keys(lists->Lib()), ElementsAre("diff", "difference"));
  EXPECT_EQ(lists->Lib().at("diff"), lists->Lib().at("difference"));
  EXPECT_EQ(got->at("later")->Kind(), importer::ImportKindLibrary);
  EXPECT_THAT(got->at("later")->Init(),
              HasError("import \"later\" is not available in this build"));
}

TEST(AssemblyTest, PoliciesSeeStandInsAndMocks) {
  config::Config cfg;
  cfg.Mocks["time"] = dataMock("time", {{"now", Value::Float(5)}});
  // A stand-in among the standard plugins, whichever of them this build provides.
  PluginFactories standard = Standard().Plugins;
  standard["gone"] = UnavailablePlugin("gone");
  auto plugins = BuildPlugins(cfg, standard, nullptr);
  ASSERT_THAT(plugins, IsOk());
  auto imports = BuildImports(*plugins, {}, {});
  ASSERT_THAT(imports, IsOk());
  auto fileSet = std::make_shared<token::FileSet>();
  struct Case {
    const char* name;
    std::string src, error;
  };
  const Case cases[] = {
      {"data mock replaces time", "import \"time\"\nmain = rule { time.now == 5 }\n", ""},
      {"plugin stand-in", "import \"gone\"\nmain = true\n",
       "p.ruleward:1:1: import \"gone\" is not available in this build"},
      {"built-in plugin", "import \"decimal\"\nmain = decimal.new(\"1.5\").add(1).is(2.5)\n", ""},
      {"standard library", "import \"strings\"\nmain = rule { strings.to_upper(\"a\") == \"A\" }\n",
       ""},
      {"standard plugin", "import \"units\"\nmain = rule { units.kilobyte == 1024 }\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(evalPolicy(*imports, fileSet, c.src), c.error);
  }
}

}  // namespace
}  // namespace ruleward::imports
