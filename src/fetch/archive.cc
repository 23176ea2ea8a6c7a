/*
 * Maps the end of a path to an archive kind by trying the known kinds in order and returning the
 * first that ends the path right after a dot.
 */
#include "fetch/archive.h"

namespace ruleward::fetch {

const std::vector<std::string>& ArchiveKinds() {
  static const std::vector<std::string>* kinds = new std::vector<std::string>{
      "tar.tbz2", "tar.bz2", "tar.gz", "tar.xz", "tgz", "txz", "bz2", "zip", "gz", "xz",
  };
  return *kinds;
}

std::string ArchiveKindFor(std::string_view path) {
  for (const std::string& kind : ArchiveKinds()) {
    // The "+ 1" demands at least one character before the dot: "x.gz" gives "gz", but ".gz"
    // matches nothing.
    if (path.size() > kind.size() + 1 && path.ends_with(kind) &&
        path[path.size() - kind.size() - 1] == '.') {
      return kind;
    }
  }
  return "";
}

}  // namespace ruleward::fetch
