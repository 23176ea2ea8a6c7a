/*
 * Arena slow path: when the current chunk cannot fit a request, a new chunk is added and the
 * request retried.
 */
#include "fcl/internal/arena.h"

#include <algorithm>

namespace ruleward::fcl::internal {

Arena::Arena(size_t sizeHint) : nextSize(std::clamp<size_t>(sizeHint, 1024, 1 << 20)) {}

void* Arena::allocateSlow(size_t size, size_t align) {
  // Adding `align` leaves room to round the start up, so the retried Allocate fits.
  size_t chunk = std::max(nextSize, size + align);
  chunks.push_back(std::make_unique_for_overwrite<char[]>(chunk));
  cur = chunks.back().get();
  end = cur + chunk;
  nextSize = std::min<size_t>(nextSize * 2, 1 << 20);
  return Allocate(size, align);
}

}  // namespace ruleward::fcl::internal
