/*
 * Table test for WrapString. Each case gives an input, a limit and the expected output, covering
 * breaks before words that pass the limit, overlong words, kept line breaks, trailing blanks,
 * tabs, the no-break space and widths counted in UTF-8 characters.
 */
#include "util/wordwrap.h"

#include <gtest/gtest.h>

#include <string>

namespace ruleward::util {
namespace {

TEST(WrapStringTest, Table) {
  struct Case {
    const char* name;
    std::string in;
    // Counts characters, not bytes: in the UTF-8 case each word is 3 characters but 6 bytes, so
    // the 7-character line fits at limit 7 although it is 13 bytes.
    size_t limit;
    std::string want;
  } cases[] = {
      {"empty", "", 10, ""},
      {"fits", "foo bar", 7, "foo bar"},
      {"breaks before the word that passes the limit", "foo bar baz", 7, "foo bar\nbaz"},
      {"the space before a break is dropped", "aaa bbb ccc ddd", 8, "aaa bbb\nccc ddd"},
      {"a long word stands alone", "a verylongword b", 5, "a\nverylongword\nb"},
      {"a long first word", "verylongword b", 5, "verylongword\nb"},
      {"line breaks are kept", "one two\nthree four", 8, "one two\nthree\nfour"},
      {"empty lines are kept", "a\n\nb", 3, "a\n\nb"},
      {"runs of blanks inside a line are kept", "a  b", 10, "a  b"},
      {"trailing blanks that fit are kept", "abc   \nd", 10, "abc   \nd"},
      {"trailing blanks that pass are dropped", "abc   \nd", 4, "abc\nd"},
      {"a tab is white space", "aaa\tbbb", 5, "aaa\nbbb"},
      {"no-break space joins words",
       "a\xC2\xA0"
       "b c",
       3,
       "a\xC2\xA0"
       "b\nc"},
      {"widths count characters", "\xC3\xA4\xC3\xB6\xC3\xBC \xC3\xA4\xC3\xB6\xC3\xBC", 7,
       "\xC3\xA4\xC3\xB6\xC3\xBC \xC3\xA4\xC3\xB6\xC3\xBC"},
      {"wider text", "The quick brown fox jumps over the lazy dog", 16,
       "The quick brown\nfox jumps over\nthe lazy dog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WrapString(c.in, c.limit), c.want);
  }
}

}  // namespace
}  // namespace ruleward::util
