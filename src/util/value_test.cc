/*
 * Tests Value: equality across kinds, the sorted path of map equality, Find, DebugString, cell
 * sharing through copy and move, assignment from a part of the value itself, copying across
 * threads, deep destruction and KindName. Every test builds its values through the public
 * factories. Sharing is observed through public results, such as the addresses of strings inside
 * cells.
 */
#include "util/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace ruleward::util {
namespace {

// Shorthand for a String value built from a literal.
Value str(const char* s) { return Value::String(s); }

// Two string keys in unsorted order, with a List value mixing Bool, None and Float; several tests
// rebuild it to get an equal but separate value.
Value sampleMap() {
  return Value::Map({{str("b"), Value::Int(1)},
                     {str("a"), Value::List({Value::Bool(true), Value(), Value::Float(2.5)})}});
}

TEST(ValueTest, EqualityTable) {
  struct Case {
    const char* name;
    Value a, b;
    bool equal;
  } cases[] = {
      {"none", Value(), Value(), true},
      {"none vs null marker", Value(), Value::Null(), false},
      {"markers", Value::Undefined(), Value::Undefined(), true},
      {"int vs uint", Value::Int(1), Value::Uint(1), false},
      {"int vs float", Value::Int(1), Value::Float(1), false},
      {"nan", Value::Float(NAN), Value::Float(NAN), false},
      {"zero signs", Value::Float(0.0), Value::Float(-0.0), true},
      {"strings", str("x"), str("x"), true},
      {"strings differ", str("x"), str("y"), false},
      {"lists in order", Value::List({Value::Int(1), Value::Int(2)}),
       Value::List({Value::Int(1), Value::Int(2)}), true},
      {"lists out of order", Value::List({Value::Int(1), Value::Int(2)}),
       Value::List({Value::Int(2), Value::Int(1)}), false},
      {"maps in any order", sampleMap(),
       Value::Map({{str("a"), Value::List({Value::Bool(true), Value(), Value::Float(2.5)})},
                   {str("b"), Value::Int(1)}}),
       true},
      {"maps with different value", sampleMap(),
       Value::Map({{str("b"), Value::Int(2)}, {str("a"), Value::List({})}}), false},
      {"maps with int and string keys", Value::Map({{Value::Int(1), str("x")}}),
       Value::Map({{str("1"), str("x")}}), false},
      {"map vs record", Value::Map({{str("a"), Value::Int(1)}}),
       Value::Record({{"a", Value::Int(1)}}), false},
      {"records in order", Value::Record({{"a", Value::Int(1)}, {"b", Value::Int(2)}}),
       Value::Record({{"a", Value::Int(1)}, {"b", Value::Int(2)}}), true},
      {"records out of order", Value::Record({{"a", Value::Int(1)}, {"b", Value::Int(2)}}),
       Value::Record({{"b", Value::Int(2)}, {"a", Value::Int(1)}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is checked both ways round, so equality must also be symmetric.
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

// Uses 40 string keys, above the 16-entry threshold, so map equality takes the sorted path;
// `backward` holds the same entries reversed.
TEST(ValueTest, LargeMapsCompareAsUnorderedSets) {
  std::vector<std::pair<Value, Value>> forward, backward;
  for (int i = 0; i < 40; i++)
    forward.emplace_back(Value::String(std::to_string(i)), Value::Int(i));
  for (int i = 39; i >= 0; i--)
    backward.emplace_back(Value::String(std::to_string(i)), Value::Int(i));
  Value a = Value::Map(forward);
  EXPECT_EQ(a, Value::Map(backward));
  // Same keys with one value changed: this fails the value comparison after sorting.
  backward[5].second = Value::Int(-1);
  EXPECT_NE(a, Value::Map(backward));
  // Replaces key "5" with "new": the sizes still match, but the key sets differ.
  backward[5] = {Value::String("new"), Value::Int(34)};
  EXPECT_NE(a, Value::Map(backward));
}

TEST(ValueTest, FindLooksUpStringKeysOfMapsAndRecords) {
  // Int 1 comes first, yet Find("1") skips it and returns the String-keyed entry.
  Value m = Value::Map({{Value::Int(1), str("int key")}, {str("1"), str("string key")}});
  ASSERT_NE(m.Find("1"), nullptr);
  EXPECT_EQ(m.Find("1")->AsString(), "string key");
  EXPECT_EQ(m.Find("2"), nullptr);

  Value r = Value::Record({{"name", str("n")}, {"count", Value::Int(3)}});
  ASSERT_NE(r.Find("count"), nullptr);
  EXPECT_EQ(r.Find("count")->AsInt(), 3);
  // Record lookup is case-sensitive.
  EXPECT_EQ(r.Find("Count"), nullptr);

  // Lists and strings have no keys, so Find returns nullptr for them.
  EXPECT_EQ(Value::List({str("1")}).Find("1"), nullptr);
  EXPECT_EQ(str("1").Find("1"), nullptr);
}

TEST(ValueTest, DebugStringShowsEveryKind) {
  Value v =
      Value::List({Value(), Value::Null(), Value::Undefined(), Value::Bool(false), Value::Int(-3),
                   Value::Uint(5), Value::Float(2), Value::Float(0.5), Value::Float(1e300),
                   str("q\"\n"), sampleMap(), Value::Record({{"f", Value::Int(1)}})});
  // Float 2 prints as 2.0, while 0.5 and 1e300 already have a point or an exponent. The string is
  // quoted with escapes, and the map keeps its stored order, b before a.
  EXPECT_EQ(v.DebugString(),
            "[nil, <null>, <undefined>, false, -3, 5u, 2.0, 0.5, 1e+300, \"q\\\"\\n\", "
            "{\"b\": 1, \"a\": [true, nil, 2.5]}, Record{f: 1}]");
}

TEST(ValueTest, CopiesShareCellsAndOutliveTheOriginal) {
  Value copy;
  const std::string* chars;
  {
    // &AsString() is the address of the string inside the cell, so equal addresses after the copy
    // and the move show one shared cell.
    Value original = Value::List({str("a long string that does not fit inline anywhere")});
    copy = original;
    chars = &original.AsList()[0].AsString();
    Value moved = std::move(original);
    EXPECT_TRUE(original.IsNone());  // NOLINT(bugprone-use-after-move): moved-from is None
    EXPECT_EQ(&moved.AsList()[0].AsString(), chars);
  }
  // The original and the moved value are both gone; copy's reference keeps the cell alive.
  EXPECT_EQ(&copy.AsList()[0].AsString(), chars);
  EXPECT_EQ(*chars, "a long string that does not fit inline anywhere");
  const Value& self = copy;
  copy = self;  // self-assignment keeps the value
  EXPECT_EQ(copy.AsList().size(), 1u);
}

TEST(ValueTest, AssigningAPartOfTheValueItself) {
  Value v =
      Value::List({Value::Map({{str("k"), Value::List({str("a long string, heap allocated")})}})});
  v = v.AsList()[0];         // the list dies during the assignment; its element must not
  v = *v.Find("k");          // and again through a map
  v = Value(v.AsList()[0]);  // move-assign from a temporary copy of a part
  EXPECT_EQ(v, str("a long string, heap allocated"));
}

TEST(ValueTest, SharedValuesAreSafeAcrossThreads) {
  Value shared = sampleMap();
  auto work = [&shared] {
    for (int i = 0; i < 20000; i++) {
      // Each iteration takes and drops references to the same cells from two threads at once,
      // exercising the atomic counts.
      Value local = shared;
      // Entry [1] is the "a" entry, whose value is the three-element list.
      Value inner = local.AsMap()[1].second;
      ASSERT_EQ(inner.AsList().size(), 3u);
    }
  };
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  // The shared value is unchanged once every copy has been released.
  EXPECT_EQ(shared, sampleMap());
}

// Destroying a very deep value must not recurse once per level (it would overflow the stack,
// most visibly under the address sanitizer).
TEST(ValueTest, DeepValuesDestroyWithoutRecursion) {
  // Alternates List and Map wrappers 300000 levels deep; each std::move hands the previous level
  // in without touching its count.
  Value v = Value::Int(0);
  for (int i = 0; i < 300000; i++) {
    if (i % 2 == 0) {
      v = Value::List({std::move(v), str("x")});
    } else {
      v = Value::Map({{str("k"), std::move(v)}});
    }
  }
  // The last level (i = 299999, odd) is a Map whose value is a List. `keep` takes that list's
  // first element, a Map, adding one count to it.
  Value keep = v.AsMap()[0].second.AsList()[0];  // a shared inner part survives
  // Releasing v frees the outer levels through destroyCell's loop. The loop stops at keep's cell
  // because that cell's count does not reach zero.
  v = Value();
  ASSERT_TRUE(keep.IsMap());
  EXPECT_TRUE(keep.AsMap()[0].second.IsList());
}

TEST(ValueTest, KindNames) {
  EXPECT_EQ(KindName(Value::Kind::None), "nil");
  EXPECT_EQ(KindName(Value::Kind::UndefinedMarker), "undefined");
  EXPECT_EQ(KindName(Value::Kind::Record), "record");
  // Checks the 16-byte layout: the 8-byte union plus the one-byte kind, padded to the union's
  // alignment.
  EXPECT_EQ(sizeof(Value), 16u);
}

}  // namespace
}  // namespace ruleward::util
