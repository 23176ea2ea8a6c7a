// `Heap`: the storage of every object cell and scope one evaluation creates.
//
// Cells are bump-allocated from chunks and never freed one by one: destroying the heap runs
// the destructors of the cells that have one (in reverse order of creation) and frees every
// chunk at once. Cells therefore refer to each other by plain pointers, cycles included (a
// function lives in the scope it captures). Whatever holds objects of an evaluation (its
// result, its trace) must keep the heap alive.
//
// Threading: a heap is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lang/object/object.h"
#include "lang/token/position.h"

namespace ruleward::object {

class Heap {
 public:
  Heap() = default;
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  ~Heap();

  // A new cell built from `args`. Its destructor, if it has a non-trivial one, runs when the
  // heap is destroyed.
  template <typename T, typename... Args>
  T* New(Args&&... args) {
    void* p = Allocate(sizeof(T), alignof(T));
    T* obj = new (p) T(std::forward<Args>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      dtors.push_back({obj, [](void* q) { static_cast<T*>(q)->~T(); }});
    }
    return obj;
  }

  // Raw storage of `size` bytes aligned to `align` (a power of two), living as long as the heap.
  void* Allocate(size_t size, size_t align);

  // A copy of `s` in the heap.
  std::string_view Intern(std::string_view s);

  // Cell constructors.
  StringObj* NewString(std::string_view s);
  UndefinedObj* NewUndefined() { return New<UndefinedObj>(); }
  UndefinedObj* NewUndefined(token::Pos pos);
  UndefinedObj* NewUndefined(std::span<const token::Pos> pos);
  // An empty list with room for `reserve` elements.
  ListObj* NewList(size_t reserve = 0);
  // A list holding `elts`.
  ListObj* NewList(std::vector<Object> elts);
  MapObj* NewMap(size_t reserve = 0);
  object::Scope* NewScope(object::Scope* outer);

  // Bytes handed out so far (cell storage only; not the element buffers of lists and maps).
  size_t BytesAllocated() const { return allocated; }

 private:
  struct Dtor {
    void* obj;
    void (*fn)(void*);
  };

  void* allocateSlow(size_t size, size_t align);

  std::vector<std::unique_ptr<std::byte[]>> chunks;
  std::byte* next = nullptr;
  std::byte* limit = nullptr;
  size_t chunkSize = 4096;
  size_t allocated = 0;
  std::vector<Dtor> dtors;
};

inline void* Heap::Allocate(size_t size, size_t align) {
  auto addr = reinterpret_cast<uintptr_t>(next);
  uintptr_t aligned = (addr + align - 1) & ~(static_cast<uintptr_t>(align) - 1);
  if (next != nullptr && aligned + size <= reinterpret_cast<uintptr_t>(limit)) {
    next = reinterpret_cast<std::byte*>(aligned + size);
    allocated += size;
    return reinterpret_cast<void*>(aligned);
  }
  return allocateSlow(size, align);
}

}  // namespace ruleward::object
