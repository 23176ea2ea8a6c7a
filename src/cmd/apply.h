// `ruleward apply`: evaluates a policy file, or the policies a configuration declares, and
// reports pass or fail per policy with traces, or one JSON document, and the outcome as the exit
// code: 0 every policy passed, 1 a policy failed (or the run could not be set up), 2 a policy
// ended undefined, 3 a runtime error, 9 any other failure; over several policies the highest.
//
// A run goes: flags (parameters from the environment first), working directory, source cache,
// configuration, plugin registry and features, validation, source installation, import
// assembly, engine and policies, parameters (prompting for missing ones on a terminal) and
// evaluation, output and exit code. Each step is an operation of its own.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/cli/cli.h"
#include "cmd/cli/kv_flag.h"
#include "cmd/cli/meta.h"
#include "cmd/configfront.h"
#include "config/config.h"
#include "engine/engine.h"
#include "engine/registry.h"
#include "runtime/cache/cache.h"
#include "runtime/importer/importer.h"
#include "util/duration.h"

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

  using ErrorReport = cmd::ErrorReport;
  // The JSON document of a failure in JSON mode: {"error", "warnings"}.
  struct ErrorResult {
    std::string Error;
    std::vector<std::string> Warnings;
  };

  // Where the installed sources lie: configured name to file, per kind.
  struct installed {
    std::map<std::string, std::string, std::less<>> Policies, Modules, Plugins, Statics;
  };

  // What one run carries from step to step, in the order the steps fill it. Members are
  // destroyed in reverse: the policies before the engine that made them.
  struct run {
    std::chrono::steady_clock::time_point start;
    // Flags.
    std::string configFile, jsonRule;
    cli::KvJSONFlag globalFlags, paramFlags;
    cli::KvBoolFlag featureFlags;
    bool json = false, prompt = false, trace = false;
    util::Duration timeout{};
    std::optional<std::string> policyArg;  // the first positional argument
    // Later steps.
    std::string workDir;
    cache::Cache cache;
    std::vector<ErrorReport> report;
    config::Config cfg;
    EvalOpts opts;
    // The standard imports and those features add.
    std::unique_ptr<PluginRegistry> registry;
    installed sources;
    std::shared_ptr<token::FileSet> fileSet;
    std::map<std::string, std::shared_ptr<importer::Import>> imports;
    std::unique_ptr<Ruleward> engine;
    std::vector<std::shared_ptr<Policy>> policies;
  };

  // The steps of `Run`. Those returning an exit code end the run with it; nothing goes on.
  void registerFlags(cli::FlagSet& flags, run& r);
  std::optional<int> readEnvParams(run& r);
  std::optional<int> parseFlags(cli::FlagSet& flags, const std::vector<std::string>& args,
                                run& r);
  std::optional<int> findWorkDir(run& r);
  // Opens the source cache under the working directory, creating its directories.
  std::optional<int> openCache(run& r);
  std::optional<int> loadConfiguration(run& r);
  std::optional<int> loadRegistryAndFeatures(run& r);
  std::optional<int> assembleImports(run& r);
  std::optional<int> prepareEngineAndPolicies(run& r);
  std::optional<int> evaluate(run& r, EvalResult& result);
  int output(const run& r, EvalResult& result);
  // A failure that ends the run before evaluation: `outputError` with exit code 1.
  int fatal(const run& r, const std::string& message);

  util::Result<config::Config> loadConfig(const std::string& name, const std::string& dir,
                                          std::vector<ErrorReport>& report);
  // Sets the feature flags from the configuration's `features` overlaid by `flags`, then loads
  // the active features into `opts` and `registry`; the load's error is returned as is.
  util::Status loadFeatures(const config::Config& cfg, const std::map<std::string, bool>& flags,
                            EvalOpts& opts, PluginRegistry& registry);
  // Checks the imports against `plugins`, the registered plugin names. Text output prints the
  // lists; JSON output keeps warnings in the report and ends with the `ErrorResult` on errors.
  std::optional<int> validateConfig(run& r, const std::vector<std::string>& plugins);
  // Installs modules, plugins, static imports and policies into the source cache in that
  // order, recording where each lies in `r.sources`. Progress is printed with -trace; JSON
  // output prints nothing but the `ErrorResult` of a failure.
  std::optional<int> install(run& r);
  // The import table from the configuration, the installed sources and the registered plugins;
  // modules are parsed into `fileSet`, the run's one file set. The error's text is the whole
  // fatal message.
  util::Result<std::map<std::string, std::shared_ptr<importer::Import>>> buildImports(
      const config::Config& cfg, const installed& sources, const PluginFactories& plugins,
      const std::shared_ptr<token::FileSet>& fileSet);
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
