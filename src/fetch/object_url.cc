// The download URLs of object storage and cloud storage addresses.
#include <fmt/format.h>

#include "fetch/fetch.h"

namespace ruleward::fetch {

util::Result<Url> S3ObjectUrl(const Url& u) {
  if (u.Scheme != "https" && u.Scheme != "http") {
    return util::Error(fmt::format("s3: unsupported URL scheme {}", u.Scheme));
  }
  Url out = u;
  for (const char* key : {"aws_access_key_id", "aws_access_key_secret", "aws_access_token"}) {
    if (u.QueryGet(key)) {
      return util::Error(fmt::format(
          "s3: {}: credentials are not supported; only public objects can be fetched", key));
    }
  }
  out.QueryDel("region");
  if (std::optional<std::string> version = u.QueryGet("version")) {
    out.QueryDel("version");
    out.QueryAdd("versionId", *version);
  }
  std::string_view path = out.Path;
  // The object key must be non-empty: a path of "" or "/" fails.
  if (path.empty() || path == "/")
    return util::Error(fmt::format("s3: {}: no object key", u.String()));
  return out;
}

util::Result<Url> GcsObjectUrl(const Url& u) {
  if (u.Scheme != "https" && u.Scheme != "http") {
    return util::Error(fmt::format("gcs: unsupported URL scheme {}", u.Scheme));
  }
  Url out = u;
  std::string_view path = u.Path;
  // ".../storage/<version>/<bucket>/<object>" names the object through the JSON API.
  if (path.starts_with("/storage/")) {
    // Searches from index 9, just past "/storage/". For "/storage/v1/b/o" the slash at 11 is
    // found, leaving "/b/o".
    size_t version = path.find('/', 9);
    if (version == std::string_view::npos) {
      return util::Error(fmt::format("gcs: {}: no bucket and object", u.String()));
    }
    path = path.substr(version);
  }
  size_t bucketEnd = path.find('/', 1);
  // A slash must follow the bucket name, and an object must follow that slash: "/b" and "/b/"
  // fail, while "/b/o" passes with bucketEnd 2.
  if (path.size() < 2 || bucketEnd == std::string_view::npos || bucketEnd + 1 == path.size()) {
    return util::Error(fmt::format("gcs: {}: no bucket and object", u.String()));
  }
  out.Path = std::string(path);
  // Only this API host is rewritten; any other host is kept as it is.
  if (out.Host == "www.googleapis.com") out.Host = "storage.googleapis.com";
  return out;
}

}  // namespace ruleward::fetch
