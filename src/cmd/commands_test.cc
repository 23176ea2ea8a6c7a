/*
 * Tests the program layer: the version-flag rewrite, the general help for the command table, the
 * `version` command's output, each command's bad-flag report, `apply`'s check of environment
 * parameters, and `RunProgram`. For `RunProgram` it covers dispatcher failures, allocation
 * failures and lost output. `FakeCommand` lets a case choose what the command does and returns.
 */
#include "cmd/commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <new>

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
  // Only exact "-v", "-version" and "--version" count, anywhere, even after "--". "-V", "--v",
  // "-versions" and a bare "version" leave the arguments as they are.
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
  // The sink collects whatever the help function writes; an empty log shows the listing is only
  // returned.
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
  // By default `Version` holds the runtime version.
  EXPECT_EQ(v.Version, version::Version());
  EXPECT_EQ(v.Help(), "");
  // Arguments, even unknown flags, are ignored. A prerelease is appended after a dash, as the
  // second line expected below shows.
  EXPECT_EQ(v.Run({"-x", "whatever"}), 0);
  v.VersionPrerelease = "beta1";
  EXPECT_EQ(v.Run({}), 0);
  EXPECT_EQ(ui->OutputText(), "Ruleward v" + std::string(version::Version()) + "\nRuleward v" +
                                  std::string(version::Version()) + "-beta1\n");
  EXPECT_EQ(ui->ErrorText(), "");
}

// Each command's flag set: a bad flag prints the diagnostic, then the command's help.
TEST(CommandsTest, BadFlagsPrintDiagnosticAndHelp) {
  // Every case expects exit code 1, the diagnostic line then the command's own help on the error
  // text, and nothing on output.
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
    // `at` throws for a name missing from the table, and the factory's result is checked before
    // use.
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

// A command that runs `run` with the interface it was given.
class FakeCommand final : public cli::Command {
 public:
  explicit FakeCommand(std::function<int()> run) : run(std::move(run)) {}
  std::string Help() override { return ""; }
  std::string Synopsis() override { return ""; }
  int Run(const std::vector<std::string>&) override { return run(); }

 private:
  std::function<int()> run;
};

// What a command cannot report itself is reported on standard error, with an exit code that
// says the run failed.
TEST(RunProgramTest, ReportsWhatTheCommandCouldNot) {
  // The system text for ENOSPC, which every write to /dev/full gets.
  const std::string noSpace = "Error writing output: no space left on device\n";
  struct Case {
    std::string name;
    bool fullOutput;           // the output goes to /dev/full
    std::function<int()> run;  // nullptr: the command's factory fails
    int code;
    // With output lost, code 0 becomes 1 while 3 stays 3. When the factory fails too, the "Error
    // executing CLI" line is lost as well, so only the write-error line appears.
    std::string errors, output;
  } cases[] = {
      {"success", false, [] { return 0; }, 0, "", "result\n"},
      {"failure", false, [] { return 3; }, 3, "", "result\n"},
      {"success, output lost", true, [] { return 0; }, 1, noSpace, ""},
      {"failure, output lost", true, [] { return 3; }, 3, noSpace, ""},
      {"out of memory", false, []() -> int { throw std::bad_alloc(); }, 1, "Error: out of memory\n",
       "result\n"},
      {"factory fails", false, nullptr, 1, "", "Error executing CLI: no such thing\n"},
      {"factory fails, output lost", true, nullptr, 1, noSpace, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // With /dev/full as output, nothing is written to the pipe, so the pipe reads back empty.
    int outFd = c.fullOutput ? ::open("/dev/full", O_WRONLY | O_CLOEXEC) : fds[1];
    ASSERT_GE(outFd, 0);
    cli::BasicUi output(0, outFd);
    cli::Cli program;
    program.Args = {"run"};
    program.HelpFunc = [](const cli::CommandTable&) { return std::string(); };
    // The factory captures the case by reference. A null `run` makes it fail with "no such thing",
    // which `RunProgram` reports through `output`.
    program.Commands.emplace("run", [&]() -> util::Result<std::unique_ptr<cli::Command>> {
      if (!c.run) return util::Error("no such thing");
      return std::unique_ptr<cli::Command>(std::make_unique<FakeCommand>([&] {
        // "result" is written before `c.run`, so it is on the output even when `run` throws
        // `bad_alloc`.
        output.Output("result");
        return c.run();
      }));
    });
    std::string errors;
    EXPECT_EQ(RunProgram(program, output, [&](std::string_view t) { errors += t; }), c.code);
    EXPECT_EQ(errors, c.errors);
    // Both write descriptors are closed before reading, so the read loop ends at end of input.
    if (c.fullOutput) ::close(outFd);
    ::close(fds[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
    ::close(fds[0]);
    EXPECT_EQ(got, c.output);
  }
}

TEST(CommandsTest, HelpTextsAreTrimmed) {
  auto ui = std::make_shared<cli::MockUi>();
  for (const auto& [name, factory] : Commands(ui)) {
    std::string help = (*factory())->Help();
    if (name == "version") {
      EXPECT_EQ(help, "");
      continue;
    }
    // Every command but `version` starts its help with its usage line and ends it with neither a
    // newline nor a space; `version` has empty help.
    EXPECT_TRUE(help.starts_with("Usage: ruleward " + name + " [options] ")) << name;
    EXPECT_NE(help.back(), '\n') << name;
    EXPECT_NE(help.back(), ' ') << name;
  }
}

}  // namespace
}  // namespace ruleward::cmd
