/*
 * Fetches a source address into dst. It strips a forced getter prefix and a "//subdir", parses the
 * rest as a URL and picks the getter by the forced name or else the scheme. It then fixes the
 * archive kind from "?archive=" or the path's extension. The getter then writes straight to the
 * target, or to a temporary file that Unpack turns into the target. With a subdir, the target is a
 * temporary tree, and the subdir's resolved real path is checked against that tree and copied to
 * dst. Fetch removes dst whenever the inner work fails.
 */
#include "fetch/fetch.h"

#include <fmt/format.h>

#include <filesystem>

#include "fetch/address.h"
#include "fetch/fs.h"
#include "fetch/path.h"
#include "util/quote.h"

namespace ruleward::fetch {
namespace {

// A subdirectory must name something inside the fetched tree.
bool safeSubdir(std::string_view subdir) {
  if (subdir.starts_with("/")) return false;
  std::string clean = CleanPath(subdir);
  // Cleaning first catches climbs hidden mid-path: "a/../../b" cleans to "../b" and is refused.
  return clean != ".." && !clean.starts_with("../");
}

// Removes a temporary directory when it goes out of scope.
struct TempDir {
  std::string path;
  ~TempDir() {
    // path stays empty when no temporary directory was made, so nothing is removed then.
    if (!path.empty()) (void)RemoveAll(path);  // leftovers in the temp directory are harmless
  }
};

util::Status fetchInto(std::string_view src, const std::string& dst, Mode mode,
                       const Getters& getters) {
  auto [forced, rest] = ForcedGetter(src);
  auto [source, subdir] = SourceDirSubdir(rest);
  // Subdirs such as "." or "a/.." name the fetched root itself and are treated as no subdir.
  if (CleanPath(subdir) == ".") subdir.clear();
  if (!subdir.empty() && mode == Mode::File) {
    return util::Error(fmt::format("source {}: a subdirectory can only be fetched as a directory",
                                   util::Quote(src)));
  }
  // This lexical check runs before any download. The check after RealPath below also catches
  // symbolic links inside the fetched tree.
  if (!subdir.empty() && !safeSubdir(subdir)) {
    return util::Error(fmt::format("source {}: subdirectory {} lies outside the fetched tree",
                                   util::Quote(src), util::Quote(subdir)));
  }
  RW_ASSIGN_OR_RETURN(Url u, Url::Parse(source));
  if (u.Scheme.empty()) {
    return util::Error(
        fmt::format("invalid source {}: the address has no scheme", util::Quote(src)));
  }
  std::string name = forced.empty() ? u.Scheme : forced;
  auto it = getters.find(name);
  if (it == getters.end()) {
    return util::Error(fmt::format("download not supported for scheme {}", util::Quote(name)));
  }
  const Getter& getter = *it->second;

  std::string kind;
  // The parameter is removed so the getter never sees it. "archive=false" leaves kind empty, which
  // turns off extension detection too.
  if (std::optional<std::string> archive = u.QueryGet("archive")) {
    u.QueryDel("archive");
    if (*archive != "false") {
      kind = *archive;
      // A kind is valid only if it maps back to itself: "x.zip" gives "zip", while "x.rar" gives
      // "" and fails.
      if (ArchiveKindFor("x." + kind) != kind) {
        return util::Error(fmt::format("unknown archive format {}", util::Quote(kind)));
      }
    }
  } else {
    kind = ArchiveKindFor(u.DecodedPath());
  }

  TempDir tree;
  std::string target = dst;
  if (!subdir.empty()) {
    RW_ASSIGN_OR_RETURN(tree.path, MakeTempDir("ruleward-fetch"));
    // "root" does not exist yet inside the fresh temporary directory, which fits a getter that
    // expects an absent or empty destination.
    target = tree.path + "/root";
  }

  if (kind.empty()) {
    RW_RETURN_IF_ERROR(mode == Mode::Dir ? getter.Get(target, u) : getter.GetFile(target, u));
  } else {
    // An archive is always downloaded as a single file whatever the mode. Its temporary directory
    // is removed at the end of this block, after unpacking.
    TempDir download;
    RW_ASSIGN_OR_RETURN(download.path, MakeTempDir("ruleward-archive"));
    std::string file = download.path + "/archive";
    RW_RETURN_IF_ERROR(getter.GetFile(file, u));
    RW_RETURN_IF_ERROR(Unpack(kind, file, target, mode));
  }

  if (!subdir.empty()) {
    std::string wanted = target + "/" + CleanPath(subdir);
    // Both the root and the wanted directory are resolved to real paths so that PathInside
    // compares like with like after links are followed.
    RW_ASSIGN_OR_RETURN(std::string root, RealPath(target));
    util::Result<std::string> real = RealPath(wanted);
    if (!real.has_value()) {
      return util::Error(fmt::format("source {}: subdirectory {} not found", util::Quote(src),
                                     util::Quote(subdir)));
    }
    if (!PathInside(root, *real, true)) {
      return util::Error(fmt::format("source {}: subdirectory {} lies outside the fetched tree",
                                     util::Quote(src), util::Quote(subdir)));
    }
    RW_RETURN_IF_ERROR(CopyDir(*real, dst));
  }
  return util::OkStatus();
}

}  // namespace

const Getters& DefaultGetters() {
  // Built once on first use and never freed. "http" and "https" share one getter instance.
  static const Getters* getters = [] {
    auto* g = new Getters;
    std::shared_ptr<const Getter> http = NewHttpGetter();
    (*g)["file"] = NewFileGetter();
    (*g)["git"] = NewGitGetter();
    (*g)["hg"] = NewHgGetter();
    (*g)["http"] = http;
    (*g)["https"] = http;
    (*g)["s3"] = NewS3Getter();
    (*g)["gcs"] = NewGcsGetter();
    return g;
  }();
  return *getters;
}

util::Status Fetch(std::string_view src, const std::string& dst, Mode mode,
                   const Getters& getters) {
  util::Status status = fetchInto(src, dst, mode, getters);
  // Removal runs on every failure, including a dst that existed before the call.
  if (!status) (void)RemoveAll(dst);  // the error reports the failure; no partial result stays
  return status;
}

}  // namespace ruleward::fetch
