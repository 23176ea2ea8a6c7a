/*
 * Implements the fetcher's file operations with POSIX calls and std::filesystem, turning every
 * failure into an Error that names the operation and the path. CopyFile is the basic step: CopyDir
 * walks a tree and calls it for each regular file, and recreates directories and symbolic links
 * itself. MakeTempDir and TempPathIn give fresh names for staging. TempPathIn's names come from a
 * per-thread random generator combined with a process-wide counter.
 */
#include "fetch/fs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace ruleward::fetch {
namespace fs = std::filesystem;
namespace {

util::Error errnoError(std::string_view op, const std::string& path, int err) {
  return util::Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

// Writes 40 random bits then the low 12 bits of the counter, in hex without padding; for example
// 0x1a2b3c4d5e and counter 7 give "1a2b3c4d5e7". Each thread seeds its generator on first use,
// mixing the process id into the high 32 bits.
std::string randomSuffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}() ^
                                   (static_cast<uint64_t>(::getpid()) << 32)};
  return fmt::format("{:x}{:x}", rng() & 0xffffffffffULL, counter.fetch_add(1) & 0xfff);
}

}  // namespace

util::Status CopyFile(const std::string& src, const std::string& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errnoError("open", src, errno);
  struct stat st {};
  // If fstat fails, st stays zeroed and S_ISDIR is false, so fstat's errno is reported. A
  // directory reports EISDIR, and a zero errno becomes EINVAL.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(in);
    return errnoError("copy", src, err == 0 ? EINVAL : err);
  }
  // Replace `dst` rather than write through it, so a link at `dst` is never followed.
  std::error_code ec;
  fs::remove(dst, ec);
  // O_EXCL makes this fail, instead of opening it, if anything reappeared at dst after the
  // removal. The mode keeps only the permission bits of src.
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return errnoError("create", dst, err);
  }
  char buf[65536];
  util::Status status;
  while (true) {
    ssize_t n = ::read(in, buf, sizeof buf);
    // An interrupted read is retried, not treated as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = errnoError("read", src, errno);
      break;
    }
    if (n == 0) break;
    // Loops until the whole chunk is written, advancing past short writes.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        status = errnoError("write", dst, errno);
        break;
      }
      done += w;
    }
    // The break inside the write loop leaves only that loop; this check also ends the read loop.
    if (!status) break;
  }
  ::close(in);
  // A failed close of dst is reported only when nothing failed earlier, so the first error wins.
  if (::close(out) != 0 && status) status = errnoError("close", dst, errno);
  // Removes the partial file on any failure, keeping the promise that a failed copy leaves no dst.
  if (!status) ::unlink(dst.c_str());
  return status;
}

util::Status CopyDir(const std::string& src, const std::string& dst) {
  std::error_code ec;
  fs::create_directories(dst, ec);
  if (ec) return util::Error(fmt::format("mkdir {}: {}", dst, ec.message()));
  // An iterator error ends the loop through !ec and is reported after it with src's name.
  for (fs::recursive_directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    // By text: resolving links here would place a link's copy where its target lies.
    fs::path rel = entry.path().lexically_relative(src);
    std::string target = (fs::path(dst) / rel).string();
    // Uses symlink_status so a link is classified as a link, not as its target.
    fs::file_status st = entry.symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(st)) {
      fs::path link = fs::read_symlink(entry.path(), ec);
      if (!ec) fs::create_symlink(link, target, ec);
    } else if (fs::is_directory(st)) {
      fs::create_directories(target, ec);
    } else if (fs::is_regular_file(st)) {
      // Entries that are none of link, directory or regular file (fifos, sockets, devices) are
      // skipped.
      RW_RETURN_IF_ERROR(CopyFile(entry.path().string(), target));
    }
    if (ec) return util::Error(fmt::format("copy {}: {}", entry.path().string(), ec.message()));
  }
  if (ec) return util::Error(fmt::format("copy {}: {}", src, ec.message()));
  return util::OkStatus();
}

util::Result<std::string> MakeTempDir(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  // Falls back to "/tmp" when no temporary directory can be determined. With prefix "rw-" the
  // template is "/tmp/rw-XXXXXX", and mkdtemp rewrites the six X in place in templ's buffer.
  if (ec) base = "/tmp";
  std::string templ = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) return errnoError("mkdtemp", templ, errno);
  return templ;
}

std::string TempPathIn(const std::string& dir, std::string_view stem) {
  return (fs::path(dir) / fmt::format(".{}.tmp-{}", stem, randomSuffix())).string();
}

util::Status RemoveAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return util::Error(fmt::format("remove {}: {}", path, ec.message()));
  return util::OkStatus();
}

util::Result<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return errnoError("resolve", path, errno);
  return std::string(buf);
}

}  // namespace ruleward::fetch
