// Durations as users read and write them: the compact unit form "1m30.5s", "250ms", "1h0m0s".
//
// A duration is a signed count of nanoseconds (`std::chrono::nanoseconds`, 64 bits), so the
// range is about +-292 years. Both functions are pure and thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ruleward::util {

using Duration = std::chrono::nanoseconds;

// Formats `d` in the compact unit form. Durations of a second or more are written as hours,
// minutes and seconds with the leading zero units left out ("1h0m0s", "2m3s", "1.5s");
// shorter ones in the largest unit among ms, µs and ns that keeps the integer part non-zero
// ("250ms", "1.5µs", "3ns"). Fractions have no trailing zeros; zero is "0s"; a negative
// duration starts with "-".
std::string FormatDuration(Duration d);

// Parses a duration written as an optional sign and a sequence of decimal numbers, each with
// an optional fraction and a unit: "300ms", "-1.5h", "2h45m". Units are "ns", "us" (or "µs",
// "μs"), "ms", "s", "m", "h". "0" alone needs no unit.
//
// Errors (the input shown quoted, with non-ASCII and control bytes as \xNN):
//   "time: invalid duration \"x\"" for malformed input or overflow,
//   "time: missing unit in duration \"1\"",
//   "time: unknown unit \"d\" in duration \"1d\"".
Result<Duration> ParseDuration(std::string_view s);

}  // namespace ruleward::util
