#include "lang/object/heap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "fmt/format.h"
#include "lang/object/scope.h"

namespace ruleward::object {

namespace {
// Chunks double up to one huge page.
constexpr size_t hugePage = size_t{2} << 20;
constexpr size_t maxChunkSize = hugePage;
}  // namespace

void Heap::chunkFree::operator()(std::byte* p) const { std::free(p); }

Heap::chunk Heap::newChunk(size_t size) {
  void* p = nullptr;
  if (size == hugePage) {
    p = std::aligned_alloc(hugePage, hugePage);
    if (p != nullptr) madvise(p, hugePage, MADV_HUGEPAGE);  // only a hint: failure is harmless
  } else {
    p = std::malloc(size);
  }
  if (p == nullptr) throw std::bad_alloc();
  return chunk(static_cast<std::byte*>(p));
}

std::string FormatBytes(size_t bytes) {
  static constexpr const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  size_t unit = 0;
  while (bytes != 0 && bytes % 1024 == 0 && unit + 1 < std::size(units)) {
    bytes /= 1024;
    unit++;
  }
  return fmt::format("{} {}", bytes, units[unit]);
}

Heap::~Heap() {
  for (auto it = dtors.rbegin(); it != dtors.rend(); ++it) it->fn(it->obj);
}

void Heap::overLimit() const { throw MemoryLimitExceeded(maxBytes); }

void Heap::growDtors() {
  size_t more = std::max<size_t>(dtors.capacity(), 64);
  ChargeElements(more, sizeof(Dtor));
  dtors.reserve(dtors.capacity() + more);
}

void* Heap::allocateSlow(size_t size, size_t align) {
  if (size > maxBytes) overLimit();  // also keeps `need` from overflowing
  size_t need = size + align;
  if (need > chunkSize / 4) {
    // A large block gets a chunk of its own, so the current chunk stays in use.
    Charge(need);
    chunks.push_back(newChunk(need));
    auto addr = reinterpret_cast<uintptr_t>(chunks.back().get());
    uintptr_t aligned = (addr + align - 1) & ~(static_cast<uintptr_t>(align) - 1);
    allocated += size;
    return reinterpret_cast<void*>(aligned);
  }
  size_t nextSize = next != nullptr ? std::min(chunkSize * 2, maxChunkSize) : chunkSize;
  Charge(nextSize);
  chunkSize = nextSize;
  chunks.push_back(newChunk(chunkSize));
  next = chunks.back().get();
  limit = next + chunkSize;
  return Allocate(size, align);
}

std::string_view Heap::Intern(std::string_view s) {
  if (s.empty()) return {};
  char* p = static_cast<char*>(Allocate(s.size(), 1));
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

std::string_view Heap::Concat(std::string_view a, std::string_view b) {
  // Shorter results are copied whole: the copies cost little and need no bookkeeping.
  constexpr size_t openMin = 256;
  if (b.size() > maxBytes || a.size() > maxBytes - b.size()) overLimit();
  const size_t n = a.size() + b.size();
  if (n == 0) return {};
  auto copy = [&](char* p) {
    if (!a.empty()) std::memcpy(p, a.data(), a.size());
    if (!b.empty()) std::memcpy(p + a.size(), b.data(), b.size());
  };
  if (n < openMin) {
    char* p = static_cast<char*>(Allocate(n, 1));
    copy(p);
    return {p, n};
  }
  openString* slot = nullptr;
  if (!a.empty()) {
    const char* aEnd = a.data() + a.size();
    for (openString& o : openStrings) {
      if (o.used == aEnd) {
        slot = &o;
        break;
      }
    }
  }
  if (slot != nullptr) {
    if (static_cast<size_t>(slot->end - slot->used) >= b.size()) {
      // `a` ends where the block's bytes end: append `b` after it.
      if (!b.empty()) std::memcpy(slot->used, b.data(), b.size());
      slot->used += b.size();
      return {a.data(), n};
    }
    // The block is full: move to one twice the length (or, when the slack would pass the
    // memory limit, to one of exactly the length).
    size_t room = n <= maxBytes / 2 ? 2 * n : n;
    char* p = nullptr;
    try {
      p = static_cast<char*>(Allocate(room, 1));
    } catch (const MemoryLimitExceeded&) {
      if (room == n) throw;
      room = n;
      p = static_cast<char*>(Allocate(room, 1));
    }
    copy(p);
    *slot = {p + n, p + room};
    return {p, n};
  }
  // A first result of this length gets a block of its own, exactly its size; only a string
  // that keeps growing moves to larger ones.
  char* p = static_cast<char*>(Allocate(n, 1));
  copy(p);
  openStrings[nextOpen] = {p + n, p + n};
  nextOpen = (nextOpen + 1) % openStrings.size();
  return {p, n};
}

StringObj* Heap::NewString(std::string_view s) {
  // The bytes follow the cell in the same block.
  void* p = Allocate(sizeof(StringObj) + s.size(), alignof(StringObj));
  char* bytes = static_cast<char*>(p) + sizeof(StringObj);
  if (!s.empty()) std::memcpy(bytes, s.data(), s.size());
  return new (p) StringObj{std::string_view(bytes, s.size())};
}

UndefinedObj* Heap::NewUndefined(token::Pos pos) {
  return NewUndefined(std::span<const token::Pos>(&pos, 1));
}

UndefinedObj* Heap::NewUndefined(std::span<const token::Pos> pos) {
  auto* u = New<UndefinedObj>();
  if (!pos.empty()) {
    auto* copy = static_cast<token::Pos*>(Allocate(pos.size_bytes(), alignof(token::Pos)));
    std::uninitialized_copy(pos.begin(), pos.end(), copy);
    u->Pos = std::span<const token::Pos>(copy, pos.size());
  }
  return u;
}

ListObj* Heap::NewList(size_t reserve) {
  ChargeElements(reserve, sizeof(Object));
  auto* store = New<std::vector<Object>>();
  store->reserve(reserve);
  return New<ListObj>(store, 0, 0);
}

ListObj* Heap::NewList(std::vector<Object> elts) {
  // The storage exists already; counting it still stops a policy that keeps growing lists.
  ChargeElements(elts.capacity(), sizeof(Object));
  auto* store = New<std::vector<Object>>(std::move(elts));
  return New<ListObj>(store, 0, store->size());
}

MapObj* Heap::NewMap(size_t reserve) {
  auto* m = New<MapObj>(*this);
  if (reserve > 0) m->Reserve(reserve);
  return m;
}

Scope* Heap::NewScope(Scope* outer) { return New<Scope>(outer); }

}  // namespace ruleward::object
