/*
 * Table-tests Unquote across escapes, byte versus rune results, replacement of invalid UTF-8, raw
 * and character literals, and the syntax failures, each of which must carry the text "invalid
 * syntax". It also checks MultiError's text and how appending another MultiError's error flattens
 * it.
 */
#include "util/unquote.h"

#include <gtest/gtest.h>

#include "util/multi_error.h"
#include "util/testing/result_matchers.h"

namespace ruleward::util {
namespace {

using ::ruleward::util::testing::IsOk;

TEST(UnquoteTest, Table) {
  struct Case {
    std::string in;
    bool ok;
    std::string want;
  } cases[] = {
      {R"("")", true, ""},
      {R"("abc")", true, "abc"},
      {R"("日本")", true, "日本"},
      {R"("a\tb\n\"\\")", true, "a\tb\n\"\\"},
      {R"("\a\b\f\r\v")", true, "\a\b\f\r\v"},
      {R"("\x41\101\u00e9\U0001F600")", true, "AA\xc3\xa9\xf0\x9f\x98\x80"},
      {R"("\xff\377")", true, "\xff\xff"},     // single bytes
      {"\"a\xffz\"", true, "a\xef\xbf\xbdz"},  // invalid UTF-8 becomes U+FFFD
      {"`raw\\n\r`", true, "raw\\n"},
      {"'a'", true, "a"},
      {R"('\'')", true, "'"},
      {R"("\'")", false, ""},
      {R"('ab')", false, ""},
      {"''", false, ""},
      {R"("\400")", false, ""},
      {R"("\uD800")", false, ""},
      {R"("\U00110000")", false, ""},
      {R"("\x4")", false, ""},
      {R"("\q")", false, ""},
      {R"("a"b")", false, ""},
      {"\"a\nb\"", false, ""},
      {R"("abc)", false, ""},
      {R"(abc)", false, ""},
      {R"(")", false, ""},
      {R"("\")", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<std::string> got = Unquote(c.in);
    // ASSERT rather than EXPECT, because the success branch dereferences got and needs a value
    // there.
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    } else {
      // Only the fixed message is checked, since Unquote gives the same text for every failure.
      EXPECT_EQ(got.error().Text(), "invalid syntax");
    }
  }
}

TEST(MultiErrorTest, TextsAndFlattening) {
  MultiError list;
  EXPECT_THAT(list.ErrorOrNone(), IsOk());
  list.Append(Error("first"));
  EXPECT_EQ(list.Text(), "1 error occurred:\n\t* first\n\n");

  MultiError inner;
  inner.Append(Error("second"));
  inner.Append(Error("third"));
  // Appending the error of a MultiError with two entries adds both, not one wrapped error, which
  // makes three.
  list.Append(inner.ErrorOrNone().error());
  ASSERT_EQ(list.size(), 3u);
  Status st = list.ErrorOrNone();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "3 errors occurred:\n\t* first\n\t* second\n\t* third\n\n");
  ASSERT_NE(st.error().As<MultiError>(), nullptr);
  EXPECT_EQ(st.error().As<MultiError>()->Errors()[2].Text(), "third");

  // Constructed with true, the list words its header as warnings, singular or plural by count.
  MultiError warnings(true);
  warnings.Append(Error("w"));
  EXPECT_EQ(warnings.Text(), "1 warning occurred:\n\t* w\n\n");
  warnings.Append(Error("v"));
  EXPECT_EQ(warnings.Text(), "2 warnings occurred:\n\t* w\n\t* v\n\n");
}

}  // namespace
}  // namespace ruleward::util
