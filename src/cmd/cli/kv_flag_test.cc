/*
 * Tests how `ValueOrJSON` chooses between a string and JSON, the exact parser errors and offsets,
 * and how both key-value flags store, replace and keep keys. It also covers `FromEnv` against the
 * real process environment and both flags used repeatedly on a `FlagSet`.
 */
#include "cmd/cli/kv_flag.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "util/json.h"

namespace ruleward::cli {
namespace {

using util::Value;

// Traces: "-[1]" stays a string because the rune after "-" is "[", not a number. The quoted
// "\"5\"" is parsed as the JSON string 5. "5 " succeeds because white space may follow the value.
// Every number becomes a float, including those inside lists and maps.
TEST(ValueOrJSONTest, Converts) {
  struct Case {
    std::string in;
    Value want;
  } cases[] = {
      {"", Value::String("")},
      {"5", Value::Float(5)},
      {"-5", Value::Float(-5)},
      {"1e3", Value::Float(1000)},
      {"0.25", Value::Float(0.25)},
      {"true", Value::String("true")},
      {"null", Value::String("null")},
      {"abc", Value::String("abc")},
      {"-x", Value::String("-x")},
      {"-", Value::String("-")},
      {"-[1]", Value::String("-[1]")},
      {"\xff", Value::String("\xff")},
      {"\"5\"", Value::String("5")},
      {"[1,2]", Value::List({Value::Float(1), Value::Float(2)})},
      {"[true, null, \"s\"]", Value::List({Value::Bool(true), Value(), Value::String("s")})},
      {"{\"a\": {\"b\": [1]}}",
       Value::Map({{Value::String("a"),
                    Value::Map({{Value::String("b"), Value::List({Value::Float(1)})}})}})},
      {"5 ", Value::Float(5)},
  };
  for (const Case& c : cases) {
    util::Result<Value> got = ValueOrJSON(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

// Text that looks like JSON must be exactly one JSON value: nothing may follow it, and errors
// count offsets in the text as given.
TEST(ValueOrJSONTest, NumberLikeTextMustBeOneJSONValue) {
  // Offsets count from the start of the given text: in "-5x" the minus is at 0 and the "5" at 1,
  // so "x" is at 2.
  struct Case {
    std::string in, err;
  } cases[] = {
      {"5x", "invalid JSON at offset 1: unexpected character \"x\" after the top-level value"},
      {"-5x", "invalid JSON at offset 2: unexpected character \"x\" after the top-level value"},
      {"1.2.3", "invalid JSON at offset 3: unexpected character \".\" after the top-level value"},
      {"[1,", "invalid JSON at offset 3: unexpected end of input"},
      {"[1, 2", "invalid JSON at offset 5: unexpected end of input"},
      {"[[[[", "invalid JSON at offset 4: unexpected end of input"},
      {"{", "invalid JSON at offset 1: unexpected end of input"},
      {"\"open", "invalid JSON at offset 5: unexpected end of input"},
      // The first character decides: a Unicode number (not only ASCII digits) means JSON.
      {"\u0663", "invalid JSON at offset 0: unexpected character \"\\xd9\""},
      {"\u00bd", "invalid JSON at offset 0: unexpected character \"\\xc2\""},
      // A value cannot add members to anything around it, or a second value after itself.
      {"1, \"value\": 2",
       "invalid JSON at offset 1: unexpected character \",\" after the top-level value"},
      {"{\"a\": 1}, \"value\": 2",
       "invalid JSON at offset 8: unexpected character \",\" after the top-level value"},
      {"1 }, \"value\": { \"x\": 2",
       "invalid JSON at offset 2: unexpected character \"}\" after the top-level value"},
      {"[1] [2]", "invalid JSON at offset 4: unexpected character \"[\" after the top-level value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    util::Result<Value> got = ValueOrJSON(c.in);
    // If parsing succeeds when it should fail, the message shows the unexpected value written as
    // JSON.
    ASSERT_FALSE(got.has_value()) << util::WriteJSON(*got).value();
    EXPECT_EQ(got.error().Text(), c.err);
  }
}

// Also used below, where `FlagSet` puts this text after "invalid value ... for flag -feature: ".
constexpr char notBool[] =
    "Value was not valid, must be one of: 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, "
    "False";

TEST(KvBoolFlagTest, Set) {
  KvBoolFlag f;
  // Traces: "a=F" replaces the earlier true, so a ends false. "=1" stores true under the empty
  // key. "c=T=x" fails on "T=x" and stores nothing.
  for (std::string raw : {"a=true", "b=0", "a=F", "=1", "c=T=x"}) {
    util::Status st = f.Set(raw);
    if (raw == "c=T=x") {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Text(), notBool);
    } else {
      EXPECT_TRUE(st.has_value()) << raw;
    }
  }
  EXPECT_EQ(f.Values(), (std::map<std::string, bool>{{"a", false}, {"b", false}, {"", true}}));
  util::Status st = f.Set("noequals");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "No '=' value in arg: noequals");
  EXPECT_EQ(f.String(), "");
}

TEST(KvJSONFlagTest, SetKeepsKeyOnConversionError) {
  KvJSONFlag f;
  EXPECT_TRUE(f.Set("region=eu").has_value());
  EXPECT_TRUE(f.Set("n=5").has_value());
  EXPECT_TRUE(f.Set("=x").has_value());
  EXPECT_TRUE(f.Set("eq=a=b").has_value());
  EXPECT_TRUE(f.Set("region=us").has_value());
  // "5x" fails conversion, yet "broken" stays in the map with a none value.
  util::Status bad = f.Set("broken=5x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), ValueOrJSON("5x").error().Text());
  EXPECT_EQ(f.Values(), (std::map<std::string, Value>{{"region", Value::String("us")},
                                                      {"n", Value::Float(5)},
                                                      {"", Value::String("x")},
                                                      {"eq", Value::String("a=b")},
                                                      {"broken", Value()}}));
  util::Status st = f.Set("x");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "No '=' value in arg: x");
}

TEST(KvJSONFlagTest, FromEnv) {
  ::setenv("RWTEST_KV_region", "eu", 1);
  ::setenv("RWTEST_KV_count", "3", 1);
  ::setenv("RWTESTX_other", "1", 1);
  // RWTESTX_other does not begin with "RWTEST_KV_", so it is skipped. "3" becomes Float(3).
  KvJSONFlag f;
  ASSERT_TRUE(f.FromEnv("RWTEST_KV_").has_value());
  EXPECT_EQ(f.Values(), (std::map<std::string, Value>{{"region", Value::String("eu")},
                                                      {"count", Value::Float(3)}}));

  ::setenv("RWTEST_KV_bad", "[1,", 1);
  KvJSONFlag g;
  util::Status st = g.FromEnv("RWTEST_KV_");
  ASSERT_FALSE(st.has_value());
  // The error names the whole variable, prefix included, quoted, and then the conversion error.
  EXPECT_EQ(st.error().Text(),
            "bad flag environment key \"RWTEST_KV_bad\": " + ValueOrJSON("[1,").error().Text());
  ::unsetenv("RWTEST_KV_bad");
  ::unsetenv("RWTEST_KV_region");
  ::unsetenv("RWTEST_KV_count");
  ::unsetenv("RWTESTX_other");
}

TEST(KvJSONFlagDeathTest, FromEnvNeedsAPrefix) {
  KvJSONFlag f;
  // The check message confirms the abort comes from the empty prefix.
  EXPECT_DEATH((void)f.FromEnv(""), "kvJSONFlag: FromEnv used without prefix");
}

TEST(KvFlagTest, RepeatableOnAFlagSet) {
  FlagSet set("apply");
  set.SetOutput([](std::string_view) {});
  KvJSONFlag params;
  KvBoolFlag features;
  set.Var(&params, "param", "");
  set.Var(&features, "feature", "");
  // Traces: "-param=b=[2]" is first split by the flag parser at its first "=", giving "b=[2]",
  // then by `splitKv`, giving b = [2]. "--param" takes "=x", which stores under the empty key. "p"
  // is positional.
  ASSERT_TRUE(set.Parse({"-param", "a=1", "-param=b=[2]", "-feature", "x=t", "--param", "=x", "p"})
                  .has_value());
  EXPECT_EQ(params.Values(), (std::map<std::string, Value>{{"a", Value::Float(1)},
                                                           {"b", Value::List({Value::Float(2)})},
                                                           {"", Value::String("x")}}));
  EXPECT_EQ(features.Values(), (std::map<std::string, bool>{{"x", true}}));
  // A failure inside `Set` comes back wrapped as an invalid value for -feature.
  util::Status st = set.Parse({"-feature", "x=maybe"});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            std::string("invalid value \"x=maybe\" for flag -feature: ") + notBool);
}

}  // namespace
}  // namespace ruleward::cli
