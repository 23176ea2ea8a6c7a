#include "cmd/fmt/fmt.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "lang/parser/parser.h"
#include "lang/printer/printer.h"
#include "lang/token/position.h"
#include "util/quote.h"
#include "util/read_file.h"

namespace ruleward::fmtcmd {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view helpText =
    "Usage: ruleward fmt [options] FILE ...\n"
    "\n"
    "  Formats files to a canonical format.\n"
    "\n"
    "  Each FILE is rewritten to a canonical format by default (-write=true).\n"
    "  If FILE is '-' then STDIN will be read and the formatted text will be\n"
    "  written to STDOUT (as if -write=false).\n"
    "\n"
    "Options:\n"
    "\n"
    "  -color        Enable or disable colorized output. Enabled by default if\n"
    "                running interactively.\n"
    "\n"
    "  -write=true   Write formatted policy to the source file. If false, output\n"
    "                will go to stdout.\n"
    "\n"
    "  -check=false  Don't format, only check if formatting is necessary. Files\n"
    "                that require formatting are printed, and a non-zero exit\n"
    "                code is returned if changes are required.";

constexpr std::string_view noFilesText =
    "At least one file must be specified. If you're piping a policy in via\n"
    "stdin, then please specify '-'.";

util::Error osError(std::string_view op, std::string_view path, int err) {
  return util::Error(fmt::format("{} {}: {}", op, path, util::ErrnoText(err)));
}

util::Status writeAll(int fd, std::string_view data, std::string_view name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", name, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return util::OkStatus();
}

// The policy files of directory `dir`: every regular `.ruleward` file below it, in order of
// their paths, without descending into hidden directories (such as the source cache).
util::Result<std::vector<std::string>> policyFiles(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& e = *it;
    std::string name = e.path().filename().string();
    std::error_code typeErr;
    if (e.is_directory(typeErr)) {
      if (name.starts_with(".")) it.disable_recursion_pending();
      continue;
    }
    if (e.path().extension() == ".ruleward" && e.is_regular_file(typeErr)) {
      files.push_back(e.path().string());
    }
  }
  if (ec) return util::Error(fmt::format("read {}: {}", dir, ec.message()));
  std::sort(files.begin(), files.end());
  return files;
}

// Rewrites the open regular file `fd` with `data`, so that the file keeps its inode and every
// hard link to it sees the new text. Space for the text is reserved first, so a full disk fails
// before the old text is touched (where the file system can reserve space).
util::Status rewriteInPlace(int fd, const std::string& path, std::string_view data) {
  if (!data.empty()) {
    int rc;
    do {
      rc = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(data.size()));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return osError("write", path, errno);
  }
  off_t offset = 0;
  for (std::string_view rest = data; !rest.empty();) {
    ssize_t n = ::pwrite(fd, rest.data(), rest.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", path, errno);
    }
    rest.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  if (::ftruncate(fd, static_cast<off_t>(data.size())) != 0) {
    return osError("truncate", path, errno);
  }
  if (::fsync(fd) != 0) return osError("write", path, errno);
  return util::OkStatus();
}

util::Error notRegular(std::string_view path) {
  return util::Error(fmt::format("open {}: not a regular file", path));
}

// Fails with "Error writing policy: PATH is not a regular file (...)" for a path naming
// anything but a regular file; a missing file is left for the read to report.
util::Status checkRewritable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return util::Error(
        fmt::format("Error writing policy: {} is not a regular file (use -write=false to print the "
                    "formatted text instead)",
                    path));
  }
  return util::OkStatus();
}

// Whether a failure to create or rename a file in a directory means the directory may not be
// changed by us (no write permission, or a sticky directory and a file owned by someone else).
bool notPermitted(int err) { return err == EACCES || err == EPERM; }

}  // namespace

util::Status WriteFileAtomic(const std::string& path, std::string_view data) {
  // Write beside the file a link points to, so that the link stays a link.
  std::string target = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }

  // Only a regular file can be replaced by another: opening a FIFO would wait for a reader,
  // and renaming over a device would put a file in its place. Nothing is opened for them.
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return S_ISDIR(st.st_mode) ? osError("open", path, EISDIR) : notRegular(path);
  }

  // A file that may not be written stays untouched, as it would with a plain rewrite. The
  // descriptor serves to rewrite the file in place when it cannot be replaced. O_NONBLOCK:
  // should the path have turned into a FIFO meanwhile, the open fails rather than waits.
  int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) return osError("open", path, errno);
  struct closer {
    int fd;
    ~closer() {
      if (fd >= 0) ::close(fd);
    }
  } closeOnReturn{fd};
  const bool exists = fd >= 0;
  mode_t mode = 0644;
  if (exists) {
    if (::fstat(fd, &st) != 0) return osError("stat", path, errno);
    if (!S_ISREG(st.st_mode)) return notRegular(path);
    mode = st.st_mode & 07777;
  }

  // Replacing a file with several names would leave the other names with the old text.
  if (exists && st.st_nlink > 1) return rewriteInPlace(fd, path, data);

  fs::path targetPath(target);
  const std::string pattern =
      (targetPath.parent_path() / ("." + targetPath.filename().string() + ".fmt-XXXXXX")).string();
  std::string tmp = pattern;
  int tmpFd = ::mkstemp(tmp.data());
  if (tmpFd < 0) {
    int err = errno;
    // A directory we may not add to still lets us write a file we may write.
    if (exists && notPermitted(err)) return rewriteInPlace(fd, path, data);
    return util::Error(fmt::format("create temporary file {}: {}", pattern, util::ErrnoText(err)));
  }
  util::Status status = writeAll(tmpFd, data, tmp);
  if (status.has_value() && ::fchmod(tmpFd, mode) != 0) status = osError("chmod", tmp, errno);
  if (status.has_value() && exists && ::geteuid() == 0) {
    (void)::fchown(tmpFd, st.st_uid, st.st_gid);  // best effort: keep the owner when we can
  }
  if (status.has_value() && ::fsync(tmpFd) != 0) status = osError("write", tmp, errno);
  if (::close(tmpFd) != 0 && status.has_value()) status = osError("write", tmp, errno);
  if (!status.has_value()) {
    ::unlink(tmp.c_str());
    return status;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    // In a sticky directory (such as /tmp) only a file's owner may replace it.
    if (exists && notPermitted(err)) return rewriteInPlace(fd, path, data);
    return util::Error(fmt::format("rename {} {}: {}", tmp, path, util::ErrnoText(err)));
  }
  return util::OkStatus();
}

util::Status PrintPolicy(std::string* out, const token::FileSet& fset, const ast::File* file) {
  printer::NodeSizes sizes;
  return printer::Fprint(out, fset, file, sizes);
}

namespace {

// Fails when `text`, the formatted text of the file `name`, does not parse: a printer fault
// must never replace a valid file with an invalid one.
util::Status checkReparses(const std::string& name, std::string_view text) {
  token::FileSet fset;
  parser::FileResult parsed = parser::ParseFile(fset, name, std::string(text));
  if (parsed.Err.has_value()) return util::OkStatus();
  return parsed.Err.error().Wrap(
      fmt::format("Error formatting {}: the formatted text does not parse (please report this): ",
                  util::Quote(name)));
}

// Formats one file (or standard input for "-") and delivers the result as `mode` says.
// Returns whether formatting changed the text.
util::Result<bool> fmtSingle(FmtCommand& cmd, const std::string& arg, WriteMode mode) {
  std::string name;
  util::Result<std::string> src = std::string();
  if (arg == "-") {
    name = "<stdin>";
    src = util::ReadAll(cmd.Stdin, "/dev/stdin");
  } else {
    name = fs::path(arg).filename().string();
    // Formatted text can only be written back to a regular file; check before reading, which
    // would wait on a FIFO or read a device without end. Reading them to print the text
    // (-write=false, or a pipe from the shell's process substitution) is fine.
    if (mode == WriteMode::File) RW_RETURN_IF_ERROR(checkRewritable(arg));
    src = util::ReadFile(arg);
  }
  if (!src.has_value()) return src.error().Wrap("Error reading policy: ");

  token::FileSet fset;
  parser::FileResult parsed = parser::ParseFile(fset, name, *src);
  if (!parsed.Err.has_value()) return parsed.Err.error().Wrap("Error parsing policy: ");

  std::string out;
  if (util::Status st = cmd.Print(&out, fset, parsed.File.get()); !st.has_value()) {
    return st.error().Wrap(fmt::format("Error formatting {}: ", util::Quote(name)));
  }
  RW_RETURN_IF_ERROR(checkReparses(name, out));
  bool changed = out != *src;

  switch (mode) {
    case WriteMode::Stdout:
      RW_RETURN_IF_ERROR(writeAll(cmd.Stdout, out, "/dev/stdout"));
      break;
    case WriteMode::Name:
      if (changed) cmd.Ui->Output(arg);
      break;
    case WriteMode::File:
      RW_RETURN_IF_ERROR(WriteFileAtomic(arg, out));
      break;
  }
  return changed;
}

}  // namespace

std::string FmtCommand::Help() { return std::string(helpText); }

std::string FmtCommand::Synopsis() { return "Format Ruleward policy to a canonical format"; }

int FmtCommand::Run(const std::vector<std::string>& args) {
  cli::FlagSet flags = FlagSet("fmt");
  bool check = false;
  bool write = true;
  flags.BoolVar(&check, "check", false, "");
  flags.BoolVar(&write, "write", true, "");
  flags.SetUsage([this] { Ui->Error(Help()); });
  if (!flags.Parse(args).has_value()) return 1;

  const std::vector<std::string>& files = flags.Args();
  if (files.empty()) {
    Ui->Error(fmt::format("Error: {}\n{}", noFilesText, Help()));
    return 1;
  }

  bool stdinUsed = false;
  bool changed = false;
  size_t formatted = 0;
  for (const std::string& arg : files) {
    if (arg == "-") {
      if (stdinUsed) {
        Ui->Error("You may only specify '-' for stdin once.");
        return 1;
      }
      stdinUsed = true;
    }
    // Once standard input was read, everything goes to standard output.
    WriteMode mode = check                 ? WriteMode::Name
                     : stdinUsed || !write ? WriteMode::Stdout
                                           : WriteMode::File;

    std::vector<std::string> paths{arg};
    std::error_code ec;
    if (arg != "-" && fs::is_directory(arg, ec)) {
      util::Result<std::vector<std::string>> inDir = policyFiles(arg);
      if (!inDir.has_value()) {
        Ui->Error(inDir.error().Wrap("Error reading policy: ").Text());
        return 1;
      }
      paths = std::move(*inDir);
    }
    for (const std::string& path : paths) {
      util::Result<bool> r = fmtSingle(*this, path, mode);
      if (!r.has_value()) {
        Ui->Error(r.error().Text());
        return 1;
      }
      changed = changed || *r;
      formatted++;
    }
  }

  if (check) return changed ? 2 : 0;
  if (write && !stdinUsed) {
    ColorizeOutput(fmt::format("[reset][bold][green]{} file(s) formatted.", formatted));
  }
  return 0;
}

}  // namespace ruleward::fmtcmd
