/*
 * Tests `Cli::Run` through a fixture whose four fake commands record their arguments and return
 * 42, so a command run can be told apart from the help and error exit codes. The help writer's
 * output and the help function's log are captured into fixture strings and compared per case. A
 * separate test replaces one factory with a failing one to check both the error from `Run` and how
 * the general help logs and omits that command.
 */
#include "cmd/cli/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ruleward::cli {
namespace {

class fakeCommand final : public Command {
 public:
  // `runs` points into the fixture that owns the commands, and each `Run` appends its arguments
  // there.
  fakeCommand(std::string synopsis, std::vector<std::vector<std::string>>* runs)
      : synopsis(std::move(synopsis)), runs(runs) {}
  std::string Help() override { return "Usage: app " + synopsis + "\n\n  Long help."; }
  std::string Synopsis() override { return synopsis; }
  int Run(const std::vector<std::string>& args) override {
    runs->push_back(args);
    return 42;
  }

 private:
  std::string synopsis;
  std::vector<std::vector<std::string>>* runs;
};

struct Fixture {
  std::vector<std::vector<std::string>> runs;
  std::string errOut;
  std::string log;

  Cli Make(std::vector<std::string> args) {
    Cli c;
    c.Args = std::move(args);
    for (std::string name : {"apply", "fmt", "test", "version"}) {
      // `name` is captured by value because the loop variable changes; `this` gives access to the
      // fixture's `runs`.
      c.Commands[name] = [this, name]() -> util::Result<std::unique_ptr<Command>> {
        return std::unique_ptr<Command>(std::make_unique<fakeCommand>(name + " synopsis", &runs));
      };
    }
    // The log should stay empty in the dispatch cases, because every factory there succeeds.
    c.HelpFunc = BasicHelpFunc("app", [this](std::string_view t) { log += t; });
    c.HelpWriter = [this](std::string_view t) { errOut += t; };
    return c;
  }
};

// The longest name, "version", has 7 characters, so "apply" gets 2 padding spaces before the
// four-space separator.
constexpr char generalHelp[] =
    "Usage: app [--version] [--help] <command> [<args>]\n"
    "\n"
    "Available commands are:\n"
    "    apply      apply synopsis\n"
    "    fmt        fmt synopsis\n"
    "    test       test synopsis\n"
    "    version    version synopsis\n"
    "\n";

constexpr char applyHelp[] = "Usage: app apply synopsis\n\n  Long help.\n";

TEST(CliTest, Dispatch) {
  using Runs = std::vector<std::vector<std::string>>;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string errOut;
    Runs runs;
  } cases[] = {
      {{}, 127, generalHelp, {}},
      {{""}, 127, generalHelp, {}},
      {{"nope"}, 127, generalHelp, {}},
      {{"-x"}, 127, generalHelp, {}},
      {{"--", "apply"}, 127, generalHelp, {}},
      {{"--help"}, 0, generalHelp, {}},
      {{"-h"}, 0, generalHelp, {}},
      {{"-help", "nope"}, 127, generalHelp, {}},
      {{"apply"}, 42, "", {{}}},
      {{"apply", "-x", "p.ruleward", "--", "-h"}, 42, "", {{"-x", "p.ruleward", "--", "-h"}}},
      {{"", "apply", "a"}, 42, "", {{"a"}}},
      {{"apply", "-h"}, 0, applyHelp, {}},
      {{"apply", "x", "--help"}, 0, applyHelp, {}},
      {{"-help", "apply"}, 0, applyHelp, {}},
      {{"-json", "apply"},
       1,
       std::string("Invalid flags before the subcommand. If these flags are for\n"
                   "the subcommand, please put them after the subcommand.\n\n") +
           applyHelp,
       {}},
      {{"-json", "apply", "-h"}, 0, applyHelp, {}},
  };
  // A fresh fixture per case keeps the captured output and runs from one case out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Fixture f;
    Cli cli = f.Make(c.args);
    util::Result<int> code = cli.Run();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, c.code);
    EXPECT_EQ(f.errOut, c.errOut);
    EXPECT_EQ(f.runs, c.runs);
    EXPECT_EQ(f.log, "");
  }
}

TEST(CliTest, FailingFactory) {
  Fixture f;
  Cli cli = f.Make({"unavailable"});
  // The failing factory replaces the successful one the fixture registered, so `Run` returns the
  // factory's error instead of an exit code.
  cli.Commands["unavailable"] = []() -> util::Result<std::unique_ptr<Command>> {
    return util::Error("no plugin directory");
  };
  util::Result<int> code = cli.Run();
  ASSERT_FALSE(code.has_value());
  EXPECT_EQ(code.error().Text(), "no plugin directory");

  // The general help leaves it out and logs why; its name still counts for the padding.
  f.errOut.clear();
  // The same `Cli` is rerun with new arguments. Only `errOut` was cleared, which is safe because
  // the failed dispatch above logged nothing.
  cli.Args = {"-h"};
  EXPECT_EQ(*cli.Run(), 0);
  // Padding follows the 11-character "unavailable" even though that command is not listed.
  EXPECT_EQ(f.errOut,
            "Usage: app [--version] [--help] <command> [<args>]\n"
            "\n"
            "Available commands are:\n"
            "    apply          apply synopsis\n"
            "    fmt            fmt synopsis\n"
            "    test           test synopsis\n"
            "    version        version synopsis\n"
            "\n");
  // The timestamp varies, so only its shape is matched, followed by the fixed error line.
  EXPECT_THAT(f.log,
              ::testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                      "\\[ERR\\] cli: Command 'unavailable' failed to load: "
                                      "no plugin directory\n"));
}

}  // namespace
}  // namespace ruleward::cli
