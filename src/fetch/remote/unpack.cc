/*
 * Unpacks a downloaded archive with libarchive, either as a tree into a directory or as a single
 * file. Unpack sorts kinds into tree archives (zip and tar variants), single compressed files (gz,
 * bz2, xz) and unknown kinds, and matches each against the requested Mode. A tree asked for as a
 * file is extracted into a temporary directory, and its one regular file is copied out. Tree
 * extraction checks each entry name and link target before libarchive writes it, checks the
 * compression filter against the kind, and afterwards follows every symbolic link on disk. After
 * any failure Unpack removes dst.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "fetch/fs.h"
#include "fetch/path.h"
#include "fetch/remote/remote.h"
#include "util/quote.h"

namespace ruleward::fetch::remote {
namespace fs = std::filesystem;
namespace {

// Any kind starting with "tar." counts as a tree, even one that filterFor does not list; such a
// kind then has to be uncompressed to pass checkFilter.
bool isTreeKind(std::string_view kind) {
  return kind == "zip" || kind.starts_with("tar.") || kind == "tgz" || kind == "txz";
}

// The compression filter each kind must carry.
int filterFor(std::string_view kind) {
  // A kind not listed here, zip included, gets ARCHIVE_FILTER_NONE, and checkFilter then demands
  // an uncompressed file. Unpack also reads NONE as "not a single compressed file".
  if (kind == "gz" || kind == "tar.gz" || kind == "tgz") return ARCHIVE_FILTER_GZIP;
  if (kind == "bz2" || kind == "tar.bz2" || kind == "tar.tbz2") return ARCHIVE_FILTER_BZIP2;
  if (kind == "xz" || kind == "tar.xz" || kind == "txz") return ARCHIVE_FILTER_XZ;
  return ARCHIVE_FILTER_NONE;
}

std::string_view filterName(int filter) {
  switch (filter) {
    case ARCHIVE_FILTER_GZIP:
      return "gzip";
    case ARCHIVE_FILTER_BZIP2:
      return "bzip2";
    case ARCHIVE_FILTER_XZ:
      return "xz";
    default:
      return "uncompressed";
  }
}

// Owns a libarchive read handle and frees it on every return path, the early error returns
// included.
struct Reader {
  archive* a = archive_read_new();
  ~Reader() { archive_read_free(a); }
};

struct DiskWriter {
  archive* a = archive_write_disk_new();
  ~DiskWriter() { archive_write_free(a); }
};

// libarchive may have no message to give, so a fixed text stands in for a null one.
util::Error archiveError(std::string_view kind, archive* a) {
  const char* text = archive_error_string(a);
  return util::Error(fmt::format("{}: {}", kind, text != nullptr ? text : "unknown error"));
}

util::Status openArchive(Reader& r, std::string_view kind, const std::string& path) {
  // The file is read in 64 KiB blocks.
  if (archive_read_open_filename(r.a, path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return archiveError(kind, r.a);
  }
  return util::OkStatus();
}

// A name that stays inside the destination: relative, with no ".." element.
bool safeName(std::string_view name) {
  // Splits the name on '/' and rejects any element that is exactly "..". Empty elements and "."
  // pass and are left to CleanPath. For example, "a/../b" fails at its second element, while
  // "..a/b" passes.
  if (name.empty() || name[0] == '/') return false;
  size_t i = 0;
  // i runs up to name.size() inclusive, so the element after the last slash is checked too.
  while (i <= name.size()) {
    size_t j = std::min(name.find('/', i), name.size());
    if (name.substr(i, j - i) == "..") return false;
    i = j + 1;
  }
  return true;
}

util::Error outside(std::string_view kind, std::string_view name) {
  return util::Error(fmt::format("{}: archive entry {} would be written outside the destination",
                                 kind, util::Quote(name)));
}

// Checks, after extraction, that every symbolic link under `root` resolves inside it. Links
// whose text looks harmless can still escape through other links ("b" -> "." and
// "a" -> "b/.."), so the check follows them on disk.
util::Status checkLinks(std::string_view kind, const std::string& root) {
  std::error_code ec;
  // An iterator error ends the loop and is reported after it. A link that cannot be resolved
  // counts as outside.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    // weakly_canonical follows every link along the path, chains through other links included, and
    // keeps the unresolved tail of a dangling target.
    fs::path resolved = fs::weakly_canonical(it->path(), ec);
    if (ec || !PathInside(root, resolved.string(), true)) {
      std::string name = it->path().lexically_relative(root).string();
      return util::Error(fmt::format("{}: archive entry {} links outside the destination", kind,
                                     util::Quote(name)));
    }
  }
  if (ec) return util::Error(fmt::format("{}: {}: {}", kind, root, ec.message()));
  return util::OkStatus();
}

util::Status copyData(std::string_view kind, archive* in, archive* out) {
  while (true) {
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // Offsets are passed through, so the writer places each block where the archive says it
    // belongs.
    int r = archive_read_data_block(in, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return util::OkStatus();
    // Warnings are tolerated on both the read side and the write side; only worse results stop the
    // copy.
    if (r < ARCHIVE_WARN) return archiveError(kind, in);
    if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_WARN) {
      return archiveError(kind, out);
    }
  }
}

// libarchive detects the filter while the archive is opened, so a mismatch is caught before any
// entry is read. For example, kind "tgz" given an xz file yields "tgz: the file is xz, not a tgz
// archive".
util::Status checkFilter(std::string_view kind, archive* a) {
  int want = filterFor(kind);
  int got = archive_filter_code(a, 0);
  if (got != want) {
    return util::Error(
        fmt::format("{}: the file is {}, not a {} archive", kind, filterName(got), kind));
  }
  return util::OkStatus();
}

util::Status extractTree(std::string_view kind, const std::string& archivePath,
                         const std::string& dst) {
  std::error_code ec;
  // The destination may already exist, and create_directories succeeds in that case.
  fs::create_directories(dst, ec);
  if (ec) return util::Error(fmt::format("{}: mkdir {}: {}", kind, dst, ec.message()));
  // Entries are written under the resolved destination, so that no link on the way to it
  // trips the check for links inside the tree.
  RW_ASSIGN_OR_RETURN(std::string root, RealPath(dst));

  Reader reader;
  archive_read_support_filter_all(reader.a);
  // Only the one format named by the kind is enabled, so a tar file passed as "zip" fails instead
  // of unpacking.
  if (kind == "zip") {
    archive_read_support_format_zip(reader.a);
  } else {
    archive_read_support_format_tar(reader.a);
  }
  RW_RETURN_IF_ERROR(openArchive(reader, kind, archivePath));
  RW_RETURN_IF_ERROR(checkFilter(kind, reader.a));

  DiskWriter writer;
  // libarchive restores modification times and itself refuses paths that pass through symbolic
  // links or contain "..", in addition to the checks in the loop below.
  archive_write_disk_set_options(writer.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                               ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  while (true) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return archiveError(kind, reader.a);
    const char* rawName = archive_entry_pathname(entry);
    // A missing name becomes empty, which safeName rejects.
    std::string name = rawName != nullptr ? rawName : "";
    if (!safeName(name)) return outside(kind, name);
    std::string clean = CleanPath(name);
    if (clean == ".") continue;  // the archive's own top directory

    const char* hardlink = archive_entry_hardlink(entry);
    mode_t type = archive_entry_filetype(entry);
    if (hardlink != nullptr) {
      // A hard link's target is an archive name too. It gets the same check as an entry name and
      // is rewritten under root, to match the rewritten entry paths.
      if (!safeName(hardlink)) return outside(kind, name);
      archive_entry_set_hardlink(entry, fmt::format("{}/{}", root, CleanPath(hardlink)).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      std::string_view t = target != nullptr ? target : "";
      // The target is joined to the link's own directory and must stay inside the tree; empty and
      // absolute targets fail outright. This check reads only the text, which is why checkLinks
      // repeats it on disk after extraction.
      if (t.empty() || t[0] == '/' || !PathInside(".", JoinPath(DirName(clean), t), true)) {
        return util::Error(fmt::format("{}: archive entry {} links outside the destination", kind,
                                       util::Quote(name)));
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return util::Error(fmt::format("{}: archive entry {} is not a file, directory or link", kind,
                                     util::Quote(name)));
    }
    // Each entry is written as an absolute path under the resolved root, so libarchive writes into
    // the same tree that checkLinks later inspects.
    archive_entry_set_pathname(entry, fmt::format("{}/{}", root, clean).c_str());
    if (archive_write_header(writer.a, entry) < ARCHIVE_WARN) {
      return archiveError(kind, writer.a);
    }
    // Only regular files carry data; hard links, directories and symbolic links need just their
    // header.
    if (hardlink == nullptr && type == AE_IFREG) {
      RW_RETURN_IF_ERROR(copyData(kind, reader.a, writer.a));
    }
    if (archive_write_finish_entry(writer.a) < ARCHIVE_WARN) return archiveError(kind, writer.a);
  }
  // Closing makes libarchive apply what it defers, such as directory times, before the links are
  // checked.
  if (archive_write_close(writer.a) < ARCHIVE_WARN) return archiveError(kind, writer.a);
  return checkLinks(kind, root);
}

util::Status extractSingle(std::string_view kind, const std::string& archivePath,
                           const std::string& dst) {
  Reader reader;
  archive_read_support_filter_all(reader.a);
  archive_read_support_format_raw(reader.a);
  RW_RETURN_IF_ERROR(openArchive(reader, kind, archivePath));
  RW_RETURN_IF_ERROR(checkFilter(kind, reader.a));
  archive_entry* entry = nullptr;
  // With the raw format the whole decompressed stream arrives as a single entry.
  if (archive_read_next_header(reader.a, &entry) < ARCHIVE_WARN) {
    return archiveError(kind, reader.a);
  }
  ::unlink(dst.c_str());
  // With O_CREAT, O_EXCL fails if anything is still at dst, so the output always goes into a newly
  // created file.
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0)
    return util::Error(fmt::format("{}: create {}: {}", kind, dst, std::strerror(errno)));
  util::Status status;
  char buf[65536];
  // The loop ends at end of data (n == 0), on a read error, or when a write error has set status.
  while (status) {
    la_ssize_t n = archive_read_data(reader.a, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      status = archiveError(kind, reader.a);
      break;
    }
    for (la_ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // break leaves only the write loop; the outer loop then stops because status holds an error.
      if (w < 0) {
        status = util::Error(fmt::format("{}: write {}: {}", kind, dst, std::strerror(errno)));
        break;
      }
      done += w;
    }
  }
  // A close error replaces status only when nothing failed earlier. On any error the file stays
  // for Unpack to remove.
  if (::close(out) != 0 && status) {
    status = util::Error(fmt::format("{}: close {}: {}", kind, dst, std::strerror(errno)));
  }
  return status;
}

// A tree archive asked for as one file: unpack it aside and take its only regular file.
util::Status extractTreeToFile(std::string_view kind, const std::string& archivePath,
                               const std::string& dst) {
  RW_ASSIGN_OR_RETURN(std::string tmp, MakeTempDir("ruleward-unpack"));
  util::Status status = extractTree(kind, archivePath, tmp);
  if (status) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
      // Symbolic links are excluded even when they point at a file, and directories are skipped at
      // any depth.
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
    }
    // For example, a tar.gz holding only dir/a.txt gives one file, which is copied. An empty
    // archive, or one with two files, fails and reports the count.
    if (files.size() != 1) {
      status = util::Error(fmt::format(
          "{}: the archive holds {} files, but a single file was asked for", kind, files.size()));
    } else {
      status = CopyFile(files[0].string(), dst);
    }
  }
  (void)RemoveAll(tmp);  // a temporary directory left behind is harmless
  return status;
}

}  // namespace

util::Status Unpack(std::string_view kind, const std::string& archive, const std::string& dst,
                    Mode mode) {
  util::Status status;
  // For example, "tgz" with Dir goes to extractTree, "gz" with File goes to extractSingle, "gz"
  // with Dir is an error, and "rar" is an unknown format.
  if (isTreeKind(kind)) {
    status =
        mode == Mode::Dir ? extractTree(kind, archive, dst) : extractTreeToFile(kind, archive, dst);
  } else if (filterFor(kind) != ARCHIVE_FILTER_NONE) {
    status = mode == Mode::File
                 ? extractSingle(kind, archive, dst)
                 : util::Error(fmt::format(
                       "{}: a single compressed file cannot be unpacked into a directory", kind));
  } else {
    status = util::Error(fmt::format("unknown archive format {}", util::Quote(kind)));
  }
  // Runs after every failure, a wrong mode or an unknown kind included, removing whatever is at
  // dst.
  if (!status) (void)RemoveAll(dst);  // best effort: the error says what went wrong
  return status;
}

}  // namespace ruleward::fetch::remote
