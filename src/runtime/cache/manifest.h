// Manifests of the source cache: per kind of source (policies, modules, plugins, static data),
// a record per configured name of where its source came from and where its installed (or, for
// local sources, resolved) file lies. A manifest is kept as "manifest.json" in the kind's
// directory:
//
//   {
//   	"records": [
//   		{
//   			"key": "foo.ruleward",
//   			"source": "https://example.com/foo.ruleward",
//   			"sourceSum": "<sha-256 of the address>",
//   			"dest": "/work/.ruleward/policies/foo-<sha-256>.ruleward"
//   		}
//   	]
//   }
//
// A `Manifest` is guarded by its own read/write lock and may be shared between threads.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ruleward::cache {

class Handler;

// One manifest entry.
struct Record {
  std::string Key;         // the configured name ("key")
  std::string SourceAddr;  // the address it was installed from ("source")
  std::string SourceSum;   // lower-case hex SHA-256 of the address; empty for local sources
  std::string Dest;        // the installed or resolved file ("dest")

  // A handler that opens `Dest` under the name `Key`.
  std::unique_ptr<cache::Handler> Handler() const;

  friend bool operator==(const Record&, const Record&) = default;
};

// The form of a manifest in "manifest.json".
struct ManifestSnapshotFile {
  std::vector<Record> Records;
};

class Manifest {
 public:
  // The record under `key`, if any.
  std::optional<Record> Get(std::string_view key) const;
  void Set(const std::string& key, Record record);
  void Unset(std::string_view key);

  // Calls `fn` for a copy of every record, in key order, with no lock held (so `fn` may use
  // the manifest).
  void Each(const std::function<void(const std::string& key, const Record& record)>& fn) const;

  // The records as a snapshot, in key order.
  ManifestSnapshotFile ToManifestSnapshot() const;
  // Sets each record of `file` under its `Key`. A key present twice in `file`, or already in
  // the manifest, fails with "snapshot file contains two records for path %s".
  util::Status FromManifestSnapshot(const ManifestSnapshotFile& file);

  // Writes the snapshot as tab-indented JSON with a final newline.
  util::Status WriteManifestSnapshot(std::ostream& out) const;
  // Writes the snapshot to `dir`/"manifest.json" (mode 0666 before the process mask). The file
  // is written aside and renamed over the old one, so readers and interrupted runs only ever
  // see a complete manifest.
  util::Status WriteManifestSnapshotToDir(const std::string& dir) const;

  // A new manifest with the records whose key starts with `prefix` + "/", each under the rest
  // of its key (the records themselves are unchanged).
  std::shared_ptr<Manifest> SubManifest(std::string_view prefix) const;

 private:
  mutable std::shared_mutex mu;
  std::map<std::string, Record, std::less<>> records;  // Guarded by mu.
};

std::shared_ptr<Manifest> NewManifest();

// Parses the JSON text of a manifest file. Empty text (or only white space) is an empty
// snapshot; invalid JSON fails with the JSON reader's error, a wrongly shaped document with
// "invalid manifest: <what>".
util::Result<ManifestSnapshotFile> ParseManifestSnapshot(std::string_view text);

// Reads `dir`/"manifest.json" into a new manifest. A missing or empty file gives an empty
// manifest; an unreadable file ("open <path>: <reason>"), invalid JSON and duplicate keys fail.
util::Result<std::shared_ptr<Manifest>> ReadManifestSnapshotForDir(const std::string& dir);

}  // namespace ruleward::cache
