/*
 * Checks the quoting forms of SplitShellWords and its three failure cases.
 */
#include "util/testing/shell_words.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ruleward::util::testing {
namespace {

TEST(SplitShellWordsTest, Quoting) {
  std::optional<std::vector<std::string>> words = SplitShellWords(R"(a 'b c' "d \"e\"" f\ g)");
  ASSERT_TRUE(words.has_value());
  EXPECT_EQ(*words, (std::vector<std::string>{"a", "b c", "d \"e\"", "f g"}));
  EXPECT_EQ(SplitShellWords("  \t\n"), std::vector<std::string>{});
  // Two quotes alone still yield one empty word, because the quote marks the start of a word.
  EXPECT_EQ(SplitShellWords("''"), std::vector<std::string>{""});
  EXPECT_EQ(SplitShellWords("'open"), std::nullopt);
  EXPECT_EQ(SplitShellWords("\"open"), std::nullopt);
  EXPECT_EQ(SplitShellWords("trailing\\"), std::nullopt);
}

}  // namespace
}  // namespace ruleward::util::testing
