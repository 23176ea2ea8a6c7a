/*
 * Builds errors as shared immutable records; wrapping makes a new record with the prefixed text
 * while sharing the original cause pointer.
 */
#include "util/error.h"

#include <utility>

namespace ruleward::util {

Error::Error(std::string text) : rep(std::make_shared<const Rep>(Rep{std::move(text), nullptr})) {}

Error::Error(std::string text, std::shared_ptr<const ErrorCause> cause)
    : rep(std::make_shared<const Rep>(Rep{std::move(text), std::move(cause)})) {}

Error Error::Wrap(std::string_view prefix) const {
  std::string text(prefix);
  text += rep->text;
  return Error(std::move(text), rep->cause);
}

}  // namespace ruleward::util
