/*
 * Tests the JSON and text forms of `Rule` and `Trace` by comparing exact output strings for table
 * cases built with the object testing `Builder`. `func` makes a value kind that has no JSON form,
 * which drives the error cases. The JSON cases check key order, the omission of "value", string
 * escaping and null versus empty rule maps. The text cases check quoting, the position form and
 * rule order.
 */
#include "runtime/trace/trace.h"

#include <cmath>
#include <limits>
#include <string>

#include "gtest/gtest.h"
#include "lang/object/heap.h"
#include "lang/object/testing.h"
#include "util/testing/result_matchers.h"

namespace ruleward::trace {
namespace {

using ::ruleward::util::testing::IsOk;

using object::Object;

// The offset matters only in JSON, whose position object carries it; the text form shows only
// file:line:column.
token::Position pos(int offset, int line, int column) {
  return token::Position{"policy.ruleward", offset, line, column};
}

class TraceTest : public ::testing::Test {
 protected:
  object::testing::Builder b;
  // A `FuncObj` in the builder's heap; it has no JSON form.
  Object func() { return b.Heap().New<object::FuncObj>(); }
};

TEST_F(TraceTest, RuleJSON) {
  constexpr std::string_view head =
      R"({"desc":"Checks \u003cthings\u003e \u0026 more","ident":"main","position":)"
      R"({"filename":"policy.ruleward","offset":12,"line":2,"column":1})";
  struct Case {
    const char* name;
    Object value;
    std::string want;  // appended to `head`
  } cases[] = {
      {"no value", Object(), "}"},
      {"undefined", b.U(token::Pos(3)), "}"},
      {"null", object::Null, R"(,"value":null})"},
      {"bool", object::True, R"(,"value":true})"},
      {"int", b.I(-7), R"(,"value":-7})"},
      {"float", b.F(0.5), R"(,"value":0.5})"},
      {"whole float", b.F(2), R"(,"value":2})"},
      {"string", b.S("a\"<b>"), R"(,"value":"a\"\u003cb\u003e"})"},
      {"list", b.L({b.I(1), b.S("x")}), R"(,"value":[1,"x"]})"},
      {"map with sorted keys", b.M({{b.S("b"), b.I(2)}, {b.S("a"), b.L({})}}),
       R"(,"value":{"a":[],"b":2}})"},
  };
  // "no value" and "undefined" both end right after the position. A whole float such as 2.0 is
  // written as 2. Map keys come out sorted, so b then a becomes a then b.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rule r{"Checks <things> & more", "main", pos(12, 2, 1), c.value};
    util::Result<std::string> got = r.MarshalJSON();
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, std::string(head) + c.want);
  }
}

// A top-level func is caught by the check before writing and gets the "value type" message. A
// nested func, a NaN or an infinity is found only while writing and gets the "cannot marshal"
// prefix.
TEST_F(TraceTest, RuleJSONErrors) {
  struct Case {
    const char* name;
    Object value;
    std::string want;
  } cases[] = {
      {"kind without JSON", func(), "value type func not supported for JSON marshaling"},
      {"element without JSON", b.L({b.I(1), func()}),
       "cannot marshal value to JSON: cannot marshal type func to JSON"},
      {"NaN", b.F(std::nan("")), "cannot marshal value to JSON: json: unsupported value: NaN"},
      {"infinity inside a map", b.M({{b.S("k"), b.F(-std::numeric_limits<double>::infinity())}}),
       "cannot marshal value to JSON: json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rule r{"", "r", pos(0, 1, 1), c.value};
    util::Result<std::string> got = r.MarshalJSON();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

// The name is quoted with escapes, so a tab becomes \t. Text floats show six decimals and list
// items are separated by spaces. A default `Position` prints as "-".
TEST_F(TraceTest, RuleText) {
  struct Case {
    Rule rule;
    std::string want;
  } cases[] = {
      {{"", "main", pos(0, 3, 1), object::True}, R"(Rule "main" (policy.ruleward:3:1) = true)"},
      {{"doc", "a\tb", pos(0, 1, 5), b.L({b.F(1.5), b.S("s")})},
       R"(Rule "a\tb" (policy.ruleward:1:5) = [1.500000 "s"])"},
      {{"", "u", pos(0, 2, 2), b.U()}, R"(Rule "u" (policy.ruleward:2:2) = undefined)"},
      {{"", "e", token::Position{}, Object()}, R"(Rule "e" (-) = (error in evaluating rule))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rule.String(), c.want);
  }
}

TEST_F(TraceTest, TraceJSON) {
  Trace empty;
  util::Result<std::string> got = empty.MarshalJSON();
  ASSERT_THAT(got, IsOk());
  // Absent `Rules` gives "rules":null and an absent `Err` gives "error":null.
  EXPECT_EQ(*got, R"({"description":"","error":null,"print":"","result":false,"rules":null})");

  Trace t;
  t.Desc = "Policy <doc>";
  t.Result = true;
  // The quotes inside the error text are escaped in the JSON string.
  t.Err = util::Error("policy.ruleward:1:1: bad \"thing\"");
  t.Print = "a 1 b\nerror:  x\n";
  t.Rules = RuleMap{
      {"main", {"", "main", pos(30, 4, 1), object::True}},
      {"b", {"", "b", pos(15, 2, 1), Object()}},
      {"a", {"", "a", pos(0, 1, 1), b.I(1)}},
  };
  got = t.MarshalJSON();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got,
            R"({"description":"Policy \u003cdoc\u003e",)"
            R"("error":"policy.ruleward:1:1: bad \"thing\"",)"
            R"("print":"a 1 b\nerror:  x\n","result":true,"rules":{)"
            R"("a":{"desc":"","ident":"a","position":)"
            R"({"filename":"policy.ruleward","offset":0,"line":1,"column":1},"value":1},)"
            R"("b":{"desc":"","ident":"b","position":)"
            R"({"filename":"policy.ruleward","offset":15,"line":2,"column":1}},)"
            R"("main":{"desc":"","ident":"main","position":)"
            R"({"filename":"policy.ruleward","offset":30,"line":4,"column":1},"value":true}}})");

  // An empty rule map is an empty object, not null.
  Trace none;
  none.Rules = RuleMap{};
  got = none.MarshalJSON();
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, R"({"description":"","error":null,"print":"","result":false,"rules":{}})");

  // A rule that cannot be written fails the whole trace.
  t.Rules->at("a").Value = func();
  // The error is the rule's own message, returned by `Trace::WriteJSON` without a further prefix.
  got = t.MarshalJSON();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "value type func not supported for JSON marshaling");
}

TEST_F(TraceTest, TraceText) {
  struct Case {
    const char* name;
    Trace trace;
    std::string want;
  } cases[] = {
      {"empty", Trace{}, "Result: false\n\nDescription: <none>\n\n"},
      {"everything",
       Trace{"My policy", false, util::Error("boom"), "hello\n",
             RuleMap{
                 {"main", {"", "main", pos(20, 3, 1), object::False}},
                 {"b", {"", "b", pos(10, 2, 1), Object()}},
                 {"a", {"", "a", pos(0, 1, 1), b.I(1)}},
             },
             nullptr},
       "Result: false\nError: boom\n\nDescription: My policy\n\n"
       "print() output:\n\nhello\n\n\n"
       R"(Rule "main" (policy.ruleward:3:1) = false)"
       "\n"
       R"(Rule "a" (policy.ruleward:1:1) = 1)"
       "\n"
       R"(Rule "b" (policy.ruleward:2:1) = (error in evaluating rule))"},
      {"no main rule",
       Trace{"", true, std::nullopt, "", RuleMap{{"x", {"", "x", pos(0, 1, 1), object::True}}},
             nullptr},
       "Result: true\n\nDescription: <none>\n\n\n"
       R"(Rule "x" (policy.ruleward:1:1) = true)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.trace.String(), c.want);
  }
}

}  // namespace
}  // namespace ruleward::trace
