#include "lang/object/scope.h"

#include <algorithm>

#include "absl/container/flat_hash_set.h"
#include "util/tabwriter.h"

namespace ruleward::object {

int64_t Scope::find(std::string_view name) const {
  if (index != nullptr) {
    auto it = index->find(name);
    return it == index->end() ? -1 : static_cast<int64_t>(it->second);
  }
  for (size_t i = 0; i < bindings.size(); i++) {
    if (bindings[i].first == name) return static_cast<int64_t>(i);
  }
  return -1;
}

Object Scope::Lookup(std::string_view name) const {
  for (const Scope* s = this; s != nullptr; s = s->Outer) {
    int64_t i = s->find(name);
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
    bindings[static_cast<size_t>(i)].second = value;
    return;
  }
  bindings.emplace_back(name, value);
  if (index != nullptr) {
    index->emplace(name, static_cast<uint32_t>(bindings.size() - 1));
  } else if (bindings.size() > indexThreshold) {
    index = std::make_unique<absl::flat_hash_map<std::string_view, uint32_t>>();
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
  if (index != nullptr) index->erase(name);
  if (i != last) {
    bindings[i] = bindings[last];
    if (index != nullptr) (*index)[bindings[i].first] = static_cast<uint32_t>(i);
  }
  bindings.pop_back();
  return true;
}

std::string Scope::String() const {
  std::vector<std::pair<std::string_view, Object>> visible;
  absl::flat_hash_set<std::string_view> seen;
  for (const Scope* s = this; s != nullptr; s = s->Outer) {
    for (const auto& b : s->bindings) {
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
  w.Flush();
  return out;
}

}  // namespace ruleward::object
