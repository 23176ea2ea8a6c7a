// `MultiError`: an ordered list of errors that is itself an error, as checks and configuration
// loading report several problems at once. Its text lists every item:
//
//   1 error occurred:
//   	* first
//
//   2 errors occurred:
//   	* first
//   	* second
//
// (each list ends with a blank line), or "warning(s) occurred" for a list of warnings. A plain
// value; not synchronised.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"
#include "util/result.h"

namespace ruleward::util {

class MultiError : public ErrorCause {
 public:
  // A list of errors, or, with `warnings`, of warnings (which changes only the text).
  explicit MultiError(bool warnings = false) : warnings(warnings) {}

  // Appends `err`; an error whose cause is a `MultiError` contributes its items instead.
  void Append(const Error& err);

  const std::vector<Error>& Errors() const { return errors; }
  size_t size() const { return errors.size(); }
  bool empty() const { return errors.empty(); }

  // The list's text as shown above; empty for an empty list.
  std::string Text() const;

  // Success for an empty list, else an error with `Text()` whose cause is a copy of the list.
  Status ErrorOrNone() const;

 private:
  bool warnings;
  std::vector<Error> errors;
};

}  // namespace ruleward::util
