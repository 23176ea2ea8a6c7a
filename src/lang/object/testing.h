// Helpers for tests that build objects: a heap and short constructors for every common kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/object/heap.h"
#include "lang/object/object.h"

namespace ruleward::object::testing {

class Builder {
 public:
  object::Heap& Heap() { return heap; }
  Object I(int64_t v) { return IntObj{v}; }
  Object F(double v) { return FloatObj{v}; }
  Object S(std::string_view v) { return heap.NewString(v); }
  Object U() { return heap.NewUndefined(); }
  Object U(token::Pos p) { return heap.NewUndefined(p); }
  Object L(std::initializer_list<Object> elts) { return heap.NewList(std::vector<Object>(elts)); }
  Object M(std::initializer_list<std::pair<Object, Object>> entries) {
    MapObj* m = heap.NewMap();
    for (const auto& [k, v] : entries) m->Append(k, v);
    return m;
  }
  Object Memo(Object context, std::string_view tag = "imp", int64_t depth = 0) {
    return heap.New<MemoizedRemoteObj>(
        MemoizedRemoteObj{tag, depth, context.Cell<MapObj>(), nullptr});
  }

  // Changes in place, as a policy's `append` and index assignment do (to build cycles).
  void Append(Object list, Object v) { list.Cell<ListObj>()->Append(heap, v); }
  void Set(Object map, Object key, Object v) { map.Cell<MapObj>()->Set(key, v); }

  // `inner` wrapped in `depth` lists of one element each.
  Object NestList(Object inner, size_t depth) {
    for (size_t i = 0; i < depth; i++) inner = L({inner});
    return inner;
  }
  // `inner` wrapped in `depth` maps, each holding the next as the value of key "a".
  Object NestMap(Object inner, size_t depth) {
    for (size_t i = 0; i < depth; i++) inner = M({{S("a"), inner}});
    return inner;
  }
  // A ring of `n` lists: each holds the next, and the last the first.
  Object Ring(size_t n) {
    Object first = L({});
    Object last = first;
    for (size_t i = 1; i < n; i++) {
      Object next = L({});
      Append(last, next);
      last = next;
    }
    Append(last, first);
    return first;
  }

 private:
  object::Heap heap;
};

}  // namespace ruleward::object::testing
