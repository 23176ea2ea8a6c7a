// The `collection/lists` library.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fmt/format.h"
#include "imports/collection/collection.h"
#include "imports/library/library.h"
#include "lang/object/compare.h"
#include "lang/object/heap.h"

namespace ruleward::imports::collection {
namespace {

using library::ArgCount;
using library::Args;
using library::QuotedType;
using object::Handler;
using object::HostValue;
using object::Object;

// Only a boolean true from CompareEqual counts as equal; any other result counts as unequal.
bool equal(Object a, Object b) {
  Object r = object::CompareEqual(a, b);
  return r.IsBool() && r.BoolValue();
}

// Checks that arguments `from` on are lists; they are numbered in messages from `from` as
// `base`.
util::Status wantLists(std::string_view member, Args args, size_t from, size_t base) {
  // The argument number in messages is i - from + base. concat (from 0, base 1) calls args[0]
  // "argument 1", while union (from 0, base 0) calls it "argument 0".
  for (size_t i = from; i < args.size(); i++) {
    if (!args[i].IsList()) {
      return util::Error(fmt::format("{} can only be called with lists, argument {} is {}", member,
                                     i - from + base, QuotedType(args[i])));
    }
  }
  return util::OkStatus();
}

// Only the first argument is checked here; later ones are checked separately by wantLists.
util::Status wantFirstList(std::string_view member, Args args) {
  if (!args[0].IsList()) return library::ArgTypeError(member, "first", "a list", args[0]);
  return util::OkStatus();
}

// The argument must already be known to be a list, because Cell is used without a check.
std::span<Object> eltsOf(Object list) { return list.Cell<object::ListObj>()->Elts(); }

util::Result<HostValue> concat(Args args, Handler& h) {
  RW_RETURN_IF_ERROR(ArgCount(args, 2, library::NoMax));
  RW_RETURN_IF_ERROR(wantLists("concat", args, 0, 1));
  object::Heap& heap = h.Heap();
  size_t n = 0;
  // The first pass only adds up the lengths, so the result's buffer is allocated once.
  for (Object a : args) n += a.Cell<object::ListObj>()->Len();
  std::vector<Object> out;
  out.reserve(n);
  for (Object a : args) {
    // Each element is copied onto the heap with object::Copy, unlike union and intersection, which
    // reuse the elements.
    for (Object e : eltsOf(a)) out.push_back(object::Copy(heap, e));
  }
  return object::HostValue(Object(heap.NewList(std::move(out))));
}

util::Result<HostValue> difference(Args args, Handler& h) {
  RW_RETURN_IF_ERROR(ArgCount(args, 2, library::NoMax));
  RW_RETURN_IF_ERROR(wantFirstList("difference", args));
  RW_RETURN_IF_ERROR(wantLists("difference", args, 1, 1));
  object::Heap& heap = h.Heap();
  std::vector<Object> out;
  for (Object e : eltsOf(args[0])) {
    bool found = false;
    // The search stops at the first equal element found in any later list, so each element of the
    // first list costs at most one full scan of the others.
    for (size_t i = 1; i < args.size() && !found; i++) {
      for (Object o : eltsOf(args[i])) {
        if (equal(e, o)) {
          found = true;
          break;
        }
      }
    }
    // Duplicates in the first list all stay when they are absent elsewhere: [1,1,2] minus [2]
    // gives [1,1].
    if (!found) out.push_back(object::Copy(heap, e));
  }
  return object::HostValue(Object(heap.NewList(std::move(out))));
}

util::Result<HostValue> intersection(Args args, Handler& h) {
  RW_RETURN_IF_ERROR(ArgCount(args, 2, library::NoMax));
  RW_RETURN_IF_ERROR(wantFirstList("intersection", args));
  RW_RETURN_IF_ERROR(wantLists("intersection", args, 1, 1));
  const std::span<Object> first = eltsOf(args[0]);
  // Every element of the first list counts itself once; each element of a later list raises
  // the count of the first equal element of the first list.
  std::vector<size_t> counts(first.size(), 1);
  for (size_t i = 1; i < args.size(); i++) {
    for (Object o : eltsOf(args[i])) {
      for (size_t j = 0; j < first.size(); j++) {
        if (equal(first[j], o)) {
          counts[j]++;
          break;
        }
      }
    }
  }
  std::vector<Object> out;
  for (size_t j = 0; j < first.size(); j++) {
    // An element is kept when every list raised its count. With [1,2], [2] and [2,3], the count of
    // 2 is 3, which equals args.size(), while the count of 1 is 1; the result is [2].
    if (counts[j] == args.size()) out.push_back(first[j]);
  }
  return object::HostValue(Object(h.Heap().NewList(std::move(out))));
}

util::Result<HostValue> unionFn(Args args, Handler& h) {
  RW_RETURN_IF_ERROR(ArgCount(args, 2, library::NoMax));
  RW_RETURN_IF_ERROR(wantLists("union", args, 0, 0));
  std::vector<Object> out;
  for (Object a : args) {
    for (Object e : eltsOf(a)) {
      // A linear scan of the output keeps the first occurrence in argument order and drops later
      // equal ones, including duplicates within a single list.
      if (std::none_of(out.begin(), out.end(), [&](Object o) { return equal(o, e); })) {
        out.push_back(e);
      }
    }
  }
  return object::HostValue(Object(h.Heap().NewList(std::move(out))));
}

// A stable, bottom-up merge sort with one buffer: it neither recurses nor relies on `before`
// being a consistent order. `before(a, b)` tells whether `a` goes before `b` (else the two keep
// their order); its first error ends the sort with no further calls.
template <typename Before>
util::Status mergeSort(std::span<Object> elts, Before before) {
  // Each pass merges pairs of adjacent runs of length width from `from` into `to`, then swaps the
  // two.
  const size_t n = elts.size();
  std::vector<Object> buf(n);
  std::span<Object> from = elts;
  std::span<Object> to(buf);
  // Widths double each pass: 1, 2, 4 for five elements. A list of 0 or 1 elements needs no pass.
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo;
      size_t j = mid;
      size_t k = lo;
      while (i < mid && j < hi) {
        // The right element goes first only when it is strictly before the left one. Ties take the
        // left element, which keeps the sort stable.
        util::Result<bool> rightFirst = before(from[j], from[i]);
        // Returning here leaves elts partly merged. sort works on a copy, so the caller's list is
        // unaffected.
        if (!rightFirst.has_value()) return rightFirst.error();
        to[k++] = *rightFirst ? from[j++] : from[i++];
      }
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    std::swap(from, to);
  }
  // After an odd number of passes, the result is in buf and is copied back. Five elements take
  // three passes, so the copy happens.
  if (from.data() != elts.data()) std::copy(from.begin(), from.end(), elts.begin());
  return util::OkStatus();
}

util::Result<HostValue> sort(Args args, Handler& h) {
  RW_RETURN_IF_ERROR(ArgCount(args, 2, 2));
  if (!args[0].IsList()) {
    return util::Error("sort first argument can only be called with lists, got " +
                       QuotedType(args[0]));
  }
  auto* fn = args[1].As<object::FuncObj>();
  if (fn == nullptr) return library::ArgTypeError("sort", "second", "a function", args[1]);
  // The list is copied first, so the argument keeps its order and a failed sort leaves it
  // unchanged.
  object::ListObj* sorted = args[0].Cell<object::ListObj>()->Copy(h.Heap());
  const std::span<Object> elts = sorted->Elts();
  RW_RETURN_IF_ERROR(mergeSort(elts, [&](Object x, Object y) -> util::Result<bool> {
    Object call[2] = {x, y};
    RW_ASSIGN_OR_RETURN(Object r, h.HandleFuncObj(fn, call));
    if (!r.IsInt()) return util::Error("sort function must return an int, got " + QuotedType(r));
    // A negative result puts x first; zero or positive keeps the current order. A function
    // returning a - b therefore sorts ints in ascending order.
    return r.IntValue() < 0;
  }));
  return object::HostValue(Object(sorted));
}

util::Result<HostValue> sum(Args args, Handler&) {
  RW_RETURN_IF_ERROR(ArgCount(args, 1, 1));
  if (!args[0].IsList()) {
    return util::Error("sum can only be called with lists, got " + QuotedType(args[0]));
  }
  // The sum is always a float, even for all-int lists: [1,2] gives 3.0, and an empty list gives
  // 0.0.
  double total = 0;
  const std::span<Object> elts = eltsOf(args[0]);
  for (size_t i = 0; i < elts.size(); i++) {
    if (elts[i].IsInt()) {
      total += static_cast<double>(elts[i].IntValue());
    } else if (elts[i].IsFloat()) {
      total += elts[i].FloatValue();
    } else {
      // The element's position in the message counts from 0.
      return util::Error(fmt::format(
          "sum can only be called with a list of numbers, element {} in argument is of type {}", i,
          QuotedType(elts[i])));
    }
  }
  return object::HostValue(Object(object::FloatObj{total}));
}

}  // namespace

Library::Members ListsMembers() {
  Library::Members m = library::Members({
      {"concat", concat},
      {"difference", difference},
      {"intersection", intersection},
      {"sort", sort},
      {"sum", sum},
      {"union", unionFn},
  });
  // diff is added after the map is built, under the value already stored for difference.
  m.emplace("diff", m.at("difference"));
  return m;
}

}  // namespace ruleward::imports::collection
