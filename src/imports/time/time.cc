/*
 * Implements the `time` import: a configured root gives each evaluation a namespace whose `now` is
 * one instant, and each time value is a namespace over one Time that answers calendar fields,
 * comparisons and duration arithmetic. Texts are read by a hand-written RFC 3339 parser that turns
 * the civil date into Unix seconds with its own day arithmetic. Fields and formatting go the other
 * way, through the absl zone of the value. Unix-number inputs and `add` results are checked
 * against the years 0000 to 9999 by inRange, and RFC 3339 texts stay in range by their four-digit
 * year. Durations are plain int64 nanoseconds. A time value's map form carries an `rfc3339` key,
 * which ParseTimeInput reads back.
 */
#include "imports/time/time.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "absl/time/civil_time.h"
#include "sdk/framework/framework.h"
#include "util/duration.h"
#include "util/quote.h"
#include "util/strconv.h"

namespace ruleward::imports::time {
namespace {

using framework::ValueMap;
using util::Value;

// Nanoseconds in a second; Nsec stays below it, and durations are split into seconds and
// nanoseconds on it.
constexpr int64_t NanosPerSecond = 1'000'000'000;
// The year range a time value must fall in when shown in its own zone.
constexpr int MinYear = 0;
constexpr int MaxYear = 9999;

// Indexed by month minus one, so January is 0.
const char* const MonthNames[] = {"January",   "February", "March",    "April",
                                  "May",       "June",     "July",     "August",
                                  "September", "October",  "November", "December"};
// Indexed from Sunday as 0, the order the weekday field uses.
const char* const WeekdayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                    "Thursday", "Friday", "Saturday"};

// Days since 1970-01-01 of a proleptic Gregorian date (valid for every int year here).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Counts years from March, so the leap day falls at the end of the counted year; January and
  // February belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // Floor division into 400-year eras of 146097 days; subtracting 399 first makes negative years
  // round down.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the year counted from March 1: (153 * months + 2) / 5 gives the days before each month
  // of the March-based year.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01: y = 1969, era 4, yoe
  // 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int64_t y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12; ParseRFC3339 checks the month before asking.
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

absl::Time toAbsl(const Time& t) {
  // The nanoseconds are added as a separate duration, so the absl time keeps full precision.
  return absl::FromUnixSeconds(t.Sec) + absl::Nanoseconds(t.Nsec);
}

// True when `t` shown in its zone lies in the years 0000 to 9999.
bool inRange(const Time& t) {
  // Zone offsets stay well below a day, so only times near the ends need the zone.
  constexpr int64_t Lo = -62167219200 + 86400;  // 0000-01-02T00:00:00Z
  constexpr int64_t Hi = 253402300800 - 86400;  // 9999-12-31T00:00:00Z
  // Fast path: from the second day of year 0 to the last day of 9999, no zone offset can move the
  // shown date out of range.
  if (t.Sec >= Lo && t.Sec < Hi) return true;
  // Two days beyond either bound is too far for any offset, so only the narrow band in between
  // asks the zone for the shown year.
  if (t.Sec < Lo - 2 * 86400 || t.Sec >= Hi + 2 * 86400) return false;
  // E.g. 0000-01-01T00:30Z in a -01:00 zone shows as year -1 and is refused.
  int64_t year = t.Zone.At(toAbsl(t)).cs.year();
  return year >= MinYear && year <= MaxYear;
}

util::Error rfcError(std::string_view text, std::string_view why) {
  return util::Error(fmt::format("parsing time {} as RFC 3339: {}", util::Quote(text), why));
}

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, size_t& pos, int n, int& out) {
  // Fails without moving pos or writing out, so a caller can try something else at the same
  // position.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (int i = 0; i < n; i++) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

// Consumes the character only when it matches; otherwise pos stays put, which lets ParseRFC3339
// try 'T' and then 't'.
bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  pos++;
  return true;
}

// Shared error for time inputs of an unsupported kind or outside the year range.
util::Error unknownFormat() { return util::Error("unknown time format"); }

// Unix seconds as a UTC time, refused outside the years 0000 to 9999.
util::Result<Time> fromUnix(int64_t sec) {
  // Unix numbers carry no zone or fraction, so the time is shown in UTC with zero nanoseconds.
  Time t{sec, 0, absl::UTCTimeZone()};
  if (!inRange(t)) return unknownFormat();
  return t;
}

// The civil fields of a time in its zone, with the zone's offset at that instant. They are
// computed once and shared by field and formatWith.
struct Fields {
  absl::CivilSecond cs;
  int offset;  // seconds east of UTC
};

Fields fieldsOf(const Time& t) {
  // A named zone gives the offset in force at this instant, so daylight saving shows where it
  // applies.
  absl::TimeZone::CivilInfo ci = t.Zone.At(toAbsl(t));
  return Fields{ci.cs, ci.offset};
}

std::string zoneString(int offset) {
  // Offset seconds below a whole minute are dropped: 19800 gives "+05:30", and -3600 gives
  // "-01:00".
  const char* sign = offset < 0 ? "-" : "+";
  int a = offset < 0 ? -offset : offset;
  return fmt::format("{}{:02d}:{:02d}", sign, a / 3600, a % 3600 / 60);
}

std::string formatWith(const Time& t, const Fields& f) {
  std::string out =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", f.cs.year(), f.cs.month(),
                  f.cs.day(), f.cs.hour(), f.cs.minute(), f.cs.second());
  // The fraction is written only when non-zero, with trailing zeros trimmed: 500000000 becomes
  // "5".
  if (t.Nsec != 0) {
    std::string frac = fmt::format("{:09d}", t.Nsec);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  // A zero offset is always written as Z, so a parsed "+00:00" comes back as Z.
  if (f.offset == 0) {
    out += 'Z';
  } else {
    out += zoneString(f.offset);
  }
  return out;
}

// The time `d` nanoseconds after `t`, or nothing when it leaves the years 0000 to 9999.
std::optional<Time> addNanos(const Time& t, int64_t d) {
  // Division and remainder truncate toward zero, so a negative d leaves a negative remainder that
  // the next steps make up by borrowing from the seconds.
  int64_t sec = t.Sec + d / NanosPerSecond;  // |d / 1e9| < 1e10: no overflow in range
  int64_t nsec = t.Nsec + d % NanosPerSecond;
  // E.g. Nsec 200 and d = -500: nsec is -300, which becomes 999999700 with one second borrowed.
  if (nsec < 0) {
    nsec += NanosPerSecond;
    sec--;
  } else if (nsec >= NanosPerSecond) {
    nsec -= NanosPerSecond;
    sec++;
  }
  // Keeps the zone of t, so the result is shown where t was.
  Time r{sec, static_cast<int32_t>(nsec), t.Zone};
  if (!inRange(r)) return std::nullopt;
  return r;
}

// Orders instants only and ignores the zone, so the same instant in two zones compares equal.
int compare(const Time& a, const Time& b) {
  if (a.Sec != b.Sec) return a.Sec < b.Sec ? -1 : 1;
  if (a.Nsec != b.Nsec) return a.Nsec < b.Nsec ? -1 : 1;
  return 0;
}

// sec seconds plus nsec nanoseconds as 64-bit nanoseconds in `out`; false when that overflows.
// `nsec` is in (-1e9, 1e9).
bool toNanos(int64_t sec, int64_t nsec, int64_t& out) {
  // Give both parts one sign, so that an overflow of either step is an overflow of the sum.
  if (sec < 0 && nsec > 0) {
    // E.g. sec = -1, nsec = 500000000 becomes 0 and -500000000: the same span with both parts
    // non-positive.
    sec++;
    nsec -= NanosPerSecond;
  } else if (sec > 0 && nsec < 0) {
    sec--;
    nsec += NanosPerSecond;
  }
  // The builtins report overflow instead of wrapping, so a span beyond about 292 years gives
  // false.
  return !__builtin_mul_overflow(sec, NanosPerSecond, &out) &&
         !__builtin_add_overflow(out, nsec, &out);
}

// a - b in nanoseconds, saturated at the 64-bit bounds.
int64_t subNanos(const Time& a, const Time& b) {
  int64_t r;
  // The seconds difference cannot overflow for times in range; only its nanosecond form can.
  if (toNanos(a.Sec - b.Sec, int64_t{a.Nsec} - b.Nsec, r)) return r;
  // On overflow, the sign of the true difference picks the bound.
  return compare(a, b) < 0 ? std::numeric_limits<int64_t>::min()
                           : std::numeric_limits<int64_t>::max();
}

// A time value: fields, functions and the map form.
class timeNS final : public framework::Call, public framework::Map {
 public:
  explicit timeNS(Time t) : t(std::move(t)) {}

  // The fields, and the map form's `rfc3339` too, so that a chain such as `time.now.rfc3339`
  // gives what the same key of a stored time value gives.
  util::Result<framework::Value> Get(std::string_view key) override {
    // Formats with the same fields and text that AsMap stores under rfc3339.
    if (key == "rfc3339") return framework::Value(Value::String(FormatRFC3339(t)));
    std::optional<Value> v = field(key, fieldsOf(t));
    // Unknown keys are errors here, while Func answers nullopt for them.
    if (!v) return util::Error(fmt::format("unsupported field: {}", key));
    return framework::Value(*std::move(v));
  }

  std::optional<framework::Func> Func(std::string_view key) override {
    using Args = std::span<const Value>;
    // Each closure captures its own copy of the time, so a function value does not depend on this
    // namespace staying alive.
    const Time self = t;
    if (key == "add") {
      return framework::Func{{sdk::HostType::Any()},
                             [self](Args a) -> util::Result<framework::Value> {
                               // The duration is in nanoseconds; a text such as "1h" or a bare
                               // number is accepted.
                               RW_ASSIGN_OR_RETURN(int64_t d, ParseDurationInput(a[0]));
                               std::optional<Time> r = addNanos(self, d);
                               // A result outside the years 0000 to 9999 gives this error.
                               if (!r) return util::Error("could not parse duration from input");
                               return framework::Value(std::make_shared<timeNS>(*r));
                             }};
    }
    if (key == "sub") {
      return framework::Func{{sdk::HostType::Any()},
                             [self](Args a) -> util::Result<framework::Value> {
                               RW_ASSIGN_OR_RETURN(Time o, ParseTimeInput(a[0]));
                               // self minus o in nanoseconds, saturating rather than failing.
                               return framework::Value(Value::Int(subNanos(self, o)));
                             }};
    }
    // The compare result that makes the function true: after wants self later (1), before wants
    // self earlier (-1), equal wants 0.
    int want;
    if (key == "after") {
      want = 1;
    } else if (key == "before") {
      want = -1;
    } else if (key == "equal") {
      want = 0;
    } else {
      return std::nullopt;
    }
    return framework::Func{{sdk::HostType::Any()},
                           [self, want](Args a) -> util::Result<framework::Value> {
                             RW_ASSIGN_OR_RETURN(Time o, ParseTimeInput(a[0]));
                             return framework::Value(Value::Bool(compare(self, o) == want));
                           }};
  }

  // Fields are computed once for all keys. Every listed key is one that field answers, so the
  // dereference below never meets nullopt.
  util::Result<ValueMap> AsMap() override {
    static const char* const keys[] = {
        "day",          "hour", "minute", "month",     "month_name", "second",     "weekday",
        "weekday_name", "year", "unix",   "unix_nano", "zone",       "zone_string"};
    Fields f = fieldsOf(t);
    ValueMap m;
    // 13 fields plus rfc3339.
    m.reserve(14);
    for (const char* k : keys) m.emplace_back(k, framework::Value(*field(k, f)));
    // rfc3339 is the key ParseTimeInput reads when this map is given back as a time input.
    m.emplace_back("rfc3339", framework::Value(Value::String(formatWith(t, f))));
    return m;
  }

 private:
  // Returns nullopt only for an unknown key; unix_nano answers Undefined when it does not fit.
  std::optional<Value> field(std::string_view key, const Fields& f) const {
    const absl::CivilSecond& cs = f.cs;
    if (key == "year") return Value::Int(cs.year());
    if (key == "month") return Value::Int(cs.month());
    if (key == "month_name") return Value::String(MonthNames[cs.month() - 1]);
    if (key == "day") return Value::Int(cs.day());
    if (key == "hour") return Value::Int(cs.hour());
    if (key == "minute") return Value::Int(cs.minute());
    if (key == "second") return Value::Int(cs.second());
    if (key == "weekday" || key == "weekday_name") {
      // absl counts from Monday; the fields count from Sunday.
      int wd = (static_cast<int>(absl::GetWeekday(absl::CivilDay(cs))) + 1) % 7;
      return key == "weekday" ? Value::Int(wd) : Value::String(WeekdayNames[wd]);
    }
    // Seconds of the instant, the same in every zone.
    if (key == "unix") return Value::Int(t.Sec);
    if (key == "unix_nano") {
      int64_t n;
      if (!toNanos(t.Sec, t.Nsec, n)) return Value::Undefined();
      return Value::Int(n);
    }
    // Seconds east of UTC at this instant, e.g. -3600 for -01:00.
    if (key == "zone") return Value::Int(f.offset);
    if (key == "zone_string") return Value::String(zoneString(f.offset));
    return std::nullopt;
  }

  const Time t;
};

// Each duration unit in nanoseconds, matched by index with ConstantNames.
constexpr int64_t Constants[] = {1, 1000, 1000000, 1000000000, 60000000000, 3600000000000};
const char* const ConstantNames[] = {"nanosecond", "microsecond", "millisecond",
                                     "second",     "minute",      "hour"};

// The namespace of one evaluation: `now` is fixed when it is made.
class rootNS final : public framework::Call, public framework::New {
 public:
  explicit rootNS(Time reference) : reference(std::move(reference)) {}

  util::Result<framework::Value> Get(std::string_view key) override {
    // Each read of now makes a fresh value over the same reference, so every `now` in one
    // evaluation is the same instant.
    if (key == "now") return framework::Value(std::make_shared<timeNS>(reference));
    for (size_t i = 0; i < std::size(Constants); i++) {
      if (key == ConstantNames[i]) return framework::Value(Value::Int(Constants[i]));
    }
    return util::Error(fmt::format("unsupported field: {}", key));
  }

  std::optional<framework::Func> Func(std::string_view key) override {
    // load takes any time input: text, Unix seconds or a stored map.
    if (key != "load") return std::nullopt;
    return framework::Func{{sdk::HostType::Any()},
                           [](std::span<const Value> a) -> util::Result<framework::Value> {
                             RW_ASSIGN_OR_RETURN(Time t, ParseTimeInput(a[0]));
                             return framework::Value(std::make_shared<timeNS>(std::move(t)));
                           }};
  }

  // Rebuilds a time value from stored state, such as the map form with its rfc3339 key.
  util::Result<std::shared_ptr<framework::Namespace>> Instantiate(
      const util::Value& state) override {
    RW_ASSIGN_OR_RETURN(Time t, ParseTimeInput(state));
    return std::shared_ptr<framework::Namespace>(std::make_shared<timeNS>(std::move(t)));
  }

 private:
  const Time reference;
};

class root final : public framework::NamespaceCreator {
 public:
  util::Status Configure(const util::Value& config) override {
    // A config that is neither a map nor a record is accepted and changes nothing.
    if (!config.IsMap() && !config.IsRecord()) return util::OkStatus();
    // A missing or None reference keeps the current setting; an unreadable one fails Configure.
    if (const Value* ref = config.Find("reference"); ref != nullptr && !ref->IsNone()) {
      RW_ASSIGN_OR_RETURN(Time t, ParseTimeInput(*ref));
      reference = t;
    }
    // An empty or non-string timezone is ignored; an unknown zone name fails.
    if (const Value* tz = config.Find("timezone");
        tz != nullptr && tz->IsString() && !tz->AsString().empty()) {
      absl::TimeZone z;
      if (!absl::LoadTimeZone(tz->AsString(), &z)) {
        return util::Error(fmt::format("Error loading default location {}: unknown time zone {}",
                                       util::Quote(tz->AsString()), tz->AsString()));
      }
      zone = z;
    }
    return util::OkStatus();
  }

  // Runs once per evaluation: the wall clock is read here, once, unless a reference is configured.
  std::shared_ptr<framework::Namespace> Namespace() override {
    Time ref;
    if (reference) {
      ref = *reference;
    } else {
      absl::Time now = absl::Now();
      ref.Sec = absl::ToUnixSeconds(now);
      // The part of the instant after its whole seconds, as nanoseconds.
      ref.Nsec =
          static_cast<int32_t>(absl::ToInt64Nanoseconds(now - absl::FromUnixSeconds(ref.Sec)));
    }
    // The configured zone replaces the reference's own zone. It changes how now is shown, not
    // which instant it is.
    if (zone) ref.Zone = *zone;
    return std::make_shared<rootNS>(std::move(ref));
  }

 private:
  std::optional<Time> reference;
  std::optional<absl::TimeZone> zone;
};

}  // namespace

std::shared_ptr<sdk::Plugin> New() {
  return std::make_shared<framework::Plugin>(std::make_shared<root>());
}

// Syntax is checked first, then trailing text, and only then the value ranges, so "2021-13-01"
// with good syntax reports the month.
util::Result<Time> ParseRFC3339(std::string_view s) {
  size_t p = 0;
  int year, month, day, hour, minute, second;
  // The parts are fixed-width, and the four-digit year limits parsed years to 0000 to 9999.
  if (!digits(s, p, 4, year) || !expect(s, p, '-') || !digits(s, p, 2, month) ||
      !expect(s, p, '-') || !digits(s, p, 2, day) || !(expect(s, p, 'T') || expect(s, p, 't')) ||
      !digits(s, p, 2, hour) || !expect(s, p, ':') || !digits(s, p, 2, minute) ||
      !expect(s, p, ':') || !digits(s, p, 2, second)) {
    return rfcError(s, "invalid syntax");
  }
  int32_t nsec = 0;
  // The fraction is optional, but a dot needs at least one digit after it.
  if (p < s.size() && s[p] == '.') {
    p++;
    size_t start = p;
    int64_t scale = NanosPerSecond;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      // Digits beyond nanoseconds are dropped.
      if (scale > 1) {
        scale /= 10;
        // E.g. ".5": scale becomes 1e8 and nsec 500000000. A tenth digit and beyond are truncated,
        // not rounded.
        nsec += static_cast<int32_t>((s[p] - '0') * scale);
      }
      p++;
    }
    if (p == start) return rfcError(s, "invalid syntax");
  }
  int offset = 0;
  // Z or z means a zero offset; the empty branch only consumes it.
  if (expect(s, p, 'Z') || expect(s, p, 'z')) {
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int sign = s[p] == '-' ? -1 : 1;
    p++;
    int oh, om;
    if (!digits(s, p, 2, oh) || !expect(s, p, ':') || !digits(s, p, 2, om)) {
      return rfcError(s, "invalid syntax");
    }
    // Offsets up to ±23:59; the sign applies to hours and minutes together.
    if (oh > 23 || om > 59) return rfcError(s, "time zone offset out of range");
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return rfcError(s, "invalid syntax");
  }
  if (p != s.size()) return rfcError(s, "extra text after the time");
  if (month < 1 || month > 12) return rfcError(s, "month out of range");
  // The month is known to be valid here, so daysIn can index by it; February 29 passes only in
  // leap years.
  if (day < 1 || day > daysIn(year, month)) return rfcError(s, "day out of range");
  if (hour > 23) return rfcError(s, "hour out of range");
  if (minute > 59) return rfcError(s, "minute out of range");
  // A leap second of 60 is refused.
  if (second > 59) return rfcError(s, "second out of range");
  // Local time minus the offset gives UTC: "2000-02-29T23:00:00-01:00" has offset -3600, so sec is
  // 2000-03-01T00:00:00Z, which is 951868800.
  int64_t sec =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  // A zero offset, "-00:00" included, gets the UTC zone; any other offset keeps a fixed zone, so
  // the value shows its written offset.
  return Time{sec, nsec, offset == 0 ? absl::UTCTimeZone() : absl::FixedTimeZone(offset)};
}

std::string FormatRFC3339(const Time& t) { return formatWith(t, fieldsOf(t)); }

util::Result<Time> ParseTimeInput(const util::Value& v) {
  switch (v.kind()) {
    case Value::Kind::None:
    case Value::Kind::NullMarker:
      // None and the null marker share one error.
      return util::Error("nil input to time parser");
    case Value::Kind::String:
      return ParseRFC3339(v.AsString());
    case Value::Kind::Int:
      // Integers are Unix seconds, not nanoseconds.
      return fromUnix(v.AsInt());
    case Value::Kind::Uint:
      // Values above the int64 maximum cannot be converted; smaller ones go through the same range
      // check.
      if (v.AsUint() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return unknownFormat();
      }
      return fromUnix(static_cast<int64_t>(v.AsUint()));
    case Value::Kind::Float: {
      // Fractions are truncated toward zero: -1.9 is -1 second.
      double d = std::trunc(v.AsFloat());
      // Years 0000 to 9999 lie well inside +-1e12 seconds; this also refuses NaN and infinities.
      if (!(d > -1e12 && d < 1e12)) return unknownFormat();
      return fromUnix(static_cast<int64_t>(d));
    }
    case Value::Kind::Map:
    case Value::Kind::Record: {
      // Reads the rfc3339 key that a time value's map form carries; other keys are ignored.
      const Value* text = v.Find("rfc3339");
      if (text == nullptr) return util::Error("could not find current time");
      if (!text->IsString()) return util::Error("incorrect time format for current time");
      return ParseRFC3339(text->AsString());
    }
    default:
      return unknownFormat();
  }
}

util::Result<int64_t> ParseDurationInput(const util::Value& v) {
  switch (v.kind()) {
    case Value::Kind::String: {
      const std::string& s = v.AsString();
      // An empty text is a zero duration.
      if (s.empty()) return 0;
      char last = s.back();
      // A unit suffix sends the text to the duration parser ("1h30m", "10ms"). Otherwise it must
      // be a plain base-10 integer of nanoseconds, so "90" is 90 ns.
      if (last == 's' || last == 'm' || last == 'h') {
        RW_ASSIGN_OR_RETURN(util::Duration d, util::ParseDuration(s));
        return static_cast<int64_t>(d.count());
      }
      return util::ParseInt(s, 10, 64);
    }
    case Value::Kind::Int:
      return v.AsInt();
    case Value::Kind::Uint:
      // Values above the int64 maximum fall through to the shared error.
      if (v.AsUint() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) break;
      return static_cast<int64_t>(v.AsUint());
    case Value::Kind::Float: {
      // Truncated toward zero: -1.9 gives -1.
      double d = std::trunc(v.AsFloat());
      // 2^63 is the first double beyond the range; NaN fails both tests.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) break;
      return static_cast<int64_t>(d);
    }
    default:
      break;
  }
  return util::Error("could not parse duration from input");
}

}  // namespace ruleward::imports::time
