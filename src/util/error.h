// Error values shared by every subsystem.
//
// An `Error` is one shared, immutable pointer: copying it is cheap and success (a `Result`
// holding a value) costs nothing extra. It carries the text users see and, optionally, a
// typed cause that callers test with `err.As<T>()`. Wrapping keeps the cause and puts the
// caller's prefix before the text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ruleward::util {

// Base of every typed error cause. Causes are immutable once attached to an `Error`.
class ErrorCause {
 public:
  virtual ~ErrorCause() = default;
};

class Error {
 public:
  explicit Error(std::string text);
  Error(std::string text, std::shared_ptr<const ErrorCause> cause);

  // The text shown to users.
  const std::string& Text() const { return rep->text; }

  // The typed cause if it is (or derives from) `T`, else null.
  template <typename T>
  const T* As() const {
    return dynamic_cast<const T*>(rep->cause.get());
  }
  const std::shared_ptr<const ErrorCause>& Cause() const { return rep->cause; }

  // Returns an error whose text is `prefix` followed by this error's text, keeping the cause.
  Error Wrap(std::string_view prefix) const;

 private:
  struct Rep {
    std::string text;
    std::shared_ptr<const ErrorCause> cause;
  };
  std::shared_ptr<const Rep> rep;
};

}  // namespace ruleward::util
