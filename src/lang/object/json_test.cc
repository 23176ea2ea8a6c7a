/*
 * Checks JSON conversion of objects in both directions. MarshalJSON runs over a table of values
 * whose exact text is expected, then over values it must reject with a given message, where
 * HasJSON is also checked against the value's kind. ReadJSON runs on a document with a repeated
 * key and nested containers, and its result is inspected through its text form, the order of map
 * entries and the cell identity of keys.
 */
#include "lang/object/json.h"

#include <limits>
#include <string>

#include "gtest/gtest.h"
#include "lang/object/heap.h"
#include "lang/object/testing.h"

namespace ruleward::object {
namespace {

using testing::Builder;

// The cases pin where float text switches to exponent form (between 1e-6 and 1e-7, and between
// 1e20 and 1e21), the escaping of control, HTML-significant, separator and invalid UTF-8 bytes,
// and the sorting of map keys.
TEST(JSONTest, Forms) {
  Builder b;
  struct Case {
    Object in;
    std::string want;
  };
  const Case cases[] = {
      {Null, "null"},
      {True, "true"},
      {False, "false"},
      {b.I(-12), "-12"},
      {b.I(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {b.F(2), "2"},
      {b.F(1.5), "1.5"},
      {b.F(0), "0"},
      {b.F(-0.0), "-0"},
      {b.F(0.1), "0.1"},
      {b.F(1e-6), "0.000001"},
      {b.F(1e-7), "1e-7"},
      {b.F(1.5e-7), "1.5e-7"},
      {b.F(123456789), "123456789"},
      {b.F(1e20), "100000000000000000000"},
      {b.F(1e21), "1e+21"},
      {b.F(-1.25e300), "-1.25e+300"},
      {b.S(""), R"("")"},
      {b.S("a\"b\\c/"), R"("a\"b\\c/")"},
      {b.S("\b\f\n\r\t\x01\x1f"), R"("\b\f\n\r\t\u0001\u001f")"},
      {b.S("<a&b>"), R"("\u003ca\u0026b\u003e")"},
      {b.S("\xe2\x80\xa8\xe2\x80\xa9"), R"("\u2028\u2029")"},
      {b.S("ok\xff"), R"("ok\ufffd")"},
      {b.S("h\xc3\xa9"), "\"h\xc3\xa9\""},
      {b.L({}), "[]"},
      {b.L({b.I(1), b.S("a"), Null, b.L({True})}), R"([1,"a",null,[true]])"},
      {b.M({}), "{}"},
      // Keys sorted whatever the insertion order; non-string keys by their JSON text.
      {b.M({{b.S("b"), b.I(2)}, {b.S("a"), b.I(1)}}), R"({"a":1,"b":2})"},
      {b.M({{b.I(10), b.S("ten")}, {b.I(9), b.S("nine")}, {b.F(1.5), Null}, {True, b.M({})}}),
       R"({"1.5":null,"10":"ten","9":"nine","true":{}})"},
      {b.M({{b.S("<"), b.L({b.F(2.0)})}}), R"({"\u003c":[2]})"},
  };
  for (const Case& c : cases) {
    // Each case is labelled by its expected text, so a failure names the case.
    SCOPED_TRACE(c.want);
    auto got = MarshalJSON(c.in);
    // Stops at the first failed marshal, since dereferencing `got` without a value would be
    // invalid.
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(JSONTest, Errors) {
  Builder b;
  Heap& h = b.Heap();
  Object fn = h.New<FuncObj>();
  Object memo = b.Memo(b.M({{b.S("a"), b.I(1)}}));
  struct Case {
    Object in;
    const char* want;
  };
  const Case cases[] = {
      {b.F(std::numeric_limits<double>::quiet_NaN()), "json: unsupported value: NaN"},
      {b.L({b.F(std::numeric_limits<double>::infinity())}), "json: unsupported value: +Inf"},
      {b.U(), "cannot marshal type undefined to JSON"},
      {memo, "cannot marshal type memoized_remote_object to JSON"},
      {b.L({b.I(1), b.U()}), "cannot marshal type undefined to JSON"},
      {b.L({b.L({fn})}), "cannot marshal type func to JSON"},
      {b.L({memo}), "cannot marshal type memoized_remote_object to JSON"},
      {b.M({{b.L({}), b.I(1)}}), "invalid key type list for JSON conversion"},
      {b.M({{Null, b.I(1)}}), "invalid key type null for JSON conversion"},
      {b.M({{b.I(1), b.I(1)}, {b.S("1"), b.I(2)}}),
       R"(key conflict: key "1" of type string conflicts with previous key of type int)"},
      {b.M({{b.S("1"), b.I(1)}, {b.I(1), b.I(2)}}),
       R"(key conflict: key "1" of type int conflicts with previous key of type string)"},
      {b.M({{b.S("true"), b.I(1)}, {True, b.I(2)}}),
       R"(key conflict: key "true" of type bool conflicts with previous key of type string)"},
      {b.M({{b.S("a"), b.I(1)}, {b.S("a"), b.I(2)}}),
       R"(key conflict: key "a" of type string conflicts with previous key of type string)"},
      // Keys are checked before any value.
      {b.M({{b.S("a"), b.U()}, {b.L({}), b.I(1)}}), "invalid key type list for JSON conversion"},
      {b.M({{b.S("z"), fn}, {b.S("a"), b.U()}}),
       R"(key "a": cannot marshal value type undefined to JSON)"},
      {b.M({{b.S("x"), b.M({{b.S("y"), memo}})}}),
       R"(key "y": cannot marshal value type memoized_remote_object to JSON)"},
      {b.M({{b.S("k"), b.L({b.U()})}}), "cannot marshal type undefined to JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Among these inputs HasJSON is true only for floats, lists and maps, yet every one of them
    // fails to marshal, so HasJSON does not predict success.
    EXPECT_EQ(HasJSON(c.in), c.in.IsFloat() || c.in.IsList() || c.in.IsMap());
    auto got = MarshalJSON(c.in);
    // On an unexpected success, prints the produced text before stopping.
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(JSONTest, ReadJSON) {
  Heap heap;
  // Key "a" appears twice with different values, which makes ReadJSON's builder insert members
  // with Set instead of Append.
  util::Result<Object> o = ReadJSON(
      heap, R"({"a": [1, 2.5, "x", null, true], "b": {"k": "v"}, "a": {"k": "w"}, "c": {}})");
  ASSERT_TRUE(o.has_value()) << o.error().Text();
  // A repeated key keeps its first place and its last value; numbers are floats.
  EXPECT_EQ(o->String(), "{\"a\": {\"k\": \"w\"}, \"b\": {\"k\": \"v\"}, \"c\": {}}");
  MapObj* m = o->Cell<MapObj>();
  // The first entry's key is still "a", so the repeat did not move the key to the end.
  EXPECT_EQ(m->Elts()[0].Key.String(), "\"a\"");
  // Keys repeat as one cell.
  Object k1 = m->Get(heap.NewString("a")).Cell<MapObj>()->Elts()[0].Key;
  // The inner maps under "a" and "b" both use key "k"; identical cells show that one cell per key
  // text is shared across the whole document, not just within one object.
  Object k2 = m->Get(heap.NewString("b")).Cell<MapObj>()->Elts()[0].Key;
  EXPECT_TRUE(k1.Identical(k2));

  util::Result<Object> list = ReadJSON(heap, "[1, [\"a\", null], 3e2]");
  ASSERT_TRUE(list.has_value());
  // Every number is read as a float, so the text form prints six decimals, and 3e2 becomes
  // 300.000000.
  EXPECT_EQ(list->String(), "[1.000000 [\"a\" null] 300.000000]");

  // Offset 3 is just past the last character of the three-character input.
  EXPECT_EQ(ReadJSON(heap, "[1,").error().Text(),
            "invalid JSON at offset 3: unexpected end of input");
}

}  // namespace
}  // namespace ruleward::object
