// Source address notation and address detection.
//
// An address may name a getter explicitly ("git::https://host/repo"), a subdirectory after
// two slashes ("https://host/a.zip//policies/p.ruleward"), and query parameters that the
// getters read ("?ref=v1" for repositories, "?archive=zip" for archives). Detection turns
// shorthand addresses ("github.com/owner/repo", "git@host:owner/repo", a bucket host, a local
// path) into full ones; an address that already has a scheme is left as it is.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace ruleward::fetch {

// Splits `src` into the address and the subdirectory written after "//" (outside the
// scheme's "://"). Query parameters written after the subdirectory move onto the address:
// "https://h/a.zip//dir/f?archive=zip" is ("https://h/a.zip?archive=zip", "dir/f").
std::pair<std::string, std::string> SourceDirSubdir(std::string_view src);

// The reverse: puts "//" and `subdir` after the address's path and before its query.
// An empty `subdir` leaves `src` as it is.
std::string JoinSubdir(std::string_view src, std::string_view subdir);

// Splits a forced getter prefix ("git::") from `src`: ("git", "https://...") or ("", src).
std::pair<std::string, std::string> ForcedGetter(std::string_view src);

// One kind of shorthand address. `Detect` returns the full address when `src` is of its
// kind, nullopt when it is not, or an error for an address of its kind that is malformed.
// `pwd` is the directory relative paths are resolved against.
class Detector {
 public:
  virtual ~Detector() = default;
  virtual util::Result<std::optional<std::string>> Detect(std::string_view src,
                                                          std::string_view pwd) const = 0;
};

using Detectors = std::vector<std::shared_ptr<const Detector>>;

// Repositories on the well-known hosting sites: "github.com/owner/repo[/sub]" and
// "gitlab.com/owner/repo[/sub]" become "git::https://host/owner/repo.git[//sub]".
std::shared_ptr<const Detector> NewHostedRepoDetector();
// Plain repositories in the scp-like form "git@host:path" become "git::ssh://git@host/path".
std::shared_ptr<const Detector> NewGitDetector();
// "bitbucket.org/owner/repo[/sub]" becomes "git::https://bitbucket.org/owner/repo.git[//sub]".
std::shared_ptr<const Detector> NewBitbucketDetector();
// Cloud storage "www.googleapis.com/storage/v1/bucket/object" becomes "gcs::https://...".
std::shared_ptr<const Detector> NewGcsDetector();
// Object storage hosts "s3.amazonaws.com/bucket/key", "bucket.s3.amazonaws.com/key",
// "s3-region.amazonaws.com/bucket/key", "bucket.s3.region.amazonaws.com/key" become
// path-style "s3::https://<region host>/bucket/key".
std::shared_ptr<const Detector> NewS3Detector();
// Any other non-empty text is a local path: "file://" + the path made absolute against `pwd`.
std::shared_ptr<const Detector> NewFileDetector();

// The detectors in the order they are tried: hosted repositories, plain repositories, the
// repository hosting service, cloud storage, object storage, local files.
const Detectors& DefaultDetectors();

// Normalises `src`: an address with a scheme is returned unchanged; otherwise the first
// detector that recognises it rewrites it, keeping a forced getter and a subdirectory.
// Fails with "invalid source string: %s" when no detector recognises it.
util::Result<std::string> Detect(std::string_view src, std::string_view pwd,
                                 const Detectors& detectors = DefaultDetectors());

}  // namespace ruleward::fetch
