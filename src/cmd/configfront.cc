/*
 * Turns a configuration file name or a directory into a loaded config::Config, recording each
 * diagnostic and explanatory note as an ErrorReport in the order they arise rather than printing
 * it. JSON files go through loadConfigJSON, which may fall back to the legacy reader when
 * DetectLegacy sees a legacy shape, while FCL files and directories go straight through the block
 * loader. ConfigErrWarn splits diagnostics by severity for loading and for import validation.
 * Install compares the cache manifest with the sources, which SourcesOf can build from a config,
 * before running the file installer.
 */
#include "cmd/configfront.h"

#include <algorithm>

#include "config/legacy.h"
#include "config/loader.h"
#include "fmt/format.h"
#include "util/json.h"
#include "util/quote.h"
#include "util/read_file.h"

namespace ruleward::cmd {
namespace {

constexpr std::string_view legacySummary =
    "Legacy configuration detected.\n\nRuleward loaded your configuration from a legacy "
    "configuration that will not\nbe available in future versions of the CLI. Please consult "
    "the documentation\non the Ruleward website for details on the new FCL configuration "
    "format and\nmigrate your configuration to the new format.\n";

constexpr std::string_view warningsSummary =
    "Configuration warnings detected.\n\nRuleward detected issues with your configuration that "
    "may be deprecated or\ncause other issues when using the runtime. Please review the "
    "warnings above\nand make any corrections if need be.";

constexpr std::string_view legacyErrorsSummary =
    "Note that Ruleward will not display configuration errors on legacy JSON\nconfiguration "
    "files anymore. This format is deprecated - please consult the\ndocumentation on the "
    "Ruleward website for details on the FCL configuration and\nmigrate your configuration to "
    "the new format.\n";

constexpr std::string_view readFailed = "could not read configuration file";

// Messages always carry the type "err", so a warnings list is printed to the error stream too,
// while summaries are always "warn".
void addMessage(std::vector<ErrorReport>& report, std::string text) {
  report.push_back({std::string(ReportMessage), std::move(text), std::string(ReportErr)});
}

void addSummary(std::vector<ErrorReport>& report, std::string_view text) {
  report.push_back({std::string(ReportSummary), std::string(text), std::string(ReportWarn)});
}

// The extension of the last element of `name`, from its last "."; empty without one.
std::string_view extension(std::string_view name) {
  // Only the part after the last slash counts: "a.fcl/b" gives the base "b", which has no dot and
  // so an empty extension; "dir/x.json" gives ".json", and ".fcl" alone gives ".fcl".
  size_t slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

util::Result<config::Config> loadConfigJSON(std::string_view name,
                                            std::vector<ErrorReport>& report) {
  config::Config cfg;
  fcl::Diagnostics diags = config::loader::LoadConfigFile(cfg, name, true);
  if (cfg.LegacyFormat) addSummary(report, legacySummary);
  if (diags.empty()) return cfg;

  bool legacy = DetectLegacy(name);
  if (diags.HasErrors() && legacy) {
    // Only errors together with a legacy shape try the legacy reader. When it succeeds, its
    // converted config replaces the block-form one, and the block loader's diagnostics go
    // unreported.
    if (util::Result<config::LegacyConfig> l = config::LoadLegacyConfigFile(name)) {
      addSummary(report, legacySummary);
      return l->ToConfig();
    }
  }

  ErrWarn split = ConfigErrWarn(diags);
  // Errors are reported as the full error list, not the collective text LoadConfig uses for FCL.
  // The legacy note follows when the file had a legacy shape. The returned failure says only that
  // the file could not be read.
  if (!split.Errors.empty()) {
    addMessage(report, split.Errors.Text());
    if (legacy) addSummary(report, legacyErrorsSummary);
    return util::Error(std::string(readFailed));
  }
  // Warnings alone do not fail the load: the warning list comes first, then the summary asking for
  // a review.
  if (!split.Warnings.empty()) {
    addMessage(report, split.Warnings.Text());
    addSummary(report, warningsSummary);
  }
  return cfg;
}

}  // namespace

util::Result<config::Config> LoadConfig(cli::Ui& ui, std::string_view name, std::string_view path,
                                        std::vector<ErrorReport>* report) {
  (void)ui;  // the report carries every message; the command prints it
  std::vector<ErrorReport> fresh;
  // A null report is replaced by a local vector, so messages are still built but are dropped on
  // return.
  std::vector<ErrorReport>& out = report != nullptr ? *report : fresh;

  config::Config cfg;
  fcl::Diagnostics diags;
  if (!name.empty()) {
    std::string_view ext = extension(name);
    // JSON files return from here and nothing below applies to them. Other extensions fail before
    // any file is read, which leaves the report untouched.
    if (ext == ".json") return loadConfigJSON(name, out);
    if (ext != ".fcl") {
      return util::Error(fmt::format(
          "invalid configuration file name {}, all configuration files must either have a .fcl "
          "or .json extension",
          util::Quote(name)));
    }
    diags = config::loader::LoadConfigFile(cfg, name, true);
  } else {
    diags = config::loader::LoadConfigDir(cfg, path);
  }

  if (cfg.LegacyFormat) addSummary(out, legacySummary);
  ErrWarn split = ConfigErrWarn(diags);
  if (!split.Errors.empty()) {
    // The message is DiagnosticsText of all diagnostics, warnings included. With one error and one
    // warning it reads as the first diagnostic followed by ", and 1 other diagnostic(s)".
    addMessage(out, DiagnosticsText(diags));
    return util::Error(std::string(readFailed));
  }
  if (!split.Warnings.empty()) {
    addMessage(out, split.Warnings.Text());
    addSummary(out, warningsSummary);
  }
  return cfg;
}

// Read or parse failures answer false instead of an error. For example {"mock": {}} is legacy,
// {"module": {}, "mock": {}} is not, and {"test": []} is legacy because its test is not an object
// holding rules.
bool DetectLegacy(std::string_view fileName) {
  util::Result<std::string> text = util::ReadFile(fileName);
  if (!text) return false;
  util::Result<util::Value> doc = util::ParseJson(*text);
  if (!doc || !doc->IsMap()) return false;
  for (std::string_view key : {"policy", "module", "import"}) {
    if (doc->Find(key) != nullptr) return false;
  }
  const util::Value* test = doc->Find("test");
  if (test == nullptr) return true;
  return !(test->IsMap() && test->Find("rules") != nullptr);
}

ErrWarn ConfigErrWarn(const fcl::Diagnostics& diags) {
  ErrWarn out;
  for (const fcl::Diagnostic& d : diags) {
    // Only WARNING goes to the warnings list; every other severity counts as an error, and each
    // list keeps the diagnostics' order.
    if (d.Severity == fcl::Severity::WARNING) {
      out.Warnings.Append(util::Error(d.String()));
    } else {
      out.Errors.Append(util::Error(d.String()));
    }
  }
  return out;
}

ErrWarn ConfigErrWarn(const util::Error& err) {
  ErrWarn out;
  out.Errors.Append(err);  // a list contributes its items
  return out;
}

std::string DiagnosticsText(const fcl::Diagnostics& diags) {
  if (diags.empty()) return "no diagnostics";
  if (diags.size() == 1) return diags[0].String();
  return fmt::format("{}, and {} other diagnostic(s)", diags[0].String(), diags.size() - 1);
}

bool ValidateConfig(cli::Ui& ui, const config::Config& cfg,
                    const std::vector<std::string>& plugins) {
  // Both lists are written through ui.Error, never ui.Output; only errors make the result false.
  ErrWarn split = ConfigErrWarn(cfg.ValidateImports(plugins));
  if (!split.Errors.empty()) {
    ui.Error(split.Errors.Text());
    return false;
  }
  if (!split.Warnings.empty()) ui.Error(split.Warnings.Text());
  return true;
}

namespace {

// Sources that are not fetched by address alone: a local path of the working tree may be
// edited or moved between runs without its address changing.
bool refreshedEveryRun(const cache::Sources& sources) {
  return std::any_of(sources.begin(), sources.end(),
                     [](const auto& s) { return cache::IsFileSourceAddr(s.second.Source); });
}

}  // namespace

util::Status Install(const cli::Meta& meta, const InstallerOpts& opts) {
  std::vector<cache::ChangeSet> changes =
      cache::CompareManifestToSources(*opts.Manifest, opts.Sources);
  // Quiet overrides Trace, and output prints nothing under Quiet, so a quiet run writes nothing
  // even when it fails.
  bool trace = opts.Trace && !opts.Quiet;
  auto output = [&](std::string_view text) {
    if (!opts.Quiet) meta.ColorizeOutput(text);
  };

  auto runInstaller = [&]() -> util::Status {
    cache::FileInstallerOpts fo;
    fo.Manifest = opts.Manifest;
    fo.TargetDir = opts.TargetDir;
    fo.WorkDir = opts.WorkDir;
    fo.Chroot = opts.Chroot;
    fo.Sources = opts.Sources;
    fo.Executable = opts.Executable;
    fo.KeyDigestNames = opts.KeyDigestNames;
    util::Result<std::vector<std::unique_ptr<cache::Handler>>> installed =
        cache::NewFileInstaller(std::move(fo)).Install();
    if (installed) return util::OkStatus();
    // A failure prints a bold red line naming SingleKey, then a blank line, then the cause on the
    // error stream, and returns that same error.
    if (!opts.Quiet) {
      output(fmt::format("[reset][bold][red]{} installation failed", opts.SingleKey));
      meta.Ui->Output("");
      meta.Ui->Error(installed.error().Text());
    }
    return installed.error();
  };

  if (!changes.empty()) {
    if (trace) {
      output(fmt::format("[reset][bold]Installing {}...", opts.PluralKey));
      for (const cache::ChangeSet& c : changes) {
        output(fmt::format("  [reset]- {} {} marked as {}", opts.SingleKey, c.Name, c.Op.String()));
      }
    }
    if (!opts.Sources.empty()) {
      if (util::Status st = runInstaller(); !st) return st;
    }
    if (trace) {
      output(fmt::format("[reset][bold][green]{} installation complete", opts.SingleKey));
      meta.Ui->Output("");
    }
    return util::OkStatus();
  }

  // With an unchanged configuration, file-address sources are still reinstalled so their records
  // follow the current files, while the message says nothing changed.
  if (refreshedEveryRun(opts.Sources)) {
    if (util::Status st = runInstaller(); !st) return st;
  }
  if (trace) {
    output(fmt::format("[reset][bold]No {} changed since last install", opts.PluralKey));
    meta.Ui->Output("");
  }
  return util::OkStatus();
}

ConfigSources SourcesOf(const config::Config& cfg, std::string_view keyPrefix) {
  ConfigSources out;
  auto add = [&](cache::Sources& to, const std::string& name, const std::string& source,
                 const char* extension) {
    // The key is keyPrefix plus the block name, e.g. prefix "m/" and module "a" give "m/a"; the
    // source stores that key as its own name too.
    std::string key = std::string(keyPrefix) + name;
    to[key] = cache::Source{key, source, extension};
  };
  for (const auto& [name, m] : cfg.Modules) add(out.Modules, name, m.Source, ".ruleward");
  for (const auto& [name, p] : cfg.Plugins) {
    if (!p.Source.empty()) add(out.Plugins, name, p.Source, "");
  }
  for (const auto& [name, s] : cfg.StaticImports) add(out.Statics, name, s.Source, ".json");
  for (const auto& [name, p] : cfg.Policies) add(out.Policies, name, p.Source, ".ruleward");
  return out;
}

std::string InstallFailureText(std::string_view singleKey, const util::Error& cause) {
  // Example: singleKey "Module" gives "Module installation failed", a blank line, then the cause
  // text.
  return fmt::format("{} installation failed\n\n{}", singleKey, cause.Text());
}

}  // namespace ruleward::cmd
