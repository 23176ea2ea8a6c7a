/*
 * Checks `Convert` and `Assignable` against expected results. Most cases sit in one table of
 * value/type pairs, and each is judged by a single string: the result's DebugString on success or
 * the error text on failure. Two further tests cover values nested inside an "any" target and the
 * fast-path predicate.
 */
#include "sdk/convert.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace ruleward::sdk {
namespace {

using util::Value;

TEST(ConvertTest, Table) {
  struct Case {
    std::string name;
    Value in;
    HostTypePtr type;
    std::string want;  // DebugString of the result, or the error text
  };
  // Shared by three map cases. The string key "a" comes first, so converting to int keys fails on
  // it before reaching 7. Converting to string keys turns 7 into "7" and leaves the bool value for
  // the element error case.
  Value two = Value::Map({{Value::String("a"), Value::Int(1)}, {Value::Int(7), Value::Bool(true)}});
  // Narrowing cases follow truncate-and-sign-extend. 300 in 8 bits keeps 300 - 256 = 44, and 255
  // has its top bit set and becomes -1. -2147483649 in 32 bits keeps the low word 0x7FFFFFFF =
  // 2147483647.
  std::vector<Case> cases = {
      {"hex string to int", Value::String("0x10"), HostType::Int(), "16"},
      {"bad string to int", Value::String("x"), HostType::Int(),
       "strconv.ParseInt: parsing \"x\": invalid syntax"},
      {"int narrowed", Value::Int(300), HostType::Int(8), "44"},
      {"int narrowed negative", Value::Int(255), HostType::Int(8), "-1"},
      {"float to int", Value::Float(1.5), HostType::Int(), "cannot convert to int: FLOAT"},
      {"negative to uint", Value::Int(-1), HostType::Uint(),
       "expected unsigned value, got negative integer"},
      {"int to uint", Value::Int(5), HostType::Uint(16), "5u"},
      {"octal string to uint", Value::String("017"), HostType::Uint(), "15u"},
      {"int to string", Value::Int(42), HostType::String(), "\"42\""},
      {"large uint wraps to string", Value::Uint(UINT64_MAX), HostType::String(), "\"-1\""},
      {"float to string", Value::Float(2), HostType::String(), "cannot convert to string: FLOAT"},
      {"none to string", Value(), HostType::String(), "cannot convert to string: NULL"},
      {"int to float", Value::Int(3), HostType::Float(), "3.0"},
      {"string to float", Value::String("2.5"), HostType::Float(), "2.5"},
      {"float narrowed to 32 bits", Value::Float(0.1), HostType::Float(32),
       Value::Float(static_cast<double>(0.1f)).DebugString()},
      {"string to bool", Value::String("true"), HostType::Bool(), "cannot convert to bool: STRING"},
      {"list of ints to strings", Value::List({Value::Int(1), Value::String("b")}),
       HostType::List(HostType::String()), "[\"1\", \"b\"]"},
      {"list element error", Value::List({Value::Int(1), Value::Bool(false)}),
       HostType::List(HostType::String()), "element 1: cannot convert to string: BOOL"},
      {"scalar to list", Value::Int(1), HostType::List(HostType::Any()),
       "cannot convert to list: INT"},
      {"map keys to strings", two, HostType::Map(HostType::String(), HostType::Any()),
       "{\"a\": 1, \"7\": true}"},
      {"map key error", two, HostType::Map(HostType::Int(), HostType::Any()),
       "key type:STRING value_string:\"a\": strconv.ParseInt: parsing \"a\": invalid syntax"},
      {"map element error", two, HostType::Map(HostType::String(), HostType::Int()),
       "element for key type:INT value_int:7: cannot convert to int: BOOL"},
      {"record to map", Value::Record({{"name", Value::String("n")}}),
       HostType::Map(HostType::String(), HostType::String()), "{\"name\": \"n\"}"},
      {"float key text", Value::Map({{Value::Float(1e6), Value::Int(1)}}),
       HostType::Map(HostType::Int(), HostType::Any()),
       "key type:FLOAT value_float:1e+06: cannot convert to int: FLOAT"},
      {"list as key", Value::Map({{Value::List({}), Value::Int(1)}}),
       HostType::Map(HostType::Any(), HostType::Any()),
       "key type:LIST value_list:{}: a list cannot be a map key"},
      {"map as key of any", Value::Map({{Value::Map({}), Value::Int(1)}}), HostType::Any(),
       "key type:MAP value_map:{}: a map cannot be a map key"},
      {"narrowed to 16 bits", Value::Int(65537), HostType::Int(16), "1"},
      {"narrowed to 32 bits", Value::Int(-2147483649), HostType::Int(32), "2147483647"},
      {"uint narrowed", Value::String("0x1ff"), HostType::Uint(8), "255u"},
      {"markers inside any", Value::List({Value(), Value::Undefined(), Value::Uint(3)}),
       HostType::Map(HostType::String(), HostType::Any()), "cannot convert to map: LIST"},
  };
  for (const Case& c : cases) {
    // Every case shares the one EXPECT below, so the case name is what identifies a failure.
    SCOPED_TRACE(c.name);
    util::Result<Value> r = Convert(c.in, *c.type);
    // A result holds either a value or an error, so one string is enough to compare either
    // outcome.
    EXPECT_EQ(r.has_value() ? r->DebugString() : r.error().Text(), c.want);
  }
}

TEST(ConvertTest, AnyInfersHostValues) {
  // Values inside an "any" are decoded as the protocol would deliver them: none becomes the
  // null marker and unsigned integers signed ones.
  Value in =
      Value::Map({{Value::Int(1), Value::List({Value(), Value::Undefined(), Value::Uint(3)})}});
  util::Result<Value> r = Convert(in, *HostType::Map(HostType::String(), HostType::Any()));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // The int key 1 becomes "1" for the string key type, the absent value prints as <null> and
  // Uint(3) as plain 3.
  EXPECT_EQ(r->DebugString(), "{\"1\": [<null>, <undefined>, 3]}");
}

TEST(ConvertTest, Assignable) {
  EXPECT_TRUE(Assignable(Value(), *HostType::Any()));
  EXPECT_TRUE(Assignable(Value::Int(1), *HostType::Int()));
  // Only 64-bit numeric targets count as assignable, so a narrower type goes through `Convert`
  // even when the value fits.
  EXPECT_FALSE(Assignable(Value::Int(1), *HostType::Int(32)));
  EXPECT_FALSE(Assignable(Value::Int(1), *HostType::String()));
  EXPECT_TRUE(Assignable(Value::List({Value::String("a")}), *HostType::List(HostType::String())));
  EXPECT_FALSE(Assignable(Value::List({Value::Int(1)}), *HostType::List(HostType::String())));
  // A record is not a map for this check, although `Convert` turns a record into one.
  EXPECT_FALSE(Assignable(Value::Record({}), *HostType::Map(HostType::String(), HostType::Any())));
}

}  // namespace
}  // namespace ruleward::sdk
