// `object::Scope`: the lexical scope in which the evaluator binds names to objects.
//
// A scope owns its own bindings and points to its enclosing scope (`Outer`), which every scope
// created inside it shares. Scopes are cells of a `Heap` (`Heap::NewScope`) and live as long as
// it does, since functions, rules and modules keep the scope they were made in.
//
// Names are `std::string_view`s that must outlive the scope: names from the syntax tree, or
// host-supplied names interned in the heap (`Heap::Intern`). Bindings are kept in a small
// vector searched linearly, which suits the many small frames of calls and loops; a scope that
// grows past a few bindings (a top scope) adds a hash index.
//
// Threading: not synchronised; used by one evaluation's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "lang/object/object.h"

namespace ruleward::object {

class Scope {
 public:
  explicit Scope(Scope* outer) : Outer(outer) {}
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  // The enclosing scope, or null for an outermost scope.
  Scope* const Outer;

  // The object bound to `name` here or in the nearest enclosing scope that binds it; none if
  // no scope binds it.
  Object Lookup(std::string_view name) const;

  // The nearest scope, starting with this one, whose own bindings include `name`; this scope
  // itself when none does. (This is where an assignment to `name` stores.)
  Scope* ScopeOf(std::string_view name);

  // This scope's own binding of `name`, or none.
  Object Get(std::string_view name) const;
  // Binds `name` in this scope, replacing an existing binding.
  void Set(std::string_view name, Object value);
  // Removes this scope's own binding of `name`; false when there is none.
  bool Delete(std::string_view name);
  // Removes every own binding, keeping the storage for new ones (a scope reused for a new frame
  // of the same enclosing scope).
  void Clear();

  // This scope's own bindings, in no particular order. Valid until the next change.
  const std::vector<std::pair<std::string_view, Object>>& Objects() const { return bindings; }

  // The position of `name` among `Objects()`, or -1. Positions stay put until a `Delete`.
  int64_t IndexOf(std::string_view name) const { return find(name); }
  // Replaces the value of the binding at position `i` of `Objects()`.
  void SetAt(size_t i, Object value) { bindings[i].second = value; }
  // Counts the names added to and removed from this scope's own bindings (replacing a bound
  // value does not count), so that callers can cache where a name is bound and tell when the
  // cache may have gone stale.
  uint64_t Version() const { return version; }

  // A debugging listing of every name visible from this scope (an inner binding hides an
  // outer one), sorted by name, one "name = text form" line each, the "=" signs aligned.
  std::string String() const;

 private:
  // Index of `name` in `bindings`, or -1.
  int64_t find(std::string_view name) const;

  static constexpr size_t indexThreshold = 8;

  std::vector<std::pair<std::string_view, Object>> bindings;
  uint64_t version = 0;
  // Built once `bindings` grows past `indexThreshold`; maps a name to its position.
  struct nameHash {
    size_t operator()(std::string_view s) const noexcept;
  };
  std::unique_ptr<absl::flat_hash_map<std::string_view, uint32_t, nameHash>> index;
};

}  // namespace ruleward::object
