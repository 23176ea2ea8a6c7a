// `PathSet`: the containers on the current path of a walk over nested objects, so that the walk
// can tell when it reaches one of them again. Lists and maps are shared by pointer and changed
// in place, so a policy can build a value that contains itself; every walk that follows
// elements (text form, equality, JSON form, host conversion) keeps one of these to stop there.
//
// The path is a stack: `Push` when the walk enters a container, `Pop` when it leaves it. Most
// values nest a few levels, so membership is a linear scan of a small inline vector; once the
// path grows past `LinearLimit` entries a hash set of the same keys takes over, so that very
// deep values cost a constant per level, not the depth.
//
// Keys are whatever identifies a visit: a cell pointer, or a pair of them for a walk over two
// values at once (equality). A `PathSet` belongs to one walk on one thread.
#pragma once

#include <cstddef>
#include <memory>

#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"
#include "util/check.h"

namespace ruleward::object {

template <typename Key>
class PathSet {
 public:
  // Paths up to this long are scanned; longer ones are indexed.
  static constexpr size_t LinearLimit = 64;

  PathSet() = default;
  PathSet(const PathSet&) = delete;
  PathSet& operator=(const PathSet&) = delete;

  // True when `k` is on the path.
  bool Contains(const Key& k) const {
    if (index != nullptr) return index->contains(k);
    for (const Key& p : path) {
      if (p == k) return true;
    }
    return false;
  }

  // Enters `k`, which must not be on the path already.
  void Push(const Key& k) {
    RW_DCHECK(!Contains(k), "key already on the path");
    path.push_back(k);
    if (index != nullptr) {
      index->insert(k);
    } else if (path.size() > LinearLimit) {
      index = std::make_unique<absl::flat_hash_set<Key>>(path.begin(), path.end());
    }
  }

  // Leaves the most recently entered key.
  void Pop() {
    RW_DCHECK(!path.empty(), "pop from an empty path");
    if (index != nullptr) index->erase(path.back());
    path.pop_back();
  }

  // The number of keys on the path.
  size_t Depth() const { return path.size(); }

 private:
  absl::InlinedVector<Key, 8> path;
  std::unique_ptr<absl::flat_hash_set<Key>> index;  // null while the path is short
};

}  // namespace ruleward::object
