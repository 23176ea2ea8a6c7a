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

// Runs the program with the arguments after its name and returns the exit code. Builds the
// interface stack on standard input and output (colour on when standard output is a
// terminal), dispatches, and reports a dispatcher failure as "Error executing CLI: %s" with
// exit code 1.
int Main(std::vector<std::string> args);

}  // namespace ruleward::cmd
