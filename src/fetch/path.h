// Lexical path helpers used by the fetcher and the source cache: they work on the text of
// slash-separated paths only and never touch the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ruleward::fetch {

// Returns the shortest path equivalent to `path` by purely lexical processing: repeated
// slashes become one, "." elements go, and each ".." removes the element before it where
// there is one ("/.." is "/"). An empty result is ".".
std::string CleanPath(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result; an empty join is "".
std::string JoinPath(std::string_view a, std::string_view b);

// Returns a relative path that, joined to `base`, is lexically equivalent to `target`.
// Both are cleaned first. Fails (nullopt) when one is absolute and the other is not, or
// when `base` climbs above a point `target` cannot name ("../x" relative to "../../y").
std::optional<std::string> RelPath(std::string_view base, std::string_view target);

// Whether `path` lies inside `root` by text: the relative path from `root` to `path` does
// not start with "..". With `acceptSame` false, `root` itself (relative path ".") is not
// inside. Paths that cannot be related are outside.
bool PathInside(std::string_view root, std::string_view path, bool acceptSame);

// The part of `path` before its last "/" ("." when there is none, "/" for a root file),
// and the part after it.
std::string DirName(std::string_view path);
std::string BaseName(std::string_view path);

}  // namespace ruleward::fetch
