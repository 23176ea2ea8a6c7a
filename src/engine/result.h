// The results of an engine evaluation (`EvalResult`, one `EvalPolicyResult` per evaluated
// policy) with their text and JSON forms, and `ParamSchemas`, the list of the parameters a set
// of policies declares, which the apply command uses to prompt for missing values.
//
// Ownership: a result shares its policies with the engine and keeps the heaps of its traces and
// errors alive. Plain values otherwise; once built they are only read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/policy.h"
#include "lang/token/position.h"
#include "runtime/trace/trace.h"
#include "util/error.h"
#include "util/json.h"
#include "util/result.h"

namespace ruleward::object {
class Heap;
}  // namespace ruleward::object

namespace ruleward {

// The outcome of one policy.
struct EvalPolicyResult {
  std::shared_ptr<ruleward::Policy> Policy;
  bool Result = false;                  // the evaluator's answer
  std::optional<util::Error> Error;     // the evaluator's error
  int64_t Duration = 0;                 // milliseconds of this policy's evaluation
  std::shared_ptr<trace::Trace> Trace;  // none when tracing is off
  // The heap of the evaluation, which the trace's values and the error's scope live in.
  std::shared_ptr<object::Heap> Heap;

  // "Result: true\n", then, when there is a description, an error or a trace, a blank line, the
  // description word-wrapped and indented, "Error message: ...", the print output and the rule
  // report.
  std::string String() const;
  // {"duration", "error", "policy", "result", "trace"}, compact.
  util::Result<std::string> MarshalJSON() const;
  util::Status WriteJSON(util::JSONWriter& w) const;
};

// The outcome of an evaluation of several policies.
struct EvalResult {
  bool Result = true;
  std::optional<util::Error> Error;
  std::vector<std::string> Warnings;  // never filled by the engine
  std::vector<EvalPolicyResult> Policies;
  int64_t Duration = 0;  // milliseconds; never set by the engine

  // "Ruleward Result: false", an explanation of the outcome, the error, then every failed and
  // every passed policy under a numbered heading.
  std::string String() const;
  // {"duration", "error", "policies", "result", "warnings"}, compact.
  util::Result<std::string> MarshalJSON() const;
  util::Status WriteJSON(util::JSONWriter& w) const;
};

// Where a parameter is declared: a source position, with its text form and JSON form.
using ParamSchemaFilePosition = token::Position;

// A parameter a policy declares.
struct ParamSchema {
  std::string Name;
  std::string Policy;  // the policy's name
  bool Required = false;
  std::string Description;
  ParamSchemaFilePosition Position;

  // {"name", "policy", "required" (when true), "description" (when not empty), "position"}.
  util::Result<std::string> MarshalJSON() const;
};

// Every parameter the policies declare: per policy in the order given, per declaration in source
// order. A parameter is required when the policy has no configured value for it and its
// declaration has no default.
std::vector<ParamSchema> ParamSchemas(std::span<const std::shared_ptr<ruleward::Policy>> policies);

}  // namespace ruleward
