/*
 * Tests ParseInt, ParseUint and ParseFloat from tables. Each case gives an input and either the
 * expected value or the exact error text, and a shared loop checks whichever one applies. The
 * cases probe base prefixes, where underscores may go, the limits of each bit size and the special
 * float spellings. A last test reads the NumError cause of each failure to tell range errors from
 * syntax errors.
 */
#include "util/strconv.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "util/testing/result_matchers.h"

namespace ruleward::util {
namespace {

using ::ruleward::util::testing::IsOk;
using ::ruleward::util::testing::IsOkAndHolds;

TEST(ParseIntTest, Table) {
  struct Case {
    const char* in;
    // Passed as bitSize; the base is always 0 here, so the prefix rules apply to every case.
    int bits;
    int64_t want;
    const char* err;  // nullptr: success
  };
  // Each bit size is tried at its limits and one past them: at 8 bits 127 and -128 pass and 128
  // fails. "08" fails because a leading 0 selects octal, where 8 is no digit. "0_17" is 15 because
  // an underscore may follow that prefix. The overflowing "99999999999999999999x" expects a range
  // error rather than a syntax error.
  const Case cases[] = {
      {"0", 64, 0, nullptr},
      {"-42", 64, -42, nullptr},
      {"+7", 64, 7, nullptr},
      {"0x10", 64, 16, nullptr},
      {"0X1f", 64, 31, nullptr},
      {"0o17", 64, 15, nullptr},
      {"017", 64, 15, nullptr},
      {"0b101", 64, 5, nullptr},
      {"1_000", 64, 1000, nullptr},
      {"0x_ff", 64, 255, nullptr},
      {"-0b1_0", 64, -2, nullptr},
      {"9223372036854775807", 64, std::numeric_limits<int64_t>::max(), nullptr},
      {"-9223372036854775808", 64, std::numeric_limits<int64_t>::min(), nullptr},
      {"127", 8, 127, nullptr},
      {"-128", 8, -128, nullptr},
      {"", 64, 0, R"(strconv.ParseInt: parsing "": invalid syntax)"},
      {"abc", 64, 0, R"(strconv.ParseInt: parsing "abc": invalid syntax)"},
      {"1.5", 64, 0, R"(strconv.ParseInt: parsing "1.5": invalid syntax)"},
      {"08", 64, 0, R"(strconv.ParseInt: parsing "08": invalid syntax)"},
      {"0x", 64, 0, R"(strconv.ParseInt: parsing "0x": invalid syntax)"},
      {"1__0", 64, 0, R"(strconv.ParseInt: parsing "1__0": invalid syntax)"},
      {"_1", 64, 0, R"(strconv.ParseInt: parsing "_1": invalid syntax)"},
      {"1_", 64, 0, R"(strconv.ParseInt: parsing "1_": invalid syntax)"},
      {"0_17", 64, 15, nullptr},
      {" 1", 64, 0, R"(strconv.ParseInt: parsing " 1": invalid syntax)"},
      {"--1", 64, 0, R"(strconv.ParseInt: parsing "--1": invalid syntax)"},
      {"9223372036854775808", 64, 0,
       R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      {"-9223372036854775809", 64, 0,
       R"(strconv.ParseInt: parsing "-9223372036854775809": value out of range)"},
      {"99999999999999999999x", 64, 0,
       R"(strconv.ParseInt: parsing "99999999999999999999x": value out of range)"},
      {"128", 8, 0, R"(strconv.ParseInt: parsing "128": value out of range)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseInt(c.in, 0, c.bits);
    if (c.err == nullptr) {
      // ASSERT returns from the whole test, so the first wrong case ends the loop. It also keeps
      // *got from being read when there is no value.
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      // Guards the error() call below, which needs a failed result.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
}

// Uses the defaults, base 0 and 64 bits. "010" is octal 8, and a sign of either kind is a syntax
// error, not a range error.
TEST(ParseUintTest, Table) {
  struct Case {
    const char* in;
    uint64_t want;
    const char* err;
  };
  const Case cases[] = {
      {"18446744073709551615", std::numeric_limits<uint64_t>::max(), nullptr},
      {"0xffffffffffffffff", std::numeric_limits<uint64_t>::max(), nullptr},
      {"010", 8, nullptr},
      {"18446744073709551616", 0,
       R"(strconv.ParseUint: parsing "18446744073709551616": value out of range)"},
      {"-1", 0, R"(strconv.ParseUint: parsing "-1": invalid syntax)"},
      {"+1", 0, R"(strconv.ParseUint: parsing "+1": invalid syntax)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseUint(c.in);
    if (c.err == nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
  // 256 is one past the 8-bit maximum of 255.
  auto narrow = ParseUint("256", 0, 8);
  ASSERT_FALSE(narrow.has_value());
  EXPECT_EQ(narrow.error().Text(), R"(strconv.ParseUint: parsing "256": value out of range)");
}

TEST(ParseFloatTest, Table) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* in;
    double want;
    const char* err;
  };
  // "0x10" fails because a hexadecimal mantissa needs a p exponent. "0x1.8P1" is 1.5 times 2^1,
  // which is 3. "1e-400" rounds to 0 with no error, while "1e400" is out of range. "-nan" fails
  // because a sign is allowed only before the infinities. "1_.5" shows that an underscore must sit
  // between digits.
  const Case cases[] = {
      {"1e3", 1000, nullptr},
      {"-2.5", -2.5, nullptr},
      {"+.5", 0.5, nullptr},
      {"5.", 5, nullptr},
      {"0.1", 0.1, nullptr},
      {"1_000.5", 1000.5, nullptr},
      {"1E-2", 0.01, nullptr},
      {"0x1p-2", 0.25, nullptr},
      {"0x1.8P1", 3, nullptr},
      {"-0x_1p4", -16, nullptr},
      {"inf", inf, nullptr},
      {"+Inf", inf, nullptr},
      {"-INFINITY", -inf, nullptr},
      {"1e-400", 0, nullptr},
      {"1e400", 0, R"(strconv.ParseFloat: parsing "1e400": value out of range)"},
      {"", 0, R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {".", 0, R"(strconv.ParseFloat: parsing ".": invalid syntax)"},
      {"1e", 0, R"(strconv.ParseFloat: parsing "1e": invalid syntax)"},
      {"0x10", 0, R"(strconv.ParseFloat: parsing "0x10": invalid syntax)"},
      {"1.2.3", 0, R"(strconv.ParseFloat: parsing "1.2.3": invalid syntax)"},
      {"infin", 0, R"(strconv.ParseFloat: parsing "infin": invalid syntax)"},
      {"-nan", 0, R"(strconv.ParseFloat: parsing "-nan": invalid syntax)"},
      {"nan(1)", 0, R"x(strconv.ParseFloat: parsing "nan(1)": invalid syntax)x"},
      {"1__0", 0, R"(strconv.ParseFloat: parsing "1__0": invalid syntax)"},
      {"1_.5", 0, R"(strconv.ParseFloat: parsing "1_.5": invalid syntax)"},
      {"1 ", 0, R"(strconv.ParseFloat: parsing "1 ": invalid syntax)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseFloat(c.in);
    if (c.err == nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
  // NaN never equals itself, so these spellings are checked with std::isnan instead of through the
  // table's EXPECT_EQ.
  for (const char* nan : {"nan", "NaN", "NAN"}) {
    auto got = ParseFloat(nan);
    ASSERT_THAT(got, IsOk());
    EXPECT_TRUE(std::isnan(*got));
  }
  // 32-bit precision rounds to the nearest float.
  auto f32 = ParseFloat("0.1", 32);
  // 0.1f widened to double is the nearest float to 0.1, which is not the double 0.1.
  EXPECT_THAT(f32, IsOkAndHolds(static_cast<double>(0.1f)));
  // 1e39 is above the largest float (about 3.4e38), so it fails at 32 bits even though a double
  // can hold it.
  auto big32 = ParseFloat("1e39", 32);
  ASSERT_FALSE(big32.has_value());
  EXPECT_EQ(big32.error().Text(), R"(strconv.ParseFloat: parsing "1e39": value out of range)");
}

// Gives the error, or nullopt on success, so one case list can hold failures from Results of
// different value types.
template <typename T>
std::optional<Error> errorOf(const Result<T>& r) {
  if (r.has_value()) return std::nullopt;
  return r.error();
}

// The first four inputs overflow and must set Range; the last four are malformed and must not. The
// check reads the cause through As rather than the message text.
TEST(NumErrorTest, CauseTellsRangeFromSyntax) {
  struct Case {
    std::optional<Error> err;
    bool range;
  } cases[] = {
      {errorOf(ParseInt("9223372036854775808")), true},
      {errorOf(ParseInt("-9223372036854775809")), true},
      {errorOf(ParseUint("18446744073709551616")), true},
      {errorOf(ParseFloat("1e400")), true},
      {errorOf(ParseInt("1__0")), false},
      {errorOf(ParseInt("0x")), false},
      {errorOf(ParseInt("")), false},
      {errorOf(ParseFloat("1e")), false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.err.has_value());
    SCOPED_TRACE(c.err->Text());
    const auto* num = c.err->As<NumError>();
    // A null pointer means the error carries no NumError cause.
    ASSERT_NE(num, nullptr);
    EXPECT_EQ(num->Range, c.range);
  }
}

}  // namespace
}  // namespace ruleward::util
