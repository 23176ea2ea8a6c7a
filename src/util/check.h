// Assertions for impossible states. `RW_CHECK` is always on; `RW_DCHECK` only in debug and
// sanitizer builds. A failed check prints file, line and message to standard error and aborts.
#pragma once

namespace ruleward::util {
[[noreturn]] void CheckFailed(const char* file, int line, const char* cond, const char* msg);
}  // namespace ruleward::util

#define RW_CHECK(cond, msg)                                             \
  do {                                                                  \
    if (!(cond)) ::ruleward::util::CheckFailed(__FILE__, __LINE__, #cond, msg); \
  } while (0)

#define RW_UNREACHABLE() ::ruleward::util::CheckFailed(__FILE__, __LINE__, "unreachable", "")

#if defined(RW_DEBUG_CHECKS) || !defined(NDEBUG)
#define RW_DCHECK(cond, msg) RW_CHECK(cond, msg)
#else
#define RW_DCHECK(cond, msg) \
  do {                       \
  } while (0)
#endif
