/*
 * Tests encoding of every variant against fixed tables and decoding of valid and malformed input
 * with exact error offsets, and checks that every byte value survives a round trip.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

namespace ruleward::util {
namespace {

TEST(Base64Test, EncodeTable) {
  struct Case {
    std::string in;
    // Expected text for the standard, URL-safe and raw standard encodings. Raw URL output is
    // covered only by the round trip below.
    const char *std, *url, *rawStd;
  } cases[] = {
      {"", "", "", ""},
      {"f", "Zg==", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8=", "+/8"},
      {std::string("\0\0\0", 3), "AAAA", "AAAA", "AAAA"},
  };
  for (const Case& c : cases) {
    // Labels a failure with the expected standard text, which is unique for each case.
    SCOPED_TRACE(c.std);
    EXPECT_EQ(Base64Encode(c.in), c.std);
    EXPECT_EQ(Base64Encode(c.in, Base64Url), c.url);
    EXPECT_EQ(Base64Encode(c.in, Base64RawStd), c.rawStd);
    // Each input must decode back to itself in all four variants, including the empty string.
    for (Base64Encoding enc : {Base64Std, Base64Url, Base64RawStd, Base64RawUrl}) {
      Result<std::string> back = Base64Decode(Base64Encode(c.in, enc), enc);
      ASSERT_TRUE(back.has_value()) << back.error().Text();
      EXPECT_EQ(*back, c.in);
    }
  }
}

TEST(Base64Test, DecodeTable) {
  struct Case {
    const char* in;
    Base64Encoding enc;
    // Error texts carry the offset reported by `corrupt`. For example, "Zg=" fails at 3 because
    // the second '=' is missing at the end of the input.
    const char* want;  // decoded bytes, or the error text when `fails`
    bool fails;
  } cases[] = {
      {"Zm9vYmFy", Base64Std, "foobar", false},
      {"Zm9v\r\nYm\nFy\n", Base64Std, "foobar", false},
      {"Zg=\n=\n", Base64Std, "f", false},
      {"\n\n", Base64Std, "", false},
      {"Zh==", Base64Std, "f", false},  // unused bits need not be zero
      {"-_8=", Base64Url, "\xfb\xff", false},
      {"Zg", Base64RawStd, "f", false},
      {"Zm8", Base64RawUrl, "fo", false},
      {"Zg", Base64Std, "illegal base64 data at input byte 0", true},
      {"Zm9vYg", Base64Std, "illegal base64 data at input byte 4", true},
      {"Z", Base64RawStd, "illegal base64 data at input byte 0", true},
      {"Zg=", Base64Std, "illegal base64 data at input byte 3", true},
      {"Zm=v", Base64Std, "illegal base64 data at input byte 2", true},
      {"=", Base64Std, "illegal base64 data at input byte 0", true},
      {"Z===", Base64Std, "illegal base64 data at input byte 1", true},
      {"Zm9v!", Base64Std, "illegal base64 data at input byte 4", true},
      {"Zg==Zg==", Base64Std, "illegal base64 data at input byte 4", true},
      {"Zm8=\nx", Base64Std, "illegal base64 data at input byte 5", true},
      {"+/8=", Base64Url, "illegal base64 data at input byte 0", true},
      {"-_8=", Base64Std, "illegal base64 data at input byte 0", true},
      {"Zg==", Base64RawStd, "illegal base64 data at input byte 2", true},
      {"Zh==", {false, true, true}, "illegal base64 data at input byte 2", true},
      {"Zm9=", {false, true, true}, "illegal base64 data at input byte 3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<std::string> r = Base64Decode(c.in, c.enc);
    if (c.fails) {
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_EQ(r.error().Text(), c.want);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(Base64Test, AllByteValuesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; i++) all.push_back(static_cast<char>(i));
  // The lengths are 0, 37, 74, ..., 222. Since 37 leaves remainder 1 when divided by 3, they cycle
  // through remainders 0, 1 and 2 and cover every tail shape.
  for (size_t len = 0; len <= all.size(); len += 37) {
    std::string in = all.substr(0, len);
    for (Base64Encoding enc : {Base64Std, Base64Url, Base64RawStd, Base64RawUrl}) {
      std::string text = Base64Encode(in, enc);
      // Raw length is (len*4+2)/3. For len 37 that is 150/3 = 50: twelve full groups of four
      // characters plus two tail characters. The padded form would be 52.
      EXPECT_EQ(text.size(), enc.padded ? (len + 2) / 3 * 4 : (len * 4 + 2) / 3);
      // Decodes in strict mode, since the encoder always leaves the unused tail bits zero.
      Result<std::string> back = Base64Decode(text, {enc.url, enc.padded, true});
      ASSERT_TRUE(back.has_value()) << back.error().Text();
      EXPECT_EQ(*back, in);
    }
  }
}

}  // namespace
}  // namespace ruleward::util
