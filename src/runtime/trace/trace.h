// The record of one policy evaluation: the policy's description, result and error, the output
// of `print` and `error`, and one entry per evaluated rule with its name, position,
// documentation and value. The evaluator fills a `Trace`; the engine attaches it to each
// policy's result and the commands show it as text, as JSON, or as the rule report of
// runtime/format.
//
// Ownership: rule values are objects whose cells live in the evaluation's heap; `Trace::Heap`
// keeps that heap alive for as long as the trace (or a copy of it) exists. A `Trace` is filled
// by one evaluation on one thread; once filled it is only read and may be shared.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lang/object/object.h"
#include "lang/token/position.h"
#include "util/error.h"
#include "util/json.h"
#include "util/result.h"

namespace ruleward::object {
class Heap;
}  // namespace ruleward::object

namespace ruleward::trace {

// The trace entry of one evaluated rule.
struct Rule {
  std::string Desc;          // the text of the rule's documentation comment
  std::string Ident;         // the name under which the rule was first evaluated
  token::Position Position;  // where the name was assigned, else the `rule` keyword
  object::Object Value;      // the rule's value; none when its evaluation failed

  // The compact JSON object {"desc", "ident", "position", "value"}, keys in that order. The
  // "value" key is left out when `Value` is none or undefined. Fails with "value type %s not
  // supported for JSON marshaling" for a value of a kind without a JSON form, and with
  // "cannot marshal value to JSON: %s" when a part of the value cannot be written.
  util::Result<std::string> MarshalJSON() const;
  // Writes the same object as the next value of `w`, with the same errors; after a failure
  // `w`'s output is incomplete.
  util::Status WriteJSON(util::JSONWriter& w) const;

  // "Rule %q (%s) = %s": the name, the position's text form and the value's text form
  // ("(error in evaluating rule)" when there is no value).
  std::string String() const;
};

// Rules by name, in byte order of the names.
using RuleMap = std::map<std::string, Rule, std::less<>>;

struct Trace {
  std::string Desc;                // the policy's description
  bool Result = false;             // the policy's result
  std::optional<util::Error> Err;  // the evaluation's error, if any
  std::string Print;               // output of `print` and `error`, one line per call
  std::optional<RuleMap> Rules;    // the evaluated rules; absent until the evaluation sets it
  // The heap holding the rule values.
  std::shared_ptr<object::Heap> Heap;

  // The JSON object {"description", "error", "print", "result", "rules"} (sorted keys).
  // "error" is the error's text or null; "rules" maps each name to the rule's JSON, or is null
  // when `Rules` is absent. Fails with the first rule's JSON error.
  util::Result<std::string> MarshalJSON() const;
  util::Status WriteJSON(util::JSONWriter& w) const;

  // The plain text: the result, the error if any, the description ("<none>" when empty),
  // the print output if any, then the rule texts: "main" first, the others by name, each
  // other one preceded by a newline.
  std::string String() const;
};

}  // namespace ruleward::trace
