/*
 * Rewrites shorthand source addresses into full getter addresses. `Detect` strips a forced getter
 * prefix and a "//" subdirectory, then returns the input unchanged if the rest parses as a URL
 * with a scheme. Otherwise it asks each detector in list order: the first that returns a value
 * wins, and that value's own prefix and subdirectory are merged with the caller's. A detector
 * returns nullopt to pass, or an error, which ends detection. The helpers split and rejoin the
 * query, subdirectory and getter parts of address strings.
 */
#include "fetch/address.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "fetch/path.h"
#include "fetch/url.h"
#include "util/quote.h"

namespace ruleward::fetch {
namespace {

// Empty fields are kept, so "a//b" gives {"a", "", "b"} and "" gives {""}; the result is never
// empty.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    size_t j = s.find(sep, i);
    if (j == std::string_view::npos) {
      out.emplace_back(s.substr(i));
      return out;
    }
    out.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
}

// Joins `parts[from, to)` with '/', stopping at the vector's end; for example, {"h", "o", "r",
// "s"} with 0 and 3 gives "h/o/r".
std::string join(const std::vector<std::string>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to && i < parts.size(); ++i) {
    if (i > from) out += '/';
    out += parts[i];
  }
  return out;
}

// Splits "?query" off a shorthand address so that it ends up after the rewritten path.
std::pair<std::string_view, std::string_view> splitQuery(std::string_view src) {
  // The query keeps its leading '?', so callers append it unchanged after the rewritten address.
  size_t q = src.find('?');
  if (q == std::string_view::npos) return {src, {}};
  return {src.substr(0, q), src.substr(q)};
}

// "host/owner/repo[/sub...]" on a git hosting site: "git::https://host/owner/repo.git[//sub]".
util::Result<std::optional<std::string>> repoOnHost(std::string_view src, std::string_view host) {
  auto [path, query] = splitQuery(src);
  std::vector<std::string> parts = split(path, '/');
  // Host, owner and repo are required, and owner and repo must be non-empty; "github.com/owner"
  // fails with the host's own message.
  if (parts.size() < 3 || parts[1].empty() || parts[2].empty()) {
    return util::Error(fmt::format("{} URLs should be {}/username/repo", host, host));
  }
  std::string repo = "https://" + join(parts, 0, 3);
  if (!repo.ends_with(".git")) repo += ".git";
  if (parts.size() > 3) repo += "//" + join(parts, 3, parts.size());
  return std::optional<std::string>("git::" + repo + std::string(query));
}

class HostedRepoDetector final : public Detector {
 public:
  util::Result<std::optional<std::string>> Detect(std::string_view src,
                                                  std::string_view) const override {
    for (std::string_view host : {"github.com", "gitlab.com"}) {
      // The host must be followed by '/', so a bare "github.com" or "github.comx/a/b" is left for
      // later detectors.
      if (src.starts_with(host) && src.size() > host.size() && src[host.size()] == '/') {
        return repoOnHost(src, host);
      }
    }
    // An empty optional means "not this kind", and `Detect` moves on to the next detector.
    return std::optional<std::string>();
  }
};

class GitDetector final : public Detector {
 public:
  util::Result<std::optional<std::string>> Detect(std::string_view src,
                                                  std::string_view) const override {
    if (!src.starts_with("git@")) return std::optional<std::string>();
    // The scp-like form user@host:path, as ssh and git write it.
    auto [addr, query] = splitQuery(src);
    size_t at = addr.find('@');
    // '@' is always at index 3 here because of the "git@" prefix check; the colon is searched only
    // after it.
    size_t colon = addr.find(':', at);
    if (colon == std::string_view::npos) return std::optional<std::string>();
    std::string_view host = addr.substr(at + 1, colon - at - 1);
    std::string_view path = addr.substr(colon + 1);
    while (path.starts_with("/")) path.remove_prefix(1);
    // A '/' in the host means the colon came after a path, as in "git@h/x:y", which is rejected.
    if (host.empty() || path.empty() || host.find('/') != std::string_view::npos) {
      return util::Error(fmt::format("invalid git address {}", util::Quote(src)));
    }
    return std::optional<std::string>(
        fmt::format("git::ssh://{}@{}/{}{}", addr.substr(0, at), host, path, query));
  }
};

class BitbucketDetector final : public Detector {
 public:
  util::Result<std::optional<std::string>> Detect(std::string_view src,
                                                  std::string_view) const override {
    if (!src.starts_with("bitbucket.org/")) return std::optional<std::string>();
    return repoOnHost(src, "bitbucket.org");
  }
};

class GcsDetector final : public Detector {
 public:
  util::Result<std::optional<std::string>> Detect(std::string_view src,
                                                  std::string_view) const override {
    // The marker may appear anywhere in `src`, not only at its start.
    if (src.find("googleapis.com/") == std::string_view::npos) {
      return std::optional<std::string>();
    }
    auto [path, query] = splitQuery(src);
    std::vector<std::string> parts = split(path, '/');
    if (parts.size() < 5 || parts[1] != "storage") {
      return util::Error("URL is not a valid GCS URL");
    }
    return std::optional<std::string>(fmt::format("gcs::https://{}/storage/{}/{}/{}{}", parts[0],
                                                  parts[2], parts[3], join(parts, 4, parts.size()),
                                                  query));
  }
};

class S3Detector final : public Detector {
 public:
  util::Result<std::optional<std::string>> Detect(std::string_view src,
                                                  std::string_view) const override {
    if (src.find(".amazonaws.com/") == std::string_view::npos) {
      return std::optional<std::string>();
    }
    auto [path, query] = splitQuery(src);
    std::vector<std::string> parts = split(path, '/');
    if (parts.size() < 2) return util::Error("URL is not a valid S3 URL");
    // The host's dot-separated labels choose the style: "s3.amazonaws.com" has 3 labels, and
    // "b.s3.amazonaws.com" has 4 with "s3" second.
    std::vector<std::string> host = split(parts[0], '.');
    std::string key = join(parts, 1, parts.size());
    std::string url;
    if (host.size() == 3 || (host.size() == 4 && host[0] == "s3")) {
      // Path style: s3.amazonaws.com/bucket/key, s3-region.../bucket/key, s3.region.../bucket/key.
      url = fmt::format("https://{}/{}", parts[0], key);
    } else if (host.size() == 4) {
      // Virtual host style: bucket.s3.amazonaws.com/key, bucket.s3-region.amazonaws.com/key.
      url = fmt::format("https://{}.amazonaws.com/{}/{}", host[1], host[0], key);
    } else if (host.size() == 5 && host[1] == "s3") {
      // Virtual host style with a dotted region: bucket.s3.region.amazonaws.com/key.
      url = fmt::format("https://s3.{}.amazonaws.com/{}/{}", host[2], host[0], key);
    } else {
      return util::Error("URL is not a valid S3 URL");
    }
    return std::optional<std::string>("s3::" + url + std::string(query));
  }
};

class FileDetector final : public Detector {
 public:
  util::Result<std::optional<std::string>> Detect(std::string_view src,
                                                  std::string_view pwd) const override {
    // An empty address is declined, so with the default list `Detect` reports it as an invalid
    // source string.
    if (src.empty()) return std::optional<std::string>();
    std::string path(src);
    // An absolute `src` is returned as written, without being joined or cleaned.
    if (!src.starts_with("/")) {
      if (pwd.empty()) {
        return util::Error(
            fmt::format("relative path {} needs a working directory", util::Quote(src)));
      }
      path = JoinPath(pwd, src);
      // If `pwd` itself was relative, the joined path is made absolute against the process's
      // current directory.
      if (!path.starts_with("/")) {
        std::error_code ec;
        std::filesystem::path abs = std::filesystem::absolute(path, ec);
        if (ec) return util::Error(fmt::format("resolving {}: {}", path, ec.message()));
        path = CleanPath(abs.string());
      }
    }
    return std::optional<std::string>("file://" + path);
  }
};

}  // namespace

std::pair<std::string, std::string> SourceDirSubdir(std::string_view src) {
  // Only the part before the query counts: a query may itself hold an address.
  size_t stop = std::min(src.find('?'), src.size());
  size_t offset = 0;
  if (size_t scheme = src.substr(0, stop).find("://"); scheme != std::string_view::npos) {
    offset = scheme + 3;
  }
  // Only the first "//" after the scheme splits the address; any later "//" stays inside the
  // subdirectory.
  size_t idx = src.substr(offset, stop - offset).find("//");
  if (idx == std::string_view::npos) return {std::string(src), ""};
  idx += offset;
  std::string source(src.substr(0, idx));
  std::string subdir(src.substr(idx + 2));
  if (size_t q = subdir.find('?'); q != std::string::npos) {
    source += subdir.substr(q);
    subdir.resize(q);
  }
  return {source, subdir};
}

std::string JoinSubdir(std::string_view src, std::string_view subdir) {
  if (subdir.empty()) return std::string(src);
  size_t q = std::min(src.find('?'), src.size());
  return fmt::format("{}//{}{}", src.substr(0, q), subdir, src.substr(q));
}

std::pair<std::string, std::string> ForcedGetter(std::string_view src) {
  size_t sep = src.find("::");
  // A prefix is taken only when "::" is neither at the start nor at the end, and everything before
  // it is letters or digits. "git::x" gives ("git", "x"), while "::x", "git::" and "a-b::x" stay
  // whole.
  if (sep == std::string_view::npos || sep == 0 || sep + 2 == src.size()) {
    return {"", std::string(src)};
  }
  for (char c : src.substr(0, sep)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return {"", std::string(src)};
  }
  return {std::string(src.substr(0, sep)), std::string(src.substr(sep + 2))};
}

std::shared_ptr<const Detector> NewHostedRepoDetector() {
  return std::make_shared<HostedRepoDetector>();
}
std::shared_ptr<const Detector> NewGitDetector() { return std::make_shared<GitDetector>(); }
std::shared_ptr<const Detector> NewBitbucketDetector() {
  return std::make_shared<BitbucketDetector>();
}
std::shared_ptr<const Detector> NewGcsDetector() { return std::make_shared<GcsDetector>(); }
std::shared_ptr<const Detector> NewS3Detector() { return std::make_shared<S3Detector>(); }
std::shared_ptr<const Detector> NewFileDetector() { return std::make_shared<FileDetector>(); }

const Detectors& DefaultDetectors() {
  // Built on first use and never freed, so the returned reference stays valid for the life of the
  // process; a function-local static is initialised only once, even across threads.
  static const Detectors* detectors = new Detectors{
      NewHostedRepoDetector(), NewGitDetector(), NewBitbucketDetector(),
      NewGcsDetector(),        NewS3Detector(),  NewFileDetector(),
  };
  return *detectors;
}

util::Result<std::string> Detect(std::string_view src, std::string_view pwd,
                                 const Detectors& detectors) {
  auto [force, forced] = ForcedGetter(src);
  auto [source, subdir] = SourceDirSubdir(forced);
  if (util::Result<Url> u = Url::Parse(source); u.has_value() && !u->Scheme.empty()) {
    return std::string(src);
  }
  for (const auto& d : detectors) {
    // An error from a detector is returned from `Detect`, and no later detector is tried.
    RW_ASSIGN_OR_RETURN(std::optional<std::string> found, d->Detect(source, pwd));
    if (!found) continue;
    auto [detectedForce, detected] = ForcedGetter(*found);
    auto [result, detectedSubdir] = SourceDirSubdir(detected);
    // A subdirectory that detection found inside the address comes before the one written.
    if (!detectedSubdir.empty()) {
      // For example, "github.com/o/r/x//y" detects subdirectory "x" and was written with "y", so
      // `subdir` becomes `JoinPath("x", "y")`.
      subdir = subdir.empty() ? detectedSubdir : JoinPath(detectedSubdir, subdir);
    }
    result = JoinSubdir(result, subdir);
    const std::string& prefix = force.empty() ? detectedForce : force;
    if (!prefix.empty()) return fmt::format("{}::{}", prefix, result);
    return result;
  }
  // With the default list, only an address that is empty once its prefix and subdirectory are
  // removed gets here, because the file detector accepts any other text.
  return util::Error(fmt::format("invalid source string: {}", src));
}

}  // namespace ruleward::fetch
