#include "lang/ast/arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace ruleward::ast {

namespace {

// Blocks double from 4 KiB up to `MaxBlock`, so that small trees stay small and large ones need
// few allocations. Blocks of `MaxBlock` are mapped at a `MaxBlock` boundary and offered to the
// kernel for transparent huge pages: a large tree is written once into fresh memory, and taking
// one page fault per 2 MiB instead of one per 4 KiB is most of the cost of building it.
constexpr size_t MaxBlock = size_t{2} << 20;

char* mapBlock(size_t size) {
  size_t span = size + MaxBlock;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<uintptr_t>(p);
  uintptr_t aligned = (start + MaxBlock - 1) & ~(uintptr_t{MaxBlock} - 1);
  if (aligned > start) munmap(p, aligned - start);
  size_t tail = start + span - (aligned + size);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<char*>(aligned);
}

}  // namespace

Arena::~Arena() {
  for (const block& b : blocks) {
    if (b.mapped) {
      munmap(b.data, b.size);
    } else {
      delete[] b.data;
    }
  }
}

void* Arena::allocateSlow(size_t size, size_t align) {
  size_t blockSize = std::max(nextBlock, size + align);
  char* data = nullptr;
  bool mapped = false;
  if (blockSize % MaxBlock == 0) {
    data = mapBlock(blockSize);
    mapped = data != nullptr;
  }
  if (data == nullptr) data = new char[blockSize];
  blocks.push_back(block{data, blockSize, mapped});
  cur = data;
  limit = cur + blockSize;
  nextBlock = std::min(nextBlock * 2, MaxBlock);
  return Allocate(size, align);
}

std::string_view Arena::CopyString(std::string_view s) {
  if (s.empty()) return {};
  char* p = static_cast<char*>(Allocate(s.size(), 1));
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

}  // namespace ruleward::ast
