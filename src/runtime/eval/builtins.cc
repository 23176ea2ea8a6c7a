// The built-in functions: the universe scope, `print` and `error`.
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "fmt/format.h"
#include "lang/object/compare.h"
#include "lang/object/heap.h"
#include "runtime/eval/internal/evaluator.h"
#include "util/quote.h"
#include "util/strconv.h"

namespace ruleward::eval {

namespace internal {

namespace {

using object::HostValue;
using object::Type;
using Result = util::Result<HostValue>;

// Wraps an object as a host value, so results built here reach the caller as objects without
// conversion.
HostValue value(Object o) { return HostValue(o); }

// A fresh undefined value: the call site gives it the call's position.
Object undefined(object::Heap& heap) { return heap.NewUndefined(); }

// When `min == max` the message names the exact count. Otherwise too few and too many get separate
// messages; e.g. (1, 3) with 0 arguments gives "too few arguments, min 1, got 0".
util::Status countArgs(std::span<const Object> args, size_t min, size_t max) {
  const size_t n = args.size();
  if (min == max && n != min) {
    return util::Error(fmt::format("invalid number of arguments, expected {}, got {}", min, n));
  }
  if (n < min) return util::Error(fmt::format("too few arguments, min {}, got {}", min, n));
  if (n > max) return util::Error(fmt::format("too many arguments, max {}, got {}", max, n));
  return util::OkStatus();
}

// Uses the same wording as the parser errors, so a failed `bool` conversion reads like a failed
// `int` or `float`, e.g. strconv.ParseBool: parsing "yes": invalid syntax.
util::Error invalidSyntax(std::string_view fn, std::string_view s) {
  return util::Error(fmt::format("strconv.{}: parsing {}: invalid syntax", fn, util::Quote(s)));
}

// The shortest decimal that reads back as `d`, without exponent.
std::string formatFloat(double d) {
  // NaN and infinities get these spellings here, since `to_chars` would write its own.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // The longest fixed form of a finite double is about 330 characters (the smallest subnormal), so
  // 512 always suffices.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  RW_CHECK(r.ec == std::errc(), "float does not fit the conversion buffer");
  return std::string(buf, r.ptr);
}

// Conversions. Undefined converts to itself; a kind a conversion does not list converts to a
// fresh undefined value; strings that do not parse fail with the parser's error.

util::Result<Object> ToInt(object::Heap& heap, Object x) {
  switch (x.Type()) {
    case Type::UNDEFINED:
    case Type::INT:
      return x;
    case Type::FLOAT: {
      // Floors rather than truncates, so -2.9 becomes -3.
      double d = std::floor(x.FloatValue());
      // NaN and values beyond 64 bits give the most negative integer.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
        return Object(object::IntObj{std::numeric_limits<int64_t>::min()});
      }
      return Object(object::IntObj{static_cast<int64_t>(d)});
    }
    case Type::STRING: {
      // Base 0 lets a prefix choose the base, e.g. "0x10" gives 16; the result must fit in 64
      // bits.
      util::Result<int64_t> r = util::ParseInt(x.StringValue(), 0, 64);
      if (!r.has_value()) return r.error();
      return Object(object::IntObj{*r});
    }
    case Type::BOOL:
      return Object(object::IntObj{x.BoolValue() ? 1 : 0});
    default:
      return undefined(heap);
  }
}

util::Result<Object> toFloat(object::Heap& heap, Object x) {
  switch (x.Type()) {
    case Type::UNDEFINED:
    case Type::FLOAT:
      return x;
    case Type::INT:
      // Exact up to 2^53; larger ints round to the nearest double.
      return Object(object::FloatObj{static_cast<double>(x.IntValue())});
    case Type::STRING: {
      util::Result<double> r = util::ParseFloat(x.StringValue(), 64);
      if (!r.has_value()) return r.error();
      return Object(object::FloatObj{*r});
    }
    case Type::BOOL:
      return Object(object::FloatObj{x.BoolValue() ? 1.0 : 0.0});
    default:
      return undefined(heap);
  }
}

util::Result<Object> toString(object::Heap& heap, Object x) {
  switch (x.Type()) {
    case Type::UNDEFINED:
    case Type::STRING:
      return x;
    case Type::INT:
      return Object(heap.NewString(std::to_string(x.IntValue())));
    case Type::FLOAT:
      // Shortest round-tripping fixed form: 0.1 gives "0.1" and 1e21 gives all 22 digits, never an
      // exponent.
      return Object(heap.NewString(formatFloat(x.FloatValue())));
    case Type::BOOL:
      return Object(heap.NewString(x.BoolValue() ? "true" : "false"));
    default:
      return undefined(heap);
  }
}

util::Result<Object> toBool(object::Heap& heap, Object x) {
  switch (x.Type()) {
    case Type::UNDEFINED:
    case Type::BOOL:
      return x;
    case Type::INT:
      // Any nonzero number is true; NaN compares unequal to 0.0 and so gives true.
      return object::Bool(x.IntValue() != 0);
    case Type::FLOAT:
      return object::Bool(x.FloatValue() != 0.0);
    case Type::STRING: {
      std::string_view s = x.StringValue();
      // Only these spellings parse; anything else, e.g. "yes" or "", fails with the ParseBool
      // syntax error.
      if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
        return object::True;
      }
      if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
        return object::False;
      }
      return invalidSyntax("ParseBool", s);
    }
    default:
      return undefined(heap);
  }
}

using Conversion = util::Result<Object> (*)(object::Heap&, Object);

// Each conversion takes exactly one argument; a parse error is returned as the call's error.
Result convert(std::span<const Object> args, object::Handler& h, Conversion fn) {
  RW_RETURN_IF_ERROR(countArgs(args, 1, 1));
  util::Result<Object> r = fn(h.Heap(), args[0]);
  if (!r.has_value()) return r.error();
  return value(*r);
}

Result lengthFn(std::span<const Object> args, object::Handler& h) {
  RW_RETURN_IF_ERROR(countArgs(args, 1, 1));
  Object x = args[0];
  switch (x.Type()) {
    case Type::STRING:
      // Length in bytes, not characters: "é" in UTF-8 gives 2.
      return value(object::IntObj{static_cast<int64_t>(x.StringValue().size())});
    case Type::LIST:
      return value(object::IntObj{static_cast<int64_t>(x.Cell<object::ListObj>()->Len())});
    case Type::MAP:
      return value(object::IntObj{static_cast<int64_t>(x.Cell<object::MapObj>()->Len())});
    case Type::MEMOIZED_REMOTE_OBJECT:
      // A memoized object's length is that of its context map.
      return value(object::IntObj{
          static_cast<int64_t>(x.Cell<object::MemoizedRemoteObj>()->Context->Len())});
    case Type::UNDEFINED:
      return value(x);
    default:
      (void)h;
      return util::Error("length can only be called with strings, lists, or maps, got " +
                         util::Quote(x.Type().String()));
  }
}

Result appendFn(std::span<const Object> args, object::Handler& h) {
  RW_RETURN_IF_ERROR(countArgs(args, 2, 2));
  auto* list = args[0].As<object::ListObj>();
  if (list == nullptr) {
    return util::Error("append first argument can only be called with lists, got " +
                       util::Quote(args[0].Type().String()));
  }
  // Mutates the list in place and returns a fresh undefined value, not the list. An undefined
  // first argument is not passed through here; it fails like any non-list.
  list->Append(h.Heap(), args[1]);
  return value(undefined(h.Heap()));
}

// Gives the map that delete, keys and values work on: a map itself, or a memoized object's
// context. Null means neither.
object::MapObj* mapOf(Object x) {
  if (auto* m = x.As<object::MapObj>()) return m;
  if (auto* m = x.As<object::MemoizedRemoteObj>()) return m->Context;
  return nullptr;
}

Result deleteFn(std::span<const Object> args, object::Handler& h) {
  RW_RETURN_IF_ERROR(countArgs(args, 2, 2));
  if (args[0].IsUndefined()) return value(args[0]);
  object::MapObj* m = mapOf(args[0]);
  if (m == nullptr) {
    return util::Error("delete first argument can only be called with maps, got " +
                       util::Quote(args[0].Type().String()));
  }
  // For a memoized object this removes the entry from its shared context.
  m->Delete(args[1]);
  return value(undefined(h.Heap()));
}

Result keysFn(std::span<const Object> args, object::Handler& h) {
  RW_RETURN_IF_ERROR(countArgs(args, 1, 1));
  if (args[0].IsUndefined()) return value(args[0]);
  object::MapObj* m = mapOf(args[0]);
  if (m == nullptr) {
    return util::Error("keys first argument can only be called with maps, got " +
                       util::Quote(args[0].Type().String()));
  }
  std::vector<Object> out;
  out.reserve(m->Len());
  // Keys come in the map's stored order.
  for (const object::KeyedObj& e : m->Elts()) out.push_back(e.Key);
  return value(h.Heap().NewList(std::move(out)));
}

Result valuesFn(std::span<const Object> args, object::Handler& h) {
  RW_RETURN_IF_ERROR(countArgs(args, 1, 1));
  if (args[0].IsUndefined()) return value(args[0]);
  object::MapObj* m = mapOf(args[0]);
  if (m == nullptr) {
    return util::Error("values first argument can only be called with maps, got " +
                       util::Quote(args[0].Type().String()));
  }
  const auto* memo = args[0].As<object::MemoizedRemoteObj>();
  std::vector<Object> out;
  out.reserve(m->Len());
  for (const object::KeyedObj& e : m->Elts()) {
    // Map values of a memoized object are wrapped in a new memoized object with the same tag and
    // one level deeper, so nested maps stay memoized. Other values are returned as stored.
    if (memo != nullptr && e.Value.IsMap()) {
      out.push_back(h.Heap().New<object::MemoizedRemoteObj>(object::MemoizedRemoteObj{
          memo->Tag, memo->Depth + 1, e.Value.Cell<object::MapObj>(), nullptr}));
    } else {
      out.push_back(e.Value);
    }
  }
  return value(h.Heap().NewList(std::move(out)));
}

Result rangeFn(std::span<const Object> args, object::Handler& h) {
  util::Status err;
  std::variant<RangeSpec, Object> r = RangeOf(h.Heap(), args, err);
  // `RangeOf` reports failure through `err`, so it is checked before the returned variant is used.
  if (!err.has_value()) return err.error();
  // An argument that converted to undefined makes the whole result undefined.
  if (const auto* o = std::get_if<Object>(&r)) return value(*o);
  const RangeSpec& spec = std::get<RangeSpec>(r);
  // The heap charges the whole list before allocating any of it.
  object::ListObj* out = h.Heap().NewList(spec.Count);
  for (uint64_t i = 0; i < spec.Count; i++) out->Append(h.Heap(), object::IntObj{spec.At(i)});
  return value(out);
}

Result compareFn(std::span<const Object> args, object::Handler&) {
  RW_RETURN_IF_ERROR(countArgs(args, 2, 2));
  // Fails for operands `object::Compare` cannot order; otherwise its integer result is returned.
  util::Result<int> r = object::Compare(args[0], args[1]);
  if (!r.has_value()) return r.error();
  return value(object::IntObj{*r});
}

// The built-in functions, shared by every universe of the process (they keep no state).
struct Builtins {
  // Each function is created once and shared; `Universe` wraps these same instances in new objects
  // per scope.
  std::shared_ptr<object::External> Append = object::NewExternalFunc(appendFn);
  std::shared_ptr<object::External> Delete = object::NewExternalFunc(deleteFn);
  std::shared_ptr<object::External> Keys = object::NewExternalFunc(keysFn);
  std::shared_ptr<object::External> Values = object::NewExternalFunc(valuesFn);
  std::shared_ptr<object::External> Length = object::NewExternalFunc(lengthFn);
  std::shared_ptr<object::External> Range = object::NewExternalFunc(rangeFn);
  std::shared_ptr<object::External> Int = object::NewExternalFunc(
      [](std::span<const Object> a, object::Handler& h) { return convert(a, h, ToInt); });
  std::shared_ptr<object::External> Float = object::NewExternalFunc(
      [](std::span<const Object> a, object::Handler& h) { return convert(a, h, toFloat); });
  std::shared_ptr<object::External> String = object::NewExternalFunc(
      [](std::span<const Object> a, object::Handler& h) { return convert(a, h, toString); });
  std::shared_ptr<object::External> Bool = object::NewExternalFunc(
      [](std::span<const Object> a, object::Handler& h) { return convert(a, h, toBool); });
  std::shared_ptr<object::External> Compare = object::NewExternalFunc(compareFn);
};

const Builtins& builtins() {
  // Built on first use, with thread-safe static initialisation, and never destroyed.
  static const Builtins* b = new Builtins();
  return *b;
}

// The arguments of `print` and `error` as one line: strings as they are, other values in their
// text form, separated by single spaces.
void appendArgs(std::string& out, std::span<const Object> args) {
  // E.g. print("a", 1, "b c") gives the line: a 1 b c, with strings unquoted.
  for (size_t i = 0; i < args.size(); i++) {
    if (i > 0) out.push_back(' ');
    if (args[i].IsString()) {
      out.append(args[i].StringValue());
    } else {
      object::AppendString(out, args[i]);
    }
  }
}

}  // namespace

std::variant<RangeSpec, Object> RangeOf(object::Heap& heap, std::span<const Object> args,
                                        util::Status& err) {
  // Takes 1 to 3 arguments: (stop), (start, stop) or (start, stop, step). On any error the
  // returned spec is empty, and only `err` matters.
  err = countArgs(args, 1, 3);
  if (!err.has_value()) return RangeSpec{};
  int64_t v[3] = {0, 0, 1};
  for (size_t i = 0; i < args.size(); i++) {
    // Arguments go through the same conversion as `int`, so floats are floored: range(2.5) stops
    // at 2.
    util::Result<Object> r = ToInt(heap, args[i]);
    if (!r.has_value()) {
      err = r.error();
      return RangeSpec{};
    }
    // An argument converting to undefined, including a kind `ToInt` does not list such as a list,
    // ends conversion early. The remaining arguments are not checked.
    if (r->IsUndefined()) return *r;
    v[i] = r->IntValue();
  }
  int64_t start = 0;
  int64_t stop = v[0];
  int64_t step = 1;
  if (args.size() >= 2) {
    start = v[0];
    stop = v[1];
  }
  if (args.size() == 3) step = v[2];
  if (step == 0) {
    err = util::Error("range step cannot be zero");
    return RangeSpec{};
  }
  // The distance between two 64-bit values always fits in 64 unsigned bits.
  uint64_t count = 0;
  // The count is done in unsigned arithmetic so that extreme bounds cannot overflow. E.g. start 0,
  // stop 10, step 3: (10 - 0 - 1) / 3 + 1 = 4, giving 0 3 6 9. With a step pointing away from
  // stop, the count stays 0.
  if (step > 0 && start < stop) {
    count = (static_cast<uint64_t>(stop) - static_cast<uint64_t>(start) - 1) /
                static_cast<uint64_t>(step) +
            1;
  } else if (step < 0 && stop < start) {
    // 0 - step negates in unsigned arithmetic, which is exact even for the most negative step.
    // E.g. start 10, stop 0, step -3: (10 - 0 - 1) / 3 + 1 = 4, giving 10 7 4 1.
    count = (static_cast<uint64_t>(start) - static_cast<uint64_t>(stop) - 1) /
                (0 - static_cast<uint64_t>(step)) +
            1;
  }
  // Checked before anything is allocated, so an oversized range fails without building a list.
  if (count > MaxRangeCount) {
    err = util::Error(fmt::format("range would have {} elements, more than the limit of {}", count,
                                  MaxRangeCount));
    return RangeSpec{};
  }
  return RangeSpec{start, step, count};
}

bool IsRangeBuiltin(const object::ExternalObj* ext) {
  // Compares the shared function instance, so only objects wrapping the universe's `range` match,
  // whatever name they are bound to.
  return ext->External.get() == builtins().Range.get();
}

Object Evaluator::printFunc() {
  // Created once per evaluator and cached; the lambda captures `this` to reach `tracePrint`.
  if (printObj.IsNone()) {
    auto fn = [this](std::span<const Object> args, object::Handler&) -> Result {
      std::string line;
      appendArgs(line, args);
      tracePrint(line);
      // `print` always returns true.
      return value(object::True);
    };
    printObj = heap->New<object::ExternalObj>(object::ExternalObj{object::NewExternalFunc(fn)});
  }
  return printObj;
}

Object Evaluator::errorFunc() {
  // Cached like `printFunc`. The traced line is prefixed "error:", and the joined arguments become
  // the returned error's text.
  if (errorObj.IsNone()) {
    auto fn = [this](std::span<const Object> args, object::Handler&) -> Result {
      std::string message;
      appendArgs(message, args);
      std::string line = "error: ";
      if (!args.empty()) line += " " + message;
      tracePrint(line);
      return util::Error(std::move(message));
    };
    errorObj = heap->New<object::ExternalObj>(object::ExternalObj{object::NewExternalFunc(fn)});
  }
  return errorObj;
}

}  // namespace internal

object::Scope* Universe(object::Heap& heap) {
  const internal::Builtins& b = internal::builtins();
  // A new parent-less scope on every call, holding the constants and one new function object per
  // built-in.
  object::Scope* s = heap.NewScope(nullptr);
  s->Set("true", object::True);
  s->Set("false", object::False);
  s->Set("null", object::Null);
  auto bind = [&](std::string_view name, const std::shared_ptr<object::External>& fn) {
    s->Set(name, heap.New<object::ExternalObj>(object::ExternalObj{fn}));
  };
  bind("append", b.Append);
  bind("delete", b.Delete);
  bind("keys", b.Keys);
  bind("values", b.Values);
  bind("length", b.Length);
  bind("range", b.Range);
  bind("int", b.Int);
  bind("float", b.Float);
  bind("string", b.String);
  bind("bool", b.Bool);
  bind("compare", b.Compare);
  return s;
}

}  // namespace ruleward::eval
