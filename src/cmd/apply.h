// `ruleward apply`: evaluates policies with their configuration and reports the outcome.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmd/cli/cli.h"
#include "cmd/cli/meta.h"

namespace ruleward::cmd {

class ApplyCommand final : public cli::Command, public cli::Meta {
 public:
  explicit ApplyCommand(std::shared_ptr<cli::Ui> ui) : cli::Meta(std::move(ui)) {}

  std::string Help() override;
  std::string Synopsis() override;
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace ruleward::cmd
