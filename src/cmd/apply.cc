#include "cmd/apply.h"

#include <string_view>

#include "cmd/cli/kv_flag.h"
#include "util/duration.h"

namespace ruleward::cmd {
namespace {

constexpr std::string_view helpText =
    "Usage: ruleward apply [options] POLICY\n"
    "\n"
    "  Execute the policy file specified by POLICY.\n"
    "\n"
    "  This runs the policy and outputs whether the policy passed or failed.\n"
    "  The exit code also reflects the status of the policy: 0 = pass, 1 = fail,\n"
    "  2 = undefined (fail, but result was undefined), 3 = error.\n"
    "\n"
    "  A configuration file is typically specified with -config to define the\n"
    "  available imports, mock data, and global values. This is used to simulate\n"
    "  a policy embedded within a host system.\n"
    "\n"
    "Options:\n"
    "\n"
    "  -color                 Enable or disable colorized output. Enabled by\n"
    "                         default if running interactively.\n"
    "\n"
    "  -config FILE           Set the configuration file. Default:\n"
    "                         ruleward.[fcl|json].\n"
    "\n"
    "  -feature 'NAME=VALUE'  Enable or disable a feature.\n"
    "                         This flag can be set multiple times. VALUE must be\n"
    "                         one of 1, t, T, TRUE, true, True, 0, f, F, FALSE\n"
    "                         false or False.\n"
    "\n"
    "  -global 'VAR=VALUE'    Set a global value.\n"
    "                         This flag can be set multiple times.\n"
    "\n"
    "  -json                  Enable JSON output. Using this mode, all other\n"
    "                         output will be suppressed and the full detail\n"
    "                         of the apply will be output in a\n"
    "                         machine-readable format. Enabling this implies\n"
    "                         -trace.\n"
    "\n"
    "  -json-rule RULE        Enable JSON output, outputting only the value\n"
    "                         of the specified rule. When running against a\n"
    "                         policy set, the policy must be supplied to\n"
    "                         enable per-rule filtering. Implies -json.\n"
    "\n"
    "  -param 'VAR=VALUE'     Set a parameter value.\n"
    "                         This flag can be set multiple times.\n"
    "\n"
    "  -prompt                Prompt for any required parameters not yet set.\n"
    "                         Enabled by default if running interactively.\n"
    "                         Not allowed in JSON output.\n"
    "\n"
    "  -timeout               Allows users to specify a timeout after which\n"
    "                         the apply command will stop running. There\n"
    "                         is no timeout if not provided. The timeout\n"
    "                         needs to be specified as a Duration type,\n"
    "                         eg: 100ms, 5s etc.\n"
    "\n"
    "  -trace                 Always display the trace output.";

}  // namespace

std::string ApplyCommand::Help() { return std::string(helpText); }

std::string ApplyCommand::Synopsis() { return "Execute a policy and output the result"; }

int ApplyCommand::Run(const std::vector<std::string>& args) {
  cli::FlagSet flags = FlagSet("apply");
  std::string configFile, jsonRule;
  cli::KvJSONFlag globals, params;
  cli::KvBoolFlag features;
  bool json = false, prompt = false, trace = false;
  util::Duration timeout{};
  flags.StringVar(&configFile, "config", "", "");
  flags.Var(&globals, "global", "");
  flags.BoolVar(&json, "json", false, "");
  flags.StringVar(&jsonRule, "json-rule", "", "");
  flags.Var(&params, "param", "");
  flags.Var(&features, "feature", "");
  flags.BoolVar(&prompt, "prompt", cli::IsTerminal(1), "");
  flags.BoolVar(&trace, "trace", false, "");
  flags.DurationVar(&timeout, "timeout", util::Duration(0), "");
  flags.SetUsage([this] { Ui->Error(Help()); });

  // Parameters from the environment come first; command-line values override them.
  if (util::Status st = params.FromEnv("RULEWARD_PARAM_"); !st) {
    Ui->Error(st.error().Text());
    return 1;
  }
  if (!flags.Parse(args).has_value()) return 1;

  // Evaluation arrives with the engine; until then the command says it is missing.
  Ui->Error("ruleward apply: not implemented yet");
  return 1;
}

}  // namespace ruleward::cmd
