// `ScopedParameterizer`: the parameter source the engine gives each policy's evaluation. Values
// may be keyed by the bare parameter name or scoped to a policy path ("pol/x", "pol/sub/x");
// the most specific key wins. A policy file "pol.ruleward" is also reached by the scope "pol".
//
// Threading: used by one evaluation's thread; the data is only read.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lang/object/object.h"
#include "runtime/parameterizer/parameterizer.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward {

class ScopedParameterizer final : public parameterizer::Parameterizer {
 public:
  std::string Path;  // the policy's name, segments separated by "/"
  std::map<std::string, util::Value, std::less<>> Data;

  // The scopes that name exactly the policy `path`: the path itself and, when its last element
  // ends in ".ruleward" (the name of a configured policy), the path without that ending.
  static std::vector<std::string> PolicyScopes(std::string_view path);

  // The keys `Lookup` tries, in order: each of `PolicyScopes(path)` and `name` joined by "/",
  // then with `path` split at "/" into n segments, the first k segments and `name` joined by
  // "/" for k = n - 1 down to 0 ("d/p.ruleward/x", "d/p/x", "d/x", "x"). The empty path gives
  // "/x", then "x".
  static std::vector<std::string> Keys(std::string_view path, std::string_view name);

  // The first of `Keys(Path, name)` present gives the value (converted to an object). None
  // when no key is present. Fails with "couldn't convert data %q to Ruleward object: %s" (the
  // key used) when the value cannot be converted.
  util::Result<object::Object> Lookup(std::string_view name, object::Heap& heap) override;

 private:
  static constexpr std::string_view policyExtension = ".ruleward";
};

}  // namespace ruleward
