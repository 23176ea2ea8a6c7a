/*
 * Checks `FormatDuration` output, `ParseDuration` results and error texts, and that formatting
 * then parsing returns the same count. The int64 extremes are covered throughout.
 */
#include "util/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace ruleward::util {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// The extremes of the nanosecond count. Min has magnitude 2^63, one more than Max.
constexpr Duration Max = Duration(std::numeric_limits<int64_t>::max());
constexpr Duration Min = Duration(std::numeric_limits<int64_t>::min());

// 999 ns stays in nanoseconds, while 1100 ns moves up to microseconds as "1.1µs". Once minutes
// appear, zero seconds are still written, as in "8m0.000000001s".
TEST(DurationTest, Format) {
  struct Case {
    Duration in;
    std::string want;
  } cases[] = {
      {Duration(0), "0s"},
      {Duration(1), "1ns"},
      {Duration(999), "999ns"},
      {Duration(1100), "1.1\u00b5s"},
      {Duration(1500), "1.5\u00b5s"},
      {microseconds(2200), "2.2ms"},
      {milliseconds(250), "250ms"},
      {milliseconds(3300), "3.3s"},
      {minutes(4) + seconds(5), "4m5s"},
      {minutes(4) + milliseconds(5001), "4m5.001s"},
      {minutes(1) + milliseconds(30500), "1m30.5s"},
      {hours(5) + minutes(6) + milliseconds(7001), "5h6m7.001s"},
      {minutes(8) + Duration(1), "8m0.000000001s"},
      {hours(1), "1h0m0s"},
      {seconds(-2), "-2s"},
      {Duration(-1), "-1ns"},
      {Max, "2562047h47m16.854775807s"},
      {Min, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDuration(c.in), c.want) << c.in.count();
  }
}

// Units may come in any order and are summed, as "10.5s4m" shows. The long fractional hours check
// that digits beyond what 63 bits hold are dropped without error.
TEST(DurationTest, Parse) {
  struct Case {
    std::string in;
    Duration want;
  } cases[] = {
      {"0", Duration(0)},
      {"-0", Duration(0)},
      {"+0", Duration(0)},
      {"5s", seconds(5)},
      {"-5s", seconds(-5)},
      {"+5s", seconds(5)},
      {"5.0s", seconds(5)},
      {"5.6s", milliseconds(5600)},
      {"5.s", seconds(5)},
      {".5s", milliseconds(500)},
      {"1.004s", milliseconds(1004)},
      {"100.00100s", milliseconds(100001)},
      {"10ns", Duration(10)},
      {"11us", microseconds(11)},
      {"12\u00b5s", microseconds(12)},  // micro sign
      {"12\u03bcs", microseconds(12)},  // Greek mu
      {"300ms", milliseconds(300)},
      {"15m", minutes(15)},
      {"16h", hours(16)},
      {"-1.5h", -minutes(90)},
      {"2h45m", hours(2) + minutes(45)},
      {"10.5s4m", minutes(4) + milliseconds(10500)},
      {"-2m3.4s", -(minutes(2) + milliseconds(3400))},
      {"1h2m3s4ms5us6ns",
       hours(1) + minutes(2) + seconds(3) + milliseconds(4) + microseconds(5) + Duration(6)},
      {"0.3333333333333333333h", minutes(20)},
      {"0.830103483285477580700h", minutes(49) + seconds(48) + Duration(372539827)},
      {"9007199254740993ns", Duration((int64_t{1} << 53) + 1)},
      {"9223372036854775807ns", Max},
      {"9223372036854775.807us", Max},
      {"9223372036s854ms775us807ns", Max},
      {"-9223372036854775808ns", Min},
      {"-2562047h47m16.854775808s", Min},
  };
  for (const Case& c : cases) {
    Result<Duration> got = ParseDuration(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Text();
    EXPECT_EQ(got->count(), c.want.count()) << c.in;
  }
}

// Each malformed input must fail with its exact message. The message quotes the input, escaping
// non-ASCII and control bytes.
TEST(DurationTest, ParseErrors) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"1h3", R"(time: missing unit in duration "1h3")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      {"1\u00b5", R"(time: unknown unit "\xc2\xb5" in duration "1\xc2\xb5")"},
      {"\x85\x85", R"(time: invalid duration "\x85\x85")"},
      {"\xff"
       "ff",
       R"(time: invalid duration "\xffff")"},
      {"\uFFFD hello", R"(time: invalid duration "\xef\xbf\xbd hello")"},
      {"a\"b\\\n", R"(time: invalid duration "a\"b\\\x0a")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775810ns", R"(time: invalid duration "9223372036854775810ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
  };
  for (const Case& c : cases) {
    Result<Duration> got = ParseDuration(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

// -90061001000001 ns formats as "-25h1m1.001000001s", which mixes every unit from hours down to
// nanoseconds.
TEST(DurationTest, FormatThenParseRoundTrips) {
  for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{1500}, int64_t{-90061001000001},
                    std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    Result<Duration> got = ParseDuration(FormatDuration(Duration(n)));
    ASSERT_TRUE(got.has_value()) << n;
    EXPECT_EQ(got->count(), n);
  }
}

}  // namespace
}  // namespace ruleward::util
