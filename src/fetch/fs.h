// File operations of the fetcher: copying files and trees, temporary directories.
//
// Every operation reports failure as an `Error` naming the path; none throws.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace ruleward::fetch {

// Copies the regular file `src` (following symbolic links) to `dst`, replacing it, with the
// permission bits of `src`. A failed copy leaves no `dst` behind.
util::Status CopyFile(const std::string& src, const std::string& dst);

// Copies the tree under the directory `src` into the directory `dst` (created when missing):
// directories and regular files are copied, symbolic links are copied as links.
util::Status CopyDir(const std::string& src, const std::string& dst);

// Creates a new directory named `prefix` followed by random characters in the system's
// temporary directory and returns its path.
util::Result<std::string> MakeTempDir(std::string_view prefix);

// A path for a new file in `dir` named from `stem` and a random part; nothing is created.
std::string TempPathIn(const std::string& dir, std::string_view stem);

// Removes `path` and, for a directory, everything below it. Symbolic links are removed, not
// followed. A missing path is no error.
util::Status RemoveAll(const std::string& path);

// The canonical absolute form of `path` with every symbolic link resolved; fails when the
// path does not exist.
util::Result<std::string> RealPath(const std::string& path);

}  // namespace ruleward::fetch
