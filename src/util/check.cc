/*
 * Prints the failed check's location, condition and message to standard error, flushes it and
 * aborts.
 */
#include "util/check.h"

#include <cstdio>
#include <cstdlib>

namespace ruleward::util {

void CheckFailed(const char* file, int line, const char* cond, const char* msg) {
  std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", file, line, cond, msg);
  std::fflush(stderr);
  std::abort();
}

}  // namespace ruleward::util
