/*
 * Runs CompareEqual, CompareMaps and Compare over tables of cases made with testing::Builder, each
 * row holding the operands and the expected outcome. Equality results are turned into text by
 * describe, so a case can state both that an undefined came back and which one. Each row is
 * checked on its own under a SCOPED_TRACE naming its operands, so one mismatch does not hide the
 * others. Compare is checked twice: once for its -1, 0 or 1 values, and once for the exact text of
 * its errors.
 */
#include "lang/object/compare.h"

#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lang/object/heap.h"
#include "lang/object/testing.h"

namespace ruleward::object {
namespace {

using testing::Builder;

// A quiet NaN float operand: CompareEqual finds it unequal even to itself, while Compare sorts it
// below every number and equal to another NaN.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// "true", "false", or "undefined@<first position>" (so that which undefined came back shows).
std::string describe(Object r) {
  // Bools are tested first; any other kind of result becomes "unexpected <type>", so a wrong kind
  // of result fails the string comparison instead of crashing.
  if (r.IsBool()) return r.BoolValue() ? "true" : "false";
  if (r.IsUndefined()) {
    auto pos = r.Cell<UndefinedObj>()->Pos;
    // Only the first position is shown, and an undefined without positions prints "undefined@-".
    // Two undefineds with the same first position therefore look alike here.
    return "undefined@" + (pos.empty() ? std::string("-") : std::to_string(pos[0]));
  }
  return "unexpected " + r.Type().String();
}

// Each row compares x with y in that order, because when both sides are undefined the left one is
// expected back.
TEST(CompareEqualTest, Table) {
  Builder b;
  Heap& h = b.Heap();
  // These cells are built directly on the builder's heap with default arguments. They serve only
  // as operands of kinds that must compare false even with themselves.
  Object rule = h.New<RuleObj>();
  Object fn = h.New<FuncObj>();
  Object mod = h.New<ModuleObj>();
  Object plug = h.New<PluginObj>();
  Object lib = h.New<LibraryObj>();
  Object ext = h.New<ExternalObj>();
  Object rt = h.New<RuntimeObj>();
  Object m1 = b.M({{b.S("a"), b.I(1)}});
  // The rows below expect memo to be unequal to m1 in both orders, and unequal to itself.
  Object memo = b.Memo(m1);
  struct Case {
    Object x, y;
    const char* want;
  };
  // In an "undefined@N" want, N is the first position of the undefined result, so these rows check
  // which operand's undefined won, not just that one did.
  const Case cases[] = {
      // Undefined wins, the left one first.
      {b.U(1), b.U(2), "undefined@1"},
      {b.U(1), Null, "undefined@1"},
      {Null, b.U(2), "undefined@2"},
      {b.I(1), b.U(2), "undefined@2"},
      // Null.
      {Null, Null, "true"},
      {Null, b.I(0), "false"},
      {b.S(""), Null, "false"},
      {False, Null, "false"},
      // Numbers.
      {b.I(1), b.I(1), "true"},
      {b.I(1), b.I(2), "false"},
      {b.I(1), b.F(1.0), "true"},
      {b.F(1.0), b.I(1), "true"},
      {b.F(1.5), b.I(1), "false"},
      {b.F(0.0), b.F(-0.0), "true"},
      {b.F(NaN), b.F(NaN), "false"},
      {b.I(9007199254740993), b.F(9007199254740992.0), "true"},  // compared as doubles
      {b.I(1), b.S("1"), "false"},
      {b.I(1), True, "false"},
      // Strings and bools.
      {b.S("ab"), b.S("ab"), "true"},
      {b.S("ab"), b.S("aB"), "false"},
      {b.S("\xff"), b.S("\xff"), "true"},
      {True, True, "true"},
      {True, False, "false"},
      {True, b.I(1), "false"},
      // Lists: the first pair that is not true decides.
      {b.L({}), b.L({}), "true"},
      {b.L({b.I(1), b.F(2.0)}), b.L({b.F(1.0), b.I(2)}), "true"},
      {b.L({b.I(1)}), b.L({b.I(1), b.I(2)}), "false"},
      {b.L({b.I(1), b.U(5)}), b.L({b.I(2), b.U(6)}), "false"},
      {b.L({b.U(5), b.I(1)}), b.L({b.U(6), b.I(2)}), "undefined@5"},
      {b.L({b.I(1), b.U(7)}), b.L({b.I(1), b.I(2)}), "undefined@7"},
      {b.L({b.L({b.S("x")})}), b.L({b.L({b.S("x")})}), "true"},
      {b.L({}), b.M({}), "false"},
      // Maps.
      {b.M({}), b.M({}), "true"},
      {b.M({{b.S("a"), b.I(1)}, {b.S("b"), b.I(2)}}), b.M({{b.S("b"), b.I(2)}, {b.S("a"), b.I(1)}}),
       "true"},
      {b.M({{b.I(1), b.S("x")}}), b.M({{b.F(1.0), b.S("x")}}), "true"},
      {b.M({{b.S("a"), b.I(1)}}), b.M({{b.S("a"), b.I(2)}}), "false"},
      {b.M({{b.S("a"), b.I(1)}}), b.M({{b.S("b"), b.I(1)}}), "false"},
      {b.M({{b.S("a"), b.I(1)}}), b.M({{b.S("a"), b.I(1)}, {b.S("b"), b.I(1)}}), "false"},
      // Sizes differ: unequal before any entry is compared.
      {b.M({{b.S("a"), b.U(3)}}), b.M({{b.S("a"), b.I(1)}, {b.S("b"), b.I(1)}}), "false"},
      {b.M({{b.S("a"), b.U(3)}}), b.M({{b.S("a"), b.I(1)}}), "undefined@3"},
      {b.M({{b.S("a"), b.I(1)}}), b.M({{b.U(4), b.I(1)}}), "undefined@4"},
      // Nested values and list keys after flat entries; list keys match by equality.
      {b.M({{b.S("a"), b.I(1)}, {b.S("n"), b.L({b.I(1), b.M({{b.S("q"), b.I(2)}})})}}),
       b.M({{b.S("n"), b.L({b.F(1), b.M({{b.S("q"), b.I(2)}})})}, {b.S("a"), b.I(1)}}), "true"},
      {b.M({{b.S("a"), b.I(1)}, {b.S("n"), b.L({b.I(1), b.M({{b.S("q"), b.I(2)}})})}}),
       b.M({{b.S("n"), b.L({b.I(1), b.M({{b.S("q"), b.I(3)}})})}, {b.S("a"), b.I(1)}}), "false"},
      {b.M({{b.S("a"), b.I(1)}, {b.L({b.I(1)}), b.I(2)}}),
       b.M({{b.L({b.F(1)}), b.I(2)}, {b.S("a"), b.I(1)}}), "true"},
      {b.M({{b.S("a"), b.I(1)}, {b.L({b.I(1)}), b.I(2)}}),
       b.M({{b.L({b.I(1)}), b.I(3)}, {b.S("a"), b.I(1)}}), "false"},
      {b.M({{b.L({b.I(1)}), b.I(2)}}), b.M({{b.L({b.I(2)}), b.I(2)}}), "false"},
      {b.M({{b.L({b.I(1)}), b.I(2)}}), b.M({{b.L({b.U(8)}), b.I(2)}}), "undefined@8"},
      {b.L({b.I(1), b.L({b.I(2), b.L({b.U(6)})})}), b.L({b.I(1), b.L({b.I(2), b.L({b.I(3)})})}),
       "undefined@6"},
      {m1, memo, "false"},
      {memo, m1, "false"},
      // Kinds that are never equal, even to themselves.
      {memo, memo, "false"},
      {rule, rule, "false"},
      {fn, fn, "false"},
      {mod, mod, "false"},
      {plug, plug, "false"},
      {lib, lib, "false"},
      {ext, ext, "false"},
      {rt, rt, "false"},
  };
  // EXPECT_EQ rather than ASSERT keeps the loop going after a mismatch, so every failing row is
  // reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x.String() + " == " + c.y.String());
    EXPECT_EQ(describe(CompareEqual(c.x, c.y)), c.want);
  }
}

// x is {"a": 1, "b": 2}. With partial true, every entry of y must be found in x with an equal
// value. So an empty y is contained, while a y with the extra key "c" is not. With partial false,
// the sizes must also match.
TEST(CompareMapsTest, Containment) {
  Builder b;
  Object x = b.M({{b.S("a"), b.I(1)}, {b.S("b"), b.I(2)}});
  struct Case {
    Object y;
    bool partial;
    const char* want;
  };
  const Case cases[] = {
      {b.M({{b.S("a"), b.I(1)}}), true, "true"},
      {b.M({{b.S("a"), b.I(2)}}), true, "false"},
      {b.M({{b.S("c"), b.I(1)}}), true, "false"},
      {b.M({}), true, "true"},
      {b.M({{b.S("b"), b.F(2.0)}, {b.S("a"), b.I(1)}}), true, "true"},
      {b.M({{b.S("a"), b.I(1)}, {b.S("b"), b.I(2)}, {b.S("c"), b.I(3)}}), true, "false"},
      {b.M({{b.S("a"), b.U(9)}}), true, "undefined@9"},
      {b.M({{b.S("a"), b.I(1)}}), false, "false"},
      {b.M({{b.S("b"), b.I(2)}, {b.S("a"), b.I(1)}}), false, "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y.String() + (c.partial ? " partial" : ""));
    // CompareMaps takes map cells, not objects, so every x and y in these tables must be maps.
    EXPECT_EQ(describe(CompareMaps(*x.Cell<MapObj>(), *c.y.Cell<MapObj>(), c.partial)), c.want);
  }
  // Nested values after flat entries: the count of matches carries over.
  Object nested = b.M({{b.S("z"), b.I(0)}, {b.S("a"), b.I(1)}, {b.S("n"), b.L({b.M({})})}});
  // nested has the flat entries z and a ahead of the list under n. A match must still hold once
  // the nested entry is reached, and must fail on a difference inside the nested map or on y's
  // extra key w.
  const Case deeper[] = {
      {b.M({{b.S("a"), b.I(1)}, {b.S("n"), b.L({b.M({})})}}), true, "true"},
      {b.M({{b.S("a"), b.I(1)}, {b.S("n"), b.L({b.M({{b.S("x"), b.I(1)}})})}}), true, "false"},
      {b.M({{b.S("a"), b.I(1)}, {b.S("n"), b.L({b.M({})})}, {b.S("w"), b.I(5)}}), true, "false"},
  };
  for (const Case& c : deeper) {
    SCOPED_TRACE(c.y.String() + " in nested");
    EXPECT_EQ(describe(CompareMaps(*nested.Cell<MapObj>(), *c.y.Cell<MapObj>(), c.partial)),
              c.want);
  }
  // An entry of x whose key y lacks is skipped when partial.
  Object xs = b.M({{b.S("z"), b.I(0)}, {b.S("a"), b.I(1)}});
  // y lacks x's key z. With partial true, only y's entries must be found, so the answer is true.
  EXPECT_EQ(
      describe(CompareMaps(*xs.Cell<MapObj>(), *b.M({{b.S("a"), b.I(1)}}).Cell<MapObj>(), true)),
      "true");
}

// The result must be exactly -1, 0 or 1, not just the right sign. The int64 max-versus-min row
// checks the sign at the ends of the range.
TEST(CompareTest, Order) {
  Builder b;
  struct Case {
    Object x, y;
    int want;
  };
  const Case cases[] = {
      {b.I(1), b.I(2), -1},
      {b.I(2), b.I(2), 0},
      {b.I(std::numeric_limits<int64_t>::max()), b.I(std::numeric_limits<int64_t>::min()), 1},
      {b.I(2), b.F(2.5), -1},
      {b.F(2.5), b.I(2), 1},
      {b.F(-0.0), b.F(0.0), 0},
      {b.F(NaN), b.F(1), -1},
      {b.F(1), b.F(NaN), 1},
      {b.F(NaN), b.F(NaN), 0},
      {b.I(0), b.F(NaN), 1},
      {b.F(NaN), b.F(-std::numeric_limits<double>::infinity()), -1},
      {b.S("b"), b.S("a"), 1},
      {b.S("a"), b.S("ab"), -1},
      {b.S(""), b.S(""), 0},
      {b.S("\xff"), b.S("a"), 1},  // bytes compare unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x.String() + " <=> " + c.y.String());
    auto got = Compare(c.x, c.y);
    // ASSERT ends the test on an error result, so *got is never read from a failed Result.
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

// The texts must match exactly, quoted type name included. The first argument is checked before
// the second: for (true, 1) and (null, null), the first-argument message is expected.
TEST(CompareTest, Errors) {
  Builder b;
  struct Case {
    Object x, y;
    const char* want;
  };
  const Case cases[] = {
      {True, b.I(1), R"(compare first argument must be one of int, float or string, got "bool")"},
      {b.U(), b.I(1),
       R"(compare first argument must be one of int, float or string, got "undefined")"},
      {b.L({}), b.L({}),
       R"(compare first argument must be one of int, float or string, got "list")"},
      {Null, Null, R"(compare first argument must be one of int, float or string, got "null")"},
      {b.I(1), b.S("1"),
       R"(compare second argument must be int or float when first argument is int or float, got "string")"},
      {b.F(1), b.U(),
       R"(compare second argument must be int or float when first argument is int or float, got "undefined")"},
      {b.S("a"), b.I(1),
       R"(compare second argument must be string when first argument is string, got "int")"},
      {b.S("a"), b.M({}),
       R"(compare second argument must be string when first argument is string, got "map")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto got = Compare(c.x, c.y);
    // ASSERT_FALSE ends the test before error() could be read from a successful Result.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace ruleward::object
