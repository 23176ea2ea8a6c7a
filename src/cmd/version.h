// `ruleward version`: prints the program's version.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmd/cli/cli.h"
#include "cmd/cli/meta.h"

namespace ruleward::cmd {

class VersionCommand final : public cli::Command, public cli::Meta {
 public:
  // Takes the version values of this build.
  explicit VersionCommand(std::shared_ptr<cli::Ui> ui);

  // Empty: the command has no options.
  std::string Help() override;
  std::string Synopsis() override;
  // Ignores `args`; writes "Ruleward v" + `Version` (and "-" + `VersionPrerelease` when there
  // is one) through `Ui.Output` and returns 0.
  int Run(const std::vector<std::string>& args) override;

  std::string Version;
  std::string VersionPrerelease;
};

}  // namespace ruleward::cmd
