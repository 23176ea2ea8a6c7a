/*
 * Implements the lexical path helpers on one splitter that yields the non-empty elements between
 * slashes. CleanPath normalizes with a stack of elements. JoinPath, RelPath and PathInside all
 * clean their input first, so RelPath can compare element lists directly and PathInside can judge
 * containment by the first element of the relative path.
 */
#include "fetch/path.h"

#include <vector>

namespace ruleward::fetch {
namespace {

// Empty elements are dropped, so "//a///b/" gives ["a", "b"]. The loop runs until i passes size so
// the last element is caught. The views point into path, which must outlive them.
std::vector<std::string_view> splitElements(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> out;
  for (std::string_view e : splitElements(path)) {
    if (e == ".") continue;
    // A ".." cancels the previous real element. With nothing to cancel it is kept in a relative
    // path and dropped in a rooted one: "a/../../b" gives "../b", while "/../b" gives "/b".
    if (e == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(e);
      }
      continue;
    }
    out.push_back(e);
  }
  std::string result = rooted ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result += '/';
    result += out[i];
  }
  // Only a relative path with no elements left gets here empty.
  if (result.empty()) return std::string(1, '.');
  return result;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

std::optional<std::string> RelPath(std::string_view base, std::string_view target) {
  std::string b = CleanPath(base);
  std::string t = CleanPath(target);
  if (b == t) return ".";
  // CleanPath never returns an empty string, so index 0 exists. Example: base "a/b" and target
  // "a/c/d" share one element, so one ".." is added and then "c/d", giving "../c/d".
  if ((b[0] == '/') != (t[0] == '/')) return std::nullopt;
  // "." is cleared so that it splits into no elements rather than the single element ".".
  if (b == ".") b.clear();
  if (t == ".") t.clear();
  std::vector<std::string_view> be = splitElements(b);
  std::vector<std::string_view> te = splitElements(t);
  size_t common = 0;
  while (common < be.size() && common < te.size() && be[common] == te[common]) ++common;
  std::string rel;
  for (size_t i = common; i < be.size(); ++i) {
    // Climbing out of a ".." of the base would need the name of the directory above it.
    if (be[i] == "..") return std::nullopt;
    if (!rel.empty()) rel += '/';
    rel += "..";
  }
  for (size_t i = common; i < te.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel += te[i];
  }
  return rel.empty() ? "." : rel;
}

bool PathInside(std::string_view root, std::string_view path, bool acceptSame) {
  std::optional<std::string> rel = RelPath(root, path);
  if (!rel) return false;
  std::string_view first = *rel;
  // Compares only the whole first element, so a name like "..x" still counts as inside. For root
  // "/r", path "/r/a" gives "a" (inside), and "/r" gives ".", which is inside only when acceptSame
  // is true.
  first = first.substr(0, first.find('/'));
  if (first == "..") return false;
  return acceptSame || first != ".";
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(path.substr(slash + 1));
}

}  // namespace ruleward::fetch
