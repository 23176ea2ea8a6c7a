#include "cmd/fmt/fmt.h"

#include <string_view>

namespace ruleward::fmtcmd {
namespace {

constexpr std::string_view helpText =
    "Usage: ruleward fmt [options] FILE ...\n"
    "\n"
    "  Formats files to a canonical format.\n"
    "\n"
    "  Each FILE is rewritten to a canonical format by default (-write=true).\n"
    "  If FILE is '-' then STDIN will be read and the formatted text will be\n"
    "  written to STDOUT (as if -write=false).\n"
    "\n"
    "Options:\n"
    "\n"
    "  -color        Enable or disable colorized output. Enabled by default if\n"
    "                running interactively.\n"
    "\n"
    "  -write=true   Write formatted policy to the source file. If false, output\n"
    "                will go to stdout.\n"
    "\n"
    "  -check=false  Don't format, only check if formatting is necessary. Files\n"
    "                that require formatting are printed, and a non-zero exit\n"
    "                code is returned if changes are required.";

}  // namespace

std::string FmtCommand::Help() { return std::string(helpText); }

std::string FmtCommand::Synopsis() { return "Format Ruleward policy to a canonical format"; }

int FmtCommand::Run(const std::vector<std::string>& args) {
  cli::FlagSet flags = FlagSet("fmt");
  bool check = false;
  bool write = true;
  flags.BoolVar(&check, "check", false, "");
  flags.BoolVar(&write, "write", true, "");
  flags.SetUsage([this] { Ui->Error(Help()); });
  if (!flags.Parse(args).has_value()) return 1;

  // Formatting arrives with the printer; until then the command says it is missing.
  Ui->Error("ruleward fmt: not implemented yet");
  return 1;
}

}  // namespace ruleward::fmtcmd
