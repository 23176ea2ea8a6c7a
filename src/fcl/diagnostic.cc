/*
 * Builds and prints diagnostic lists: Error and Warning append an entry of that severity, Append
 * copies another list's entries onto the end in order, HasErrors reports whether any entry is an
 * error, and String renders one diagnostic or, for the list, one prefixed line per entry.
 */
#include "fcl/diagnostic.h"

#include <algorithm>
#include <utility>

namespace ruleward::fcl {

std::string Diagnostic::String() const {
  std::string out;
  // Without a subject the text starts at the summary, with no range or separator.
  if (Subject) {
    out = Subject->String();
    out += ": ";
  }
  out += Summary;
  out += "; ";
  out += Detail;
  return out;
}

void Diagnostics::Error(std::string summary, std::string detail, const Range& subject) {
  items.push_back({fcl::Severity::ERROR, std::move(summary), std::move(detail), subject});
}

void Diagnostics::Warning(std::string summary, std::string detail, const Range& subject) {
  items.push_back({fcl::Severity::WARNING, std::move(summary), std::move(detail), subject});
}

void Diagnostics::Append(const Diagnostics& other) {
  items.insert(items.end(), other.items.begin(), other.items.end());
}

bool Diagnostics::HasErrors() const {
  return std::any_of(items.begin(), items.end(),
                     [](const Diagnostic& d) { return d.Severity == fcl::Severity::ERROR; });
}

std::string Diagnostics::String() const {
  std::string out;
  for (const Diagnostic& d : items) {
    out += d.Severity == fcl::Severity::ERROR ? "error: " : "warning: ";
    out += d.String();
    out += '\n';
  }
  return out;
}

}  // namespace ruleward::fcl
