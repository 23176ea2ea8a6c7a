/*
 * Builds and renders the item list of a MultiError. Append flattens a nested MultiError into its
 * items. Text renders a count line and then one indented bullet per item. ErrorOrNone wraps that
 * text into an error whose cause is a copy of the list.
 */
#include "util/multi_error.h"

#include <memory>

namespace ruleward::util {

void MultiError::Append(const Error& err) {
  // Flattening keeps the count in Text exact: appending an error that holds a two-item list adds
  // two items, not one nested item.
  if (const MultiError* inner = err.As<MultiError>()) {
    errors.insert(errors.end(), inner->errors.begin(), inner->errors.end());
    return;
  }
  errors.push_back(err);
}

std::string MultiError::Text() const {
  if (errors.empty()) return "";
  const char* noun = warnings ? "warning" : "error";
  std::string s;
  if (errors.size() == 1) {
    s = std::string("1 ") + noun + " occurred:\n\t";
  } else {
    s = std::to_string(errors.size()) + " " + noun + "s occurred:\n\t";
  }
  for (size_t i = 0; i < errors.size(); i++) {
    if (i > 0) s += "\n\t";
    s += "* ";
    s += errors[i].Text();
  }
  s += "\n\n";
  return s;
}

Status MultiError::ErrorOrNone() const {
  if (errors.empty()) return OkStatus();
  return Error(Text(), std::make_shared<MultiError>(*this));
}

}  // namespace ruleward::util
