/*
 * Tests both directions of the host-value conversion, with every object allocated in the heap of
 * one shared builder. The `GoToObject` tests check the kind and text form of each host value, and
 * check that map and record entries keep the host's order. They also check that reading a JSON
 * document directly builds the same objects as converting its parsed host value. The `ObjectToGo`
 * tests cover conversion with and without a target type and the exact error texts. They also cover
 * cycle and depth failures, and a round trip back to an equal object.
 */
#include "runtime/encoding/encoding.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lang/object/json.h"
#include "lang/object/testing.h"
#include "util/json.h"

namespace ruleward::encoding {
namespace {

using object::Object;
using sdk::HostType;
using util::Value;

// One builder shared by every test in the file; each test allocates its objects in the builder's
// heap through it.
object::testing::Builder b;

TEST(GoToObjectTest, Table) {
  struct Case {
    Value in;
    // Compared with the result's `String()`, so strings appear quoted and floats with six
    // decimals, e.g. `Value::Float(2)` gives "2.000000".
    std::string want;  // text form
    // Checked apart from the text, so the unsigned 2^64 - 1 is shown to become an INT holding -1
    // and not merely something that prints "-1".
    object::Type type;
  };
  // Unsigned values keep their bit pattern: 2^63 reads back as the most negative int. The text
  // form lists the record's keys as "Count" then "name", so the stored field order is checked in
  // OrderAndPositions instead.
  const Case cases[] = {
      {Value(), "null", object::Type::NULL_},
      {Value::Null(), "null", object::Type::NULL_},
      {Value::Undefined(), "undefined", object::Type::UNDEFINED},
      {Value::Bool(true), "true", object::Type::BOOL},
      {Value::Int(-5), "-5", object::Type::INT},
      {Value::Uint(std::numeric_limits<uint64_t>::max()), "-1", object::Type::INT},
      {Value::Uint(uint64_t{1} << 63), "-9223372036854775808", object::Type::INT},
      {Value::Uint(7), "7", object::Type::INT},
      {Value::Float(2), "2.000000", object::Type::FLOAT},
      {Value::String("a\"b"), R"("a\"b")", object::Type::STRING},
      {Value::List({}), "[]", object::Type::LIST},
      {Value::List({Value::Int(1), Value(), Value::List({Value::String("x")})}),
       R"([1 null ["x"]])", object::Type::LIST},
      {Value::Map({{Value::String("b"), Value::Int(1)}, {Value::Int(2), Value::Bool(false)}}),
       R"({"b": 1, 2: false})", object::Type::MAP},
      {Value::Record({{"name", Value::String("n")}, {"Count", Value::Int(3)}}),
       R"({"Count": 3, "name": "n"})", object::Type::MAP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto got = GoToObject(b.Heap(), c.in);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Type(), c.type);
    EXPECT_EQ(got->String(), c.want);
  }
}

// The text of `o` with kinds, and map entries in their stored order.
std::string ordered(Object o) {
  // Lists and maps are rebuilt element by element, each followed by a space, so both structure and
  // element order are visible.
  std::string out;
  if (o.IsList()) {
    out = "[";
    for (Object e : o.Cell<object::ListObj>()->Elts()) out += ordered(e) + " ";
    return out + "]";
  }
  if (o.IsMap()) {
    out = "{";
    // Walks `Elts()`, the entries in the order the map stores them, which the text form does not
    // show.
    for (const object::KeyedObj& e : o.Cell<object::MapObj>()->Elts()) {
      out += ordered(e.Key) + ": " + ordered(e.Value) + " ";
    }
    return out + "}";
  }
  // Scalars carry their type name before their text, so an int and a float that print alike still
  // compare different.
  return std::string(o.Type().String()) + " " + o.String();
}

// A JSON document read straight into objects gives what converting its host values gives.
TEST(GoToObjectTest, SameAsReadingJSON) {
  // The repeated key checks that both paths settle a duplicate the same way. The floats check
  // number reading on both sides, and the escaped character checks string decoding.
  const char* const docs[] = {
      "null",
      "[]",
      R"({"b": 1, "a": [true, false, null, -0.5, 1e300], "s": "x\u00e9"})",
      R"({"k": 1, "j": 2, "k": {"k": [3]}})",  // a repeated key
      R"([{"z": {}, "y": []}, "a long string that is not shared between its copies", 7])",
  };
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    // `JsonNumbers::Float` matches the objects `ReadJSON` builds, so every JSON number is a float
    // on both paths.
    util::Result<Value> host = util::ParseJson(doc, {util::JsonNumbers::Float});
    ASSERT_TRUE(host.has_value()) << host.error().Text();
    util::Result<Object> viaHost = GoToObject(b.Heap(), *host);
    util::Result<Object> direct = object::ReadJSON(b.Heap(), doc);
    ASSERT_TRUE(viaHost.has_value());
    ASSERT_TRUE(direct.has_value()) << direct.error().Text();
    // Comparing `ordered` rather than `String()` also catches differing map entry order or
    // differing kinds.
    EXPECT_EQ(ordered(*direct), ordered(*viaHost));
  }
}

TEST(GoToObjectTest, OrderAndPositions) {
  // Map entries and record fields keep the host's order.
  auto rec =
      GoToObject(b.Heap(), Value::Record({{"name", Value::Int(1)}, {"Count", Value::Int(2)}}));
  ASSERT_TRUE(rec.has_value());
  // A record becomes a map whose keys follow field order, "name" before "Count", not sorted.
  const auto& elts = rec->Cell<object::MapObj>()->Elts();
  ASSERT_EQ(elts.size(), 2u);
  EXPECT_EQ(elts[0].Key.StringValue(), "name");
  EXPECT_EQ(elts[1].Key.StringValue(), "Count");

  // The undefined marker takes a valid position, at any depth, and none for NoPos.
  auto withPos = GoToObjectWithPos(b.Heap(), Value::List({Value::Undefined()}), 42);
  ASSERT_TRUE(withPos.has_value());
  // The position list of the undefined object nested inside the list; one position given gives one
  // entry.
  auto pos = withPos->Cell<object::ListObj>()->At(0).Cell<object::UndefinedObj>()->Pos;
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(pos[0], 42);
  // `token::NoPos` is not a valid position, so nothing is recorded.
  auto noPos = GoToObjectWithPos(b.Heap(), Value::Undefined(), token::NoPos);
  ASSERT_TRUE(noPos.has_value());
  EXPECT_TRUE(noPos->Cell<object::UndefinedObj>()->Pos.empty());

  // An object handed back by host code passes through unchanged.
  Object list = b.L({b.I(1)});
  auto same = GoToObjectWithPos(b.Heap(), object::HostValue(list), 5);
  ASSERT_TRUE(same.has_value());
  // `Identical` checks that it is the very same object, not just an equal one.
  EXPECT_TRUE(same->Identical(list));
  // A host value wrapped in `HostValue` is converted, and its undefined marker picks up position
  // 5.
  auto conv = GoToObjectWithPos(b.Heap(), object::HostValue(Value::Undefined()), 5);
  ASSERT_TRUE(conv.has_value());
  EXPECT_EQ(conv->Cell<object::UndefinedObj>()->Pos.size(), 1u);
}

TEST(ObjectToGoTest, WithoutTarget) {
  // A function object has no host form; it drives the error cases below.
  Object fn = b.Heap().New<object::FuncObj>();
  struct Case {
    Object in;
    Value want;
  };
  // Without a target, a list mixing ints and strings still converts, and a memoized object
  // converts to the map of its context.
  const Case cases[] = {
      {object::Null, Value::Null()},
      {b.U(), Value::Undefined()},
      {object::True, Value::Bool(true)},
      {b.I(3), Value::Int(3)},
      {b.F(1.5), Value::Float(1.5)},
      {b.S("s"), Value::String("s")},
      {b.L({b.I(1), b.I(2)}), Value::List({Value::Int(1), Value::Int(2)})},
      {b.L({b.I(1), b.S("a")}), Value::List({Value::Int(1), Value::String("a")})},
      {b.L({}), Value::List({})},
      {b.L({object::Null, b.U()}), Value::List({Value::Null(), Value::Undefined()})},
      {b.M({}), Value::Map({})},
      {b.M({{b.S("a"), b.F(1)}, {b.I(2), b.L({})}}),
       Value::Map({{Value::String("a"), Value::Float(1)}, {Value::Int(2), Value::List({})}})},
      {b.Memo(b.M({{b.S("k"), b.S("v")}})), Value::Map({{Value::String("k"), Value::String("v")}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.String());
    auto got = ObjectToGo(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->DebugString(), c.want.DebugString());
    // The "any" type behaves like no type.
    auto any = ObjectToGo(c.in, HostType::Any().get());
    ASSERT_TRUE(any.has_value());
    EXPECT_EQ(any->DebugString(), c.want.DebugString());
  }

  struct ErrCase {
    Object in;
    const char* want;
  };
  // Error prefixes nest from the outside in. Map keys appear in their text form, so a string key
  // is quoted and a function key shows as "func".
  const ErrCase errs[] = {
      {fn, "cannot convert to any: func"},
      {b.L({b.I(1), fn}), "element 1: cannot convert to any: func"},
      {b.M({{b.S("a"), b.L({fn})}}),
       R"(element for key "a": element 0: cannot convert to any: func)"},
      {b.M({{fn, b.I(1)}}), "key func: cannot convert to any: func"},
  };
  for (const ErrCase& c : errs) {
    SCOPED_TRACE(c.want);
    auto got = ObjectToGo(c.in);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(ObjectToGoTest, WithTarget) {
  const auto i64 = HostType::Int();
  // Sized targets narrow their results to that many bits: `Int(8)` wraps 300 to 300 - 256 = 44.
  const auto i8 = HostType::Int(8);
  const auto u64 = HostType::Uint();
  const auto u16 = HostType::Uint(16);
  const auto f64 = HostType::Float();
  const auto f32 = HostType::Float(32);
  const auto str = HostType::String();
  const auto boo = HostType::Bool();
  const auto listInt = HostType::List(i64);
  const auto mapStrInt = HostType::Map(str, i64);
  struct Case {
    Object in;
    const HostType* t;
    Value want;
    // Either `want` applies (err is null) or `err` is the exact error text expected.
    const char* err;  // nullptr: success
  };
  // Worked numbers: "0x10" parses with a base prefix to 16 and "0b11" to 3. NaN becomes the most
  // negative int64, and -129 wraps to -129 + 256 = 127. 65537 as a 16-bit unsigned becomes 65537 -
  // 65536 = 1. 1e300 narrowed to 32 bits overflows to infinity. Floats go to strings truncated
  // toward zero, so 2.9 gives "2" and -0.5 gives "0".
  const Case cases[] = {
      // Markers whatever the target.
      {object::Null, i64.get(), Value::Null(), nullptr},
      {b.U(), listInt.get(), Value::Undefined(), nullptr},
      // bool
      {object::False, boo.get(), Value::Bool(false), nullptr},
      {b.I(1), boo.get(), {}, "cannot convert to bool: 1"},
      // signed integers
      {b.I(-7), i64.get(), Value::Int(-7), nullptr},
      {b.S("0x10"), i64.get(), Value::Int(16), nullptr},
      {b.S("abc"), i64.get(), {}, R"(strconv.ParseInt: parsing "abc": invalid syntax)"},
      {b.F(2.9), i64.get(), Value::Int(2), nullptr},
      {b.F(-2.9), i64.get(), Value::Int(-2), nullptr},
      {b.F(std::nan("")), i64.get(), Value::Int(std::numeric_limits<int64_t>::min()), nullptr},
      {b.I(300), i8.get(), Value::Int(44), nullptr},
      {b.I(-129), i8.get(), Value::Int(127), nullptr},
      {object::True, i64.get(), {}, "cannot convert to int: true"},
      {b.L({}), i64.get(), {}, "cannot convert to int: []"},
      // unsigned integers
      {b.I(5), u64.get(), Value::Uint(5), nullptr},
      {b.I(-1), u64.get(), {}, "expected unsigned value, got negative integer"},
      {b.S("0b11"), u64.get(), Value::Uint(3), nullptr},
      {b.S("-1"), u64.get(), {}, R"(strconv.ParseUint: parsing "-1": invalid syntax)"},
      {b.F(2.9), u64.get(), {}, "cannot convert to uint: 2.900000"},
      {b.I(65537), u16.get(), Value::Uint(1), nullptr},
      // floats
      {b.I(2), f64.get(), Value::Float(2), nullptr},
      {b.S("1e3"), f64.get(), Value::Float(1000), nullptr},
      {b.S("x"), f64.get(), {}, R"(strconv.ParseFloat: parsing "x": invalid syntax)"},
      {b.F(0.1), f32.get(), Value::Float(static_cast<double>(0.1f)), nullptr},
      {b.F(1e300), f32.get(), Value::Float(std::numeric_limits<double>::infinity()), nullptr},
      {b.S("a"), boo.get(), {}, R"(cannot convert to bool: "a")"},
      {object::True, f64.get(), {}, "cannot convert to float: true"},
      // strings
      {b.S("s"), str.get(), Value::String("s"), nullptr},
      {b.I(-42), str.get(), Value::String("-42"), nullptr},
      {b.F(2.9), str.get(), Value::String("2"), nullptr},
      {b.F(-0.5), str.get(), Value::String("0"), nullptr},
      {object::True, str.get(), {}, "cannot convert to string: true"},
      // lists
      {b.L({b.S("1"), b.F(2.5)}), listInt.get(), Value::List({Value::Int(1), Value::Int(2)}),
       nullptr},
      {b.L({b.I(1), object::True}), listInt.get(), {}, "element 1: cannot convert to int: true"},
      {b.M({}), listInt.get(), {}, "cannot convert to list: {}"},
      // maps
      {b.M({}), mapStrInt.get(), Value::Map({}), nullptr},
      {b.M({{b.S("a"), b.F(1.5)}, {b.I(2), b.S("3")}}), mapStrInt.get(),
       Value::Map({{Value::String("a"), Value::Int(1)}, {Value::String("2"), Value::Int(3)}}),
       nullptr},
      {b.Memo(b.M({{b.S("k"), b.I(1)}})), mapStrInt.get(),
       Value::Map({{Value::String("k"), Value::Int(1)}}), nullptr},
      {b.M({{object::True, b.I(1)}}),
       mapStrInt.get(),
       {},
       "key true: cannot convert to string: true"},
      {b.M({{b.S("k"), b.L({})}}),
       mapStrInt.get(),
       {},
       R"(element for key "k": cannot convert to int: [])"},
      {b.L({}), mapStrInt.get(), {}, "cannot convert to map: []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.String() + " to " + std::string(c.t->Name()));
    auto got = ObjectToGo(c.in, c.t);
    if (c.err == nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->DebugString(), c.want.DebugString());
      // The kind is compared as well, in case the debug text does not tell, say, an Int from a
      // Uint.
      EXPECT_EQ(got->kind(), c.want.kind());
    } else {
      // On an unexpected success the message shows what was produced.
      ASSERT_FALSE(got.has_value()) << got->DebugString();
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
}

// Values no host value can hold: lists and maps that contain themselves, and values nested
// deeper than host consumers accept. Each fails with an error instead of recursing forever.
TEST(ObjectToGoTest, CyclesAndDepth) {
  Object selfList = b.L({b.I(1)});
  // Containers are mutated after creation so that they hold themselves: `selfList` becomes [1,
  // selfList].
  b.Append(selfList, selfList);
  Object selfMap = b.M({});
  b.Set(selfMap, b.S("self"), selfMap);
  Object x = b.L({b.I(1)});
  Object y = b.L({b.I(2)});
  b.Append(x, y);
  // x holds y and y holds x, so the cycle is found one level further in, giving two "element 1: "
  // prefixes.
  b.Append(y, x);
  Object keyedBySelf = b.M({});
  // The map is its own key, so the cycle is reached while converting a key, not a value.
  b.Set(keyedBySelf, keyedBySelf, b.I(1));
  Object ctx = b.M({});
  Object memo = b.Memo(ctx);
  // The context holds the memoized object built on it, so the cycle is reached through the
  // context.
  b.Set(ctx, b.S("me"), memo);
  // The depth error carries no element or key prefixes, unlike the cycle errors.
  const std::string deep = "cannot convert to host value: nested more than 1000 levels deep";
  const auto anyList = HostType::List(HostType::Any());
  struct Case {
    const char* name;
    Object in;
    const HostType* t;
    std::string want;
  };
  // In the key case, the text form of a map that contains itself shows the repeat as "{...}".
  const Case cases[] = {
      {"list containing itself", selfList, nullptr,
       "element 1: cannot convert to host value: encountered a cycle via list"},
      {"as a list of any", selfList, anyList.get(),
       "element 1: cannot convert to host value: encountered a cycle via list"},
      {"map containing itself", selfMap, nullptr,
       R"(element for key "self": cannot convert to host value: encountered a cycle via map)"},
      {"two lists holding each other", x, nullptr,
       "element 1: element 1: cannot convert to host value: encountered a cycle via list"},
      {"map keyed by itself", keyedBySelf, nullptr,
       "key {{...}: 1}: cannot convert to host value: encountered a cycle via map"},
      {"memoized object through its context", memo, nullptr,
       R"(element for key "me": cannot convert to host value: encountered a cycle via )"
       "memoized_remote_object"},
      {"deep list", b.NestList(b.L({}), 100'000), nullptr, deep},
      {"deep map", b.NestMap(b.M({}), 100'000), nullptr, deep},
      {"one level too deep", b.NestList(b.L({}), MaxHostValueDepth), nullptr, deep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ObjectToGo(c.in, c.t);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
  }

  // The deepest value that converts, and a list shared without a cycle.
  auto deepest = ObjectToGo(b.NestList(b.L({b.I(7)}), MaxHostValueDepth - 1));
  ASSERT_TRUE(deepest.has_value()) << deepest.error().Text();
  const Value* v = &*deepest;
  // Descends through the wrappings to reach the innermost [7].
  for (size_t i = 0; i < MaxHostValueDepth - 1; i++) v = &v->AsList()[0];
  EXPECT_EQ(v->DebugString(), Value::List({Value::Int(7)}).DebugString());
  Object shared = b.L({b.I(1)});
  // The same list appears twice, but never on its own path, so cycle detection does not reject it
  // and each copy converts separately.
  auto twice = ObjectToGo(b.L({shared, shared}));
  ASSERT_TRUE(twice.has_value()) << twice.error().Text();
  EXPECT_EQ(
      twice->DebugString(),
      Value::List({Value::List({Value::Int(1)}), Value::List({Value::Int(1)})}).DebugString());
}

// Converting to host values and back gives an equal object.
TEST(ObjectToGoTest, RoundTrip) {
  // Covers ints, floats, strings, null, bool, nested maps and a non-string key, so every scalar
  // kind makes the trip.
  Object in = b.M({{b.S("list"), b.L({b.I(1), b.F(2.5), b.S("x"), object::Null})},
                   {b.I(7), b.M({{b.S("n"), object::False}})}});
  // Without a target the host types follow the objects, so the int key 7 comes back as an int.
  auto host = ObjectToGo(in);
  ASSERT_TRUE(host.has_value());
  auto back = GoToObject(b.Heap(), *host);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->String(), in.String());
}

}  // namespace
}  // namespace ruleward::encoding
