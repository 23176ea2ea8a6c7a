// `ruleward test`: runs the test cases stored beside policies.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmd/cli/cli.h"
#include "cmd/cli/meta.h"

namespace ruleward::cmd {

class TestCommand final : public cli::Command, public cli::Meta {
 public:
  explicit TestCommand(std::shared_ptr<cli::Ui> ui) : cli::Meta(std::move(ui)) {}

  std::string Help() override;
  std::string Synopsis() override;
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace ruleward::cmd
