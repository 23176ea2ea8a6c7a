// `Arena`, the storage of one syntax tree, and `NodeList`, the tree's lists of children.
//
// Every node of a tree, every list of children and every string the tree does not find in the
// source text live in one `Arena`, which also holds that source text: identifier names, literal
// values and most comment texts are `std::string_view`s into it. Nodes are trivially
// destructible and never freed one by one; destroying the arena frees the whole tree at once
// (so destruction does not recurse, however deep the tree). An arena is not thread-safe while
// it is being filled; once the tree is built it is only read and may be shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ruleward::ast {

// A fixed list of children (node pointers), stored in an `Arena`. Copying a `NodeList` copies
// the view, not the elements.
template <typename T>
class NodeList {
 public:
  constexpr NodeList() = default;
  constexpr NodeList(T* data, size_t size) : items(data), count(size) {}

  T* begin() const { return items; }
  T* end() const { return items + count; }
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  T& operator[](size_t i) const { return items[i]; }
  T& front() const { return items[0]; }
  T& back() const { return items[count - 1]; }

 private:
  T* items = nullptr;
  size_t count = 0;
};

class Arena {
 public:
  Arena() = default;
  // An arena that owns `source`, the text the tree's names point into.
  explicit Arena(std::string source) : text(std::move(source)) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // The source text held by the arena. Its address never changes.
  std::string_view Source() const { return text; }

  // A new node (or any trivially destructible object) built from `args`.
  template <typename T, typename... Args>
  T* New(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>, "arena objects are never destroyed");
    return new (Allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }

  // A list holding a copy of `items`.
  template <typename T>
  NodeList<T> NewList(std::span<const T> items) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (items.empty()) return {};
    T* data = static_cast<T*>(Allocate(items.size() * sizeof(T), alignof(T)));
    std::uninitialized_copy(items.begin(), items.end(), data);
    return NodeList<T>(data, items.size());
  }
  template <typename T>
  NodeList<T> NewList(std::initializer_list<T> items) {
    return NewList(std::span<const T>(items.begin(), items.size()));
  }

  // Uninitialised room for `n` objects of the trivially copyable type `T`; null for 0.
  template <typename T>
  T* AllocateArray(size_t n) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (n == 0) return nullptr;
    return static_cast<T*>(Allocate(n * sizeof(T), alignof(T)));
  }

  // A copy of `s` that lives as long as the arena.
  std::string_view CopyString(std::string_view s);

  // Bytes handed out so far (nodes, lists and strings; not the source text).
  size_t BytesUsed() const { return used; }

 private:
  void* Allocate(size_t size, size_t align) {
    uintptr_t p = (reinterpret_cast<uintptr_t>(cur) + align - 1) & ~(uintptr_t{align} - 1);
    if (cur == nullptr || p + size > reinterpret_cast<uintptr_t>(limit)) {
      return allocateSlow(size, align);
    }
    cur = reinterpret_cast<char*>(p + size);
    used += size;
    return reinterpret_cast<void*>(p);
  }
  void* allocateSlow(size_t size, size_t align);

  // A block of memory objects are carved from: small ones come from the heap, large ones are
  // mapped directly (see arena.cc).
  struct block {
    char* data;
    size_t size;
    bool mapped;
  };

  std::string text;
  std::vector<block> blocks;
  char* cur = nullptr;
  char* limit = nullptr;
  size_t nextBlock = 4096;
  size_t used = 0;
};

}  // namespace ruleward::ast
