// `Heap`: the storage of every object cell and scope one evaluation creates.
//
// Cells are bump-allocated from chunks and never freed one by one: destroying the heap runs
// the destructors of the cells that have one (in reverse order of creation) and frees every
// chunk at once. Cells therefore refer to each other by plain pointers, cycles included (a
// function lives in the scope it captures). Whatever holds objects of an evaluation (its
// result, its trace) must keep the heap alive.
//
// Memory limit. A heap counts the bytes it holds: its chunks, and the element storage of the
// lists and maps it made (which `ListObj` and `MapObj` report as they grow). A request that
// would take the count past the limit (`SetLimit`; none by default) throws
// `MemoryLimitExceeded` before anything is allocated, so a runaway evaluation stops with an
// error instead of exhausting the machine. The count is approximate (allocator overheads are not
// seen) but covers everything whose size a policy controls: strings, lists, maps and ranges.
//
// Threading: a heap is used by one thread at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lang/object/object.h"
#include "lang/token/position.h"

namespace ruleward::object {

// Thrown by a heap when a request would exceed its memory limit; nothing was allocated.
class MemoryLimitExceeded : public std::exception {
 public:
  explicit MemoryLimitExceeded(size_t limit) : limit(limit) {}
  // The limit, in bytes.
  size_t Limit() const { return limit; }
  const char* what() const noexcept override { return "memory limit exceeded"; }

 private:
  size_t limit;
};

// The text form of a byte count in messages: the largest binary unit that divides it exactly
// ("4 GiB", "512 KiB"), else bytes ("1000 bytes").
std::string FormatBytes(size_t bytes);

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
      if (dtors.size() == dtors.capacity()) [[unlikely]]
        growDtors();
      dtors.push_back({obj, [](void* q) { static_cast<T*>(q)->~T(); }});
    }
    return obj;
  }

  // Runs `fn(obj)` when the heap is destroyed (with the destructors, in reverse order of
  // registration): for cells that come to own buffers after they were made.
  void AddCleanup(void* obj, void (*fn)(void*)) {
    if (dtors.size() == dtors.capacity()) [[unlikely]]
      growDtors();
    dtors.push_back({obj, fn});
  }

  // Raw storage of `size` bytes aligned to `align` (a power of two), living as long as the heap.
  void* Allocate(size_t size, size_t align);

  // A copy of `s` in the heap.
  std::string_view Intern(std::string_view s);

  // The bytes of `a` followed by `b`, in the heap. A string built by repeated concatenation
  // (`s = s + x` in a loop) takes linear time and memory: a result of some length is placed in
  // a block of its own, and when a later concatenation's left operand ends where the bytes
  // written to such a block end, the right operand is appended in place, the block growing
  // geometrically when it is full. Strings never change, so whatever holds a shorter string
  // of the block still sees exactly its bytes.
  std::string_view Concat(std::string_view a, std::string_view b);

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

  // The memory limit: the most bytes the heap may hold (`BytesUsed`); no limit by default.
  size_t Limit() const { return maxBytes; }
  void SetLimit(size_t bytes) { maxBytes = bytes; }
  static constexpr size_t NoLimit = std::numeric_limits<size_t>::max();
  // Bytes held: chunks and the storage of lists and maps.
  size_t BytesUsed() const { return used; }
  // Counts `bytes` more storage held for the heap's objects; throws `MemoryLimitExceeded`
  // (counting nothing) when that would pass the limit. For storage not taken from the heap's
  // chunks, call before allocating it.
  void Charge(size_t bytes) {
    if (bytes > maxBytes || used > maxBytes - bytes) [[unlikely]]
      overLimit();
    used += bytes;
  }
  // `Charge` of `count` elements of `size` bytes each, refusing counts whose size overflows.
  void ChargeElements(size_t count, size_t size) {
    if (count > maxBytes / size) [[unlikely]]
      overLimit();
    Charge(count * size);
  }

 private:
  struct Dtor {
    void* obj;
    void (*fn)(void*);
  };

  void* allocateSlow(size_t size, size_t align);
  [[noreturn, gnu::cold]] void overLimit() const;
  void growDtors();

  struct chunkFree {
    void operator()(std::byte* p) const;
  };
  using chunk = std::unique_ptr<std::byte[], chunkFree>;
  // Storage for `size` bytes; big chunks are placed and marked so the kernel can back them with
  // huge pages (one fault instead of hundreds when a large document is loaded).
  static chunk newChunk(size_t size);

  std::vector<chunk> chunks;
  std::byte* next = nullptr;
  std::byte* limit = nullptr;
  size_t chunkSize = 4096;
  size_t allocated = 0;
  size_t used = 0;
  size_t maxBytes = NoLimit;
  std::vector<Dtor> dtors;
  // The blocks concatenations may still append to: where the written bytes end and where the
  // block ends. A few are kept, so that several strings built side by side all stay linear.
  struct openString {
    char* used = nullptr;
    char* end = nullptr;
  };
  std::array<openString, 8> openStrings{};
  size_t nextOpen = 0;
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
