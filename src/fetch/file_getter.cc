// The getter for local files ("file:///abs/path").
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "fetch/fetch.h"
#include "fetch/fs.h"

namespace ruleward::fetch {
namespace {

// Only an empty host or "localhost" is accepted. An opaque part, when present, is used verbatim as
// the path; otherwise the decoded path is used. Either way the path must start with "/".
util::Result<std::string> localPath(const Url& u) {
  if (!u.Host.empty() && u.Host != "localhost") {
    return util::Error(fmt::format("file: remote host {} is not supported", u.Host));
  }
  std::string path = u.Opaque.empty() ? u.DecodedPath() : u.Opaque;
  if (path.empty() || path[0] != '/') {
    return util::Error(fmt::format("file: path {} is not absolute", path));
  }
  return path;
}

class FileGetter final : public Getter {
 public:
  util::Status Get(const std::string& dst, const Url& u) const override {
    RW_ASSIGN_OR_RETURN(std::string path, localPath(u));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      return util::Error(fmt::format("file: {}: {}", path, std::strerror(errno)));
    }
    // stat follows symbolic links, so a link to a directory is accepted here.
    if (!S_ISDIR(st.st_mode)) return util::Error(fmt::format("file: {} is not a directory", path));
    // The tree is linked to rather than copied: it is only read from.
    std::error_code ec;
    std::filesystem::remove(dst, ec);  // an empty directory prepared by the caller
    // The removal's error is dropped because create_symlink reuses ec. If dst could not be
    // removed, the link fails on the existing entry and only that failure is reported.
    std::filesystem::create_symlink(path, dst, ec);
    if (ec) return util::Error(fmt::format("file: link {}: {}", dst, ec.message()));
    return util::OkStatus();
  }

  util::Status GetFile(const std::string& dst, const Url& u) const override {
    RW_ASSIGN_OR_RETURN(std::string path, localPath(u));
    // A single file is copied rather than linked; copy errors get the "file: " prefix.
    util::Status status = CopyFile(path, dst);
    if (!status) return status.error().Wrap("file: ");
    return status;
  }
};

}  // namespace

// Each call makes a new getter, which holds no state.
std::shared_ptr<const Getter> NewFileGetter() { return std::make_shared<FileGetter>(); }

}  // namespace ruleward::fetch
