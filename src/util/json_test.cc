/*
 * Tests the JSON layer: float formatting, string escaping, whole-value writing with and without
 * indentation, the streaming writer and its Raw splice, parsing in the three number modes, error
 * messages, nesting limits, round trips and SAX events. The helpers below wrap the
 * Result-returning calls. On an unexpected outcome they record a non-fatal failure with the other
 * side's text and return a fallback, so each test still compares plain strings or Values and
 * reports every mismatch. The mutation test drives the parser, CheckJson and the writer against
 * each other with a seeded generator, so any failing document can be reproduced.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/json_sax.h"
#include "util/testing/result_matchers.h"

namespace ruleward::util {
namespace {

using ::ruleward::util::testing::IsOk;
using ::ruleward::util::testing::IsOkAndHolds;

// Shorthand for string Values, used both as map keys and as expected parse results.
Value str(std::string s) { return Value::String(std::move(s)); }

// Default options escape HTML characters (see CompactOutput). On failure it returns an empty
// string, so the caller's comparison also fails instead of the test aborting.
std::string write(const Value& v, const JSONWriteOptions& opts = {}) {
  Result<std::string> r = WriteJSON(v, opts);
  EXPECT_TRUE(r.has_value()) << r.error().Text();
  return r.has_value() ? *r : "";
}

// On unexpected success the produced JSON is printed, and the empty return makes the message
// comparison fail.
std::string writeError(const Value& v) {
  Result<std::string> r = WriteJSON(v);
  EXPECT_FALSE(r.has_value()) << *r;
  return r.has_value() ? "" : r.error().Text();
}

// The number mode is the only option set here. A failed parse yields Undefined after the failure
// is recorded.
Value parse(std::string_view text, JsonNumbers numbers = JsonNumbers::IntOrFloat) {
  Result<Value> r = ParseJson(text, {numbers});
  EXPECT_TRUE(r.has_value()) << r.error().Text();
  return r.has_value() ? *r : Value::Undefined();
}

// Uses default parse options, which matters for the number-range cases in SyntaxErrors.
std::string parseError(std::string_view text) {
  Result<Value> r = ParseJson(text);
  EXPECT_FALSE(r.has_value()) << r->DebugString();
  return r.has_value() ? "" : r.error().Text();
}

// Magnitudes in [1e-6, 1e21) are laid out in plain decimal and all others in exponent form, with
// no padding zero for a one-digit negative exponent (1e-7, not 1e-07). The digits are the shortest
// ones that round-trip. For example, 123456789012345678e3 gives digits 12345678901234568 padded
// with zeros to 21 places, not the exact binary value.
TEST(JSONFloatTest, LayoutAroundBothBoundaries) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {100, "100"},
      {1e-6, "0.000001"},
      {-1e-6, "-0.000001"},
      {2.5e-5, "0.000025"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {123456789012345678e3, "123456789012345680000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.2345e22, "1.2345e+22"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatJSONFloat(c.in), c.want);
  }
}

TEST(JSONStringTest, EscapesTable) {
  struct Case {
    std::string in;
    const char* html;
    const char* noHtml;
  } cases[] = {
      {"", R"("")", R"("")"},
      {"plain text / slash", R"("plain text / slash")", R"("plain text / slash")"},
      {"q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\"",
       "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<a>&", R"("\u003ca\u003e\u0026")", R"("<a>&")"},
      {"\u2028x\u2029", R"("\u2028x\u2029")", R"("\u2028x\u2029")"},
      {"é€😀\uFFFD", "\"é€😀\uFFFD\"", "\"é€😀\uFFFD\""},
      {"a\xff!", R"("a\ufffd!")", R"("a\ufffd!")"},
      {"\xe2\x82", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},                  // truncated sequence
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},                  // overlong
      // Long runs are scanned eight bytes at a time; specials at any offset are still found.
      {"01234567<9abcdef0123&5\x1f\"89abcdef\xe9",
       R"("01234567\u003c9abcdef0123\u00265\u001f\"89abcdef\ufffd")",
       R"("01234567<9abcdef0123&5\u001f\"89abcdef\ufffd")"},
      {"abcdefgh\\ijklmno\xe2\x80\xa8", R"("abcdefgh\\ijklmno\u2028")",
       R"("abcdefgh\\ijklmno\u2028")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    std::string out;
    AppendJSONString(out, c.in);
    EXPECT_EQ(out, c.html);
    // Starting from "x" proves AppendJSONString appends to existing content rather than replacing
    // it.
    out = "x";
    AppendJSONString(out, c.in, false);
    EXPECT_EQ(out, std::string("x") + c.noHtml);
  }
}

// Map keys are written in sorted byte order of their text: "a" < "b<" < "ints" < "z". Integer keys
// compare as decimal text, so "-1" < "10" < "9", and Uint 10 precedes 2. Records keep their
// declared order ("second" before "first"). Value() and Null() both write null, and Float(2)
// writes "2".
TEST(JSONWriteTest, CompactOutput) {
  Value v = Value::Map({
      {str("z"), Value::List({Value::Int(-1), Value::Uint(18446744073709551615u), Value::Float(2),
                              Value::Float(0.5), Value::Bool(true), Value(), Value::Null()})},
      {str("b<"), Value::Map({})},
      {str("a"), Value::Record({{"second", str("s")}, {"first", Value::List({})}})},
      {str("ints"), Value::Map({{Value::Int(10), str("ten")},
                                {Value::Int(9), str("nine")},
                                {Value::Int(-1), str("minus")}})},
  });
  EXPECT_EQ(write(v),
            R"({"a":{"second":"s","first":[]},"b\u003c":{},"ints":{"-1":"minus","10":"ten",)"
            R"("9":"nine"},"z":[-1,18446744073709551615,2,0.5,true,null,null]})");
  EXPECT_EQ(write(Value::Map({{Value::Uint(2), Value::Int(1)}, {Value::Uint(10), Value::Int(0)}})),
            R"({"10":0,"2":1})");
  EXPECT_EQ(write(str("<")), R"("\u003c")");
  // The options brace list is prefix, indent and escapeHtml. Turning off escapeHtml leaves "<"
  // literal.
  EXPECT_EQ(write(str("<"), {"", "", false}), R"("<")");
}

// Every new line starts with the prefix followed by one indent per depth level. A closing bracket
// sits at the parent's depth, and keys are followed by ": ". Empty containers stay "{}" or "[]",
// and a top-level scalar gets no newline.
TEST(JSONWriteTest, IndentedOutput) {
  Value v = Value::Map({
      {str("b"), Value::Map({})},
      {str("a"), Value::List({Value::Int(1), Value::Map({{str("k"), Value::List({})}})})},
      {str("c"), str("x")},
  });
  EXPECT_EQ(write(v, {">", "  ", true}),
            "{\n"
            ">  \"a\": [\n"
            ">    1,\n"
            ">    {\n"
            ">      \"k\": []\n"
            ">    }\n"
            ">  ],\n"
            ">  \"b\": {},\n"
            ">  \"c\": \"x\"\n"
            ">}");
  EXPECT_EQ(write(Value::Record({{"records", Value::List({Value::Record({{"key", str("k")}})})}}),
                  {"", "\t", true}),
            "{\n\t\"records\": [\n\t\t{\n\t\t\t\"key\": \"k\"\n\t\t}\n\t]\n}");
  EXPECT_EQ(write(Value::List({}), {"", "  ", true}), "[]");
  EXPECT_EQ(write(Value::Int(3), {"", "  ", true}), "3");
}

// Non-finite floats and Undefined are rejected wherever they sit in the tree. All keys of a map
// must share one kind, and Int and Uint count as different kinds. Bool or float keys are named in
// the error.
TEST(JSONWriteTest, Errors) {
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {Value::Float(NAN), "json: unsupported value: NaN"},
      {Value::List({Value::Float(INFINITY)}), "json: unsupported value: +Inf"},
      {Value::Map({{str("k"), Value::Float(-INFINITY)}}), "json: unsupported value: -Inf"},
      {Value::List({Value::Undefined()}), "json: unsupported value: undefined"},
      {Value::Map({{str("a"), Value::Int(1)}, {Value::Int(1), Value::Int(2)}}),
       "json: unsupported type: map with mixed keys"},
      {Value::Map({{Value::Int(1), Value::Int(1)}, {Value::Uint(2), Value::Int(2)}}),
       "json: unsupported type: map with mixed keys"},
      {Value::Map({{Value::Bool(true), Value::Int(1)}}),
       "json: unsupported type: map with bool keys"},
      {Value::Map({{Value::Float(1.5), Value::Int(1)}}),
       "json: unsupported type: map with float keys"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(writeError(c.v), c.want);
  }
}

TEST(JSONWriterTest, StreamingAndRaw) {
  std::string out;
  JSONWriter w(out, {"", "  ", true});
  w.BeginObject();
  w.Key("trace");
  ASSERT_THAT(w.Raw(R"( {"z":1.50,"a":[{},[],"<\u0041>"],"e":1e300} )"), IsOk());
  w.Key("n");
  ASSERT_THAT(w.Float(0.25), IsOk());
  w.Key("u");
  w.Uint(7);
  w.EndObject();
  EXPECT_EQ(out,
            "{\n"
            "  \"trace\": {\n"
            "    \"z\": 1.50,\n"
            "    \"a\": [\n"
            "      {},\n"
            "      [],\n"
            "      \"\\u003cA\\u003e\"\n"
            "    ],\n"
            "    \"e\": 1e300\n"
            "  },\n"
            "  \"n\": 0.25,\n"
            "  \"u\": 7\n"
            "}");

  // The writer appends to a buffer that already holds "[". Offset 5 points at the "}" where a
  // value was expected, and the buffer is left untouched.
  std::string bad = "[";
  JSONWriter w2(bad);
  Status st = w2.Raw("{\"a\":}");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "invalid JSON at offset 5: unexpected character \"}\"");
  EXPECT_EQ(bad, "[");  // nothing written for an invalid document
}

// In IntOrFloat mode, integer literals that fit int64 become Int. A fraction, an exponent, "-0"
// (to keep its sign) or a value past INT64_MAX becomes Float. Float mode rounds to nearest, so
// 2^53+1 becomes 2^53, and underflow such as 1e-400 gives 0. Text mode keeps the literal as a
// string.
TEST(JsonParseTest, Numbers) {
  struct Case {
    const char* text;
    JsonNumbers mode;
    Value want;
  } cases[] = {
      {"5", JsonNumbers::IntOrFloat, Value::Int(5)},
      {"0", JsonNumbers::IntOrFloat, Value::Int(0)},
      {"-0", JsonNumbers::IntOrFloat, Value::Float(-0.0)},
      {"5.0", JsonNumbers::IntOrFloat, Value::Float(5)},
      {"1e2", JsonNumbers::IntOrFloat, Value::Float(100)},
      {"9223372036854775807", JsonNumbers::IntOrFloat, Value::Int(INT64_MAX)},
      {"-9223372036854775808", JsonNumbers::IntOrFloat, Value::Int(INT64_MIN)},
      {"9223372036854775808", JsonNumbers::IntOrFloat, Value::Float(9223372036854775808.0)},
      {"5", JsonNumbers::Float, Value::Float(5)},
      {"9007199254740993", JsonNumbers::Float, Value::Float(9007199254740992.0)},
      {"0.1", JsonNumbers::Float, Value::Float(0.1)},
      {"2.2250738585072011e-308", JsonNumbers::Float, Value::Float(2.2250738585072011e-308)},
      {"1.7976931348623157e308", JsonNumbers::Float, Value::Float(1.7976931348623157e308)},
      {"1e-400", JsonNumbers::Float, Value::Float(0)},
      {"1.50", JsonNumbers::Text, str("1.50")},
      {"-1E+2", JsonNumbers::Text, str("-1E+2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text, c.mode), c.want) << parse(c.text, c.mode).DebugString();
  }
  // Text mode still rejects literals that overflow a double. Offset 1 is the number's start inside
  // the array.
  Result<Value> tooBig = ParseJson("[1.8e308]", {JsonNumbers::Text});
  ASSERT_FALSE(tooBig.has_value());
  EXPECT_EQ(tooBig.error().Text(), "invalid JSON at offset 1: number 1.8e308 out of range");

  // signbit checks the sign directly, since -0.0 == 0.0 as doubles.
  Value negZero = parse("-0", JsonNumbers::Float);
  ASSERT_TRUE(negZero.IsFloat());
  EXPECT_TRUE(std::signbit(negZero.AsFloat()));
}

// Object members keep document order. A repeated key replaces the value at its first position, so
// "a" stays first with value 3.
TEST(JsonParseTest, StructureAndRepeatedKeys) {
  Value v = parse(" {\"b\":1,\"a\":[true,false,null,\"s\"],\"c\":{}}\n");
  ASSERT_TRUE(v.IsMap());
  ASSERT_EQ(v.AsMap().size(), 3u);
  EXPECT_EQ(v.AsMap()[0].first, str("b"));  // document order kept
  EXPECT_EQ(v.AsMap()[1].first, str("a"));
  EXPECT_EQ(*v.Find("a"), Value::List({Value::Bool(true), Value::Bool(false), Value(), str("s")}));
  EXPECT_EQ(*v.Find("c"), Value::Map({}));

  Value rep = parse(R"({"a":1,"b":2,"a":3})");
  EXPECT_EQ(rep.DebugString(), R"({"a": 3, "b": 2})");

  // 30 distinct keys plus a repeat of k7 at the end. The map must keep 30 entries, with "last" at
  // index 7 and index 8 untouched.
  std::string big = "{";
  for (int i = 0; i < 30; i++) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k7\":\"last\"}";
  Value bigMap = parse(big);
  ASSERT_EQ(bigMap.AsMap().size(), 30u);
  EXPECT_EQ(bigMap.AsMap()[7].second, str("last"));
  EXPECT_EQ(bigMap.AsMap()[8].second, Value::Int(8));
}

TEST(JsonParseTest, StringsAreCleanedLikeTheWriterExpects) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {R"("a\u00e9\n\/\"")", "a\u00e9\n/\""},
      {"\"a\xff!\"", "a\uFFFD!"},
      {"\"\xe2\x82\"", "\uFFFD\uFFFD"},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\ud800")", "\uFFFD"},
      {R"("\ud800x")", "\uFFFDx"},
      {R"("\udc00\udc00")", "\uFFFD\uFFFD"},
      {R"("\ud800\ud83d\ude00")", "\uFFFD😀"},
      {R"("\\ud800")", "\\ud800"},
      {R"("\u0000")", std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text), str(c.want));
  }
  // Object keys get the same cleaning as string values.
  EXPECT_EQ(parse("{\"k\xff\":1}").DebugString(), "{\"k\uFFFD\": 1}");
}

// Each message is checked against both ParseJson and CheckJson, so the two must report the same
// offset and text. Offsets point at the offending character, at the backslash for escape errors,
// at the number's start for range errors, or at the input end. Embedded NUL bytes are ordinary
// characters, not end of input. In "[1 2\0]" the earlier error wins.
TEST(JsonParseTest, SyntaxErrors) {
  struct Case {
    std::string text;
    const char* want;
  } cases[] = {
      {"", "invalid JSON at offset 0: unexpected end of input"},
      {"  ", "invalid JSON at offset 2: unexpected end of input"},
      {"[1,2", "invalid JSON at offset 4: unexpected end of input"},
      {"{\"a\":\"x", "invalid JSON at offset 7: unexpected end of input"},
      {"[1 2]",
       "invalid JSON at offset 3: expected ',' or ']' after an array element, found \"2\""},
      {"{\"a\" 1}", "invalid JSON at offset 5: expected ':' after an object key, found \"1\""},
      {"{\"a\":1 \"b\":2}",
       "invalid JSON at offset 7: expected ',' or '}' after an object member, found \"\\\"\""},
      {"{1:2}", "invalid JSON at offset 1: expected a string for an object key, found \"1\""},
      {"1 2", "invalid JSON at offset 2: unexpected character \"2\" after the top-level value"},
      {"[1,]", "invalid JSON at offset 3: unexpected character \"]\""},
      {"nul", "invalid JSON at offset 3: unexpected end of input"},
      {"'a'", "invalid JSON at offset 0: unexpected character \"'\""},
      {"\"a\tb\"", "invalid JSON at offset 2: invalid control character \"\\t\" in string"},
      {R"("\x")", "invalid JSON at offset 1: invalid escape in string"},
      {R"("\u12g4")", "invalid JSON at offset 1: invalid \\u escape in string"},
      {"1.", "invalid JSON at offset 2: unexpected end of input"},
      {"1.e5", "invalid JSON at offset 2: missing digits after the decimal point"},
      {"1e+x", "invalid JSON at offset 3: missing digits in the exponent"},
      {"1e400", "invalid JSON at offset 0: number out of range"},
      {"[1.8e308]", "invalid JSON at offset 1: number 1.8e308 out of range"},
      {"NaN", "invalid JSON at offset 0: unexpected character \"N\""},
      {std::string("1\0", 2), "invalid JSON at offset 1: unexpected character \"\\x00\""},
      {std::string("[1,\0]", 5), "invalid JSON at offset 3: unexpected character \"\\x00\""},
      {std::string("[1 2\0]", 6),
       "invalid JSON at offset 3: expected ',' or ']' after an array element, found \"2\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseError(c.text), c.want);
    Status check = CheckJson(c.text);
    ASSERT_FALSE(check.has_value());
    EXPECT_EQ(check.error().Text(), c.want);
  }
  // A lone surrogate escape is accepted by CheckJson, matching the parser, which replaces it.
  EXPECT_THAT(CheckJson(R"( {"a":[1,2.5e3,"\ud800",null,true]} )"), IsOk());
}

// Exactly JsonMaxDepth levels parse and write back unchanged. The error offset is the index of the
// first bracket beyond the limit, so the expected text ties JsonMaxDepth to 10000. Depths 10001
// and 100000 give the same offset, so the parser stops at the limit.
TEST(JsonParseTest, NestingLimit) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  Result<Value> ok = ParseJson(nested(JsonMaxDepth));
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  Result<std::string> out = WriteJSON(*ok);
  EXPECT_THAT(out, IsOkAndHolds(nested(JsonMaxDepth)));

  for (size_t depth : {size_t{JsonMaxDepth + 1}, size_t{100000}}) {
    Result<Value> r = ParseJson(nested(depth));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "invalid JSON at offset 10000: exceeded max depth");
  }
  // Unclosed objects far past the limit must fail.
  EXPECT_FALSE(ParseJson(std::string(100000, '{')).has_value());
}

// 300000 nested lists would be deep for recursive writing, and the compact output must still
// match. The shallow case checks indentation of single-element nesting.
TEST(JSONWriteTest, DeepValuesWriteWithoutRecursion) {
  const size_t depth = 300000;
  Value v = Value::Int(1);
  for (size_t i = 0; i < depth; i++) v = Value::List({std::move(v)});
  Result<std::string> compact = WriteJSON(v);
  EXPECT_THAT(compact, IsOkAndHolds(std::string(depth, '[') + "1" + std::string(depth, ']')));

  Value shallow = Value::Int(1);
  for (int i = 0; i < 3; i++) shallow = Value::List({std::move(shallow)});
  Result<std::string> indented = WriteJSON(shallow, {"", " ", true});
  EXPECT_THAT(indented, IsOkAndHolds("[\n [\n  [\n   1\n  ]\n ]\n]"));
}

// Each option set must reproduce the Value exactly on parsing and give identical text when
// rewritten. For example, Float(1e20) writes "100000000000000000000", which exceeds int64 and so
// parses back as Float, and -0.0 writes "-0", which parses back as Float.
TEST(JsonRoundTripTest, WriteThenParse) {
  Value v = Value::Map({
      {str("s"), str("<tag> & \"quotes\" \u2028 é \x01")},
      {str("f"), Value::List({Value::Float(0.1), Value::Float(-1e-7), Value::Float(1e21),
                              Value::Float(123456.789), Value::Float(1e20), Value::Float(-0.0)})},
      {str("i"), Value::Int(INT64_MIN)},
      {str("n"), Value()},
      {str("m"), Value::Map({{str(""), Value::List({})}})},
  });
  for (const JSONWriteOptions& opts :
       {JSONWriteOptions{}, JSONWriteOptions{"", "  ", true}, JSONWriteOptions{"", "", false}}) {
    std::string text = write(v, opts);
    SCOPED_TRACE(text);
    Value back = parse(text);
    EXPECT_EQ(back, v);
    EXPECT_EQ(write(back, opts), text);
  }
}

// Random byte edits of a document that exercises every syntax element: the reader must never
// crash, must agree with CheckJson, and whatever it accepts must write and read back unchanged.
TEST(JsonRoundTripTest, MutatedDocuments) {
  const std::string seed =
      R"({"a":[1,-2.5e-3,true,false,null,"s\u00e9\ud83d\ude00\n"],"b":{"c":{},"d":[]},)"
      R"("e":"<&>\u2028","f":123456789012345678901234567890,"g":"\ud800x"})";
  // A 64-bit linear congruential generator with a fixed seed. The top 31 bits of the state are
  // returned, so runs are reproducible.
  uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  // Structural characters, digits, literal letters, an invalid byte 0xff and the UTF-8 bytes of
  // U+2028. sizeof minus one excludes the terminating NUL from the choices.
  const char alphabet[] = "{}[]:,\"\\u0123456789eE+-.tfnulrsa \n\xff\xe2\x80\xa8";
  int accepted = 0;
  for (int round = 0; round < 3000; round++) {
    std::string text = seed;
    // One to three edits, each a replace, an insert or an erase at a random position.
    int edits = 1 + static_cast<int>(next() % 3);
    for (int e = 0; e < edits; e++) {
      size_t at = next() % text.size();
      char c = alphabet[next() % (sizeof alphabet - 1)];
      switch (next() % 3) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        default:
          text.erase(at, 1);
          break;
      }
    }
    SCOPED_TRACE(text);
    // Float mode makes every number a double, so write, parse and rewrite must reach a fixed
    // point.
    Result<Value> v = ParseJson(text, {JsonNumbers::Float});
    // The validator must accept exactly the documents the parser accepts.
    ASSERT_EQ(CheckJson(text).has_value(), v.has_value());
    if (!v.has_value()) continue;
    accepted++;
    Result<std::string> out = WriteJSON(*v);
    ASSERT_TRUE(out.has_value()) << out.error().Text();
    Result<Value> back = ParseJson(*out, {JsonNumbers::Float});
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(*back, *v);
    EXPECT_EQ(*WriteJSON(*back), *out);
  }
  EXPECT_GT(accepted, 100);  // the edits must leave enough valid documents to mean something
}

// Collects events as text.
struct Recorder {
  std::string log;
  // Negative means never stop. With 3, the first two events return true and the third returns
  // false (the countdown reaches 0).
  int stopAfter = -1;
  bool note(std::string s) {
    log += s + " ";
    return stopAfter < 0 || --stopAfter > 0;
  }
  bool Null() { return note("null"); }
  bool Bool(bool b) { return note(b ? "true" : "false"); }
  bool Int(int64_t i) { return note("i" + std::to_string(i)); }
  bool Float(double d) { return note("f" + FormatJSONFloat(d)); }
  bool Number(std::string_view t) { return note("n" + std::string(t)); }
  bool String(std::string_view s) { return note("s:" + std::string(s)); }
  bool Key(std::string_view k) { return note("k:" + std::string(k)); }
  bool StartObject() { return note("{"); }
  bool EndObject(size_t n) { return note("}" + std::to_string(n)); }
  bool StartArray() { return note("["); }
  bool EndArray(size_t n) { return note("]" + std::to_string(n)); }
};

// End events carry the member or element count, and each key event precedes its value. Integer and
// fractional literals arrive as Int and Float, and the lone surrogate arrives as U+FFFD. Text mode
// passes "-0.0" unchanged. When the handler stops, the error offset is 5, the "[" whose event
// returned false, and only three events are logged.
TEST(JsonSaxTest, EventsInDocumentOrder) {
  const char* doc = R"({"b":[1,2.5,"x\ud800"],"a":{"z":null,"y":true}})";
  Recorder r;
  ASSERT_THAT(ParseJsonSax(doc, r), IsOk());
  EXPECT_EQ(r.log, "{ k:b [ i1 f2.5 s:x\uFFFD ]3 k:a { k:z null k:y true }2 }2 ");

  Recorder text;
  ASSERT_THAT(ParseJsonSax("[1,-0.0]", text, {JsonNumbers::Text}), IsOk());
  EXPECT_EQ(text.log, "[ n1 n-0.0 ]2 ");

  Recorder stopper;
  stopper.stopAfter = 3;
  Status st = ParseJsonSax(doc, stopper);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "invalid JSON at offset 5: stopped by the handler");
  EXPECT_EQ(stopper.log, "{ k:b [ ");
}

}  // namespace
}  // namespace ruleward::util
