#include "imports/json/json.h"

#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "imports/library/library.h"
#include "lang/object/heap.h"
#include "lang/object/json.h"
#include "runtime/encoding/encoding.h"
#include "util/json.h"

namespace ruleward::imports::json {
namespace {

using library::Args;
using object::Handler;
using object::HostValue;
using object::Object;

util::Result<HostValue> unmarshal(Args args, Handler& h) {
  RW_RETURN_IF_ERROR(library::OneString("unmarshal", "first", args));
  RW_ASSIGN_OR_RETURN(Object o, object::ReadJSON(h.Heap(), args[0].StringValue()));
  return object::HostValue(o);
}

util::Result<HostValue> valid(Args args, Handler&) {
  RW_RETURN_IF_ERROR(library::OneString("valid", "first", args));
  return object::HostValue(object::Bool(util::CheckJson(args[0].StringValue()).has_value()));
}

// A copy of `o` without undefined list elements and without map entries whose key or value is
// undefined, at every depth; a memoized remote object becomes a copy of its context map.
// Scalars are shared. The copy keeps the shape of the original: a list or map reached twice is
// copied once, so a value that contains itself copies into one that contains itself, which the
// host conversion then reports. The walk uses a work list, not recursion, so any depth is fine.
Object withoutUndefined(object::Heap& heap, Object o) {
  absl::flat_hash_map<const void*, Object> copies;
  struct pending {
    Object from;
    Object to;
  };
  std::vector<pending> work;
  auto copyOf = [&](Object v) -> Object {
    const void* cell = nullptr;
    size_t n = 0;
    if (auto* l = v.As<object::ListObj>()) {
      cell = l;
      n = l->Len();
    } else if (object::MapObj* m = library::MapOf(v)) {
      cell = m;
      n = m->Len();
    } else {
      return v;
    }
    auto [it, added] = copies.try_emplace(cell);
    if (added) {
      it->second = v.IsList() ? Object(heap.NewList(n)) : Object(heap.NewMap(n));
      work.push_back({v, it->second});
    }
    return it->second;
  };
  Object root = copyOf(o);
  while (!work.empty()) {
    pending p = work.back();
    work.pop_back();
    if (auto* from = p.from.As<object::ListObj>()) {
      auto* to = p.to.Cell<object::ListObj>();
      for (size_t i = 0; i < from->Len(); i++) {
        Object e = from->At(i);
        if (!e.IsUndefined()) to->Append(heap, copyOf(e));
      }
      continue;
    }
    const object::MapObj* from = library::MapOf(p.from);
    auto* to = p.to.Cell<object::MapObj>();
    for (size_t i = 0; i < from->Len(); i++) {
      const object::KeyedObj e = from->Elts()[i];
      if (e.Key.IsUndefined() || e.Value.IsUndefined()) continue;
      to->Append(copyOf(e.Key), copyOf(e.Value));
    }
  }
  return root;
}

util::Result<HostValue> marshal(Args args, Handler& h) {
  RW_RETURN_IF_ERROR(library::ArgCount(args, 1, 1));
  if (args[0].IsUndefined()) return object::HostValue(args[0]);
  Object clean = withoutUndefined(h.Heap(), args[0]);
  RW_ASSIGN_OR_RETURN(util::Value host, encoding::ObjectToGo(clean));
  RW_ASSIGN_OR_RETURN(std::string text, util::WriteJSON(host));
  return object::HostValue(Object(h.Heap().NewString(text)));
}

}  // namespace

Library::Members Members() {
  return library::Members({
      {"unmarshal", unmarshal},
      {"marshal", marshal},
      {"valid", valid},
  });
}

}  // namespace ruleward::imports::json
