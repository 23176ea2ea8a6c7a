// The source cache: policies, modules, plugins and static data files named in the
// configuration by a source address are installed below ".ruleward" in the working directory
// before a run, one directory per kind, each with its manifest (manifest.h).
//
// Local sources (addresses starting with "./", "../", ".\" or "..\") are not copied: the
// manifest records the resolved file. Remote sources are fetched (see fetch/fetch.h) into
// "<name>-<sha-256 of the address><extension>" in the kind's directory. A run compares the
// configuration with the manifest (`CompareManifestToSources`) and installs only when
// something was added or changed; unchanged entries are reused without fetching.
//
// A command builds one `Cache` with the kinds it uses, then runs one `FileInstaller` per kind:
//
//   auto c = cache::New({cache::WithDir(wd + "/.ruleward"), cache::WithPolicies("policies")});
//   auto changes = cache::CompareManifestToSources(*c->PoliciesManifest, sources);
//   if (!changes.empty()) {
//     auto handlers = cache::NewFileInstaller({.Manifest = c->PoliciesManifest,
//         .TargetDir = c->PoliciesDir, .WorkDir = wd, .Sources = sources}).Install();
//   }
//
// The manifests are shared and locked; installers of different kinds run one after another,
// and concurrent installers on one kind (the test command's cases) keep the manifest and its
// file consistent, the last write of the file winning.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/fetch.h"
#include "runtime/cache/manifest.h"
#include "util/error.h"
#include "util/result.h"

namespace ruleward::cache {

struct Cache {
  std::string Dir;  // the cache root: the working directory joined with ".ruleward"
  std::string PoliciesDir, ModulesDir, PluginsDir, StaticsDir;
  std::shared_ptr<Manifest> PoliciesManifest, ModulesManifest, PluginsManifest, StaticsManifest;
};

// An option of `New`: changes the cache or fails.
using CacheOpt = std::function<util::Status(Cache&)>;

// Creates an empty cache and applies `opts` in order; the first failing option's error is
// returned.
util::Result<Cache> New(const std::vector<CacheOpt>& opts);

// Sets `Dir`.
CacheOpt WithDir(std::string dir);
// Each creates `Dir`/`name` with missing parents, stores it as that kind's directory and reads
// its manifest. A directory that cannot be created fails with
// "\nError creating cache directory: <Dir>\n"; a manifest that cannot be read fails with the
// reader's error.
CacheOpt WithPolicies(std::string name);
CacheOpt WithModules(std::string name);
CacheOpt WithPlugins(std::string name);
CacheOpt WithStaticImports(std::string name);

// One configured item to install.
struct Source {
  std::string Name;
  std::string Source;     // the address as written in the configuration
  std::string Extension;  // ".ruleward", ".json" or "" (plugins), appended to installed names
};
// Configured items by configured name.
using Sources = std::map<std::string, cache::Source>;

// The operation a configuration change calls for.
class InstallOp {
 public:
  enum Value { ADDED, CHANGED, REMOVED };
  constexpr InstallOp(Value v) : value(v) {}  // NOLINT(google-explicit-constructor): on purpose
  constexpr operator Value() const { return value; }
  // "added", "changed" or "removed".
  std::string_view String() const;

 private:
  Value value;
};

struct ChangeSet {
  std::string Name;
  InstallOp Op;
  friend bool operator==(const ChangeSet&, const ChangeSet&) = default;
};

// The changes from `manifest` to `sources`: "added" for a name without a record, "changed" for
// a record with another address, "removed" for a record whose name is not configured; sorted
// by name.
std::vector<ChangeSet> CompareManifestToSources(const Manifest& manifest, const Sources& sources);

// Whether `address` names a local source: it starts with "./", "../", ".\" or "..\".
bool IsLocalSourceAddr(std::string_view address);

// Whether `address` names a file of this machine: a local source, or an address the fetcher's
// detection takes for a local file (a relative path without "./", an absolute path, "file://").
// Such a source may change without its address changing, so it is installed again on every run.
bool IsFileSourceAddr(std::string_view address);

// Whether `path` lies inside `root`, judged on the text of both: the relative path from
// `root` to `path` exists and does not start with ".." (nor, unless `acceptSame`, is ".").
bool PathInRoot(std::string_view root, std::string_view path, bool acceptSame);

// The lower-case hexadecimal SHA-256 of `address`, as recorded in `Record::SourceSum`.
std::string SourceDigest(std::string_view address);

// An installed item that can be opened.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual std::string Name() const = 0;
  // Opens the item for reading; fails with "open <path>: <reason>".
  virtual util::Result<std::unique_ptr<std::istream>> Open() const = 0;
};

class FileHandler final : public Handler {
 public:
  FileHandler(std::string path, std::string name) : path(std::move(path)), name(std::move(name)) {}
  std::string Name() const override { return name; }
  util::Result<std::unique_ptr<std::istream>> Open() const override;
  const std::string& Path() const { return path; }

 private:
  std::string path;
  std::string name;
};

std::unique_ptr<Handler> NewFileHandler(std::string path, std::string name);

// The cause of a failed installation; its text is "%s installation failed: %s" with `Name`
// and `Message`.
struct ErrInstallationFailed : util::ErrorCause {
  ErrInstallationFailed(std::string name, std::string message)
      : Name(std::move(name)), Message(std::move(message)) {}
  std::string Name;
  std::string Message;
};
util::Error InstallationFailed(std::string name, std::string message);

struct FileInstallerOpts {
  std::shared_ptr<cache::Manifest> Manifest{};  // the kind's manifest, updated in place
  std::string TargetDir{};                      // the kind's directory
  std::string WorkDir{};                        // relative addresses resolve against it
  std::string Chroot{};  // local sources must stay inside it; empty: no limit
  cache::Sources Sources{};
  fetch::Getters Getters = fetch::DefaultGetters();
  // Receives warnings (a stale installed file left alone); they are also kept in `Warnings()`.
  std::function<void(const std::string&)> Warn{};
  // Installed copies get the owner's execute bit (plugins, which fetching stores without it).
  bool Executable = false;
  // Name installed copies after a digest of the whole key, "<element>-<sha-256 of the key>
  // <extension>", where <element> is the key's last "/"-separated element without its extension
  // (other separators and ":" replaced by "_"), for keys that hold paths: such a key may be
  // absolute or climb out with "..", and the file must still land in `TargetDir`.
  bool KeyDigestNames = false;
};

// One installation run for one kind of source.
class FileInstaller {
 public:
  explicit FileInstaller(FileInstallerOpts opts);

  // Installs every source: unchanged records of remote addresses are kept, file sources are
  // renewed every run, replaced remote records' files are removed, local sources are
  // resolved, remote ones fetched (each address once per run).
  // Then writes the manifest to `TargetDir`. Returns one handler per source, in name order.
  // A failing source fails at once with `ErrInstallationFailed` ("<key> installation failed:
  // <cause>"), leaving the manifest file unwritten. Causes include
  // "invalid source: error processing invalid path %q" for a local source outside `Chroot`.
  util::Result<std::vector<std::unique_ptr<Handler>>> Install();

  const std::vector<std::string>& Warnings() const { return warnings; }

 private:
  struct FetchCache;
  util::Result<std::optional<Record>> installOne(const std::string& key, const cache::Source& src,
                                                 FetchCache& fetched);
  util::Status removeStale(const Record& old);
  util::Status fetchRemote(const std::string& address, const std::string& dest,
                           FetchCache& fetched);
  void warn(std::string text);

  std::shared_ptr<cache::Manifest> manifest;
  fetch::Getters getters;
  std::string rootDir;
  cache::Sources sources;
  std::string chRoot;
  std::string workDir;
  bool executable;
  bool keyDigestNames;
  std::function<void(const std::string&)> warnFn;
  std::vector<std::string> warnings;
};

FileInstaller NewFileInstaller(FileInstallerOpts opts);

}  // namespace ruleward::cache
