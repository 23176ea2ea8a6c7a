// Positioned syntax errors of the front end: `Error` and the sortable `ErrorList` the scanner
// and parser collect them in. Plain values; not synchronised.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lang/token/position.h"
#include "util/error.h"
#include "util/result.h"

namespace ruleward::scanner {

// One syntax error: where and what.
struct Error {
  token::Position Pos;
  std::string Msg;

  // "file:line:column: message" (the `Position::String` form) when the position has a file
  // name or is valid; the message alone otherwise.
  std::string Text() const;

  bool operator==(const Error&) const = default;
};

// An ordered list of syntax errors. As the cause of a `util::Error` (see `Err`) it lets callers
// get at the individual errors with `err.As<scanner::ErrorList>()`.
class ErrorList : public util::ErrorCause {
 public:
  // Appends an error.
  void Add(token::Position pos, std::string msg);
  // Empties the list.
  void Reset() { errors.clear(); }

  int Len() const { return static_cast<int>(errors.size()); }
  void Swap(int i, int j);
  // Orders by file name, then line, then column, then message (byte-wise).
  bool Less(int i, int j) const;
  // Sorts by `Less`; the order of equal errors is unspecified.
  void Sort();
  // Sorts, then keeps only the first error of each (file name, line) pair.
  void RemoveMultiples();

  // "no errors" when empty; the only error's text; or the first error's text followed by
  // " (and N more errors)".
  std::string Text() const;

  // Success for an empty list; otherwise an error with `Text()` whose cause is a copy of the
  // list.
  util::Status Err() const;

  bool empty() const { return errors.empty(); }
  size_t size() const { return errors.size(); }
  const scanner::Error& operator[](size_t i) const { return errors[i]; }
  std::vector<scanner::Error>::const_iterator begin() const { return errors.begin(); }
  std::vector<scanner::Error>::const_iterator end() const { return errors.end(); }
  const std::vector<scanner::Error>& Errors() const { return errors; }

 private:
  std::vector<scanner::Error> errors;
};

}  // namespace ruleward::scanner
