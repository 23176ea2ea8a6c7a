/*
 * Provides the members of the collection library. filter, reject and find share one selection
 * routine, and reduce folds a collection. Both first take a snapshot of the elements, then call
 * the policy function back through the handler once per element. The function's declared parameter
 * count decides whether it also receives the index or key. matches uses no callback: it keeps the
 * map elements that CompareMaps reports as matching the wanted map. Results are new heap lists, or
 * elements taken from the snapshot.
 */
#include "imports/collection/collection.h"

#include <string>
#include <string_view>
#include <vector>

#include "fmt/format.h"
#include "imports/library/library.h"
#include "lang/object/compare.h"
#include "lang/object/heap.h"

namespace ruleward::imports::collection {
namespace {

using library::Args;
using library::QuotedType;
using object::Handler;
using object::HostValue;
using object::Object;

// The elements of a collection argument: a list's elements, or a map's values with their keys.
// Taken before any policy function runs, so that a function changing the collection changes
// neither what is visited nor the visit.
struct elements {
  std::vector<Object> values;
  std::vector<Object> keys;  // empty for a list
  bool isMap = false;
};

// Anything that is not a list is read as a map. Callers must already have passed the argument
// through ValidCollection, because m is used without a null check.
elements elementsOf(Object coll) {
  elements out;
  if (auto* l = coll.As<object::ListObj>()) {
    auto elts = l->Elts();
    out.values.assign(elts.begin(), elts.end());
    return out;
  }
  out.isMap = true;
  const object::MapObj* m = library::MapOf(coll);
  out.values.reserve(m->Len());
  out.keys.reserve(m->Len());
  for (const object::KeyedObj& e : m->Elts()) {
    out.keys.push_back(e.Key);
    out.values.push_back(e.Value);
  }
  return out;
}

// Checks a collection and a function argument.
util::Result<object::FuncObj*> collectionAndFunc(std::string_view member, Args args) {
  // This check must come before elementsOf, which relies on the argument being a list or a map.
  if (!library::ValidCollection(args[0])) {
    return util::Error(
        fmt::format("{} first argument can only be called with lists or maps, got {}", member,
                    QuotedType(args[0])));
  }
  auto* fn = args[1].As<object::FuncObj>();
  if (fn == nullptr) return library::ArgTypeError(member, "second", "a function", args[1]);
  return fn;
}

// Chooses which elements selectFn keeps and what it returns.
enum class selectMode { filter, reject, find };

// `filter`, `reject` and `find`: the predicate gets the element, plus its index (list) or key
// (map) when it declares more than one parameter.
util::Result<HostValue> selectFn(std::string_view member, selectMode mode, Args args, Handler& h) {
  RW_RETURN_IF_ERROR(library::ArgCount(args, 2, 2));
  RW_ASSIGN_OR_RETURN(object::FuncObj * fn, collectionAndFunc(member, args));
  const elements elts = elementsOf(args[0]);
  // A one-parameter predicate is called with the element only, so extra arguments are never passed
  // to it.
  const bool withSecond = fn->Params.size() > 1;
  std::vector<Object> picked;
  for (size_t i = 0; i < elts.values.size(); i++) {
    Object call[2] = {elts.values[i],
                      elts.isMap ? elts.keys[i] : Object(object::IntObj{static_cast<int64_t>(i)})};
    RW_ASSIGN_OR_RETURN(Object r,
                        h.HandleFuncObj(fn, std::span<const Object>(call, withSecond ? 2 : 1)));
    // Any non-boolean result ends the whole call with an error, even after earlier elements were
    // accepted.
    if (!r.IsBool()) {
      return util::Error(fmt::format("{} predicate must return boolean value, got {}", member,
                                     library::TypeName(r)));
    }
    // find stops at the first true and returns that element itself; later elements are never
    // visited.
    if (mode == selectMode::find) {
      if (r.BoolValue()) return object::HostValue(elts.values[i]);
      continue;
    }
    // filter keeps elements whose result is true and reject keeps those whose result is false,
    // both in their original order.
    if (r.BoolValue() == (mode == selectMode::filter)) picked.push_back(elts.values[i]);
  }
  // When find matches nothing, the result is undefined rather than an error.
  if (mode == selectMode::find) return object::HostValue(Object(h.Heap().NewUndefined()));
  return object::HostValue(Object(h.Heap().NewList(std::move(picked))));
}

util::Result<HostValue> reduce(Args args, Handler& h) {
  RW_RETURN_IF_ERROR(library::ArgCount(args, 2, 3));
  RW_ASSIGN_OR_RETURN(object::FuncObj * fn, collectionAndFunc("reduce", args));
  const elements elts = elementsOf(args[0]);
  Object acc;
  // A third argument is the initial accumulator.
  if (args.size() == 3) {
    acc = args[2];
  } else {
    // An empty collection with no initial value gives undefined without calling the function.
    if (elts.values.empty()) return object::HostValue(Object(h.Heap().NewUndefined()));
    acc = elts.values[0];
  }
  // The position (list) or key (map) is passed when the function declares room for it.
  const bool withThird = fn->Params.size() > 2;
  for (size_t i = 0; i < elts.values.size(); i++) {
    Object call[3] = {acc, elts.values[i],
                      elts.isMap ? elts.keys[i] : Object(object::IntObj{static_cast<int64_t>(i)})};
    // Each call's result becomes the accumulator for the next call; the first error ends the fold.
    RW_ASSIGN_OR_RETURN(acc, h.HandleFuncObj(fn, std::span<const Object>(call, withThird ? 3 : 2)));
  }
  return object::HostValue(acc);
}

util::Result<HostValue> matches(Args args, Handler& h) {
  RW_RETURN_IF_ERROR(library::ArgCount(args, 2, 2));
  if (!library::ValidCollection(args[0])) {
    return util::Error("matches first argument can only be called with lists or maps, got " +
                       QuotedType(args[0]));
  }
  // The wanted value must be a map, or a value that MapOf accepts as one.
  const object::MapObj* want = library::MapOf(args[1]);
  if (want == nullptr) return library::ArgTypeError("matches", "second", "a map", args[1]);
  const elements elts = elementsOf(args[0]);
  std::vector<Object> picked;
  for (Object e : elts.values) {
    const object::MapObj* m = library::MapOf(e);
    // Elements that are not maps are skipped silently instead of failing the call.
    if (m == nullptr) continue;
    // An element is kept only when the comparison yields the boolean true; any other result skips
    // it.
    Object eq = object::CompareMaps(*m, *want, true);
    if (eq.IsBool() && eq.BoolValue()) picked.push_back(e);
  }
  return object::HostValue(Object(h.Heap().NewList(std::move(picked))));
}

}  // namespace

Library::Members Members() {
  // The three selection members differ only in the name and mode they pass.
  return library::Members({
      {"filter", [](Args a, Handler& h) { return selectFn("filter", selectMode::filter, a, h); }},
      {"reject", [](Args a, Handler& h) { return selectFn("reject", selectMode::reject, a, h); }},
      {"find", [](Args a, Handler& h) { return selectFn("find", selectMode::find, a, h); }},
      {"reduce", reduce},
      {"matches", matches},
  });
}

}  // namespace ruleward::imports::collection
