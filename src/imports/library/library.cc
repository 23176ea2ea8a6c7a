/*
 * Provides the shared argument checks, error messages, white-space trimming and type naming used
 * by host functions, and builds a library's member table from named host functions. ArgCount and
 * ArgTypeError build the two kinds of argument error, and OneString chains them for the
 * single-string case. ArgTypeError names the type through QuotedType, so every type in a message
 * is quoted the same way.
 */
#include "imports/library/library.h"

#include "fmt/format.h"
#include "util/quote.h"
#include "util/utf8.h"

namespace ruleward::imports::library {

util::Status ArgCount(std::span<const Object> args, size_t min, size_t max) {
  const size_t n = args.size();
  // An exact count gets the single "expected" message. A range is checked bound by bound, so
  // passing NoMax as max never trips the upper check.
  if (min == max) {
    if (n != min) {
      return util::Error(fmt::format("invalid number of arguments, expected {}, got {}", min, n));
    }
    return util::OkStatus();
  }
  if (n < min) return util::Error(fmt::format("too few arguments, min {}, got {}", min, n));
  if (n > max) return util::Error(fmt::format("too many arguments, max {}, got {}", max, n));
  return util::OkStatus();
}

util::Error ArgTypeError(std::string_view member, std::string_view which, std::string_view want,
                         Object got) {
  if (which.empty()) {
    return util::Error(
        fmt::format("{} argument must be {}, got {}", member, want, QuotedType(got)));
  }
  return util::Error(
      fmt::format("{} {} argument must be {}, got {}", member, which, want, QuotedType(got)));
}

util::Status OneString(std::string_view member, std::string_view which, Args args) {
  RW_RETURN_IF_ERROR(ArgCount(args, 1, 1));
  if (!args[0].IsString()) return ArgTypeError(member, which, "a string", args[0]);
  return util::OkStatus();
}

std::string_view TrimSpace(std::string_view s) {
  // Walks rune by rune and drops each rune's byte width, so multi-byte white space is removed
  // whole. The result is a view into s, valid only while s's storage lives.
  while (!s.empty()) {
    util::DecodedRune d = util::DecodeRune(s);
    if (!util::IsSpace(d.rune)) break;
    s.remove_prefix(static_cast<size_t>(d.width));
  }
  while (!s.empty()) {
    util::DecodedRune d = util::DecodeLastRune(s);
    if (!util::IsSpace(d.rune)) break;
    s.remove_suffix(static_cast<size_t>(d.width));
  }
  return s;
}

bool ValidCollection(Object o) { return o.IsList() || o.IsMap() || o.IsMemoized(); }

std::string TypeName(Object o) { return o.Type().String(); }

std::string QuotedType(Object o) { return util::Quote(o.Type().String()); }

object::MapObj* MapOf(Object o) {
  // A memoized remote object is read as a map through its context map, which is why
  // ValidCollection also accepts it.
  if (auto* m = o.As<object::MapObj>()) return m;
  if (auto* r = o.As<object::MemoizedRemoteObj>()) return r->Context;
  return nullptr;
}

Library::Members Members(
    std::initializer_list<std::pair<std::string, object::ExternalFunction>> fns) {
  Library::Members m;
  // Each pair gets its own function object from NewExternalFunc, even when two pairs carry the
  // same function.
  for (const auto& [name, fn] : fns) m.emplace(name, object::NewExternalFunc(fn));
  return m;
}

}  // namespace ruleward::imports::library
