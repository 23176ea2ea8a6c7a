// The remote source fetcher: fetches a source address into a local file or directory.
//
// An address selects a getter by its forced prefix ("git::", "hg::", "s3::", "gcs::") or by
// its scheme ("file", "http", "https"); see address.h for the notation. `Fetch` never
// rewrites shorthand addresses: callers run `Detect` first where they accept them. Archives
// named by extension (or "?archive=<kind>") are downloaded to a temporary file and unpacked
// into the destination. A "//subdir" fetches the whole tree aside and copies that directory.
//
// Getters are immutable and may be used from several threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "fetch/archive.h"
#include "fetch/url.h"
#include "util/result.h"

namespace ruleward::fetch {

class Getter {
 public:
  virtual ~Getter() = default;
  // Fetches the directory tree at `u` into the directory `dst`, which is absent or empty.
  virtual util::Status Get(const std::string& dst, const Url& u) const = 0;
  // Fetches the single file at `u` to the path `dst`, replacing what is there.
  virtual util::Status GetFile(const std::string& dst, const Url& u) const = 0;
};

// Getters by name: a forced prefix or a URL scheme.
using Getters = std::map<std::string, std::shared_ptr<const Getter>, std::less<>>;

struct HttpOptions {
  // Limit on one whole transfer, and on establishing its connection.
  std::chrono::milliseconds Timeout = std::chrono::minutes(10);
  std::chrono::milliseconds ConnectTimeout = std::chrono::seconds(30);
};

// Local files: "file:///abs/path". A file is copied; a directory is linked to, not copied.
std::shared_ptr<const Getter> NewFileGetter();
// "http" and "https" through libcurl: redirects followed (to http and https only), one
// connection per transfer (no keep-alive), proxies from HTTP_PROXY/http_proxy,
// HTTPS_PROXY/https_proxy and NO_PROXY/no_proxy (never for loopback hosts), a status outside
// 200-299 fails with "bad response code: N". A directory can only come from an archive.
std::shared_ptr<const Getter> NewHttpGetter(HttpOptions opts = {});
// Repositories through the installed `git` command: "?ref=<branch, tag or commit>",
// "?depth=<n>" for a shallow clone. Only whole trees can be fetched.
std::shared_ptr<const Getter> NewGitGetter();
// Repositories through the `hg` command when installed: "?rev=<revision>" (or "?ref=").
std::shared_ptr<const Getter> NewHgGetter();
// Public objects of object storage and cloud storage, downloaded over HTTP(S) from their
// object URLs (see `S3ObjectUrl`, `GcsObjectUrl`).
std::shared_ptr<const Getter> NewS3Getter(HttpOptions opts = {});
std::shared_ptr<const Getter> NewGcsGetter(HttpOptions opts = {});

// The download URL of an "s3::" address: the address's own path-style or virtual-host URL,
// with "?version=" passed on as "?versionId=". Addresses carrying credentials fail: only
// public objects are fetched, as requests are not signed.
util::Result<Url> S3ObjectUrl(const Url& u);
// The download URL of a "gcs::" address: ".../storage/v1/<bucket>/<object>" on
// www.googleapis.com becomes https://storage.googleapis.com/<bucket>/<object>; on any other
// host the "/storage/v1" prefix is dropped and the host kept.
util::Result<Url> GcsObjectUrl(const Url& u);

// "file", "git", "hg", "http", "https", "s3" and "gcs" with default options.
const Getters& DefaultGetters();

// Fetches `src` into `dst` (a file in `Mode::File`, a directory in `Mode::Dir`). Fails on an
// address without a scheme, an unknown getter ("download not supported for scheme %q"), an
// unknown "?archive=" kind, a subdirectory in file mode, a subdirectory that climbs out of the
// fetched tree, and any getter or unpacking failure. On failure `dst` is removed.
util::Status Fetch(std::string_view src, const std::string& dst, Mode mode,
                   const Getters& getters = DefaultGetters());

}  // namespace ruleward::fetch
