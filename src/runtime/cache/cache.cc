/*
 * Creates the cache's kind directories and installs configured sources into them. New applies each
 * CacheOpt in order to a fresh Cache; the kind options (WithPolicies and the rest) read c.Dir when
 * they run, so WithDir must come before them in the list. FileInstaller::Install takes each source
 * in turn through installOne. installOne keeps, replaces or drops the manifest Record, records
 * local paths where they are, and sends remote addresses to fetchRemote, which writes a
 * digest-named file. After every source succeeds, the manifest snapshot is written and one handler
 * is returned per key. A FetchCache lives for one Install run and lets keys that share an address
 * copy the first download instead of fetching it again.
 */
#include "runtime/cache/cache.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "fetch/address.h"
#include "fetch/fs.h"
#include "fetch/path.h"
#include "util/quote.h"

namespace ruleward::cache {
namespace fs = std::filesystem;
namespace {

CacheOpt withKind(std::string name, std::string Cache::*dir,
                  std::shared_ptr<Manifest> Cache::*manifest) {
  // Applying the option creates "<c.Dir>/<name>", sets the member that `dir` points to, and loads
  // that directory's manifest snapshot into `manifest`. A failure to create the directory reports
  // c.Dir.
  return [name = std::move(name), dir, manifest](Cache& c) -> util::Status {
    std::string path = (fs::path(c.Dir) / name).string();
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return util::Error(fmt::format("\nError creating cache directory: {}\n", c.Dir));
    c.*dir = path;
    RW_ASSIGN_OR_RETURN(c.*manifest, ReadManifestSnapshotForDir(path));
    return util::OkStatus();
  };
}

// The key without its extension: the part from the last "." after the last "/" goes.
std::string baseName(std::string_view key) {
  size_t slash = key.rfind('/');
  size_t dot = key.rfind('.');
  // A dot counts only after the last slash: "pol/x.sentinel" gives "pol/x", "a.b.c" gives "a.b",
  // and "a.d/x" is unchanged.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    return std::string(key.substr(0, dot));
  }
  return std::string(key);
}

// The readable part of a file named after a key's digest: the key's last element without its
// extension, with characters that separate paths on some system replaced.
std::string keyElement(std::string_view key) {
  size_t slash = key.rfind('/');
  std::string element = baseName(slash == std::string_view::npos ? key : key.substr(slash + 1));
  // Gives "_" when nothing readable is left, for example key "dir/" or ".hidden", so the name part
  // is never empty or a "." or ".." step.
  if (element.empty() || element == "." || element == "..") return std::string(1, '_');
  for (char& c : element) {
    if (c == '\\' || c == ':') c = '_';
  }
  return element;
}

std::string absolute(const std::string& path) {
  // Paths that are already absolute are only cleaned. If fs::absolute fails, the relative path is
  // cleaned and returned as it is.
  if (path.starts_with("/")) return fetch::CleanPath(path);
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return fetch::CleanPath(ec ? path : abs.string());
}

// Whether the file at `path` lies inside the directory `dir` once every link on the way to it
// is resolved (the file itself may be a link, which is what would be removed).
bool resolvesInside(const std::string& dir, const std::string& path) {
  // Resolves the directory and the file's parent, but not the last element. A link named by a
  // record is judged by where it sits, not where it points. Any resolution failure answers false.
  util::Result<std::string> root = fetch::RealPath(dir);
  std::string clean = absolute(path);
  util::Result<std::string> parent = fetch::RealPath(fetch::DirName(clean));
  if (!root.has_value() || !parent.has_value()) return false;
  std::string base = fetch::BaseName(clean);
  if (base.empty() || base == "." || base == "..") return false;
  return PathInRoot(*root, fetch::JoinPath(*parent, base), false);
}

// Splits a subdir into its directory part, written to dirPart, and the file name it returns.
// Example: "rules/a.sentinel" gives dirPart "rules" and "a.sentinel"; "a.sentinel" gives "." for
// the directory, which is cleared.
std::string subdirFile(std::string_view subdir, std::string& dirPart) {
  std::string clean = fetch::CleanPath(subdir);
  dirPart = fetch::DirName(clean);
  if (dirPart == ".") dirPart.clear();
  return fetch::BaseName(clean);
}

}  // namespace

util::Result<Cache> New(const std::vector<CacheOpt>& opts) {
  Cache c;
  // Options run in list order; the first error is returned and no Cache is produced.
  for (const CacheOpt& opt : opts) RW_RETURN_IF_ERROR(opt(c));
  return c;
}

CacheOpt WithDir(std::string dir) {
  return [dir = std::move(dir)](Cache& c) -> util::Status {
    c.Dir = dir;
    return util::OkStatus();
  };
}

CacheOpt WithPolicies(std::string name) {
  return withKind(std::move(name), &Cache::PoliciesDir, &Cache::PoliciesManifest);
}
CacheOpt WithModules(std::string name) {
  return withKind(std::move(name), &Cache::ModulesDir, &Cache::ModulesManifest);
}
CacheOpt WithPlugins(std::string name) {
  return withKind(std::move(name), &Cache::PluginsDir, &Cache::PluginsManifest);
}
CacheOpt WithStaticImports(std::string name) {
  return withKind(std::move(name), &Cache::StaticsDir, &Cache::StaticsManifest);
}

std::string_view InstallOp::String() const {
  switch (value) {
    case ADDED:
      return "added";
    case CHANGED:
      return "changed";
    case REMOVED:
      return "removed";
  }
  RW_UNREACHABLE();
}

// Sources missing from the manifest are ADDED, those with a different source address are CHANGED,
// and manifest keys no longer in sources are REMOVED. Unchanged keys are not reported. The stable
// sort orders by name and keeps insertion order for equal names.
std::vector<ChangeSet> CompareManifestToSources(const Manifest& manifest, const Sources& sources) {
  std::vector<ChangeSet> changes;
  for (const auto& [key, src] : sources) {
    std::optional<Record> r = manifest.Get(key);
    if (!r) {
      changes.push_back({key, InstallOp::ADDED});
    } else if (r->SourceAddr != src.Source) {
      changes.push_back({key, InstallOp::CHANGED});
    }
  }
  manifest.Each([&](const std::string& key, const Record&) {
    if (!sources.contains(key)) changes.push_back({key, InstallOp::REMOVED});
  });
  std::stable_sort(changes.begin(), changes.end(),
                   [](const ChangeSet& a, const ChangeSet& b) { return a.Name < b.Name; });
  return changes;
}

bool IsLocalSourceAddr(std::string_view address) {
  // Only these relative prefixes count as local, so an absolute path is not local here.
  for (std::string_view prefix : {"./", "../", ".\\", "..\\"}) {
    if (address.starts_with(prefix)) return true;
  }
  return false;
}

bool IsFileSourceAddr(std::string_view address) {
  if (IsLocalSourceAddr(address)) return true;
  auto [source, subdir] = fetch::SourceDirSubdir(address);
  // Detection runs with "/" as the working directory. A detection error counts as not a file
  // source.
  util::Result<std::string> detected = fetch::Detect(source, "/");
  return detected.has_value() && detected->starts_with("file://");
}

bool PathInRoot(std::string_view root, std::string_view path, bool acceptSame) {
  return fetch::PathInside(root, path, acceptSame);
}

std::string SourceDigest(std::string_view address) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  RW_CHECK(EVP_Digest(address.data(), address.size(), digest, &len, EVP_sha256(), nullptr) == 1,
           "SHA-256 failed");
  std::string hex;
  hex.reserve(2 * static_cast<size_t>(len));
  // Two lowercase hex digits per byte, which gives 64 characters for SHA-256.
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

util::Result<std::unique_ptr<std::istream>> FileHandler::Open() const {
  auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!in->is_open()) return util::Error(fmt::format("open {}: {}", path, std::strerror(errno)));
  return std::unique_ptr<std::istream>(std::move(in));
}

std::unique_ptr<Handler> NewFileHandler(std::string path, std::string name) {
  return std::make_unique<FileHandler>(std::move(path), std::move(name));
}

util::Error InstallationFailed(std::string name, std::string message) {
  std::string text = fmt::format("{} installation failed: {}", name, message);
  return util::Error(std::move(text),
                     std::make_shared<ErrInstallationFailed>(std::move(name), std::move(message)));
}

// Files fetched in this run, by address, so that keys sharing an address fetch it once.
struct FileInstaller::FetchCache {
  std::shared_mutex mu;
  std::map<std::string, std::string, std::less<>> paths;  // Guarded by mu.
};

FileInstaller::FileInstaller(FileInstallerOpts opts)
    : manifest(std::move(opts.Manifest)),
      getters(std::move(opts.Getters)),
      rootDir(std::move(opts.TargetDir)),
      sources(std::move(opts.Sources)),
      chRoot(std::move(opts.Chroot)),
      workDir(std::move(opts.WorkDir)),
      executable(opts.Executable),
      keyDigestNames(opts.KeyDigestNames),
      warnFn(std::move(opts.Warn)) {
  RW_CHECK(manifest != nullptr, "FileInstaller without a manifest");
}

FileInstaller NewFileInstaller(FileInstallerOpts opts) { return FileInstaller(std::move(opts)); }

void FileInstaller::warn(std::string text) {
  // The callback, if any, runs first; the text is kept in `warnings` either way.
  if (warnFn) warnFn(text);
  warnings.push_back(std::move(text));
}

util::Result<std::vector<std::unique_ptr<Handler>>> FileInstaller::Install() {
  FetchCache fetched;
  std::vector<std::unique_ptr<Handler>> handlers;
  for (const auto& [key, src] : sources) {
    // Sources are installed in order. The first failure stops the run and is wrapped with its key,
    // and the snapshot is not written. Records already set in the in-memory manifest stay set.
    util::Result<std::optional<Record>> r = installOne(key, src, fetched);
    if (!r.has_value()) return InstallationFailed(key, r.error().Text());
    std::optional<Record> record = *r;
    if (record) manifest->Set(key, *record);
    std::optional<Record> current = manifest->Get(key);
    RW_CHECK(current.has_value(), "installed source has no record");
    // The handler points at the record's Dest: the resolved path for a local source, the fetched
    // file otherwise, or the earlier Dest when a record was kept.
    handlers.push_back(NewFileHandler(current->Dest, key));
  }
  RW_RETURN_IF_ERROR(manifest->WriteManifestSnapshotToDir(rootDir));
  return handlers;
}

util::Status FileInstaller::removeStale(const Record& old) {
  std::error_code ec;
  // symlink_status is used so that a dangling link still counts as present; if nothing is there,
  // there is nothing to remove.
  if (!fs::exists(fs::symlink_status(old.Dest, ec))) return util::OkStatus();
  // The manifest is a file anyone may edit: never remove anything outside this kind's
  // directory, whatever a record says.
  if (!resolvesInside(rootDir, old.Dest)) {
    warn(
        fmt::format("not removing {} (the earlier installation of {}): it lies outside the "
                    "cache directory {}",
                    old.Dest, util::Quote(old.Key), rootDir));
    return util::OkStatus();
  }
  return fetch::RemoveAll(old.Dest);
}

util::Result<std::optional<Record>> FileInstaller::installOne(const std::string& key,
                                                              const cache::Source& src,
                                                              FetchCache& fetched) {
  const std::string& address = src.Source;
  std::string base = baseName(key);

  std::optional<Record> existing = manifest->Get(key);
  // Starts by assuming a rebuild. It changes to keep only when the address is the same, is not a
  // file source, and the recorded sum is empty or equals the address digest.
  bool replace = true;
  // A file of the working tree may change under the same address: its record is renewed (a
  // local path re-resolved, a copied file copied again) on every run.
  if (existing && existing->SourceAddr == address && !IsFileSourceAddr(address)) {
    replace = !existing->SourceSum.empty() && existing->SourceSum != SourceDigest(address);
  }
  // A replaced local record pointed into the working tree, so only its manifest entry is dropped
  // and its files stay where they are.
  if (existing && replace) {
    if (!IsLocalSourceAddr(existing->SourceAddr)) RW_RETURN_IF_ERROR(removeStale(*existing));
    manifest->Unset(key);
  }
  if (existing && !replace) return existing;

  // Local sources are not copied. The record's Dest is the real path of the source inside workDir,
  // and its sum is empty.
  if (IsLocalSourceAddr(address)) {
    std::string joined = fetch::JoinPath(workDir, address);
    // The chroot check runs on the joined path before links are resolved.
    if (!chRoot.empty() && !PathInRoot(chRoot, joined, true)) {
      return util::Error(
          fmt::format("invalid source: error processing invalid path {}", util::Quote(address)));
    }
    RW_ASSIGN_OR_RETURN(std::string resolved, fetch::RealPath(absolute(joined)));
    return std::optional<Record>(Record{key, address, "", resolved});
  }

  std::string digest = SourceDigest(address);
  // With keyDigestNames, the name uses the key's readable last element and the key's digest, so a
  // key keeps one file name whatever its address. Otherwise it uses baseName(key) and the address
  // digest; a key such as "pols/a.sentinel" then lands in a "pols" subdirectory.
  std::string fileName =
      keyDigestNames ? fmt::format("{}-{}{}", keyElement(key), SourceDigest(key), src.Extension)
                     : fmt::format("{}-{}{}", base, digest, src.Extension);
  std::string dest = (fs::path(rootDir) / fileName).string();
  // A key is a configured name; whatever it holds, the installed file stays in this directory.
  if (!PathInRoot(absolute(rootDir), absolute(dest), false)) {
    return util::Error(
        fmt::format("invalid name {}: its file would lie outside {}", util::Quote(key), rootDir));
  }
  RW_RETURN_IF_ERROR(fetchRemote(address, dest, fetched));
  if (executable) {
    // Fetched files carry no mode of their own; a plugin must be runnable by its owner.
    std::error_code ec;
    // Adds owner execute to the bits the file already has.
    fs::permissions(dest, fs::perms::owner_exec, fs::perm_options::add, ec);
    if (ec) return util::Error(fmt::format("chmod {}: {}", dest, ec.message()));
  }
  return std::optional<Record>(Record{key, address, digest, dest});
}

util::Status FileInstaller::fetchRemote(const std::string& address, const std::string& dest,
                                        FetchCache& fetched) {
  auto [source, subdir] = fetch::SourceDirSubdir(address);
  // Detection is relative to workDir. A subdir that detection finds is placed before the one
  // written in the address.
  RW_ASSIGN_OR_RETURN(std::string detected, fetch::Detect(source, workDir));
  auto [normalised, detectedSubdir] = fetch::SourceDirSubdir(detected);
  if (!detectedSubdir.empty()) {
    subdir = subdir.empty() ? detectedSubdir : fetch::JoinPath(detectedSubdir, subdir);
  }
  bool local = normalised.starts_with("file://");
  // A non-local address must already be in its detected form; a shorthand is rejected, and the
  // full form is quoted in the message.
  if (!local && normalised != source) {
    return util::Error(fmt::format("source {} is a shorthand address; write it in full as {}",
                                   util::Quote(source),
                                   util::Quote(fetch::JoinSubdir(normalised, subdir))));
  }

  std::string fetchAddr = normalised;
  std::string file;
  // With a subdir, the directory above the file is fetched and the single file is taken out of it
  // afterwards.
  if (!subdir.empty()) {
    std::string dirPart;
    file = subdirFile(subdir, dirPart);
    fetchAddr = fetch::JoinSubdir(normalised, dirPart);
  }

  std::error_code ec;
  fs::create_directories(fs::path(dest).parent_path(), ec);
  if (ec)
    return util::Error(
        fmt::format("mkdir {}: {}", fs::path(dest).parent_path().string(), ec.message()));
  // Everything is written aside and renamed into place, so a failed fetch leaves no file.
  std::string tmp = fetch::TempPathIn(fs::path(dest).parent_path().string(), fetch::BaseName(dest));
  // On success, renames tmp to dest. On any failure, including the rename, removes both tmp and
  // dest. Only a success records dest under the address, so later keys can copy it.
  auto finish = [&](util::Status st) -> util::Status {
    if (st) {
      fs::rename(tmp, dest, ec);
      if (ec) st = util::Error(fmt::format("rename {}: {}", dest, ec.message()));
    }
    if (!st) {
      fs::remove(tmp, ec);
      fs::remove(dest, ec);
      return st;
    }
    std::unique_lock lock(fetched.mu);
    fetched.paths[address] = dest;
    return st;
  };

  {
    // Lookup under a shared lock. The lock is released before copying, and the copy goes through
    // finish like a fetch.
    std::shared_lock lock(fetched.mu);
    if (auto it = fetched.paths.find(address); it != fetched.paths.end()) {
      std::string earlier = it->second;
      lock.unlock();
      return finish(fetch::CopyFile(earlier, tmp));
    }
  }

  if (!chRoot.empty() && local) {
    RW_ASSIGN_OR_RETURN(fetch::Url u, fetch::Url::Parse(normalised));
    std::string path = u.DecodedPath();
    if (!path.starts_with("/")) path = fetch::JoinPath(workDir, path);
    if (!PathInRoot(chRoot, path, true)) {
      return util::Error(
          fmt::format("invalid source: error processing invalid path {}", util::Quote(address)));
    }
  }

  // Without a subdir, the address is fetched as a single file straight into tmp.
  if (file.empty()) return finish(fetch::Fetch(fetchAddr, tmp, fetch::Mode::File, getters));

  // The tree goes into its own temporary directory, which is removed whether the copy succeeds or
  // not.
  RW_ASSIGN_OR_RETURN(std::string tree, fetch::MakeTempDir("ruleward-policy"));
  util::Status st = fetch::Fetch(fetchAddr, tree, fetch::Mode::Dir, getters);
  if (st) {
    // The file taken must be in the fetched tree, also after following links.
    std::string wanted = tree + "/" + file;
    util::Result<std::string> root = fetch::RealPath(tree);
    util::Result<std::string> real = fetch::RealPath(wanted);
    if (!root.has_value()) {
      st = root.error();
    } else if (!real.has_value()) {
      st = util::Error(fmt::format("{} not found in {}", util::Quote(file), fetchAddr));
    } else if (!PathInRoot(*root, *real, false)) {
      st = util::Error(
          fmt::format("{} in {} links outside the fetched tree", util::Quote(file), fetchAddr));
    } else {
      st = fetch::CopyFile(*real, tmp);
    }
  }
  (void)fetch::RemoveAll(tree);  // a leftover temporary directory is harmless
  return finish(std::move(st));
}

}  // namespace ruleward::cache
