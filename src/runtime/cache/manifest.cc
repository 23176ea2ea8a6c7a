/*
 * Keeps manifest records in an ordered map guarded by a read/write lock, and moves them to and
 * from the JSON snapshot stored as "manifest.json". Lookups and snapshots take the shared lock and
 * changes take the exclusive one. Writing turns each record into a `util::Value` record, then into
 * JSON text, which goes either to a stream or into a temporary file that is synced and renamed
 * over the manifest. Reading parses the text into a `ManifestSnapshotFile` and loads it into a
 * fresh manifest, where duplicate keys are rejected.
 */
#include "runtime/cache/manifest.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <ostream>

#include "fetch/fs.h"
#include "runtime/cache/cache.h"
#include "util/json.h"
#include "util/read_file.h"
#include "util/value.h"

namespace ruleward::cache {
namespace {

constexpr std::string_view ManifestFile = "manifest.json";

util::Value recordValue(const Record& r) {
  return util::Value::Record({
      {"key", util::Value::String(r.Key)},
      {"source", util::Value::String(r.SourceAddr)},
      {"sourceSum", util::Value::String(r.SourceSum)},
      {"dest", util::Value::String(r.Dest)},
  });
}

// A missing or null field reads as an empty string, so a record without "sourceSum" parses with an
// empty `SourceSum`; any other non-string kind fails.
util::Result<std::string> stringField(const util::Value& record, std::string_view name) {
  const util::Value* v = record.Find(name);
  if (v == nullptr || v->IsNone()) return std::string();
  if (!v->IsString()) {
    return util::Error(fmt::format("invalid manifest: record field \"{}\" is a {}, not a string",
                                   name, util::KindName(v->kind())));
  }
  return v->AsString();
}

util::Result<std::string> snapshotJSON(const ManifestSnapshotFile& file) {
  std::vector<util::Value> records;
  records.reserve(file.Records.size());
  for (const Record& r : file.Records) records.push_back(recordValue(r));
  util::JSONWriteOptions opts;
  opts.indent = "\t";
  RW_ASSIGN_OR_RETURN(
      std::string text,
      util::WriteJSON(util::Value::Record({{"records", util::Value::List(records)}}), opts));
  text += '\n';
  return text;
}

}  // namespace

std::unique_ptr<Handler> Record::Handler() const { return NewFileHandler(Dest, Key); }

std::optional<Record> Manifest::Get(std::string_view key) const {
  std::shared_lock lock(mu);
  auto it = records.find(key);
  if (it == records.end()) return std::nullopt;
  return it->second;
}

void Manifest::Set(const std::string& key, Record record) {
  std::unique_lock lock(mu);
  records[key] = std::move(record);
}

void Manifest::Unset(std::string_view key) {
  std::unique_lock lock(mu);
  // Unsetting an absent key does nothing.
  if (auto it = records.find(key); it != records.end()) records.erase(it);
}

void Manifest::Each(
    const std::function<void(const std::string& key, const Record& record)>& fn) const {
  // The map is copied under the shared lock and `fn` runs after the lock is released, so `fn` can
  // call `Set` or `Unset` without blocking on `mu`.
  std::map<std::string, Record, std::less<>> copy;
  {
    std::shared_lock lock(mu);
    copy = records;
  }
  for (const auto& [key, record] : copy) fn(key, record);
}

ManifestSnapshotFile Manifest::ToManifestSnapshot() const {
  ManifestSnapshotFile file;
  std::shared_lock lock(mu);
  file.Records.reserve(records.size());
  // Only the record is kept, not the map key, so the snapshot carries each record's own `Key`.
  // That can differ from the map key after `Set` under another key or after `SubManifest`.
  for (const auto& [key, record] : records) file.Records.push_back(record);
  return file;
}

util::Status Manifest::FromManifestSnapshot(const ManifestSnapshotFile& file) {
  std::unique_lock lock(mu);
  for (const Record& r : file.Records) {
    // This also rejects keys that were already in the manifest before the call; records set before
    // the duplicate stay set.
    if (records.contains(r.Key)) {
      return util::Error(fmt::format("snapshot file contains two records for path {}", r.Key));
    }
    records[r.Key] = r;
  }
  return util::OkStatus();
}

util::Status Manifest::WriteManifestSnapshot(std::ostream& out) const {
  RW_ASSIGN_OR_RETURN(std::string text, snapshotJSON(ToManifestSnapshot()));
  out << text;
  if (!out) return util::Error("write manifest: stream error");
  return util::OkStatus();
}

util::Status Manifest::WriteManifestSnapshotToDir(const std::string& dir) const {
  RW_ASSIGN_OR_RETURN(std::string text, snapshotJSON(ToManifestSnapshot()));
  std::string path = dir + "/" + std::string(ManifestFile);
  std::string tmp = fetch::TempPathIn(dir, ManifestFile);
  // `O_EXCL` makes the open fail if a file already exists at the temporary path, instead of
  // writing into it.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return util::Error(fmt::format("open {}: {}", tmp, std::strerror(errno)));
  std::string_view rest = text;
  int err = 0;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    // An interrupted write is retried. A short write advances `rest` by `n` and loops until all of
    // the text is written.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // The data reaches the disk before the rename makes it the manifest.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // The descriptor is closed even after a failed write, but the first error is the one reported.
  if (::close(fd) != 0 && err == 0) err = errno;
  // The rename happens only if writing, syncing and closing all succeeded, so the old manifest
  // stays in place on any failure.
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return util::Error(fmt::format("write {}: {}", path, std::strerror(err)));
  }
  return util::OkStatus();
}

std::shared_ptr<Manifest> Manifest::SubManifest(std::string_view prefix) const {
  auto sub = NewManifest();
  // With prefix "a", the key "a/b/c" is stored as "b/c" and "ab/c" is skipped; an empty prefix
  // matches only keys that begin with "/".
  std::string start = std::string(prefix) + "/";
  Each([&](const std::string& key, const Record& record) {
    if (key.starts_with(start)) sub->Set(key.substr(start.size()), record);
  });
  return sub;
}

std::shared_ptr<Manifest> NewManifest() { return std::make_shared<Manifest>(); }

util::Result<ManifestSnapshotFile> ParseManifestSnapshot(std::string_view text) {
  ManifestSnapshotFile file;
  // Blank text is handled here before it reaches the JSON parser.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return file;
  RW_ASSIGN_OR_RETURN(util::Value doc, util::ParseJson(text));
  // A JSON `null` document is treated like an empty file.
  if (doc.IsNone()) return file;
  if (!doc.IsMap()) {
    return util::Error(fmt::format("invalid manifest: the document is a {}, not an object",
                                   util::KindName(doc.kind())));
  }
  const util::Value* records = doc.Find("records");
  // An absent or null "records" member also gives an empty snapshot.
  if (records == nullptr || records->IsNone()) return file;
  if (!records->IsList()) {
    return util::Error(fmt::format("invalid manifest: \"records\" is a {}, not a list",
                                   util::KindName(records->kind())));
  }
  for (const util::Value& item : records->AsList()) {
    if (!item.IsMap()) {
      return util::Error(fmt::format("invalid manifest: a record is a {}, not an object",
                                     util::KindName(item.kind())));
    }
    Record r;
    RW_ASSIGN_OR_RETURN(r.Key, stringField(item, "key"));
    RW_ASSIGN_OR_RETURN(r.SourceAddr, stringField(item, "source"));
    RW_ASSIGN_OR_RETURN(r.SourceSum, stringField(item, "sourceSum"));
    RW_ASSIGN_OR_RETURN(r.Dest, stringField(item, "dest"));
    file.Records.push_back(std::move(r));
  }
  return file;
}

util::Result<std::shared_ptr<Manifest>> ReadManifestSnapshotForDir(const std::string& dir) {
  std::string path = dir + "/" + std::string(ManifestFile);
  auto manifest = NewManifest();
  util::Result<std::string> text = util::ReadFile(path);
  if (!text) {
    // A read failure counts as "no manifest yet" only if `access` confirms the file is missing;
    // any other failure is returned unchanged.
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return manifest;  // none yet
    return std::move(text).error();
  }
  RW_ASSIGN_OR_RETURN(ManifestSnapshotFile file, ParseManifestSnapshot(*text));
  // Duplicate keys within the file surface here as an error from `FromManifestSnapshot`.
  RW_RETURN_IF_ERROR(manifest->FromManifestSnapshot(file));
  return manifest;
}

}  // namespace ruleward::cache
