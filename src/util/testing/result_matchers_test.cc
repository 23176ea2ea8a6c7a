/*
 * Tests the Result matchers in two ways: through EXPECT_THAT, and through check, which runs a
 * matcher directly to capture the explanation it gives on a mismatch. It also checks the printer
 * used in failure messages.
 */
#include "util/testing/result_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace ruleward::util::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Both helpers rely on Result<int> being built implicitly from an int or from an Error.
Result<int> ok(int v) { return v; }
Result<int> failed(std::string text) { return Error(std::move(text)); }

// What a matcher says about `value`: whether it matches, and the explanation.
template <typename M, typename V>
std::pair<bool, std::string> check(const M& m, const V& value) {
  ::testing::StringMatchResultListener listener;
  // ExplainMatchResult accepts the plain matchers as well as the converting one that IsOkAndHolds
  // returns, so this one helper serves all three.
  bool matched = ::testing::ExplainMatchResult(m, value, &listener);
  return {matched, listener.str()};
}

TEST(ResultMatchersTest, IsOk) {
  EXPECT_THAT(ok(1), IsOk());
  EXPECT_THAT(OkStatus(), IsOk());
  EXPECT_THAT(failed("x"), Not(IsOk()));

  // The Status here is built from an Error, showing IsOk takes Status as well as Result; the
  // explanation quotes the error text.
  auto [matched, why] = check(IsOk(), Status(Error("open p: no such file")));
  EXPECT_FALSE(matched);
  EXPECT_EQ(why, "which fails with \"open p: no such file\"");
}

TEST(ResultMatchersTest, IsOkAndHolds) {
  EXPECT_THAT(ok(42), IsOkAndHolds(42));
  EXPECT_THAT(ok(42), Not(IsOkAndHolds(41)));
  EXPECT_THAT(Result<std::string>("abc"), IsOkAndHolds(HasSubstr("b")));
  EXPECT_THAT(failed("x"), Not(IsOkAndHolds(0)));

  // On an error the inner matcher is never consulted, so the explanation comes from explainError
  // alone.
  auto [matched, why] = check(IsOkAndHolds(0), failed("bad input"));
  EXPECT_FALSE(matched);
  EXPECT_EQ(why, "which fails with \"bad input\"");
  EXPECT_EQ(::testing::DescribeMatcher<Result<int>>(IsOkAndHolds(7)),
            "is a success whose value is equal to 7");
}

TEST(ResultMatchersTest, HasError) {
  EXPECT_THAT(failed("policy.ruleward:1:5: division by zero"), HasError("division by zero"));
  EXPECT_THAT(failed("anything"), HasError());
  EXPECT_THAT(Status(Error("e")), HasError("e"));
  EXPECT_THAT(failed("overflow"), Not(HasError("division")));
  EXPECT_THAT(ok(1), Not(HasError()));

  auto [matched, why] = check(HasError("division"), failed("overflow"));
  EXPECT_FALSE(matched);
  EXPECT_EQ(why, "whose error text is \"overflow\"");
  // HasError with no argument matches any error, yet a success still fails it and says so.
  std::tie(matched, why) = check(HasError(), ok(3));
  EXPECT_FALSE(matched);
  EXPECT_EQ(why, "which is a success");
}

TEST(ResultMatchersTest, ResultsPrintTheirValueOrError) {
  EXPECT_EQ(::testing::PrintToString(ok(5)), "success 5");
  EXPECT_EQ(::testing::PrintToString(OkStatus()), "success");
  EXPECT_EQ(::testing::PrintToString(failed("no")), "error \"no\"");
}

}  // namespace
}  // namespace ruleward::util::testing
