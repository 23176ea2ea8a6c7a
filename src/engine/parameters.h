// `ScopedParameterizer`: the parameter source the engine gives each policy's evaluation. Values
// may be keyed by the bare parameter name or scoped to a policy path ("pol/x", "pol/sub/x");
// the most specific key wins.
//
// Threading: used by one evaluation's thread; the data is only read.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "lang/object/object.h"
#include "runtime/parameterizer/parameterizer.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward {

class ScopedParameterizer final : public parameterizer::Parameterizer {
 public:
  std::string Path;  // the policy's name, segments separated by "/"
  std::map<std::string, util::Value, std::less<>> Data;

  // With `Path` split at "/" into n segments, the keys made of the first k segments and `name`
  // joined by "/", for k = n down to 0; the first key present gives the value (converted to an
  // object). None when no key is present. Fails with "couldn't convert data %q to Ruleward
  // object: %s" (the key used) when the value cannot be converted.
  util::Result<object::Object> Lookup(std::string_view name, object::Heap& heap) override;
};

}  // namespace ruleward
