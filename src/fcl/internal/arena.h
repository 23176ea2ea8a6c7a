// A bump allocator owning the syntax tree of one parsed file. Nodes, bodies and their arrays are
// carved out of large chunks and freed all at once with the file: no per-node heap allocation,
// little memory beyond the nodes themselves, and no recursion when a deep tree is released.
// Everything placed here must be trivially destructible (or not need its destructor run).
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ruleward::fcl::internal {

class Arena {
 public:
  // `sizeHint`: the expected total size, used for the first chunk.
  explicit Arena(size_t sizeHint);
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void* Allocate(size_t size, size_t align) {
    auto p = reinterpret_cast<uintptr_t>(cur);
    uintptr_t aligned = (p + align - 1) & ~(static_cast<uintptr_t>(align) - 1);
    if (cur == nullptr || aligned + size > reinterpret_cast<uintptr_t>(end)) {
      return allocateSlow(size, align);
    }
    cur = reinterpret_cast<char*>(aligned + size);
    return reinterpret_cast<void*>(aligned);
  }

  template <typename T, typename... Args>
  T* New(Args&&... args) {
    return new (Allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }

  // A copy of `items` in the arena.
  template <typename T>
  std::span<const T> Copy(std::span<const T> items) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (items.empty()) return {};
    auto* p = static_cast<T*>(Allocate(sizeof(T) * items.size(), alignof(T)));
    std::memcpy(static_cast<void*>(p), items.data(), sizeof(T) * items.size());
    return {p, items.size()};
  }

  std::string_view Copy(std::string_view s) {
    if (s.empty()) return {};
    auto* p = static_cast<char*>(Allocate(s.size(), 1));
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

 private:
  void* allocateSlow(size_t size, size_t align);

  std::vector<std::unique_ptr<char[]>> chunks;
  char* cur = nullptr;
  char* end = nullptr;
  size_t nextSize;
};

}  // namespace ruleward::fcl::internal
