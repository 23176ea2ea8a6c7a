/*
 * Checks tag expansion with colour on and off, the final reset, every entry of the built-in table
 * and a custom table.
 */
#include "util/colorize.h"

#include <gtest/gtest.h>

namespace ruleward::util {
namespace {

// Each case uses the default table with `Reset` on, so any output with a known tag ends in ESC
// "[0m" unless colour is disabled.
TEST(ColorizeTest, Expand) {
  struct Case {
    std::string in;
    bool disable;
    std::string want;
  } cases[] = {
      {"plain", false, "plain"},
      {"[red]x", false, "\x1b[31mx\x1b[0m"},
      {"[red]x", true, "x"},
      {"[reset][bold][green]1 file(s) formatted.", false,
       "\x1b[0m\x1b[1m\x1b[32m1 file(s) formatted.\x1b[0m"},
      {"[reset_bold]info", false, "\x1b[21minfo\x1b[0m"},
      {"[yellow]a[_light_magenta_]b[dark_gray]c", false, "\x1b[33ma\x1b[105mb\x1b[90mc\x1b[0m"},
      // Unknown tags and tag-like text stay as written; without a known tag there is no reset.
      {"[nope] [] [a b] [x", false, "[nope] [] [a b] [x"},
      {"[nope] [] [a b] [x", true, "[nope] [] [a b] [x"},
      // Matching ignores case but the table does not: "[RED]" is not "red".
      {"[RED]x[red]", false, "[RED]x\x1b[31m\x1b[0m"},
      {"[[red]]", false, "[\x1b[31m]\x1b[0m"},
      {"[rule-1] [red]", true, "[rule-1] "},
  };
  // A fresh expander per case keeps one case's settings from leaking into the next.
  for (const Case& c : cases) {
    Colorize col;
    col.Disable = c.disable;
    EXPECT_EQ(col.Color(c.in), c.want) << c.in << " disable=" << c.disable;
  }
}

// With `Reset` off, nothing follows the text after the last tag.
TEST(ColorizeTest, NoResetWhenResetIsOff) {
  Colorize col;
  col.Reset = false;
  EXPECT_EQ(col.Color("[bold]b"), "\x1b[1mb");
}

// Lists every built-in tag with its code. The size check below makes a table entry without a case
// here fail.
TEST(ColorizeTest, FullTable) {
  struct Case {
    std::string name, code;
  } cases[] = {
      {"default", "39"},
      {"_default_", "49"},
      {"black", "30"},
      {"red", "31"},
      {"green", "32"},
      {"yellow", "33"},
      {"blue", "34"},
      {"magenta", "35"},
      {"cyan", "36"},
      {"light_gray", "37"},
      {"dark_gray", "90"},
      {"light_red", "91"},
      {"light_green", "92"},
      {"light_yellow", "93"},
      {"light_blue", "94"},
      {"light_magenta", "95"},
      {"light_cyan", "96"},
      {"white", "97"},
      {"_black_", "40"},
      {"_red_", "41"},
      {"_green_", "42"},
      {"_yellow_", "43"},
      {"_blue_", "44"},
      {"_magenta_", "45"},
      {"_cyan_", "46"},
      {"_light_gray_", "47"},
      {"_dark_gray_", "100"},
      {"_light_red_", "101"},
      {"_light_green_", "102"},
      {"_light_yellow_", "103"},
      {"_light_blue_", "104"},
      {"_light_magenta_", "105"},
      {"_light_cyan_", "106"},
      {"_white_", "107"},
      {"bold", "1"},
      {"dim", "2"},
      {"underline", "4"},
      {"blink_slow", "5"},
      {"blink_fast", "6"},
      {"invert", "7"},
      {"hidden", "8"},
      {"reset", "0"},
      {"reset_bold", "21"},
  };
  EXPECT_EQ(DefaultColors().size(), std::size(cases));
  Colorize col;
  // Turning the reset off makes each expected output exactly one escape sequence.
  col.Reset = false;
  for (const Case& c : cases) {
    EXPECT_EQ(col.Color("[" + c.name + "]"), "\x1b[" + c.code + "m") << c.name;
  }
}

// A custom table replaces the default one entirely, so "[red]" is unknown here and stays as
// written. This table also goes through the linear lookup.
TEST(ColorizeTest, CustomTable) {
  // Static storage keeps the array alive for as long as the span in `col` refers to it.
  static constexpr ColorCode table[] = {{"warn", "33"}};
  Colorize col;
  col.Colors = table;
  EXPECT_EQ(col.Color("[warn]w [red]"), "\x1b[33mw [red]\x1b[0m");
}

}  // namespace
}  // namespace ruleward::util
