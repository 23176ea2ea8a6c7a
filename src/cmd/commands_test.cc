#include "cmd/commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "cmd/apply.h"
#include "cmd/cli/kv_flag.h"
#include "cmd/fmt/fmt.h"
#include "cmd/test.h"
#include "cmd/version.h"
#include "util/testing/result_matchers.h"
#include "version/version.h"

namespace ruleward::cmd {
namespace {

using ::ruleward::util::testing::IsOk;

TEST(RewriteVersionArgsTest, AnyVersionFlagRunsVersion) {
  using Args = std::vector<std::string>;
  struct Case {
    Args in, want;
  } cases[] = {
      {{}, {}},
      {{"apply", "x.ruleward"}, {"apply", "x.ruleward"}},
      {{"-v"}, {"version", "-v"}},
      {{"apply", "-v", "x.ruleward"}, {"version", "apply", "-v", "x.ruleward"}},
      {{"test", "--", "-version"}, {"version", "test", "--", "-version"}},
      {{"--version"}, {"version", "--version"}},
      {{"-V", "--v", "-versions", "version"}, {"-V", "--v", "-versions", "version"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RewriteVersionArgs(c.in), c.want) << ::testing::PrintToString(c.in);
  }
}

TEST(CommandsTest, TableGeneralHelp) {
  auto ui = std::make_shared<cli::MockUi>();
  std::string log;
  cli::HelpFunc help = cli::BasicHelpFunc("ruleward", [&](std::string_view t) { log += t; });
  EXPECT_EQ(help(Commands(ui)),
            "Usage: ruleward [--version] [--help] <command> [<args>]\n"
            "\n"
            "Available commands are:\n"
            "    apply      Execute a policy and output the result\n"
            "    fmt        Format Ruleward policy to a canonical format\n"
            "    test       Test policies\n"
            "    version    Prints the Ruleward runtime version\n");
  EXPECT_EQ(log, "");
}

TEST(VersionCommandTest, PrintsVersionIgnoringArguments) {
  auto ui = std::make_shared<cli::MockUi>();
  VersionCommand v(ui);
  EXPECT_EQ(v.Version, version::Version());
  EXPECT_EQ(v.Help(), "");
  EXPECT_EQ(v.Run({"-x", "whatever"}), 0);
  v.VersionPrerelease = "beta1";
  EXPECT_EQ(v.Run({}), 0);
  EXPECT_EQ(ui->OutputText(), "Ruleward v" + std::string(version::Version()) + "\nRuleward v" +
                                  std::string(version::Version()) + "-beta1\n");
  EXPECT_EQ(ui->ErrorText(), "");
}

// Each command's flag set: a bad flag prints the diagnostic, then the command's help.
TEST(CommandsTest, BadFlagsPrintDiagnosticAndHelp) {
  struct Case {
    std::string command;
    std::vector<std::string> args;
    std::string diagnostic;
  } cases[] = {
      {"apply", {"-nope"}, "flag provided but not defined: -nope"},
      {"apply", {"-timeout", "5"}, "invalid value \"5\" for flag -timeout: parse error"},
      {"apply", {"-feature", "x"}, "invalid value \"x\" for flag -feature: No '=' value in arg: x"},
      {"apply", {"-json=maybe"}, "invalid boolean value \"maybe\" for -json: parse error"},
      {"test",
       {"-maxConcurrency", "many"},
       "invalid value \"many\" for flag -maxConcurrency: parse error"},
      {"test", {"-run"}, "flag needs an argument: -run"},
      {"fmt", {"-check=2"}, "invalid boolean value \"2\" for -check: parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + ::testing::PrintToString(c.args));
    auto ui = std::make_shared<cli::MockUi>();
    util::Result<std::unique_ptr<cli::Command>> command = Commands(ui).at(c.command)();
    ASSERT_THAT(command, IsOk());
    EXPECT_EQ((*command)->Run(c.args), 1);
    EXPECT_EQ(ui->ErrorText(), c.diagnostic + "\n" + (*command)->Help() + "\n");
    EXPECT_EQ(ui->OutputText(), "");
  }
}

TEST(CommandsTest, ApplyReportsBadEnvironmentParameters) {
  ::setenv("RULEWARD_PARAM_broken", "5x", 1);
  auto ui = std::make_shared<cli::MockUi>();
  ApplyCommand apply(ui);
  EXPECT_EQ(apply.Run({}), 1);
  ::unsetenv("RULEWARD_PARAM_broken");
  EXPECT_EQ(ui->ErrorText(), "bad flag environment key \"RULEWARD_PARAM_broken\": " +
                                 cli::ValueOrJSON("5x").error().Text() + "\n");
}

TEST(CommandsTest, HelpTextsAreTrimmed) {
  auto ui = std::make_shared<cli::MockUi>();
  for (const auto& [name, factory] : Commands(ui)) {
    std::string help = (*factory())->Help();
    if (name == "version") {
      EXPECT_EQ(help, "");
      continue;
    }
    EXPECT_TRUE(help.starts_with("Usage: ruleward " + name + " [options] ")) << name;
    EXPECT_NE(help.back(), '\n') << name;
    EXPECT_NE(help.back(), ' ') << name;
  }
}

}  // namespace
}  // namespace ruleward::cmd
