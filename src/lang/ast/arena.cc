#include "lang/ast/arena.h"

#include <algorithm>
#include <cstring>

namespace ruleward::ast {

namespace {
// Blocks double from 4 KiB up to this size, so that small trees stay small and large ones need
// few allocations.
constexpr size_t MaxBlock = size_t{1} << 20;
}  // namespace

void* Arena::allocateSlow(size_t size, size_t align) {
  size_t blockSize = std::max(nextBlock, size + align);
  blocks.emplace_back(new char[blockSize]);
  cur = blocks.back().get();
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
