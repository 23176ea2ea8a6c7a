/*
 * Implements the version command: the constructor captures this build's version strings, and Run
 * prints them.
 */
#include "cmd/version.h"

#include "version/version.h"

namespace ruleward::cmd {

VersionCommand::VersionCommand(std::shared_ptr<cli::Ui> ui)
    : cli::Meta(std::move(ui)),
      Version(version::Version()),
      VersionPrerelease(version::VersionPrerelease()) {}

std::string VersionCommand::Help() { return ""; }

std::string VersionCommand::Synopsis() { return "Prints the Ruleward runtime version"; }

int VersionCommand::Run(const std::vector<std::string>&) {
  std::string text = "Ruleward v" + Version;
  // For example, version "1.2.0" with prerelease "rc1" prints "Ruleward v1.2.0-rc1".
  if (!VersionPrerelease.empty()) text += "-" + VersionPrerelease;
  Ui->Output(text);
  return 0;
}

}  // namespace ruleward::cmd
