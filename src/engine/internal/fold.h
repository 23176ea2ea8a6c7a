// How `Ruleward::Eval` folds one policy's outcome into the overall result. Private to the
// engine; separate so that every branch can be tested with made-up outcomes.
#pragma once

#include "engine/result.h"

namespace ruleward::internal {

// Updates `result` for policy outcome `p` (already appended to it) and returns whether the
// evaluation goes on. `evalAll` is whether to go on after a failing policy that is not advisory.
bool FoldPolicyResult(EvalResult& result, const EvalPolicyResult& p, bool evalAll);

}  // namespace ruleward::internal
