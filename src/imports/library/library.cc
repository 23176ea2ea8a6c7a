#include "imports/library/library.h"

#include "fmt/format.h"
#include "util/quote.h"

namespace ruleward::imports::library {

util::Status ArgCount(std::span<const Object> args, size_t min, size_t max) {
  const size_t n = args.size();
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

bool ValidCollection(Object o) { return o.IsList() || o.IsMap() || o.IsMemoized(); }

std::string TypeName(Object o) { return o.Type().String(); }

std::string QuotedType(Object o) { return util::Quote(o.Type().String()); }

object::MapObj* MapOf(Object o) {
  if (auto* m = o.As<object::MapObj>()) return m;
  if (auto* r = o.As<object::MemoizedRemoteObj>()) return r->Context;
  return nullptr;
}

Library::Members Members(
    std::initializer_list<std::pair<std::string, object::ExternalFunction>> fns) {
  Library::Members m;
  for (const auto& [name, fn] : fns) m.emplace(name, object::NewExternalFunc(fn));
  return m;
}

}  // namespace ruleward::imports::library
