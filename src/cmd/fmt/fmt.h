// `ruleward fmt`: rewrites policy files into the canonical layout.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmd/cli/cli.h"
#include "cmd/cli/meta.h"

namespace ruleward::fmtcmd {

class FmtCommand final : public cli::Command, public cli::Meta {
 public:
  explicit FmtCommand(std::shared_ptr<cli::Ui> ui) : cli::Meta(std::move(ui)) {}

  std::string Help() override;
  std::string Synopsis() override;
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace ruleward::fmtcmd
