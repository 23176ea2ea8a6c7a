// The `time` import: the time of the evaluation (`now`, read once per evaluation), time values
// made from RFC 3339 texts, Unix seconds or the map form of another time value, their calendar
// fields in their own zone, comparisons and arithmetic with durations (integer nanoseconds), and
// the duration constants.
//
// Instants are held as Unix seconds plus nanoseconds, so every time of the years 0000 to 9999
// is representable; inputs and results outside those years are refused. `unix_nano` is
// undefined for times whose nanosecond count does not fit 64 bits, and `sub` saturates at the
// 64-bit bounds.
//
// Configuration: `reference` (a time input: the time `now` returns) and `timezone` (a zone
// name of the system's time-zone database, in which `now` is shown).
//
// Threading: the root is read-only after `Configure`; each evaluation gets its own namespace.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "sdk/plugin.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward::imports::time {

// An instant with the zone it is shown in. `Nsec` is in [0, 1e9).
struct Time {
  int64_t Sec = 0;
  int32_t Nsec = 0;
  absl::TimeZone Zone = absl::UTCTimeZone();
};

// A new, unconfigured plugin.
std::shared_ptr<sdk::Plugin> New();

// `text` read as RFC 3339 with an optional fraction of seconds; the zone is the text's offset.
// Errors: "parsing time %q as RFC 3339: %s".
util::Result<Time> ParseRFC3339(std::string_view text);

// `t` in RFC 3339, the fraction of seconds with the digits needed (none when zero), the zone as
// "Z" or "+hh:mm".
std::string FormatRFC3339(const Time& t);

// A time input (text, number of Unix seconds, or a map with an "rfc3339" text).
util::Result<Time> ParseTimeInput(const util::Value& v);

// A duration input (text, or a number of nanoseconds), in nanoseconds.
util::Result<int64_t> ParseDurationInput(const util::Value& v);

}  // namespace ruleward::imports::time
