/*
 * Tests Result propagation and error wrapping with an attached cause, Quote's escaping table, and
 * the decoding, rejection and class checks of the UTF-8 helpers.
 */
#include <gtest/gtest.h>

#include "util/quote.h"
#include "util/result.h"
#include "util/utf8.h"

namespace ruleward::util {
namespace {

// A cause that carries data, so the test can show As<NotFound> recovers the cause and its key
// after wrapping.
struct NotFound : ErrorCause {
  std::string key;
  explicit NotFound(std::string k) : key(std::move(k)) {}
};

Result<int> half(int v) {
  if (v % 2 != 0) return Error("odd", std::make_shared<NotFound>("v"));
  return v / 2;
}

Result<int> quarter(int v) {
  // 8 gives 4 and then 2; 6 gives 3 here and the second half then fails, while an odd v would
  // return from this line.
  RW_ASSIGN_OR_RETURN(int h, half(v));
  return half(h);
}

TEST(ResultTest, PropagatesAndWrapsKeepingTheCause) {
  EXPECT_EQ(*quarter(8), 2);
  Result<int> r = quarter(6);
  ASSERT_FALSE(r.has_value());
  // Wrap prefixes the text and keeps the cause, so As still finds the NotFound.
  Error wrapped = r.error().Wrap("Error configuring import \"x\": ");
  EXPECT_EQ(wrapped.Text(), "Error configuring import \"x\": odd");
  ASSERT_NE(wrapped.As<NotFound>(), nullptr);
  EXPECT_EQ(wrapped.As<NotFound>()->key, "v");
  EXPECT_EQ(Error("plain").As<NotFound>(), nullptr);
}

TEST(QuoteTest, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\a\b\f\r\v", "\"\\n\\t\\a\\b\\f\\r\\v\""},
      {std::string("\x00\x7f", 2), "\"\\x00\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"h\xc3\xa9llo \xe2\x98\xba", "\"h\xc3\xa9llo \xe2\x98\xba\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in), c.want);
  }
  EXPECT_EQ(QuoteASCII("h\xc3\xa9"), "\"h\\u00e9\"");
}

TEST(Utf8Test, DecodesAndRejects) {
  EXPECT_EQ(DecodeRune("\xe2\x82\xac").rune, 0x20AC);
  EXPECT_EQ(DecodeRune("\xe2\x82\xac").width, 3);
  // An overlong form, a surrogate, a value above MaxRune, a truncated sequence and a lone
  // continuation byte each consume exactly one byte.
  for (std::string bad : {"\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"}) {
    SCOPED_TRACE(bad);
    DecodedRune d = DecodeRune(bad);
    EXPECT_EQ(d.rune, RuneError);
    EXPECT_EQ(d.width, 1);
  }
  EXPECT_EQ(DecodeLastRune("a\xe2\x82\xac").rune, 0x20AC);
  // The stray 0xff counts as a rune of its own.
  EXPECT_EQ(RuneCount("a\xe2\x82\xac\xff"), 3);
  EXPECT_FALSE(ValidUTF8("a\xff"));
  std::string enc;
  AppendRune(enc, 0x1F600);
  EXPECT_EQ(enc, "\xf0\x9f\x98\x80");
  EXPECT_TRUE(IsLetter(U'é'));
  EXPECT_FALSE(IsLetter(U'1'));
  EXPECT_TRUE(IsDigit(0x0663));  // ARABIC-INDIC DIGIT THREE
}

}  // namespace
}  // namespace ruleward::util
