#include "cmd/commands.h"

#include <algorithm>

#include "cmd/apply.h"
#include "cmd/fmt/fmt.h"
#include "cmd/test.h"
#include "cmd/version.h"

namespace ruleward::cmd {
namespace {

template <typename C>
cli::CommandFactory factory(const std::shared_ptr<cli::Ui>& ui) {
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
  bool version = std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a == "-v" || a == "-version" || a == "--version";
  });
  if (version) args.insert(args.begin(), "version");
  return args;
}

int Main(std::vector<std::string> args) {
  cli::Colorize colorize;
  colorize.Disable = !cli::IsTerminal(1);
  auto ui = std::make_shared<cli::ConcurrentUi>(
      std::make_shared<cli::ColorizeUi>(std::make_shared<cli::BasicUi>(0, 1), colorize));

  cli::Cli program;
  program.Args = RewriteVersionArgs(std::move(args));
  program.Commands = Commands(ui);
  program.HelpFunc = cli::BasicHelpFunc("ruleward");
  util::Result<int> code = program.Run();
  if (!code) {
    cli::BasicUi plain(0, 1);
    plain.Error("Error executing CLI: " + code.error().Text());
    return 1;
  }
  return *code;
}

}  // namespace ruleward::cmd
