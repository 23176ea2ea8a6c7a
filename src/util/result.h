// `Result<T>`: a value or an `Error`, shaped like `std::expected` so it can be swapped for it
// later. `Status` is `Result<void>`: success or an error.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "util/check.h"
#include "util/error.h"

namespace ruleward::util {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : rep(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : rep(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool has_value() const { return rep.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    RW_CHECK(has_value(), "value() of an error result");
    return std::get<0>(rep);
  }
  const T& value() const& {
    RW_CHECK(has_value(), "value() of an error result");
    return std::get<0>(rep);
  }
  T&& value() && {
    RW_CHECK(has_value(), "value() of an error result");
    return std::get<0>(std::move(rep));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& {
    RW_CHECK(!has_value(), "error() of a successful result");
    return std::get<1>(rep);
  }
  Error&& error() && {
    RW_CHECK(!has_value(), "error() of a successful result");
    return std::get<1>(std::move(rep));
  }

 private:
  std::variant<T, Error> rep;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err(std::move(error)) {}  // NOLINT: implicit on purpose

  bool has_value() const { return !err.has_value(); }
  explicit operator bool() const { return has_value(); }
  const Error& error() const {
    RW_CHECK(err.has_value(), "error() of a successful status");
    return *err;
  }

 private:
  // Empty on success, so a successful status costs no allocation.
  std::optional<Error> err;
};

using Status = Result<void>;

inline Status OkStatus() { return Status(); }

}  // namespace ruleward::util

#define RW_CONCAT_INNER_(a, b) a##b
#define RW_CONCAT_(a, b) RW_CONCAT_INNER_(a, b)

// RW_RETURN_IF_ERROR(expr): returns the error of a failed Result/Status from the caller.
#define RW_RETURN_IF_ERROR(expr)                              \
  do {                                                        \
    auto&& rw_status_ = (expr);                               \
    if (!rw_status_.has_value()) return std::move(rw_status_).error(); \
  } while (0)

// RW_ASSIGN_OR_RETURN(decl, expr): declares `decl` from a successful Result, or returns its error.
#define RW_ASSIGN_OR_RETURN(decl, expr) \
  RW_ASSIGN_OR_RETURN_IMPL_(RW_CONCAT_(rw_result_, __LINE__), decl, expr)
#define RW_ASSIGN_OR_RETURN_IMPL_(tmp, decl, expr)  \
  auto tmp = (expr);                                \
  if (!tmp.has_value()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
