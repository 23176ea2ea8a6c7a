// The command dispatcher: picks the command named by the first non-flag argument, handles
// help requests and prints general and command help.
//
// Help and dispatcher errors go to the help writer (standard error by default); what commands
// print goes through their `Ui`. A `Cli` is run once, on one thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ruleward::cli {

// What every command implements.
class Command {
 public:
  virtual ~Command() = default;
  // The long help text, shown for `ruleward NAME -help`.
  virtual std::string Help() = 0;
  // A one-line summary for the general help.
  virtual std::string Synopsis() = 0;
  // Runs with the arguments after the command name; returns the process exit code.
  virtual int Run(const std::vector<std::string>& args) = 0;
};

// Makes a command when the dispatcher needs it; may fail.
using CommandFactory = std::function<util::Result<std::unique_ptr<Command>>()>;
// Command name to factory, in name order.
using CommandTable = std::map<std::string, CommandFactory, std::less<>>;
// Renders the general help for a command table.
using HelpFunc = std::function<std::string(const CommandTable&)>;
// Receives text exactly as it is to be written.
using TextSink = std::function<void(std::string_view text)>;

// Writes `text` to standard error.
void WriteStderr(std::string_view text);

// The general help: "Usage: APP [--version] [--help] <command> [<args>]", a blank line,
// "Available commands are:", then per command in name order four spaces, the name padded to
// the longest name, four spaces and the synopsis. A command whose factory fails is left out;
// "[ERR] cli: Command 'NAME' failed to load: ERROR" goes to `log` as one line prefixed with
// the local date and time ("2006/01/02 15:04:05 ").
HelpFunc BasicHelpFunc(std::string app, TextSink log = WriteStderr);

struct Cli {
  // The arguments after the program name.
  std::vector<std::string> Args;
  CommandTable Commands;
  // Required.
  cli::HelpFunc HelpFunc;
  TextSink HelpWriter = WriteStderr;

  // Dispatches `Args`:
  // - arguments are scanned up to a literal "--"; "-h", "-help" or "--help" anywhere asks for
  //   help; the first argument not beginning with "-" names the command and the arguments
  //   after it are the command's; "-" arguments before it are top-level flags;
  // - help without a command: general help and a newline, 0;
  // - no command, or an unknown one: general help and a newline, 127;
  // - help for a command: its `Help()` and a newline, 0, without running it;
  // - top-level flags: "Invalid flags before the subcommand..." and the command's help, 1;
  // - otherwise the command's `Run` result.
  // Fails only when the command's factory fails, with the factory's error.
  util::Result<int> Run();
};

}  // namespace ruleward::cli
