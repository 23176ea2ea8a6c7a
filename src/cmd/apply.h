// `ruleward apply`: evaluates a policy file, or the policies a configuration declares, and
// reports pass or fail per policy with traces, or one JSON document, and the outcome as the exit
// code: 0 every policy passed, 1 a policy failed (or the run could not be set up), 2 a policy
// ended undefined, 3 a runtime error, 9 any other failure; over several policies the highest.
//
// A run goes: flags, configuration, features, validation, source installation, import assembly,
// engine, policies, parameters (prompting for missing ones on a terminal), evaluation, output.
// Each step is an operation of its own.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/cli/cli.h"
#include "cmd/cli/meta.h"
#include "config/config.h"
#include "engine/engine.h"
#include "runtime/importer/importer.h"

namespace ruleward::cmd {

class ApplyCommand final : public cli::Command, public cli::Meta {
 public:
  static constexpr int failureExitCode = 1;
  static constexpr int undefinedExitCode = 2;
  static constexpr int evalErrorExitCode = 3;
  static constexpr int otherErrorExitCode = 9;

  explicit ApplyCommand(std::shared_ptr<cli::Ui> ui) : cli::Meta(std::move(ui)) {}

  std::string Help() override;
  std::string Synopsis() override;
  int Run(const std::vector<std::string>& args) override;

 private:
  friend class ApplyCommandTest;

  // One entry of the report of configuration loading: `Category` "message" or "summary",
  // `Type` "err" or "warn".
  struct ErrorReport {
    std::string Category;
    std::string Message;
    std::string Type;
  };
  // The JSON document of a failure in JSON mode: {"error", "warnings"}.
  struct ErrorResult {
    std::string Error;
    std::vector<std::string> Warnings;
  };

  util::Result<config::Config> loadConfig(const std::string& name, const std::string& dir,
                                          std::vector<ErrorReport>& report);
  util::Status loadFeatures(const config::Config& cfg, const std::map<std::string, bool>& flags,
                            EvalOpts& opts);
  bool validateConfig(const config::Config& cfg);
  // Where the installed sources lie: configured name to file, per kind.
  struct installed {
    std::map<std::string, std::string, std::less<>> Policies, Modules, Plugins, Statics;
  };

  util::Status install(const config::Config& cfg, const std::string& workDir, bool showProgress,
                       installed& sources);
  util::Result<std::map<std::string, std::shared_ptr<importer::Import>>> buildImports(
      const config::Config& cfg, const installed& sources, token::FileSet& fileSet);
  // Reads, parses and prepares the policies, sorted by name. Errors: "Error reading policy:
  // %s", "Error parsing policy: %s", "Error configuring policy %s".
  util::Result<std::vector<std::shared_ptr<Policy>>> buildPolicies(
      const std::vector<config::Policy>& configured, const installed& sources,
      const std::shared_ptr<token::FileSet>& fileSet, Ruleward& engine);
  // Fills `params` from the configuration and the flags, asking for required parameters still
  // missing when prompting; returns an exit code when the run must end.
  std::optional<int> buildParams(const config::Config& cfg,
                                 const std::map<std::string, util::Value>& flags, bool prompt,
                                 bool json, const std::vector<std::shared_ptr<Policy>>& policies,
                                 std::map<std::string, util::Value>& params);
  std::optional<int> promptParam(const ParamSchema& schema, util::Value& value);
  int outputLog(const EvalResult& result, bool showTrace);
  int outputError(const std::string& message, const std::vector<ErrorReport>& report, bool json,
                  int code);
  int outputJSONError(const ErrorResult& result, int code);
  int outputJSONAndExit(const EvalResult& result, const std::string& rule);
  int outputJSONAndExitFull(const EvalResult& result);
  int outputJSONAndExitSingle(const EvalResult& result, const std::string& rule);
  static int determineExitCodeForJSON(const EvalResult& result);
};

}  // namespace ruleward::cmd
