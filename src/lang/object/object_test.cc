/*
 * Unit tests for the object model: type names and predicates, text forms, list slices, map lookup
 * and deletion, deep copies, scopes, heap allocation and limits, byte formatting and external
 * functions. Most tests build values through the testing `Builder`, whose heap owns every cell it
 * makes, so the objects stay valid until the builder goes away. Table-driven tests wrap each case
 * in `SCOPED_TRACE`, so a failure names the case that broke. The map tests compare `MapObj`
 * against a plain vector model, step by step, to pin down its entry order and lookup rules.
 */
#include "lang/object/object.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lang/ast/ast.h"
#include "lang/object/compare.h"
#include "lang/object/heap.h"
#include "lang/object/scope.h"
#include "lang/object/testing.h"

namespace ruleward::object {
namespace {

using testing::Builder;

// The table fixes the name and all three predicates for every value from 0 to 23, plus -1. Unnamed
// values print as "type(n)", but 5 and 9 still report comparable, so the predicates do not follow
// from the name.
TEST(TypeTest, NamesAndPredicates) {
  struct Case {
    int value;
    const char* name;
    bool comparable, ordered, collection;
  };
  const Case cases[] = {
      {0, "illegal", false, false, false},
      {1, "undefined", false, false, false},
      {2, "null", false, false, false},
      {3, "type(3)", false, false, false},
      {4, "bool", true, false, false},
      {5, "type(5)", true, false, false},
      {6, "int", true, true, false},
      {7, "float", true, true, false},
      {8, "string", true, true, false},
      {9, "type(9)", true, false, false},
      {10, "type(10)", false, false, false},
      {11, "type(11)", false, false, false},
      {12, "list", false, false, true},
      {13, "map", false, false, true},
      {14, "memoized_remote_object", false, false, true},
      {15, "type(15)", false, false, false},
      {16, "rule", false, false, false},
      {17, "func", false, false, false},
      {18, "external", false, false, false},
      {19, "runtime", false, false, false},
      {20, "module", false, false, false},
      {21, "plugin", false, false, false},
      {22, "library", false, false, false},
      {23, "type(23)", false, false, false},
      {-1, "type(-1)", false, false, false},
  };
  for (const Case& c : cases) {
    // Labels any failure with the numeric type value under test.
    SCOPED_TRACE(c.value);
    Type t(c.value);
    EXPECT_EQ(t.String(), c.name);
    EXPECT_EQ(t.IsComparable(), c.comparable);
    EXPECT_EQ(t.IsOrdered(), c.ordered);
    EXPECT_EQ(t.IsCollection(), c.collection);
  }
}

// A default-constructed object is none: it converts to false and has type ILLEGAL, unlike the
// `Null` constant.
TEST(ObjectTest, InlineScalarsAndConstants) {
  Object none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Type(), Type::ILLEGAL);
  EXPECT_TRUE(Null.IsNull());
  EXPECT_EQ(Null.Type(), Type::NULL_);
  EXPECT_TRUE(True.BoolValue());
  EXPECT_FALSE(False.BoolValue());
  // Booleans made elsewhere are the same value as the constants.
  EXPECT_TRUE(Object(BoolObj{true}).Identical(True));
  // The most negative int64 must come back unchanged, with no narrowing or sign loss.
  EXPECT_EQ(Object(IntObj{std::numeric_limits<int64_t>::min()}).IntValue(),
            std::numeric_limits<int64_t>::min());
  // -0.0 == 0.0 under IEEE comparison, so the next check reads the sign bit to prove the negative
  // zero survives.
  EXPECT_EQ(Object(FloatObj{-0.0}).FloatValue(), 0.0);
  EXPECT_TRUE(std::signbit(Object(FloatObj{-0.0}).FloatValue()));
}

// Floats print with six fixed decimals. NaN and the infinities get their own spellings. The
// existing tie comments follow from exact binary values: 0.0078125 is 0.007812|5 and rounds down
// to the even 2, while 0.0234375 is 0.023437|5 and rounds up to the even 8.
TEST(ObjectTest, FloatTextForm) {
  struct Case {
    double in;
    const char* want;
  };
  const Case cases[] = {
      {1.5, "1.500000"},
      {2, "2.000000"},
      {0, "0.000000"},
      {-0.0, "-0.000000"},
      {-2.25, "-2.250000"},
      {1e-7, "0.000000"},
      {0.0078125, "0.007812"},  // an exact tie rounds to even
      {0.0234375, "0.023438"},  // an exact tie rounds to even
      {1e21, "1000000000000000000000.000000"},
      {1e23, "99999999999999991611392.000000"},  // the exact value of the nearest double
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Object(FloatObj{c.in}).String(), c.want);
  }
  // The largest double prints all of its 309 integer digits.
  std::string max = Object(FloatObj{std::numeric_limits<double>::max()}).String();
  // 309 integer digits, plus "." and six zeros, give 309 + 7 characters.
  EXPECT_EQ(max.size(), 309u + 7u);
  EXPECT_EQ(max.substr(0, 6), "179769");
  // Position 309 is just past the integer digits, so the rest must be exactly ".000000".
  EXPECT_EQ(max.substr(309), ".000000");
}

TEST(ObjectTest, TextForms) {
  Builder b;
  Heap& h = b.Heap();
  auto* rule = h.New<RuleObj>();
  auto* fn = h.New<FuncObj>();
  auto* ext = h.New<ExternalObj>(ExternalObj{NewExternalFunc(nullptr)});
  auto* rt = h.New<RuntimeObj>();
  auto* mod = h.New<ModuleObj>();
  auto* plug = h.New<PluginObj>();
  auto* lib = h.New<LibraryObj>();
  struct Case {
    Object in;
    std::string want;
  };
  const Case cases[] = {
      {b.U(), "undefined"},
      {Null, "null"},
      {True, "true"},
      {False, "false"},
      {b.I(0), "0"},
      {b.I(-42), "-42"},
      {b.I(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {b.S(""), R"("")"},
      {b.S("a\"b\\c"), R"("a\"b\\c")"},
      {b.S("tab\there\nnl\a\b\f\r\v"), R"("tab\there\nnl\a\b\f\r\v")"},
      {b.S("h\xc3\xa9llo \xe2\x98\x83"), "\"h\xc3\xa9llo \xe2\x98\x83\""},
      {b.S("bad\xff"), R"("bad\xff")"},
      {b.S("\x01"), R"("\x01")"},
      {b.S("\xe2\x80\xa8"), R"("\u2028")"},
      {b.L({}), "[]"},
      {b.L({b.S("a"), b.S("b")}), R"(["a" "b"])"},
      {b.L({b.I(1), b.L({b.F(1.5), Null}), b.M({})}), "[1 [1.500000 null] {}]"},
      {b.M({}), "{}"},
      {b.M({{b.S("b"), b.I(2)}, {b.S("a"), b.I(1)}}), R"({"a": 1, "b": 2})"},
      // Keys sort by their text: ints as text, strings with their quote.
      {b.M({{b.I(9), True}, {b.I(10), False}}), "{10: false, 9: true}"},
      {b.M({{b.S("z"), Null}, {b.I(5), Null}, {True, Null}}),
       R"({"z": null, 5: null, true: null})"},
      {b.M({{b.S("k"), b.L({b.M({{b.S("x"), b.U()}})})}}), R"({"k": [{"x": undefined}]})"},
      {b.Memo(b.M({{b.S("b"), b.I(1)}, {b.S("a"), b.I(2)}})), R"({"a": 2, "b": 1})"},
      {rule, "un-evaluated rule: <nil>"},
      {fn, "func"},
      {ext, "external"},
      {rt, "runtime"},
      {mod, "module"},
      {plug, "plugin"},
      {lib, "library"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.in.String(), c.want);
  }

  ast::RuleLit lit(nullptr, 17, nullptr, 22, nullptr, 30);
  rule->Rule = &lit;
  // Once the rule points at a literal, its text form shows that literal's own form instead of
  // "<nil>".
  EXPECT_EQ(Object(rule).String(), "un-evaluated rule: RuleLit{Rule: 17, When: false}");
}

// ---------------------------------------------------------------------------------------------
// Lists

std::vector<int64_t> ints(const ListObj* l) {
  // Reads every element as an int, so it is only used on lists made wholly of ints.
  std::vector<int64_t> out;
  for (Object o : l->Elts()) out.push_back(o.IntValue());
  return out;
}

// Traces views over one storage. a=[1,2,3], front=a[0:2] and whole=a[0:3] share elements, so a
// `Set` through either side shows in the other. An append only writes in place when the view ends
// where the storage ends; otherwise it copies.
TEST(ListTest, SlicesShareElementsButNotAppends) {
  Builder b;
  Heap& h = b.Heap();
  ListObj* a = b.L({b.I(1), b.I(2), b.I(3)}).Cell<ListObj>();
  ListObj* front = a->Slice(h, 0, 2);
  ListObj* whole = a->Slice(h, 0, 3);

  front->Set(0, b.I(9));
  EXPECT_EQ(ints(a), (std::vector<int64_t>{9, 2, 3}));
  a->Set(1, b.I(8));
  EXPECT_EQ(ints(front), (std::vector<int64_t>{9, 8}));

  // Appending to a view that ends before its storage must not overwrite a's third element.
  front->Append(h, b.I(7));
  EXPECT_EQ(ints(front), (std::vector<int64_t>{9, 8, 7}));
  EXPECT_EQ(ints(a), (std::vector<int64_t>{9, 8, 3}));
  // The appending view now has storage of its own.
  front->Set(0, b.I(0));
  EXPECT_EQ(a->At(0).IntValue(), 9);

  // A list that ends where its storage ends grows in place; other views keep their length.
  a->Append(h, b.I(4));
  EXPECT_EQ(ints(a), (std::vector<int64_t>{9, 8, 3, 4}));
  // `whole` still has length 3, even though a's append filled the slot right after it.
  EXPECT_EQ(ints(whole), (std::vector<int64_t>{9, 8, 3}));
  whole->Append(h, b.I(5));
  EXPECT_EQ(ints(a), (std::vector<int64_t>{9, 8, 3, 4}));
  // `whole` no longer ends where its storage ends, since a took slot 3. Its append therefore
  // copies, and a keeps its 4.
  EXPECT_EQ(ints(whole), (std::vector<int64_t>{9, 8, 3, 5}));

  // An empty view at a's end position 4 does end where the storage ends, so its append takes slot
  // 4 in place.
  ListObj* empty = a->Slice(h, 4, 4);
  EXPECT_EQ(empty->Len(), 0u);
  empty->Append(h, b.I(6));
  EXPECT_EQ(ints(empty), (std::vector<int64_t>{6}));
  EXPECT_EQ(ints(a), (std::vector<int64_t>{9, 8, 3, 4}));
  // a no longer ends where its storage ends, so it must not overwrite the 6.
  a->Append(h, b.I(7));
  EXPECT_EQ(ints(a), (std::vector<int64_t>{9, 8, 3, 4, 7}));
  EXPECT_EQ(ints(empty), (std::vector<int64_t>{6}));
}

// ---------------------------------------------------------------------------------------------
// Maps

std::string keysOf(const MapObj* m) {
  // Joins each key's text form with a trailing space, in storage order, so tests can check the
  // exact order of `Elts()`.
  std::string out;
  for (const KeyedObj& e : m->Elts()) out += e.Key.String() + " ";
  return out;
}

// Deleting from [a b c] moves the last entry into the hole: deleting "a" leaves [c b], not [b c].
TEST(MapTest, DeleteMovesTheLastEntry) {
  Builder b;
  MapObj* m = b.M({{b.S("a"), b.I(1)}, {b.S("b"), b.I(2)}, {b.S("c"), b.I(3)}}).Cell<MapObj>();
  EXPECT_TRUE(m->Delete(b.S("a")));
  EXPECT_EQ(keysOf(m), R"("c" "b" )");
  EXPECT_FALSE(m->Delete(b.S("a")));
  EXPECT_TRUE(m->Delete(b.S("b")));
  EXPECT_EQ(keysOf(m), R"("c" )");
  // "c" moved from position 2 to 0 and is still found, so lookups track moved entries.
  EXPECT_EQ(m->Get(b.S("c")).IntValue(), 3);
  EXPECT_TRUE(m->Delete(b.S("c")));
  EXPECT_EQ(m->Len(), 0u);
}

// A key matches only another key of the same kind with the same text form. Int 1, float 1.0,
// string "1" and true are therefore four distinct keys. The builder appends both "a" entries, so
// the key repeats.
TEST(MapTest, LookupByKindAndText) {
  Builder b;
  Object l1 = b.L({b.I(1)});
  MapObj* m = b.M({{b.I(1), b.S("int")},
                   {b.F(1.0), b.S("float")},
                   {b.S("1"), b.S("string")},
                   {True, b.S("bool")},
                   {Null, b.S("null")},
                   {l1, b.S("list")},
                   {b.S("a"), b.S("first a")},
                   {b.S("a"), b.S("second a")}})
                  .Cell<MapObj>();
  struct Case {
    Object key;
    const char* want;  // nullptr: absent
  };
  const Case cases[] = {
      {b.I(1), "int"},
      {b.F(1.0), "float"},
      {b.F(1.0000001), "float"},  // same six-decimal text
      {b.F(-1.0), nullptr},
      {b.S("1"), "string"},
      {True, "bool"},
      {False, nullptr},
      {Null, "null"},
      {b.L({b.I(1)}), "list"},  // another list with the same text
      {b.L({b.I(2)}), nullptr},
      {b.S("a"), "first a"},
      {b.S("b"), nullptr},
      {b.U(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.String());
    Object got = m->Get(c.key);
    if (c.want == nullptr) {
      // An absent key gives none, not `Null`.
      EXPECT_TRUE(got.IsNone());
    } else {
      ASSERT_TRUE(got.IsString());
      EXPECT_EQ(got.StringValue(), c.want);
    }
  }
  EXPECT_EQ(m->GetString("a").StringValue(), "first a");
  EXPECT_TRUE(m->GetString("1").IsString());

  // A list key whose content changes is found by its new text.
  l1.Cell<ListObj>()->Set(0, b.I(5));
  // l1 now prints "[5]", so a fresh list [5] finds it, while [1] would not.
  EXPECT_EQ(m->Get(b.L({b.I(5)})).StringValue(), "list");

  // Set replaces the first match; deleting it uncovers the repeated key.
  m->Set(b.S("a"), b.S("replaced"));
  EXPECT_EQ(m->GetString("a").StringValue(), "replaced");
  // Replacing a value adds no entry, so the length stays 8.
  EXPECT_EQ(m->Len(), 8u);
  // The first "a" sits at position 6 and the "second a" at 7, the last. Deleting the first moves
  // the second into slot 6, where the next lookup finds it.
  EXPECT_TRUE(m->Delete(b.S("a")));
  EXPECT_EQ(m->GetString("a").StringValue(), "second a");
  EXPECT_TRUE(m->Delete(b.S("a")));
  EXPECT_TRUE(m->GetString("a").IsNone());
  EXPECT_TRUE(m->Delete(b.L({b.I(5)})));
  EXPECT_TRUE(m->Get(l1).IsNone());
  // Three successful deletions out of 8 entries leave 5.
  EXPECT_EQ(m->Len(), 5u);
}

// Every change and lookup agrees with a plain association list, whatever the mix of repeated
// keys, moves by deletion and key kinds.
TEST(MapTest, AgreesWithAssociationList) {
  Builder b;
  // A fixed seed makes every run take the same steps, so a failure can be reproduced.
  std::mt19937 rng(12345);
  std::vector<Object> keys;
  // Twelve one-letter string keys, 'a' through 'l'.
  for (int i = 0; i < 12; i++) keys.push_back(b.S(std::string(1, static_cast<char>('a' + i))));
  for (int i = 0; i < 6; i++) keys.push_back(b.I(i));
  keys.push_back(b.F(2.0));
  // -0.0 and 0.0 print differently ("-0.000000" and "0.000000"), so they are two distinct keys
  // here.
  keys.push_back(b.F(-0.0));
  keys.push_back(b.F(0.0));
  keys.push_back(True);
  keys.push_back(Null);
  keys.push_back(b.L({b.I(1)}));
  keys.push_back(b.U());

  int smallSteps = 0;  // steps that left the map without an index, or with one
  int largeSteps = 0;
  // 40 rounds of 300 steps each make 12000 steps in all, each checked in full.
  for (int round = 0; round < 40; round++) {
    MapObj* m = b.Heap().NewMap();
    std::vector<KeyedObj> model;
    // Finds the first entry with the same type and text form: the rule `Find` is expected to
    // follow.
    auto modelFind = [&](Object k) -> int64_t {
      for (size_t i = 0; i < model.size(); i++) {
        if (model[i].Key.Type() == k.Type() && model[i].Key.String() == k.String()) {
          return static_cast<int64_t>(i);
        }
      }
      return -1;
    };
    for (int step = 0; step < 300; step++) {
      Object k = keys[rng() % keys.size()];
      Object v = b.I(step);
      // 0 appends, 1 sets, and 2 or 3 delete. Deletions make up half the steps, which keeps the
      // map size bounded and moves entries often.
      switch (rng() % 4) {
        case 0:
          // `Append` adds even when the key is already present, which creates repeated keys.
          m->Append(k, v);
          model.push_back({k, v});
          break;
        case 1: {
          m->Set(k, v);
          int64_t i = modelFind(k);
          if (i < 0) {
            model.push_back({k, v});
          } else {
            model[static_cast<size_t>(i)].Value = v;
          }
          break;
        }
        default: {
          int64_t i = modelFind(k);
          ASSERT_EQ(m->Delete(k), i >= 0);
          if (i >= 0) {
            // Mirrors the map's deletion, which moves the last entry into the freed slot.
            model[static_cast<size_t>(i)] = model.back();
            model.pop_back();
          }
        }
      }
      ASSERT_EQ(m->Len(), model.size());
      for (size_t i = 0; i < model.size(); i++) {
        // Order must match exactly, so every swap-on-delete in the map has to match the model.
        ASSERT_TRUE(m->Elts()[i].Key.Identical(model[i].Key));
        ASSERT_TRUE(m->Elts()[i].Value.Identical(model[i].Value));
      }
      (m->Len() <= MapObj::SmallLen ? smallSteps : largeSteps)++;
      // A copy finds what the original finds, small or indexed.
      MapObj* c = step % 25 == 0 ? m->Copy(b.Heap()) : m;
      for (Object probe : keys) {
        ASSERT_EQ(m->Find(probe), modelFind(probe)) << probe.String() << " round " << round;
        ASSERT_EQ(c->Find(probe), modelFind(probe)) << probe.String() << " round " << round;
        // The fast equality scan agrees with a scan by `CompareEqual`.
        MapObj::EqualMatch got = m->FindEqual(probe);
        MapObj::EqualMatch want;
        for (size_t i = 0; i < model.size(); i++) {
          Object r = CompareEqual(model[i].Key, probe);
          if (r.IsUndefined()) {
            want.Undefined = r;
            break;
          }
          if (r.BoolValue()) {
            want.Index = static_cast<int64_t>(i);
            break;
          }
        }
        ASSERT_EQ(got.Index, want.Index) << probe.String();
        ASSERT_EQ(got.Undefined.IsUndefined(), want.Undefined.IsUndefined());
      }
    }
  }
  // Both representations were exercised, and the moves between them.
  EXPECT_GT(smallSteps, 500);
  // Steps are counted by whether the length was at most `SmallLen`. Both counts must be large out
  // of 12000 for both forms to have been checked.
  EXPECT_GT(largeSteps, 1000);
}

// `FindEqual` compares numerically across int and float: int 2 matches float key 2.0 at index 1,
// and float 3.0 matches int key 3 at index 2.
TEST(MapTest, FindEqualCrossesIntAndFloat) {
  Builder b;
  MapObj* m = b.M({{b.S("x"), b.I(0)}, {b.F(2.0), b.I(1)}, {b.I(3), b.I(2)}}).Cell<MapObj>();
  EXPECT_EQ(m->FindEqual(b.I(2)).Index, 1);
  EXPECT_EQ(m->FindEqual(b.F(3.0)).Index, 2);
  EXPECT_EQ(m->FindEqual(b.S("x")).Index, 0);
  EXPECT_EQ(m->FindEqual(b.I(4)).Index, -1);
  // An undefined key ahead of the match answers first.
  MapObj* u = b.M({{b.U(5), b.I(0)}, {b.S("x"), b.I(1)}}).Cell<MapObj>();
  // Comparing "x" with the undefined key at index 0 stops the scan there, so the later match at
  // index 1 is never reported.
  MapObj::EqualMatch r = u->FindEqual(b.S("x"));
  EXPECT_EQ(r.Index, -1);
  ASSERT_TRUE(r.Undefined.IsUndefined());
  // The undefined result carries the single position recorded in that key.
  EXPECT_EQ(r.Undefined.Cell<UndefinedObj>()->Pos.size(), 1u);
}

TEST(MapTest, MillionEntries) {
  Builder b;
  MapObj* m = b.Heap().NewMap();
  constexpr int n = 1'000'000;
  // Keys are all distinct, so each `Set` adds an entry.
  for (int i = 0; i < n; i++) m->Set(b.S("key" + std::to_string(i)), b.I(i));
  ASSERT_EQ(m->Len(), static_cast<size_t>(n));
  int64_t sum = 0;
  for (size_t i = 0; i < m->Len(); i++) sum += m->Elts()[i].Value.IntValue();
  // The values are 0..n-1, which sum to n(n-1)/2 = 499999500000.
  EXPECT_EQ(sum, int64_t{n} * (n - 1) / 2);
  EXPECT_EQ(m->GetString("key777777").IntValue(), 777777);
  // Equality of two big maps stays linear.
  MapObj* c = m->Copy(b.Heap());
  EXPECT_TRUE(CompareMaps(*m, *c, false).BoolValue());
}

// ---------------------------------------------------------------------------------------------
// Copying

TEST(CopyTest, DeepForCollectionsSharedOtherwise) {
  Builder b;
  Heap& h = b.Heap();
  Object key = b.L({b.I(1)});
  Object inner = b.M({{b.S("v"), b.I(1)}, {key, b.S("listkey")}});
  // The source nests a map, a string and a memoized object, tagged "tag" with depth 2, around a
  // map holding an empty list.
  Object src = b.L({inner, b.S("s"), b.Memo(b.M({{b.S("m"), b.L({})}}), "tag", 2)});
  Object cp = Copy(h, src);
  ASSERT_TRUE(cp.IsList());
  EXPECT_FALSE(cp.Identical(src));
  EXPECT_EQ(cp.String(), src.String());

  ListObj* cl = cp.Cell<ListObj>();
  MapObj* cm = cl->At(0).Cell<MapObj>();
  EXPECT_FALSE(cl->At(0).Identical(inner));
  // Changing the copied map must leave the original map's "v" at 1.
  cm->Set(b.S("v"), b.I(2));
  EXPECT_EQ(inner.Cell<MapObj>()->GetString("v").IntValue(), 1);
  // Keys and scalars are shared.
  EXPECT_TRUE(cm->Elts()[1].Key.Identical(key));
  EXPECT_TRUE(cl->At(1).Identical(src.Cell<ListObj>()->At(1)));

  auto* mo = cl->At(2).Cell<MemoizedRemoteObj>();
  auto* so = src.Cell<ListObj>()->At(2).Cell<MemoizedRemoteObj>();
  // The memoized object is a new cell with the same tag and depth but its own copied context, down
  // to the inner list.
  EXPECT_NE(mo, so);
  EXPECT_EQ(mo->Tag, "tag");
  EXPECT_EQ(mo->Depth, 2);
  EXPECT_NE(mo->Context, so->Context);
  EXPECT_FALSE(mo->Context->GetString("m").Identical(so->Context->GetString("m")));

  // Other kinds are returned as they are.
  Object s = b.S("x");
  EXPECT_TRUE(Copy(h, s).Identical(s));
  // A string is not copyable; the list, the map and the memoized object are.
  EXPECT_FALSE(IsCopyable(s));
  EXPECT_TRUE(IsCopyable(src) && IsCopyable(inner) && IsCopyable(cl->At(2)));
}

// ---------------------------------------------------------------------------------------------
// Scopes

TEST(ScopeTest, LookupAndScopeOf) {
  // top binds x=1 and y=2, and mid rebinds y=3. inner binds nothing, so every name it finds comes
  // from an enclosing scope.
  Builder b;
  Scope* top = b.Heap().NewScope(nullptr);
  Scope* mid = b.Heap().NewScope(top);
  Scope* inner = b.Heap().NewScope(mid);
  top->Set("x", b.I(1));
  top->Set("y", b.I(2));
  mid->Set("y", b.I(3));

  EXPECT_EQ(inner->Lookup("x").IntValue(), 1);
  EXPECT_EQ(inner->Lookup("y").IntValue(), 3);
  EXPECT_TRUE(inner->Lookup("z").IsNone());
  EXPECT_TRUE(inner->Get("x").IsNone());
  EXPECT_EQ(inner->ScopeOf("x"), top);
  EXPECT_EQ(inner->ScopeOf("y"), mid);
  // z is bound nowhere, so `ScopeOf` returns the scope it was asked on.
  EXPECT_EQ(inner->ScopeOf("z"), inner);
  EXPECT_EQ(top->ScopeOf("z"), top);

  EXPECT_TRUE(mid->Delete("y"));
  EXPECT_FALSE(mid->Delete("y"));
  // With mid's y gone, lookup falls through to top's y=2.
  EXPECT_EQ(inner->Lookup("y").IntValue(), 2);
}

// 50 names go well past the point where a scope adds its hash index, so lookups and deletions here
// run through the index.
TEST(ScopeTest, ManyBindings) {
  Builder b;
  Scope* s = b.Heap().NewScope(nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < 50; i++) names.push_back("n" + std::to_string(i));
  for (int i = 0; i < 50; i++) s->Set(names[i], b.I(i));
  // Deletes n0, n3, ..., n48: 17 names.
  for (int i = 0; i < 50; i += 3) ASSERT_TRUE(s->Delete(names[i]));
  for (int i = 0; i < 50; i++) {
    Object o = s->Lookup(names[i]);
    if (i % 3 == 0) {
      EXPECT_TRUE(o.IsNone()) << i;
    } else {
      EXPECT_EQ(o.IntValue(), i);
    }
  }
  s->Set(names[0], b.I(100));
  s->Set(names[1], b.I(101));
  EXPECT_EQ(s->Lookup(names[0]).IntValue(), 100);
  EXPECT_EQ(s->Lookup(names[1]).IntValue(), 101);
  // 50 - 17 = 33 remain. Setting n0 adds one, and setting n1 only replaces, which makes 34.
  EXPECT_EQ(s->Objects().size(), 50u - 17u + 1u);
}

TEST(ScopeTest, String) {
  Builder b;
  Scope* top = b.Heap().NewScope(nullptr);
  Scope* inner = b.Heap().NewScope(top);
  top->Set("zeta", b.S("outer"));
  top->Set("a", b.I(1));
  inner->Set("zeta", b.L({b.I(1), b.I(2)}));
  inner->Set("long_name", Null);
  // inner's zeta hides top's. Names are sorted, and the "=" signs align one space after the widest
  // name, long_name.
  EXPECT_EQ(inner->String(),
            "a         = 1\n"
            "long_name = null\n"
            "zeta      = [1 2]\n");
  EXPECT_EQ(b.Heap().NewScope(nullptr)->String(), "");
}

// ---------------------------------------------------------------------------------------------
// Heap

TEST(HeapTest, StringsInternAndDestructors) {
  // `static`, so the destructor of the local struct can reach the counter without a capture.
  static int destroyed = 0;
  struct Counted {
    ~Counted() { destroyed++; }
    std::vector<int> payload{1, 2, 3};
  };
  destroyed = 0;
  {
    Heap h;
    std::string big(100000, 'x');
    StringObj* s = h.NewString(big);
    EXPECT_EQ(s->Value, big);
    EXPECT_EQ(h.NewString("")->Value, "");
    std::vector<StringObj*> small;
    for (int i = 0; i < 10000; i++) small.push_back(h.NewString(std::to_string(i)));
    for (int i = 0; i < 10000; i++) ASSERT_EQ(small[i]->Value, std::to_string(i));
    std::string name = "temporary";
    std::string_view interned = h.Intern(name);
    // Changing the source afterwards must not change the interned copy.
    name[0] = 'X';
    EXPECT_EQ(interned, "temporary");
    for (int i = 0; i < 3; i++) h.New<Counted>();
    // Objects made with `New` live until the heap is destroyed, not before.
    EXPECT_EQ(destroyed, 0);
    token::Pos ps[] = {3, 7};
    UndefinedObj* u = h.NewUndefined(ps);
    ASSERT_EQ(u->Pos.size(), 2u);
    EXPECT_EQ(u->Pos[1], 7);
  }
  // Leaving the block destroys the heap, which runs all three destructors.
  EXPECT_EQ(destroyed, 3);
}

// A string built piece by piece takes memory in proportion to its final length, and neither
// appending nor concatenating onto a shorter string of the same bytes changes any string made
// before.
TEST(HeapTest, ConcatenationGrowsInPlace) {
  Heap h;
  std::string want;
  std::string_view s;
  std::vector<std::string_view> held;
  std::vector<std::string_view> branches;
  for (int i = 0; i < 100000; i++) {
    // 100000 pieces of 3 bytes each build a 300000-byte string.
    const std::string piece = std::to_string(i % 10) + "ab";
    s = h.Concat(s, piece);
    want += piece;
    // Keeps the prefixes at i = 0, 9999, 19998 and so on: 11 of them.
    if (i % 9999 == 0) held.push_back(s);
    // A concatenation onto an earlier string must not land where the next pieces go.
    if (i % 33333 == 0 && held.size() >= 2)
      branches.push_back(h.Concat(held[held.size() - 2], "#"));
  }
  ASSERT_EQ(s, want);
  for (std::string_view x : held) EXPECT_EQ(x, std::string_view(want).substr(0, x.size()));
  ASSERT_FALSE(branches.empty());
  for (std::string_view b : branches) {
    EXPECT_EQ(b.substr(0, b.size() - 1), std::string_view(want).substr(0, b.size() - 1));
    EXPECT_EQ(b.back(), '#');
  }
  // Copying the whole string on each append would move around 1.5e10 bytes. The bound of 8 x
  // 300000 requires growth in place.
  EXPECT_LT(h.BytesUsed(), 8 * want.size());
  // Joining two empty strings, or appending an empty one, gives back the same text.
  EXPECT_EQ(h.Concat("", ""), "");
  EXPECT_EQ(h.Concat(s, ""), want);
}

// Every grower asks the heap before allocating: past the limit it throws, and the heap's count
// stays within the limit.
TEST(HeapTest, MemoryLimitRefusesBeforeAllocating) {
  // Each case runs on a fresh heap limited to 64 KiB and must throw `MemoryLimitExceeded`. The
  // check after the throw shows that the refused allocation was never counted.
  struct Case {
    const char* name;
    std::function<void(Heap&)> grow;
  };
  const Case cases[] = {
      {"string", [](Heap& h) { h.NewString(std::string(size_t{1} << 20, 'x')); }},
      {"raw block", [](Heap& h) { (void)h.Allocate(size_t{1} << 40, 8); }},
      {"block whose size overflows", [](Heap& h) { (void)h.Allocate(SIZE_MAX - 3, 8); }},
      {"list of reserved length", [](Heap& h) { h.NewList(size_t{1} << 40); }},
      {"list whose byte size overflows", [](Heap& h) { h.NewList(SIZE_MAX / 8); }},
      {"appends",
       [](Heap& h) {
         ListObj* l = h.NewList();
         for (int64_t i = 0; i < 1'000'000; i++) l->Append(h, IntObj{i});
       }},
      {"appends to a slice",
       [](Heap& h) {
         ListObj* l = h.NewList();
         for (int64_t i = 0; i < 4000; i++) l->Append(h, IntObj{i});
         // The 3000-element slice ends before its storage does, so its append has to copy, and
         // that copy is charged too.
         ListObj* s = l->Slice(h, 0, 3000);
         s->Append(h, Null);
       }},
      {"map entries",
       [](Heap& h) {
         MapObj* m = h.NewMap();
         for (int64_t i = 0; i < 1'000'000; i++) m->Set(IntObj{i}, Null);
       }},
      {"reserved map", [](Heap& h) { h.NewMap(size_t{1} << 30); }},
      {"cells",
       [](Heap& h) {
         for (int i = 0; i < 1'000'000; i++) h.NewList();
       }},
  };
  for (const Case& c : cases) {
    Heap h;
    h.SetLimit(size_t{64} << 10);
    try {
      c.grow(h);
      // Reaching this line means the growth finished without the expected throw.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const MemoryLimitExceeded& e) {
      EXPECT_EQ(e.Limit(), size_t{64} << 10) << c.name;
    }
    EXPECT_LE(h.BytesUsed(), size_t{64} << 10) << c.name;
  }

  // Within the limit nothing is refused, and the count follows the growth.
  Heap h;
  h.SetLimit(size_t{1} << 20);
  ListObj* l = h.NewList();
  for (int64_t i = 0; i < 10'000; i++) l->Append(h, IntObj{i});
  // The count must cover at least the 10000 stored objects.
  EXPECT_GE(h.BytesUsed(), 10'000 * sizeof(Object));
  EXPECT_EQ(l->At(9'999).IntValue(), 9'999);
}

// A byte count uses the largest of KiB, MiB or GiB that divides it exactly, and plain bytes
// otherwise. 1536 is not a multiple of 1024, and 4.5 GiB prints as 4608 MiB.
TEST(HeapTest, FormatBytes) {
  struct Case {
    size_t bytes;
    const char* want;
  };
  const Case cases[] = {
      {0, "0 bytes"},
      {1000, "1000 bytes"},
      {1536, "1536 bytes"},
      {1024, "1 KiB"},
      {64 << 10, "64 KiB"},
      {size_t{3} << 20, "3 MiB"},
      {size_t{4} << 30, "4 GiB"},
      {(size_t{4} << 30) + (size_t{512} << 20), "4608 MiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatBytes(c.bytes), c.want) << c.bytes;
}

// `Get` on an external function returns an error with this text rather than a value.
TEST(ExternalTest, FuncGetFails) {
  auto ext = NewExternalFunc([](std::span<const Object> args, Handler&) {
    return util::Result<HostValue>(HostValue(Object(IntObj{static_cast<int64_t>(args.size())})));
  });
  auto got = ext->Get("x");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "object is a function, not a map");
}

}  // namespace
}  // namespace ruleward::object
