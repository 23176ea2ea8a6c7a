#include "cmd/test.h"

#include <string_view>

#include "cmd/cli/kv_flag.h"
#include "util/duration.h"

namespace ruleward::cmd {
namespace {

constexpr std::string_view helpText =
    "Usage: ruleward test [options] [POLICY ...]\n"
    "\n"
    "  Execute and verify behavior of policies.\n"
    "\n"
    "  This runs the policy with a set of test case configurations and verifies\n"
    "  that rules result in the expected values. Test cases are expected to be in\n"
    "  \"test/<policy>/*.[fcl|json]\" files where \"<policy>\" is the name of the\n"
    "  policy filename without an extension.\n"
    "\n"
    "  You may specify a list of zero or more files or directories to search for\n"
    "  policies. If nothing is specified, the current directory is searched.\n"
    "\n"
    "Options:\n"
    "\n"
    "  -color                 Enable or disable colorized output. Enabled by default if\n"
    "                         running interactively.\n"
    "\n"
    "  -feature 'NAME=VALUE'  Enable or disable a feature.\n"
    "                         This flag can be set multiple times. VALUE must be\n"
    "                         one of 1, t, T, TRUE, true, True, 0, f, F, FALSE,\n"
    "                         false or False.\n"
    "  \n"
    "  -json                  Suppress normal output and output test results as a JSON\n"
    "                         document.\n"
    "\n"
    "  -run=regexp            Run only tests matching the regular expression pattern.\n"
    "                         A '/' splits policy name and test case name.\n"
    "  \n"
    "  -verbose               Show tracing and log output for tests that succeed.\n"
    "\n"
    "  -maxConcurrency        Option to specify the number of tests to be run concurrently.\n"
    "                         Defaults to the number of logical CPUs if not provided. \n"
    "                         To run tests sequentially, use '-maxConcurrency=1'.";

}  // namespace

std::string TestCommand::Help() { return std::string(helpText); }

std::string TestCommand::Synopsis() { return "Test policies"; }

int TestCommand::Run(const std::vector<std::string>& args) {
  cli::FlagSet flags = FlagSet("test");
  bool json = false, verbose = false;
  std::string run;
  int64_t maxConcurrency = 0;
  util::Duration timeout{};
  cli::KvBoolFlag features;
  flags.BoolVar(&json, "json", false, "");
  flags.StringVar(&run, "run", "", "");
  flags.BoolVar(&verbose, "verbose", false, "");
  flags.BoolVar(&verbose, "v", false, "");
  flags.IntVar(&maxConcurrency, "maxConcurrency", 0, "");
  flags.DurationVar(&timeout, "timeout", std::chrono::minutes(5), "");
  flags.Var(&features, "feature", "");
  flags.SetUsage([this] { Ui->Error(Help()); });
  if (!flags.Parse(args).has_value()) return 1;

  // Test runs arrive with the engine; until then the command says it is missing.
  Ui->Error("ruleward test: not implemented yet");
  return 1;
}

}  // namespace ruleward::cmd
