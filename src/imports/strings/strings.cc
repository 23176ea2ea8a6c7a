/*
 * Implements the members of the strings library: case mapping, trimming, prefix and suffix tests
 * and removal, replacing, splitting and joining. Each member first checks its argument count and
 * types with the library helpers, so errors name the member and the argument's position. Results
 * that are a slice of the input go through `part`, which returns the argument itself or a string
 * sharing its bytes, while text that must be built anew goes through `newString`. `Members` binds
 * each exported name to one of these functions, passing the member name and the flags that pick
 * its variant.
 */
#include "imports/strings/strings.h"

#include <utf8proc.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "fmt/format.h"
#include "imports/library/library.h"
#include "lang/object/heap.h"
#include "lang/object/path_set.h"
#include "util/utf8.h"

namespace ruleward::imports::strings {
namespace {

using library::ArgCount;
using library::Args;
using library::ArgTypeError;
using library::QuotedType;
using object::Handler;
using object::HostValue;
using object::Object;

// Indexed by argument position for error messages; `wantStrings` is only called with `to` of at
// most 3, within these four names.
constexpr std::array<std::string_view, 4> ordinals = {"first", "second", "third", "fourth"};

// Checks that arguments `from` to `to` (exclusive) are strings.
util::Status wantStrings(std::string_view member, Args args, size_t from, size_t to) {
  // Stops at the first argument that is not a string, so that argument is the one the error
  // reports.
  for (size_t i = from; i < to; i++) {
    if (!args[i].IsString()) return ArgTypeError(member, ordinals[i], "a string", args[i]);
  }
  return util::OkStatus();
}

// A string object for `s`, which must be a part of `whole`'s bytes: `whole` itself when it is
// all of it, else a view of the same bytes (strings never change, so parts may share them).
Object part(Handler& h, Object whole, std::string_view s) {
  // Only the sizes are compared: since `s` lies inside `whole`, an equal size means it is all of
  // it. For example, trimming "abc" with cut "x" keeps three bytes and returns the argument object
  // with no new allocation.
  if (s.size() == whole.StringValue().size()) return whole;
  return h.Heap().New<object::StringObj>(object::StringObj{s});
}

Object newString(Handler& h, std::string_view s) { return h.Heap().NewString(s); }

// Case mapping

std::string mapCase(std::string_view s, bool upper) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      char m = static_cast<char>(c);
      if (upper && c >= 'a' && c <= 'z') m = static_cast<char>(c - ('a' - 'A'));
      if (!upper && c >= 'A' && c <= 'Z') m = static_cast<char>(c + ('a' - 'A'));
      out += m;
      i++;
      continue;
    }
    util::DecodedRune d = util::DecodeRune(s.substr(i));
    auto r = static_cast<utf8proc_int32_t>(d.rune);
    util::AppendRune(out, static_cast<char32_t>(upper ? utf8proc_toupper(r) : utf8proc_tolower(r)));
    i += static_cast<size_t>(d.width);
  }
  return out;
}

util::Result<HostValue> caseFn(std::string_view member, bool upper, Args args, Handler& h) {
  RW_RETURN_IF_ERROR(ArgCount(args, 1, 1));
  RW_RETURN_IF_ERROR(wantStrings(member, args, 0, 1));
  return object::HostValue(newString(h, mapCase(args[0].StringValue(), upper)));
}

// Cut sets: the characters of a `trim` argument.
class cutSet {
 public:
  explicit cutSet(std::string_view set) {
    for (size_t i = 0; i < set.size();) {
      util::DecodedRune d = util::DecodeRune(set.substr(i));
      if (d.rune < 0x80) {
        ascii[d.rune] = true;
      } else {
        others.push_back(d.rune);
      }
      i += static_cast<size_t>(d.width);
    }
  }
  bool Contains(char32_t r) const {
    if (r < 0x80) return ascii[r];
    for (char32_t o : others) {
      if (o == r) return true;
    }
    return false;
  }

 private:
  std::array<bool, 0x80> ascii{};
  absl::InlinedVector<char32_t, 4> others;
};

// Works rune by rune, so a multi-byte cut character is removed whole; it stops at the first rune
// that is not in the set.
std::string_view trimLeft(std::string_view s, const cutSet& set) {
  while (!s.empty()) {
    util::DecodedRune d = util::DecodeRune(s);
    if (!set.Contains(d.rune)) break;
    s.remove_prefix(static_cast<size_t>(d.width));
  }
  return s;
}

// Decodes from the end of the string so that multi-byte runes are matched and removed whole.
std::string_view trimRight(std::string_view s, const cutSet& set) {
  while (!s.empty()) {
    util::DecodedRune d = util::DecodeLastRune(s);
    if (!set.Contains(d.rune)) break;
    s.remove_suffix(static_cast<size_t>(d.width));
  }
  return s;
}

util::Result<HostValue> trimFn(std::string_view member, bool left, bool right, Args args,
                               Handler& h) {
  RW_RETURN_IF_ERROR(ArgCount(args, 2, 2));
  RW_RETURN_IF_ERROR(wantStrings(member, args, 0, 2));
  std::string_view s = args[0].StringValue();
  const std::string_view cut = args[1].StringValue();
  // With an empty string or an empty cut set there is nothing to remove, so the argument object is
  // returned unchanged and no set is built.
  if (s.empty() || cut.empty()) return object::HostValue(args[0]);
  cutSet set(cut);
  // For "trim" both sides run: "xxhixx" with cut "x" gives "hi", a view into the argument's bytes.
  if (left) s = trimLeft(s, set);
  if (right) s = trimRight(s, set);
  return object::HostValue(part(h, args[0], s));
}

util::Result<HostValue> trimSpace(Args args, Handler& h) {
  RW_RETURN_IF_ERROR(library::OneString("trim_space", "", args));
  return object::HostValue(part(h, args[0], library::TrimSpace(args[0].StringValue())));
}

// Prefixes and suffixes

util::Result<HostValue> hasFix(std::string_view member, bool prefix, Args args, Handler&) {
  RW_RETURN_IF_ERROR(ArgCount(args, 2, 2));
  RW_RETURN_IF_ERROR(wantStrings(member, args, 0, 2));
  const std::string_view s = args[0].StringValue();
  const std::string_view fix = args[1].StringValue();
  // An empty `fix` always matches, since every string starts and ends with the empty string.
  return object::HostValue(object::Bool(prefix ? s.starts_with(fix) : s.ends_with(fix)));
}

util::Result<HostValue> trimFix(std::string_view member, bool prefix, Args args, Handler& h) {
  RW_RETURN_IF_ERROR(ArgCount(args, 2, 2));
  RW_RETURN_IF_ERROR(wantStrings(member, args, 0, 2));
  std::string_view s = args[0].StringValue();
  const std::string_view fix = args[1].StringValue();
  // At most one occurrence is removed: trim_prefix("aab", "a") gives "ab".
  if (prefix && s.starts_with(fix)) s.remove_prefix(fix.size());
  if (!prefix && s.ends_with(fix)) s.remove_suffix(fix.size());
  return object::HostValue(part(h, args[0], s));
}

// Replacing

// The number of non-overlapping occurrences of `sub` in `s`; an empty `sub` occurs at the start
// and after every character.
size_t countOf(std::string_view s, std::string_view sub) {
  // An empty `sub` counts once per rune plus once at the start: "ab" gives 3.
  if (sub.empty()) return static_cast<size_t>(util::RuneCount(s)) + 1;
  size_t n = 0;
  // The search resumes after each match, so overlaps are not counted: "aa" occurs once in "aaa".
  for (size_t at = s.find(sub); at != std::string_view::npos; at = s.find(sub, at + sub.size())) {
    n++;
  }
  return n;
}

util::Result<HostValue> replace(Args args, Handler& h) {
  RW_RETURN_IF_ERROR(ArgCount(args, 3, 4));
  RW_RETURN_IF_ERROR(wantStrings("replace", args, 0, 3));
  int64_t limit = -1;
  if (args.size() == 4) {
    if (!args[3].IsInt()) return ArgTypeError("replace", "fourth", "an int", args[3]);
    limit = args[3].IntValue();
  }
  const std::string_view s = args[0].StringValue();
  const std::string_view from = args[1].StringValue();
  const std::string_view to = args[2].StringValue();
  // Nothing would change, so the argument object is returned as it is.
  if (from == to || limit == 0) return object::HostValue(args[0]);
  const size_t m = countOf(s, from);
  if (m == 0) return object::HostValue(args[0]);
  // A negative limit, or one above the number of matches, replaces every match; a limit of 2 with
  // 5 matches replaces the first 2.
  const size_t n = limit < 0 || static_cast<uint64_t>(limit) > m ? m : static_cast<size_t>(limit);

  std::string out;
  // The exact output length; std::min keeps the unsigned subtraction from wrapping. For example,
  // "aaaa" with from "a", to "" and n 4 gives 4 + 0 - 4 = 0.
  out.reserve(s.size() + n * to.size() - std::min(s.size(), n * from.size()));
  size_t start = 0;
  for (size_t i = 0; i < n; i++) {
    size_t j = start;
    // With an empty `from`, the first insertion is at the start and each later one comes one rune
    // further on: replace("ab", "", "-") gives "-a-b-".
    if (from.empty()) {
      if (i > 0) j += static_cast<size_t>(util::DecodeRune(s.substr(start)).width);
    } else {
      // This always finds a match, because n is at most the count that `countOf` found with the
      // same non-overlapping search.
      j = s.find(from, start);
    }
    out.append(s.substr(start, j - start));
    out.append(to);
    start = j + from.size();
  }
  out.append(s.substr(start));
  return object::HostValue(newString(h, out));
}

// Splitting and joining

util::Result<HostValue> split(Args args, Handler& h) {
  RW_RETURN_IF_ERROR(ArgCount(args, 2, 2));
  if (!args[0].IsString() && !args[0].IsList()) {
    return ArgTypeError("split", "first", "a string or list", args[0]);
  }
  if (!args[1].IsString()) return ArgTypeError("split", "second", "a string", args[1]);
  if (args[0].IsList()) return object::HostValue(args[0]);
  object::Heap& heap = h.Heap();
  const std::string_view s = args[0].StringValue();
  const std::string_view sep = args[1].StringValue();
  std::vector<Object> pieces;
  if (sep.empty()) {
    for (size_t i = 0; i < s.size();) {
      const auto w = static_cast<size_t>(util::DecodeRune(s.substr(i)).width);
      pieces.push_back(part(h, args[0], s.substr(i, w)));
      i += w;
    }
  } else {
    size_t start = 0;
    for (size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, start)) {
      pieces.push_back(part(h, args[0], s.substr(start, at - start)));
      start = at + sep.size();
    }
    pieces.push_back(part(h, args[0], s.substr(start)));
  }
  return object::HostValue(Object(heap.NewList(std::move(pieces))));
}

// The shortest decimal text that reads back as `d`, never in exponent form.
void appendFloat(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  std::array<char, 512> buf;
  std::to_chars_result r =
      std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::fixed);
  RW_CHECK(r.ec == std::errc(), "float text does not fit");
  out.append(buf.data(), r.ptr);
}

// Joins the elements of `list`, flattening nested lists, with an explicit stack so that any
// nesting depth is fine; a list met again inside itself is an error, not an endless walk.
util::Result<std::string> joinList(const object::ListObj* list, std::string_view sep) {
  std::string out;
  struct level {
    const object::ListObj* list;
    size_t next;
  };
  std::vector<level> stack{{list, 0}};
  object::PathSet<const void*> path;
  path.Push(list);
  bool first = true;
  while (!stack.empty()) {
    level& top = stack.back();
    if (top.next == top.list->Len()) {
      path.Pop();
      stack.pop_back();
      continue;
    }
    // `next` moves on before any descent, so the walk resumes after the nested list once that list
    // is done.
    Object e = top.list->At(top.next++);
    // A nested list adds its elements and no separator of its own: join([1, [], [2.5, "x"]], "-")
    // gives "1-2.5-x".
    if (auto* inner = e.As<object::ListObj>()) {
      if (path.Contains(inner)) return util::Error("cannot join a list that contains itself");
      path.Push(inner);
      stack.push_back({inner, 0});
      continue;
    }
    // The separator goes before every element written except the first, whatever its nesting
    // depth.
    if (!first) out += sep;
    first = false;
    switch (e.Type()) {
      case object::Type::INT:
        out += std::to_string(e.IntValue());
        break;
      case object::Type::FLOAT:
        appendFloat(out, e.FloatValue());
        break;
      case object::Type::STRING:
        out += e.StringValue();
        break;
      case object::Type::BOOL:
        out += e.BoolValue() ? "true" : "false";
        break;
      // Any element of another type, such as a map or null, fails the whole join.
      default:
        return util::Error("invalid type for joining: " + library::TypeName(e));
    }
  }
  return out;
}

util::Result<HostValue> join(Args args, Handler& h) {
  RW_RETURN_IF_ERROR(ArgCount(args, 2, 2));
  if (!args[0].IsList()) return ArgTypeError("join", "first", "a list", args[0]);
  if (!args[1].IsString()) return ArgTypeError("join", "second", "a string", args[1]);
  RW_ASSIGN_OR_RETURN(std::string text,
                      joinList(args[0].Cell<object::ListObj>(), args[1].StringValue()));
  return object::HostValue(newString(h, text));
}

}  // namespace

// The lambdas fix the member name used in error messages, together with the variant flags;
// "trim_left" trims only the start and "trim_right" only the end.
Library::Members Members() {
  return library::Members({
      {"to_upper", [](Args a, Handler& h) { return caseFn("to_upper", true, a, h); }},
      {"to_lower", [](Args a, Handler& h) { return caseFn("to_lower", false, a, h); }},
      {"has_prefix", [](Args a, Handler& h) { return hasFix("has_prefix", true, a, h); }},
      {"has_suffix", [](Args a, Handler& h) { return hasFix("has_suffix", false, a, h); }},
      {"trim_prefix", [](Args a, Handler& h) { return trimFix("trim_prefix", true, a, h); }},
      {"trim_suffix", [](Args a, Handler& h) { return trimFix("trim_suffix", false, a, h); }},
      {"trim", [](Args a, Handler& h) { return trimFn("trim", true, true, a, h); }},
      {"trim_left", [](Args a, Handler& h) { return trimFn("trim_left", true, false, a, h); }},
      {"trim_right", [](Args a, Handler& h) { return trimFn("trim_right", false, true, a, h); }},
      {"trim_space", trimSpace},
      {"replace", replace},
      {"split", split},
      {"join", join},
  });
}

}  // namespace ruleward::imports::strings
