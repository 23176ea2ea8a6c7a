// `RuleTrace`: the indented, coloured per-rule report that the commands show under each
// policy. It lists every rule of a trace (`main` first, then the others by name) with its
// position, description and value; long strings are shortened and large or deeply nested
// collections summarised, so the report stays readable (the JSON form of a trace has the full
// values).
//
// The report text carries colour markup ("[bold]", "[red]", ...) that the `Color` renderer
// expands to terminal escape sequences, or removes when colour is off.
//
// A `RuleTrace` is used by one thread at a time: `String` uses its working fields.
#pragma once

#include <string>
#include <string_view>

#include "lang/object/object.h"
#include "runtime/trace/trace.h"
#include "util/colorize.h"

namespace ruleward::token {
class FileSet;
}  // namespace ruleward::token

namespace ruleward::format {

class RuleTrace {
 public:
  // Filled by the caller.
  const token::FileSet* FileSet = nullptr;  // the policy's file set
  std::string Messages;                     // the trace's print output
  bool EvalResult = false;                  // the policy's result: colours the `main` rule
  trace::RuleMap Rules;                     // the rules to report
  // Expands the colour markup; none means a renderer with the default table and colours off.
  const util::Colorize* Color = nullptr;

  // The report: the print messages if any, then one report per rule, reports separated by an
  // empty line (a report without a `main` rule starts with an empty line). Each shows
  // "<position> - Rule \"<name>\"", the wrapped description if any, and the value. The header
  // of `main` is green when `EvalResult` is true and red when false; a rule without a value
  // (its evaluation failed) is red and shows "(error in evaluating rule)".
  std::string String();

  // Report layout: usable width is maxWidth - 2 - 2 * indent characters; collections nested
  // deeper than maxDepth (one-element collections count as a level too) are summarised, so
  // values that contain themselves or nest without end are written in bounded space and
  // stack; at nesting depth d, maxCollectionItems / d items are
  // shown.
  static constexpr int maxWidth = 70;
  static constexpr int maxDepth = 3;
  static constexpr int maxCollectionItems = 100;

 private:
  void write(std::string_view text);
  void writeRule(std::string_view name, const trace::Rule& r);
  void writeValue(object::Object v);
  void writeCollection(object::Object v);
  // A list element (`kv` null) or a map entry.
  void writeElement(object::Object v, const object::KeyedObj* kv);
  std::string stringValue(std::string_view s, double scale) const;
  std::string wrap(std::string_view text) const;

  int valDepth = 0;         // nesting depth of the collection being written
  int indent = 0;           // indentation level, two spaces each
  bool skipIndent = false;  // the next write is not indented
  std::string buf;
};

}  // namespace ruleward::format
