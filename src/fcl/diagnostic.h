// Diagnostics: the problems the configuration language reports about its input.
//
// Parsing, schema extraction and evaluation never fail as a whole and never throw; they append
// what they find to a `Diagnostics` list the caller passes in, and carry on where they can. Each
// diagnostic has a severity, a one-line summary, a detail sentence and, almost always, the
// source range it is about. The library's own texts are short plain sentences, for example
// summary "Unsupported block type" with detail `Blocks of type "polcy" are not expected here.`
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fcl/range.h"

namespace ruleward::fcl {

enum class Severity { ERROR, WARNING };

struct Diagnostic {
  fcl::Severity Severity = fcl::Severity::ERROR;
  std::string Summary;
  std::string Detail;
  std::optional<Range> Subject;  // what the diagnostic is about; absent only for file-less problems

  // "RANGE: SUMMARY; DETAIL", or "SUMMARY; DETAIL" without a subject.
  std::string String() const;
};

// An ordered list of diagnostics.
class Diagnostics {
 public:
  void Add(Diagnostic d) { items.push_back(std::move(d)); }
  void Error(std::string summary, std::string detail, const Range& subject);
  void Warning(std::string summary, std::string detail, const Range& subject);
  void Append(const Diagnostics& other);

  bool HasErrors() const;
  bool empty() const { return items.empty(); }
  size_t size() const { return items.size(); }
  const Diagnostic& operator[](size_t i) const { return items[i]; }
  std::vector<Diagnostic>::const_iterator begin() const { return items.begin(); }
  std::vector<Diagnostic>::const_iterator end() const { return items.end(); }

  // One line per diagnostic, each "error: " or "warning: " followed by `Diagnostic::String()`.
  std::string String() const;

 private:
  std::vector<Diagnostic> items;
};

}  // namespace ruleward::fcl
