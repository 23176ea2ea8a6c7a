// The source of parameter values for `param` declarations. The engine supplies one per
// evaluation; the evaluator asks it for each declared parameter in source order.
//
// Threading: used by one evaluation's thread.
#pragma once

#include <string_view>

#include "lang/object/object.h"
#include "util/result.h"

namespace ruleward::object {
class Heap;
}  // namespace ruleward::object

namespace ruleward::parameterizer {

class Parameterizer {
 public:
  virtual ~Parameterizer() = default;
  // The value for parameter `name`, allocated in `heap`; none (a default-constructed `Object`)
  // with no error when the host has no value for it, so the declaration's default applies. An
  // error is reported as "error with value for parameter %q: %s".
  virtual util::Result<object::Object> Lookup(std::string_view name, object::Heap& heap) = 0;
};

}  // namespace ruleward::parameterizer
