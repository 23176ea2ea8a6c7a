// The walks over nested values (text form, equality, copying, JSON form) on the values that
// would make a naive recursion loop forever or exhaust the stack: lists and maps that contain
// themselves, and acyclic values nested 100,000 levels deep.
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "gtest/gtest.h"
#include "lang/object/compare.h"
#include "lang/object/heap.h"
#include "lang/object/json.h"
#include "lang/object/object.h"
#include "lang/object/testing.h"

namespace ruleward::object {
namespace {

using testing::Builder;

constexpr size_t Deep = 100'000;

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

// The identity of a container: its cell.
const void* cellOf(Object o) {
  if (auto* l = o.As<ListObj>()) return l;
  if (auto* m = o.As<MapObj>()) return m;
  return o.Cell<MemoizedRemoteObj>();
}

// Whether `copy` is a deep copy of `orig` with the same shape: every container reached from
// `orig` corresponds to exactly one new container reached from `copy` and back (so shared
// sub-values stay shared and cycles stay cycles), everything else is shared as is.
::testing::AssertionResult sameShape(Object orig, Object copy) {
  absl::flat_hash_map<const void*, const void*> to, from;
  std::vector<std::pair<Object, Object>> work{{orig, copy}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (!IsCopyable(x)) {
      if (!x.Identical(y)) return ::testing::AssertionFailure() << x.String() << " not shared";
      continue;
    }
    if (x.Type() != y.Type()) return ::testing::AssertionFailure() << "kinds differ";
    const void* cx = cellOf(x);
    const void* cy = cellOf(y);
    auto [it, fresh] = to.try_emplace(cx, cy);
    auto [jt, freshBack] = from.try_emplace(cy, cx);
    if (it->second != cy || jt->second != cx) {
      return ::testing::AssertionFailure() << "one container copied into two, or two into one";
    }
    if (!fresh) continue;
    if (const ListObj* l = x.As<ListObj>()) {
      const ListObj* c = y.Cell<ListObj>();
      if (l->Len() != c->Len()) return ::testing::AssertionFailure() << "lengths differ";
      for (size_t i = 0; i < l->Len(); i++) work.emplace_back(l->At(i), c->At(i));
    } else if (const MapObj* m = x.As<MapObj>()) {
      const MapObj* c = y.Cell<MapObj>();
      if (m->Len() != c->Len()) return ::testing::AssertionFailure() << "sizes differ";
      for (size_t i = 0; i < m->Len(); i++) {
        if (!m->Elts()[i].Key.Identical(c->Elts()[i].Key)) {
          return ::testing::AssertionFailure() << "key not shared";
        }
        work.emplace_back(m->Elts()[i].Value, c->Elts()[i].Value);
      }
    } else {
      const auto* a = x.Cell<MemoizedRemoteObj>();
      const auto* b = y.Cell<MemoizedRemoteObj>();
      if (a->Tag != b->Tag || a->Depth != b->Depth || a->Plugin != b->Plugin) {
        return ::testing::AssertionFailure() << "memoized fields differ";
      }
      work.emplace_back(Object(a->Context), Object(b->Context));
    }
  }
  for (const auto& [c, o] : from) {
    if (to.contains(c)) return ::testing::AssertionFailure() << "the copy reuses an original";
  }
  return ::testing::AssertionSuccess();
}

std::string describe(Object r) {
  if (r.IsBool()) return r.BoolValue() ? "true" : "false";
  return r.Type().String();
}

std::string marshal(Object o) {
  auto got = MarshalJSON(o);
  return got.has_value() ? *got : "error: " + got.error().Text();
}

TEST(NestedTest, Operations) {
  Builder b;
  // l = [1, l]
  auto selfList = [&](int v) {
    Object l = b.L({b.I(v)});
    b.Append(l, l);
    return l;
  };
  // x = [1, y], y = [second, x]
  auto twoLists = [&](int second) {
    Object x = b.L({b.I(1)});
    Object y = b.L({b.I(second)});
    b.Append(x, y);
    b.Append(y, x);
    return x;
  };
  // m = {"self": m}
  Object selfMap = b.M({});
  b.Set(selfMap, b.S("self"), selfMap);
  // n = {"self": {"self": n}}: the same infinite value as m
  Object selfMap2 = b.M({});
  b.Set(selfMap2, b.S("self"), b.M({{b.S("self"), selfMap2}}));
  // p = {"self": {"other": p}}
  Object otherMap = b.M({});
  b.Set(otherMap, b.S("self"), b.M({{b.S("other"), otherMap}}));
  // k = {k: v}
  auto keyedBySelf = [&](int v) {
    Object k = b.M({});
    b.Set(k, k, b.I(v));
    return k;
  };
  // A ring of 100 lists, one of which has an extra element.
  Object brokenRing = b.Ring(100);
  Object node = brokenRing;
  for (int i = 0; i < 60; i++) node = node.Cell<ListObj>()->At(0);
  b.Append(node, b.I(1));
  Object shared = b.L({b.I(1)});

  struct Case {
    const char* name;
    Object value;
    Object same;     // built apart, equal to `value`
    Object differs;  // built apart, unequal
    std::string text;
    std::string json;  // or "error: " and the message
    // The text of a copy when it is not `text`: copies share the keys of the original.
    std::string copyText = "";
  };
  const Case cases[] = {
      {"list containing itself", selfList(1), twoLists(1), twoLists(2), "[1 [...]]",
       "error: json: unsupported value: encountered a cycle via list"},
      {"two lists holding each other", twoLists(2), twoLists(2), twoLists(3), "[1 [2 [...]]]",
       "error: json: unsupported value: encountered a cycle via list"},
      {"map containing itself", selfMap, selfMap2, otherMap, R"({"self": {...}})",
       "error: json: unsupported value: encountered a cycle via map"},
      {"map keyed by itself", keyedBySelf(1), keyedBySelf(1), keyedBySelf(2), "{{...}: 1}",
       "error: invalid key type map for JSON conversion", "{{{...}: 1}: 1}"},
      // Rings of any length unfold into the same infinite value.
      {"ring of 100 lists", b.Ring(100), b.Ring(37), brokenRing,
       repeat("[", 100) + "[...]" + repeat("]", 100),
       "error: json: unsupported value: encountered a cycle via list"},
      {"deep list", b.NestList(b.L({}), Deep), b.NestList(b.L({}), Deep),
       b.NestList(b.L({b.I(1)}), Deep), repeat("[", Deep + 1) + repeat("]", Deep + 1),
       repeat("[", Deep + 1) + repeat("]", Deep + 1)},
      {"deep map", b.NestMap(b.M({}), Deep), b.NestMap(b.M({}), Deep),
       b.NestMap(b.M({{b.S("b"), b.I(1)}}), Deep),
       repeat(R"({"a": )", Deep) + "{}" + repeat("}", Deep),
       repeat(R"({"a":)", Deep) + "{}" + repeat("}", Deep)},
      {"shared sub-list", b.L({shared, shared}), b.L({b.L({b.I(1)}), b.L({b.I(1)})}),
       b.L({shared, b.L({b.I(2)})}), "[[1] [1]]", "[[1],[1]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.String(), c.text);
    EXPECT_EQ(marshal(c.value), c.json);

    EXPECT_EQ(describe(CompareEqual(c.value, c.value)), "true");
    EXPECT_EQ(describe(CompareEqual(c.value, c.same)), "true");
    EXPECT_EQ(describe(CompareEqual(c.same, c.value)), "true");
    EXPECT_EQ(describe(CompareEqual(c.value, c.differs)), "false");
    EXPECT_EQ(describe(CompareEqual(c.differs, c.value)), "false");
    if (c.value.IsMap()) {
      const MapObj& m = *c.value.Cell<MapObj>();
      EXPECT_EQ(describe(CompareMaps(m, *c.same.Cell<MapObj>(), true)), "true");
      EXPECT_EQ(describe(CompareMaps(m, *c.differs.Cell<MapObj>(), true)), "false");
    }

    Object cp = Copy(b.Heap(), c.value);
    EXPECT_TRUE(sameShape(c.value, cp));
    EXPECT_EQ(cp.String(), c.copyText.empty() ? c.text : c.copyText);
    EXPECT_EQ(describe(CompareEqual(cp, c.value)), "true");
  }
}

// A memoized remote object prints and copies as its context, cycles through it included.
TEST(NestedTest, MemoizedThroughItsContext) {
  Builder b;
  Object ctx = b.M({});
  Object memo = b.Memo(ctx, "tag", 3);
  b.Set(ctx, b.S("me"), memo);
  b.Set(ctx, b.S("ctx"), ctx);
  EXPECT_EQ(memo.String(), R"({"ctx": {...}, "me": {...}})");

  Object cp = Copy(b.Heap(), memo);
  EXPECT_TRUE(sameShape(memo, cp));
  const MapObj* cc = cp.Cell<MemoizedRemoteObj>()->Context;
  EXPECT_TRUE(cc->GetString("me").Identical(cp));
  EXPECT_EQ(cc->GetString("ctx").As<MapObj>(), cc);
  // The kinds' own copies keep the shape too.
  EXPECT_TRUE(sameShape(ctx, ctx.Cell<MapObj>()->Copy(b.Heap())));
  EXPECT_TRUE(sameShape(memo, memo.Cell<MemoizedRemoteObj>()->Copy(b.Heap())));
  Object l = b.L({b.I(1)});
  b.Append(l, l);
  EXPECT_TRUE(sameShape(l, l.Cell<ListObj>()->Copy(b.Heap())));
}

}  // namespace
}  // namespace ruleward::object
