/*
 * Assembles the program: a table of command factories sharing one interface, an argument rewrite
 * that sends any version flag to `version`, and `RunProgram`. `RunProgram` runs the dispatcher and
 * reports on the error sink what the interface could not carry. `Main` builds the terminal stack
 * and passes its bottom `BasicUi` to `RunProgram`, so that layer's write error can be checked
 * after the run.
 */
#include "cmd/commands.h"

#include <algorithm>
#include <new>

#include "cmd/apply.h"
#include "cmd/fmt/fmt.h"
#include "cmd/test.h"
#include "cmd/version.h"
#include "util/read_file.h"

namespace ruleward::cmd {
namespace {

template <typename C>
cli::CommandFactory factory(const std::shared_ptr<cli::Ui>& ui) {
  // The lambda copies `ui`, so every command made shares the one interface; these factories never
  // fail.
  return [ui]() -> util::Result<std::unique_ptr<cli::Command>> {
    return std::unique_ptr<cli::Command>(std::make_unique<C>(ui));
  };
}

}  // namespace

cli::CommandTable Commands(const std::shared_ptr<cli::Ui>& ui) {
  cli::CommandTable table;
  table.emplace("apply", factory<ApplyCommand>(ui));
  table.emplace("fmt", factory<fmtcmd::FmtCommand>(ui));
  table.emplace("test", factory<TestCommand>(ui));
  table.emplace("version", factory<VersionCommand>(ui));
  return table;
}

std::vector<std::string> RewriteVersionArgs(std::vector<std::string> args) {
  // Only exact matches count, at any position, even after "--".
  bool version = std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a == "-v" || a == "-version" || a == "--version";
  });
  if (version) args.insert(args.begin(), "version");
  return args;
}

int RunProgram(cli::Cli& program, cli::BasicUi& output, const cli::TextSink& errors) {
  int code;
  try {
    util::Result<int> run = program.Run();
    if (run) {
      code = *run;
    } else {
      // This goes through `output`, so a failed write of it is still caught by the `WriteError`
      // check below.
      output.Error("Error executing CLI: " + run.error().Text());
      code = 1;
    }
  } catch (const std::bad_alloc&) {
    // Whatever the command held is released by now; the message itself needs no memory.
    errors("Error: out of memory\n");
    return 1;
  }
  // Checked after a dispatcher failure too, so a lost error message is still reported. A command's
  // non-zero code is kept, and only success turns into 1.
  if (int err = output.WriteError(); err != 0) {
    errors("Error writing output: " + util::ErrnoText(err) + "\n");
    if (code == 0) code = 1;
  }
  return code;
}

int Main(std::vector<std::string> args) {
  cli::Colorize colorize;
  // Colour is off whenever standard output is not a terminal.
  colorize.Disable = !cli::IsTerminal(1);
  auto terminal = std::make_shared<cli::BasicUi>(0, 1);
  auto ui =
      std::make_shared<cli::ConcurrentUi>(std::make_shared<cli::ColorizeUi>(terminal, colorize));

  cli::Cli program;
  program.Args = RewriteVersionArgs(std::move(args));
  program.Commands = Commands(ui);
  program.HelpFunc = cli::BasicHelpFunc("ruleward");
  return RunProgram(program, *terminal);
}

}  // namespace ruleward::cmd
