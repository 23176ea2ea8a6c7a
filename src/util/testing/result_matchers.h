// GoogleTest matchers for `util::Result` and `util::Status` that show the error text when they
// fail, where `ASSERT_TRUE(r.has_value())` would only say "false":
//
//   ASSERT_THAT(r, IsOk());                       // a success
//   EXPECT_THAT(r, IsOkAndHolds(42));             // a success whose value matches
//   EXPECT_THAT(r, IsOkAndHolds(HasSubstr("x")));
//   EXPECT_THAT(r, HasError("division by zero")); // an error whose text contains the substring
//
// Results print as their value or their error text in every failure message.
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "util/result.h"

namespace ruleward::util {

// Found by argument-dependent lookup when GoogleTest prints an `Error` or a `Result`.
inline void PrintTo(const Error& e, std::ostream* os) {
  *os << "error " << ::testing::PrintToString(e.Text());
}

template <typename T>
void PrintTo(const Result<T>& r, std::ostream* os) {
  if (!r.has_value()) {
    PrintTo(r.error(), os);
  } else if constexpr (std::is_void_v<T>) {
    *os << "success";
  } else {
    *os << "success " << ::testing::PrintToString(*r);
  }
}

namespace testing {
namespace internal {

template <typename R>
bool explainError(const R& r, ::testing::MatchResultListener* listener) {
  if (r.has_value()) return false;
  *listener << "which fails with " << ::testing::PrintToString(r.error().Text());
  return true;
}

class IsOkMatcher {
 public:
  using is_gtest_matcher = void;

  template <typename R>
  bool MatchAndExplain(const R& r, ::testing::MatchResultListener* listener) const {
    return !explainError(r, listener);
  }
  void DescribeTo(std::ostream* os) const { *os << "is a success"; }
  void DescribeNegationTo(std::ostream* os) const { *os << "is an error"; }
};

// The typed matcher behind `IsOkAndHolds`, for results of type `R`.
template <typename R>
class IsOkAndHoldsImpl : public ::testing::MatcherInterface<R> {
 public:
  using Value = std::remove_cvref_t<decltype(*std::declval<const std::remove_cvref_t<R>&>())>;

  template <typename M>
  explicit IsOkAndHoldsImpl(M&& inner)
      : inner(::testing::SafeMatcherCast<const Value&>(std::forward<M>(inner))) {}

  bool MatchAndExplain(R r, ::testing::MatchResultListener* listener) const override {
    if (explainError(r, listener)) return false;
    return ::testing::ExplainMatchResult(inner, *r, listener);
  }
  void DescribeTo(std::ostream* os) const override {
    *os << "is a success whose value ";
    inner.DescribeTo(os);
  }
  void DescribeNegationTo(std::ostream* os) const override {
    *os << "is an error, or a success whose value ";
    inner.DescribeNegationTo(os);
  }

 private:
  ::testing::Matcher<const Value&> inner;
};

template <typename M>
class IsOkAndHoldsMatcher {
 public:
  explicit IsOkAndHoldsMatcher(M inner) : inner(std::move(inner)) {}

  // Becomes a matcher for the result type it is used with.
  template <typename R>
  operator ::testing::Matcher<R>() const {  // NOLINT(google-explicit-constructor)
    return ::testing::Matcher<R>(new IsOkAndHoldsImpl<R>(inner));
  }

 private:
  M inner;
};

class HasErrorMatcher {
 public:
  using is_gtest_matcher = void;

  explicit HasErrorMatcher(std::string part) : part(std::move(part)) {}

  template <typename R>
  bool MatchAndExplain(const R& r, ::testing::MatchResultListener* listener) const {
    if (r.has_value()) {
      *listener << "which is a success";
      return false;
    }
    const std::string& text = r.error().Text();
    *listener << "whose error text is " << ::testing::PrintToString(text);
    return text.find(part) != std::string::npos;
  }
  void DescribeTo(std::ostream* os) const {
    *os << "is an error whose text contains " << ::testing::PrintToString(part);
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "is a success, or an error whose text does not contain "
        << ::testing::PrintToString(part);
  }

 private:
  std::string part;
};

}  // namespace internal

// Matches a successful `Result` or `Status`.
inline internal::IsOkMatcher IsOk() { return {}; }

// Matches a successful `Result` whose value matches `inner` (a matcher or a value to equal).
template <typename M>
internal::IsOkAndHoldsMatcher<M> IsOkAndHolds(M inner) {
  return internal::IsOkAndHoldsMatcher<M>(std::move(inner));
}

// Matches a failed `Result` or `Status` whose error text contains `part` ("" matches any error).
inline internal::HasErrorMatcher HasError(std::string part = "") {
  return internal::HasErrorMatcher(std::move(part));
}

}  // namespace testing
}  // namespace ruleward::util
