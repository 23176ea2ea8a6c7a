// The program: its command table and its entry point.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmd/cli/cli.h"
#include "cmd/cli/ui.h"

namespace ruleward::cmd {

// The commands `apply`, `fmt`, `test` and `version`, each made on demand with `ui`.
cli::CommandTable Commands(const std::shared_ptr<cli::Ui>& ui);

// When any argument is "-v", "-version" or "--version", returns "version" followed by all the
// arguments as given; otherwise the arguments unchanged.
std::vector<std::string> RewriteVersionArgs(std::vector<std::string> args);

// Runs `program` and returns the exit code, reporting what its command could not report
// itself:
// - a dispatcher failure prints "Error executing CLI: %s" through `output`, exit code 1;
// - an allocation failure anywhere in the command ends it with "Error: out of memory" on
//   `errors`, exit code 1;
// - when a write to `output` failed (a full disk, a closed descriptor), "Error writing output:
//   REASON" goes to `errors`, REASON being the system's text such as "no space left on
//   device"; a command that succeeded then exits with 1, a failing one keeps its own code.
int RunProgram(cli::Cli& program, cli::BasicUi& output,
               const cli::TextSink& errors = cli::WriteStderr);

// Runs the program with the arguments after its name and returns the exit code. Builds the
// interface stack on standard input and output (colour on when standard output is a
// terminal) and dispatches with `RunProgram`.
int Main(std::vector<std::string> args);

}  // namespace ruleward::cmd
