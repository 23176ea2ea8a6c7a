// Helpers for tests that build objects: a heap and short constructors for every common kind.
#pragma once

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

 private:
  object::Heap heap;
};

}  // namespace ruleward::object::testing
