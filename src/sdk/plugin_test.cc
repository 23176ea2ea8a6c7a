/*
 * Tests the request model. `Call` must tell an absent argument list from an empty one, `GetKeys`
 * must keep key order, the null and undefined markers must differ from each other and from an
 * empty value, and the zero deadline must be year 1 UTC.
 */
#include "sdk/plugin.h"

#include "absl/time/civil_time.h"
#include "gtest/gtest.h"
#include "util/json.h"

namespace ruleward::sdk {
namespace {

TEST(RequestModelTest, Keys) {
  GetKey attr{"a", std::nullopt};
  // An empty argument vector still counts as a call.
  GetKey callNoArgs{"f", std::vector<util::Value>{}};
  GetKey callArgs{"g", std::vector<util::Value>{util::Value::Int(1)}};
  EXPECT_FALSE(attr.Call());
  EXPECT_TRUE(callNoArgs.Call());
  EXPECT_TRUE(callArgs.Call());

  GetReq empty;
  EXPECT_TRUE(empty.GetKeys().empty());
  GetReq req;
  req.Keys = {attr, callNoArgs, callArgs};
  EXPECT_EQ(req.GetKeys(), (std::vector<std::string>{"a", "f", "g"}));
}

TEST(RequestModelTest, Markers) {
  EXPECT_TRUE(Null().IsNullMarker());
  EXPECT_TRUE(Undefined().IsUndefinedMarker());
  EXPECT_FALSE(Null() == Undefined());
  // The null marker is not the absent value, even though both read as null once converted.
  EXPECT_FALSE(Null() == util::Value());
  auto json = util::WriteJSON(Null());
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(*json, "null");
  // A result starts out undefined.
  EXPECT_TRUE(GetResult().Value.IsUndefinedMarker());
}

TEST(RequestModelTest, ZeroDeadline) {
  absl::Time zero = ZeroTime();
  EXPECT_EQ(absl::ToCivilSecond(zero, absl::UTCTimeZone()), absl::CivilSecond(1, 1, 1, 0, 0, 0));
  EXPECT_EQ(absl::ToUnixSeconds(zero), -62135596800);
  EXPECT_TRUE(IsZeroTime(GetReq().ExecDeadline));
  EXPECT_FALSE(IsZeroTime(absl::UnixEpoch()));
}

}  // namespace
}  // namespace ruleward::sdk
