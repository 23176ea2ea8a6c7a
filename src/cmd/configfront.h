// The configuration front the commands share: loading a named configuration file or the
// configuration files of a directory (falling back to the legacy JSON format), splitting the
// collected diagnostics into warnings and errors, keeping a report of the messages for the
// command to print or collect, validating the imports, and installing the configured sources
// into the source cache with optional progress output.
//
// Texts: one diagnostic is "RANGE: SUMMARY; DETAIL" (a range "FILE:LINE,COL-COL" on one line,
// "FILE:LINE,COL-LINE,COL" over several); a list of errors or warnings is `util::MultiError`'s
// text; the collective text of diagnostics is "no diagnostics", the one diagnostic, or the first
// followed by ", and N other diagnostic(s)".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/cli/meta.h"
#include "cmd/cli/ui.h"
#include "config/config.h"
#include "fcl/diagnostic.h"
#include "runtime/cache/cache.h"
#include "util/multi_error.h"
#include "util/result.h"

namespace ruleward::cmd {

// One entry of the report of configuration loading. `Category` is "message" (a text the command
// shows or collects as a warning in JSON output) or "summary" (an explanation shown only to a
// person); `Type` is "err" or "warn", the stream it is printed to.
struct ErrorReport {
  std::string Category;
  std::string Message;
  std::string Type;
  friend bool operator==(const ErrorReport&, const ErrorReport&) = default;
};

inline constexpr std::string_view ReportMessage = "message";
inline constexpr std::string_view ReportSummary = "summary";
inline constexpr std::string_view ReportErr = "err";
inline constexpr std::string_view ReportWarn = "warn";

// Loads the configuration file `name` (".fcl" or ".json", combined with the override files
// beside it), or, with an empty `name`, the configuration files of the directory `path`.
// Diagnostics and explanations go to `report` in the order they arise (a fresh report is used
// when it is null). Errors: "invalid configuration file name %q, all configuration files must
// either have a .fcl or .json extension" (nothing read, nothing reported), and "could not read
// configuration file" (the reasons are in the report).
util::Result<config::Config> LoadConfig(cli::Ui& ui, std::string_view name, std::string_view path,
                                        std::vector<ErrorReport>* report);

// Whether the JSON file `fileName` has the shape of a legacy configuration: an object without
// "policy", "module" or "import" keys, and either no "test" key or a "test" that is not an
// object with "rules". Unreadable files and non-objects are not legacy.
bool DetectLegacy(std::string_view fileName);

// Warnings and errors, each a list whose text is that of `util::MultiError`.
struct ErrWarn {
  util::MultiError Warnings{/*warnings=*/true};
  util::MultiError Errors;
};

// Splits diagnostics by severity, each diagnostic an error with its text, in order.
ErrWarn ConfigErrWarn(const fcl::Diagnostics& diags);
// A `util::MultiError` becomes the error list as it is; any other error a list of itself.
ErrWarn ConfigErrWarn(const util::Error& err);

// "no diagnostics", the text of the only diagnostic, or "FIRST, and N other diagnostic(s)".
std::string DiagnosticsText(const fcl::Diagnostics& diags);

// Checks the configuration's imports against the names of the registered plugins: errors are
// written as an error list through `ui.Error` and give false; warnings are written as a warning
// list through `ui.Error` and give true.
bool ValidateConfig(cli::Ui& ui, const config::Config& cfg,
                    const std::vector<std::string>& plugins);

struct InstallerOpts {
  std::shared_ptr<cache::Manifest> Manifest{};
  cache::Sources Sources{};
  std::string TargetDir{};  // the cache section's directory
  std::string WorkDir{};    // relative addresses resolve against it
  std::string Chroot{};     // local sources must stay inside it; empty: no limit
  std::string SingleKey{};  // "Module", "Plugin", ... in progress lines
  std::string PluralKey{};  // "modules", "plugins", ...
  bool Trace = false;       // print progress
  // Print nothing at all, not even a failure: the caller reports the returned error itself
  // (JSON output, where standard output holds one document).
  bool Quiet = false;
  // Installed copies are made executable by their owner (plugins).
  bool Executable = false;
  // Installed copies are named after a digest of the whole key (keys that hold paths).
  bool KeyDigestNames = false;
};

// The sources a configuration names, by kind, each keyed `keyPrefix` followed by the block's
// name: modules (extension ".ruleward"), plugins with a non-empty source (no extension), static
// imports (".json") and policies (".ruleward").
struct ConfigSources {
  cache::Sources Modules, Plugins, Statics, Policies;
};
ConfigSources SourcesOf(const config::Config& cfg, std::string_view keyPrefix);

// Installs `opts.Sources` into the section when the configuration differs from its manifest,
// printing the changes, and otherwise refreshes the local sources only (a local file may have
// moved or changed since the last run). A failure prints "%s installation failed" and the
// cause, and is returned.
util::Status Install(const cli::Meta& meta, const InstallerOpts& opts);

// The text of a failed installation of a `singleKey` source when it is reported as one message
// (JSON output): "%s installation failed", a blank line and the cause.
std::string InstallFailureText(std::string_view singleKey, const util::Error& cause);

}  // namespace ruleward::cmd
