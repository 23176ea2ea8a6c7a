/*
 * Implements `Scope`'s own bindings as a vector of name and object pairs. Names are searched
 * linearly until the vector passes `indexThreshold`, after which a hash index maps each name to
 * its position. `Set` and `Delete` keep the vector and the index in step, and `Delete` moves the
 * last binding into the freed slot. `version` changes only when a name is added or removed.
 * `Lookup` and `ScopeOf` walk the `Outer` chain from the inside out.
 */
#include "lang/object/scope.h"

#include <algorithm>
#include <cstring>

#include "absl/container/flat_hash_set.h"
#include "util/tabwriter.h"

namespace ruleward::object {

// Names are short identifiers: a few multiply-xor rounds over 8-byte words hash them in a
// handful of instructions.
size_t Scope::nameHash::operator()(std::string_view s) const noexcept {
  const char* p = s.data();
  const size_t n = s.size();
  uint64_t a = 0;
  uint64_t b = 0;
  // Fixed-size loads (overlapping for lengths between the word sizes) compile to plain moves.
  if (n >= 8) {
    // Mixes whole words while more than 8 bytes remain. The last 8 bytes, which may overlap, go
    // into `b`. For n=12, bytes 0-7 are mixed here and bytes 4-11 are loaded next.
    for (size_t i = 0; i + 8 < n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      a = (a ^ w) * 0xff51afd7ed558ccdULL;
      a ^= a >> 32;
    }
    std::memcpy(&b, p + n - 8, 8);
  } else if (n >= 4) {
    uint32_t lo;
    uint32_t hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    b = uint64_t{lo} << 32 | hi;
  } else if (n > 0) {
    b = uint64_t{static_cast<unsigned char>(p[0])} << 16 |
        uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 | static_cast<unsigned char>(p[n - 1]);
  }
  // Folds in the length, so that names whose loaded bytes coincide but whose lengths differ still
  // hash apart.
  uint64_t h = (a ^ b ^ (0x9e3779b97f4a7c15ULL * (n + 1))) * 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 29;
  h *= 0x94d049bb133111ebULL;
  return h ^ (h >> 32);
}

int64_t Scope::find(std::string_view name) const {
  if (index != nullptr) {
    auto it = index->find(name);
    return it == index->end() ? -1 : static_cast<int64_t>(it->second);
  }
  const size_t n = name.size();
  for (size_t i = 0; i < bindings.size(); i++) {
    std::string_view b = bindings[i].first;
    // Length and first byte are checked before `memcmp`. An empty name matches only an empty
    // binding, without reading either buffer.
    if (b.size() == n &&
        (n == 0 || (b[0] == name[0] && std::memcmp(b.data(), name.data(), n) == 0))) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

Object Scope::Lookup(std::string_view name) const {
  for (const Scope* s = this; s != nullptr; s = s->Outer) {
    int64_t i = s->find(name);
    // The innermost scope that binds the name wins, which is how an inner binding hides an outer
    // one.
    if (i >= 0) return s->bindings[static_cast<size_t>(i)].second;
  }
  return Object();
}

Scope* Scope::ScopeOf(std::string_view name) {
  for (Scope* s = this; s != nullptr; s = s->Outer) {
    if (s->find(name) >= 0) return s;
  }
  return this;
}

Object Scope::Get(std::string_view name) const {
  int64_t i = find(name);
  return i < 0 ? Object() : bindings[static_cast<size_t>(i)].second;
}

void Scope::Set(std::string_view name, Object value) {
  int64_t i = find(name);
  if (i >= 0) {
    // Replacing a value keeps the set of names, so `version` stays the same.
    bindings[static_cast<size_t>(i)].second = value;
    return;
  }
  bindings.emplace_back(name, value);
  version++;
  if (index != nullptr) {
    index->emplace(name, static_cast<uint32_t>(bindings.size() - 1));
  } else if (bindings.size() > indexThreshold) {
    index = std::make_unique<absl::flat_hash_map<std::string_view, uint32_t, nameHash>>();
    for (size_t j = 0; j < bindings.size(); j++) {
      index->emplace(bindings[j].first, static_cast<uint32_t>(j));
    }
  }
}

bool Scope::Delete(std::string_view name) {
  int64_t found = find(name);
  if (found < 0) return false;
  auto i = static_cast<size_t>(found);
  size_t last = bindings.size() - 1;
  // The name is erased before the copy below, because after the copy slot i holds the moved name.
  if (index != nullptr) index->erase(name);
  if (i != last) {
    bindings[i] = bindings[last];
    // The moved binding changed position, so its index entry must point at `i`.
    if (index != nullptr) (*index)[bindings[i].first] = static_cast<uint32_t>(i);
  }
  bindings.pop_back();
  version++;
  return true;
}

void Scope::Clear() {
  if (bindings.empty()) return;
  bindings.clear();
  // Dropping the index means later `Set` calls search linearly until the scope passes the
  // threshold again.
  index.reset();
  version++;
}

std::string Scope::String() const {
  std::vector<std::pair<std::string_view, Object>> visible;
  absl::flat_hash_set<std::string_view> seen;
  for (const Scope* s = this; s != nullptr; s = s->Outer) {
    for (const auto& b : s->bindings) {
      // Scopes are walked from the inside out, so the first sighting of a name is the visible one,
      // and outer duplicates are skipped.
      if (seen.insert(b.first).second) visible.push_back(b);
    }
  }
  std::sort(visible.begin(), visible.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  util::TabWriter w(&out, 0, 8, 1, ' ', 0);
  for (const auto& [name, value] : visible) {
    std::string line(name);
    line += "\t=\t";
    line += value.String();
    line += "\n";
    w.Write(line);
  }
  // Flushing writes the buffered, aligned lines into `out`; without it the result could be
  // incomplete.
  w.Flush();
  return out;
}

}  // namespace ruleward::object
