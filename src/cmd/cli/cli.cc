/*
 * Implements the dispatcher declared in cli.h: a standard-error writer, the general-help renderer
 * and `Cli::Run`. `Run` scans the arguments, chooses between help and a command, and hands the
 * rest of the arguments to that command. Commands are built by their factories only when needed.
 * The general help builds every command to read its synopsis, while `Run` builds only the one it
 * dispatches to.
 */
#include "cmd/cli/cli.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "util/check.h"

namespace ruleward::cli {
namespace {

// `localtime_r` is the reentrant form. The format yields a 20-character prefix ending in a space,
// which fits the 32-byte buffer; the returned length `n` trims the string to what `strftime`
// wrote.
std::string logTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  size_t n = std::strftime(buf, sizeof(buf), "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

void writeCommandHelp(const TextSink& out, Command& command) { out(command.Help() + "\n"); }

}  // namespace

void WriteStderr(std::string_view text) {
  while (!text.empty()) {
    // `write` may write only part of the text, so the loop continues from where it stopped. An
    // error or a zero-byte write ends it silently.
    ssize_t n = ::write(2, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

HelpFunc BasicHelpFunc(std::string app, TextSink log) {
  return [app = std::move(app), log = std::move(log)](const CommandTable& commands) {
    std::string out = "Usage: " + app + " [--version] [--help] <command> [<args>]\n\n";
    out += "Available commands are:\n";
    size_t width = 0;
    // The width counts every name, including those whose factory fails below. With "unavailable"
    // (11 characters) in the table, "apply" gets 6 padding spaces plus the four-space separator.
    for (const auto& [name, factory] : commands) width = std::max(width, name.size());
    for (const auto& [name, factory] : commands) {
      util::Result<std::unique_ptr<Command>> command = factory();
      if (!command) {
        log(logTimestamp() + "[ERR] cli: Command '" + name +
            "' failed to load: " + command.error().Text() + "\n");
        continue;
      }
      out += "    " + name + std::string(width - name.size(), ' ') + "    " +
             (*command)->Synopsis() + "\n";
    }
    return out;
  };
}

util::Result<int> Cli::Run() {
  RW_CHECK(HelpFunc != nullptr, "Cli::Run without a HelpFunc");
  bool isHelp = false;
  std::string subcommand;
  std::vector<std::string> subcommandArgs;
  std::vector<std::string> topFlags;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& arg = Args[i];
    // Arguments after "--" are neither help requests nor a command name.
    if (arg == "--") break;
    if (arg == "-h" || arg == "-help" || arg == "--help") {
      isHelp = true;
      continue;
    }
    // Only arguments before the command name are sorted into flags or the name. Later ones are
    // still checked for help but otherwise go to the command untouched, and empty strings are
    // skipped.
    if (subcommand.empty()) {
      if (!arg.empty() && arg[0] == '-') {
        topFlags.push_back(arg);
      } else if (!arg.empty()) {
        subcommand = arg;
        subcommandArgs.assign(Args.begin() + static_cast<std::ptrdiff_t>(i) + 1, Args.end());
      }
    }
  }

  // Help with an unknown command is not caught here; it falls through to 127 below.
  if (isHelp && subcommand.empty()) {
    HelpWriter(HelpFunc(Commands) + "\n");
    return 0;
  }
  auto it = Commands.find(subcommand);
  if (subcommand.empty() || it == Commands.end()) {
    HelpWriter(HelpFunc(Commands) + "\n");
    return 127;
  }
  RW_ASSIGN_OR_RETURN(std::unique_ptr<Command> command, it->second());
  // Help is checked before top-level flags, so "-json apply -h" prints the command help and
  // returns 0.
  if (isHelp) {
    writeCommandHelp(HelpWriter, *command);
    return 0;
  }
  if (!topFlags.empty()) {
    HelpWriter(
        "Invalid flags before the subcommand. If these flags are for\n"
        "the subcommand, please put them after the subcommand.\n\n");
    writeCommandHelp(HelpWriter, *command);
    return 1;
  }
  return command->Run(subcommandArgs);
}

}  // namespace ruleward::cli
