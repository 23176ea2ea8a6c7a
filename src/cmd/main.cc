/*
 * Hands the command-line arguments, without the program name, to `ruleward::cmd::Main`.
 */
#include <string>
#include <vector>

#include "cmd/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return ruleward::cmd::Main(std::move(args));
}
