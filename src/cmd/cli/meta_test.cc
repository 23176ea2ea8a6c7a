/*
 * Tests that a `Meta` flag set turns the `-color` flag into the expander's `Disable` switch and
 * shows the current colour state as the flag's default. It also checks that parser diagnostics
 * reach `Ui.Error` in order and coloured like any other error. Last, `Colorize` and
 * `ColorizeOutput` find the expander only inside the program's `ConcurrentUi`-over-`ColorizeUi`
 * stack. Each case builds its own `Stack`, so the recorded text starts empty.
 */
#include "cmd/cli/meta.h"

#include <gtest/gtest.h>

namespace ruleward::cli {
namespace {

// The interface stack of the program, over a mock terminal.
struct Stack {
  // Members initialise in declaration order: `mock` exists before `colorize` wraps it, and
  // `colorize` exists before the `ConcurrentUi` given to `meta` wraps it.
  std::shared_ptr<MockUi> mock = std::make_shared<MockUi>();
  std::shared_ptr<ColorizeUi> colorize = std::make_shared<ColorizeUi>(mock);
  Meta meta{std::make_shared<ConcurrentUi>(colorize)};

  // The starting state is set before any flag set is made, so `FlagSet` sees it.
  explicit Stack(bool disable) { colorize->Colorize.Disable = disable; }
};

TEST(MetaTest, ColorFlag) {
  // Only the exact text "false" disables colour; "0", "no" and "FALSE" all enable it. No flag at
  // all leaves the starting state as it was, and the parser also accepts the "--" spelling.
  struct Case {
    bool disabledAtStart;
    std::vector<std::string> args;
    bool wantDisable;
  } cases[] = {
      {true, {}, true},
      {false, {}, false},
      {true, {"-color"}, false},
      {true, {"-color=true"}, false},
      {true, {"-color=0"}, false},
      {true, {"-color=no"}, false},
      {false, {"-color=false"}, true},
      {false, {"--color=false"}, true},
      {false, {"-color=FALSE"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Stack s(c.disabledAtStart);
    FlagSet f = s.meta.FlagSet("x");
    ASSERT_TRUE(f.Parse(c.args).has_value());
    EXPECT_EQ(s.colorize->Colorize.Disable, c.wantDisable);
  }
}

TEST(MetaTest, ColorFlagDefaultShowsWhetherColourIsOn) {
  Stack on(false), off(true);
  // The default text is taken when the flag set is made, so it follows `Disable` at that moment:
  // "true" for the stack with colour on, "false" for the other.
  EXPECT_EQ(on.meta.FlagSet("x").Lookup("color")->DefValue, "true");
  EXPECT_EQ(off.meta.FlagSet("x").Lookup("color")->DefValue, "false");
  EXPECT_EQ(on.meta.FlagSet("x").Lookup("color")->Usage, "enable colorized output");
}

// Commands print their help through `Ui.Error` from the usage routine; the parser's own
// diagnostic must arrive first, complete, and before `Parse` returns, every time.
TEST(MetaTest, FlagDiagnosticsReachTheInterfaceInOrderBeforeParseReturns) {
  Stack s(true);
  std::string want;
  // All 200 rounds share one stack, so the error text accumulates. Comparing the whole text after
  // every parse shows that each round's diagnostic and usage are complete before `Parse` returns.
  for (int i = 0; i < 200; ++i) {
    FlagSet f = s.meta.FlagSet("cmd");
    bool json = false;
    f.BoolVar(&json, "json", false, "");
    f.SetUsage([&s] { s.meta.Ui->Error("Usage: ruleward cmd\n\n  Help text."); });
    std::string bad = "-bad" + std::to_string(i);
    ASSERT_FALSE(f.Parse({"-json", bad}).has_value());
    // One round: the parser's diagnostic line, then the usage message, each ended by the mock's
    // newline. No colour tags are added because this stack starts with colour off.
    want += "flag provided but not defined: " + bad + "\nUsage: ruleward cmd\n\n  Help text.\n";
    ASSERT_EQ(s.mock->ErrorText(), want) << "after parse " << i;
  }
  EXPECT_EQ(s.mock->OutputText(), "");
}

TEST(MetaTest, DiagnosticsAreColouredLikeOtherErrors) {
  Stack s(false);
  FlagSet f = s.meta.FlagSet("cmd");
  f.SetUsage([] {});
  ASSERT_FALSE(f.Parse({"-x"}).has_value());
  // With colour on, the diagnostic gets the same error-colour prefix and closing sequence that
  // `ColorizeUi::Error` adds to any error.
  EXPECT_EQ(s.mock->ErrorText(), "\x1b[31mflag provided but not defined: -x\x1b[0m\n");
}

TEST(MetaTest, ColorizeAndColorizeOutput) {
  Stack on(false), off(true);
  ASSERT_EQ(on.meta.Colorize(), &on.colorize->Colorize);
  on.meta.ColorizeOutput("[bold]Pass[reset] - p");
  off.meta.ColorizeOutput("[bold]Pass[reset] - p");
  // With colour on, the expanded message carries one more closing sequence after its own tags.
  // With colour off, the tags are removed.
  EXPECT_EQ(on.mock->OutputText(), "\x1b[1mPass\x1b[0m - p\x1b[0m\n");
  EXPECT_EQ(off.mock->OutputText(), "Pass - p\n");

  // Built differently: no expander, messages pass unexpanded.
  auto mock = std::make_shared<MockUi>();
  // A `Meta` over a bare `MockUi` has no `ColorizeUi` to find. So `Colorize` is null, text passes
  // verbatim, and `-color` still parses without an expander to change.
  Meta plain(mock);
  EXPECT_EQ(plain.Colorize(), nullptr);
  plain.ColorizeOutput("[bold]x");
  EXPECT_EQ(mock->OutputText(), "[bold]x\n");
  FlagSet f = plain.FlagSet("x");
  EXPECT_TRUE(f.Parse({"-color=false"}).has_value());
}

}  // namespace
}  // namespace ruleward::cli
