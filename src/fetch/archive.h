// Unpacking of fetched archives with libarchive.
//
// Kinds are named by the file extensions that select them: "tar.bz2", "tar.tbz2", "tar.gz",
// "tgz", "tar.xz", "txz" and "zip" hold trees; "bz2", "gz" and "xz" hold one compressed file.
//
// Unpacking never writes outside the destination: an entry with an absolute name or a ".."
// element, a link whose target lies outside the destination, or an entry that is not a file,
// directory or link is refused, and the destination is removed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ruleward::fetch {

enum class Mode { File, Dir };

// The known kinds, longest first so that "tar.gz" is tried before "gz".
const std::vector<std::string>& ArchiveKinds();

// The kind selected by the end of `path` ("x.tar.gz" -> "tar.gz"), or "" for none.
std::string ArchiveKindFor(std::string_view path);

// Unpacks the archive file `archive` of `kind` into `dst`. In `Mode::Dir`, `dst` is a
// directory (created when missing) that receives the tree. In `Mode::File`, `dst` is the file
// that receives the single compressed file, or the one regular file of a tree archive (an
// archive with more or fewer is refused). On failure `dst` is removed.
util::Status Unpack(std::string_view kind, const std::string& archive, const std::string& dst,
                    Mode mode);

}  // namespace ruleward::fetch
