/*
 * Builds a Config from configuration files loaded one at a time. Load decodes a parsed file into a
 * File and, only if decoding gave no errors, appends it as a primary file or merges it as an
 * override. Records are kept in maps keyed by name. Appending a duplicate name reports an error
 * and keeps the later record, while merging copies only the attributes the override sets and
 * reports names not declared before. Overrides therefore need their primary files loaded first.
 * Problems are returned as diagnostics for the caller to act on, and ValidateImports checks
 * imports against the standard import names separately.
 */
#include "config/config.h"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "lang/token/token.h"
#include "util/check.h"
#include "util/multi_error.h"
#include "util/quote.h"

namespace ruleward::config {
namespace {

// The range of a record for messages ("file:1,1-9"), or empty for a record not read from a file.
std::string where(const Location& loc) { return loc ? loc->String() : std::string(); }

void report(fcl::Diagnostics& diags, fcl::Severity severity, std::string summary,
            std::string detail, const Location& loc) {
  // The location may be empty for records not read from a file.
  diags.Add({severity, std::move(summary), std::move(detail), loc});
}

// Appends the records of one kind: a name declared before is an error naming the earlier
// declaration, and the new record replaces it.
template <typename Record>
void appendRecords(std::map<std::string, Record>& into, std::vector<Record>& records,
                   std::string_view what, std::string_view plural, fcl::Diagnostics& diags) {
  for (Record& r : records) {
    auto it = into.find(r.Name);
    if (it != into.end()) {
      // The error points at the new record and names where the earlier one was declared.
      report(diags, fcl::Severity::ERROR, fmt::format("Duplicate {} declaration", what),
             fmt::format("A {} named {} was already declared at {}. {} must be unique within a "
                         "configuration.",
                         what, util::Quote(r.Name), where(it->second.Location), plural),
             r.Location);
      // The later record wins, so the configuration stays usable after the error.
      it->second = std::move(r);
    } else {
      // The name is copied first because `r` is moved in the same call, and the order in which
      // arguments are evaluated is unspecified.
      std::string name = r.Name;
      into.emplace(std::move(name), std::move(r));
    }
  }
}

// Merges override records of one kind into existing ones with `merge(base, override)`; a record
// that names nothing declared before is an error.
template <typename Record, typename Merge>
void mergeRecords(std::map<std::string, Record>& into, std::vector<Record>& records,
                  std::string_view what, fcl::Diagnostics& diags, Merge merge) {
  for (Record& r : records) {
    auto it = into.find(r.Name);
    if (it == into.end()) {
      report(diags, fcl::Severity::ERROR,
             fmt::format("Missing base {} declaration to override", what),
             fmt::format("There is no {} named {}. An override file can only override a {} that "
                         "was already declared in a primary configuration file.",
                         what, util::Quote(r.Name), what),
             r.Location);
      // No record is created for an unknown name, so an override can never introduce a
      // declaration.
      continue;
    }
    merge(it->second, std::move(r));
  }
}

}  // namespace

// DecodeFile uses this check to validate names unless the caller replaces it.
Config::Config() : IdentifierCheck(token::IsValidIdent) {}

fcl::Diagnostics Config::Load(const loader::File& file) {
  // Precondition: the loader must have parsed the file.
  RW_CHECK(file.Body != nullptr, "configuration file without a parsed body");
  fcl::Diagnostics diags;
  File decoded;
  DecodeFile(file.Body->Body(), file.Override, IdentifierCheck, decoded, diags);
  // A file with decoding errors adds nothing, so a partly decoded file never changes the
  // configuration.
  if (diags.HasErrors()) return diags;
  if (file.Override) {
    mergeFile(std::move(decoded), diags);
  } else {
    appendFile(std::move(decoded), diags);
  }
  return diags;
}

void Config::appendFile(File file, fcl::Diagnostics& diags) {
  if (file.Ruleward) {
    // Unlike named records, a duplicate ruleward block keeps the first one.
    if (Ruleward) {
      report(diags, fcl::Severity::ERROR, "Duplicate ruleward block",
             fmt::format("A configuration may only have one ruleward configuration. The ruleward "
                         "configuration was previously provided at {}.",
                         where(Ruleward->Location)),
             file.Ruleward->Location);
    } else {
      Ruleward = std::move(file.Ruleward);
    }
  }
  appendRecords(Policies, file.Policies, "policy", "Policies", diags);
  appendRecords(Modules, file.Modules, "module import", "Module imports", diags);
  appendRecords(Mocks, file.Mocks, "mock", "Mocks", diags);
  appendRecords(Plugins, file.Plugins, "plugin import", "Plugin imports", diags);
  // The capital T of "STatic" is part of the message as users have always seen it.
  appendRecords(StaticImports, file.StaticImports, "static import", "STatic imports", diags);
  appendRecords(Globals, file.Globals, "global", "Globals", diags);
  appendRecords(Params, file.Params, "param", "Params", diags);
  if (file.Test) {
    // A duplicate test block also keeps the first one.
    if (Test) {
      report(diags, fcl::Severity::ERROR, "Duplicate test block",
             fmt::format("A configuration may only have one test configuration. The test "
                         "configuration was previously provided at {}.",
                         where(Test->Location)),
             file.Test->Location);
    } else {
      Test = std::move(file.Test);
    }
  }
  // Once any file used the legacy format, the flag stays set.
  if (file.LegacyFormat) LegacyFormat = true;
}

void Config::mergeFile(File file, fcl::Diagnostics& diags) {
  if (file.Ruleward) {
    // An override supplies the whole ruleward block only when no primary gave one. Otherwise only
    // Features is replaced, and only if the override sets it.
    if (!Ruleward) {
      Ruleward = std::move(file.Ruleward);
    } else if (file.Ruleward->Features) {
      Ruleward->Features = std::move(file.Ruleward->Features);
    }
  }
  mergeRecords(Policies, file.Policies, "policy", diags, [](Policy& base, Policy&& o) {
    // Empty strings and absent optionals mean "not set", so an override cannot clear a value back
    // to empty.
    if (!o.Source.empty()) base.Source = std::move(o.Source);
    if (!o.EnforcementLevel.empty()) base.EnforcementLevel = std::move(o.EnforcementLevel);
    if (o.Params) base.Params = std::move(o.Params);
  });
  mergeRecords(Modules, file.Modules, "module import", diags,
               [](config::Module& base, config::Module&& o) {
                 if (!o.Source.empty()) base.Source = std::move(o.Source);
               });
  mergeRecords(Mocks, file.Mocks, "mock", diags, [](Mock& base, Mock&& o) {
    if (o.Data) base.Data = std::move(o.Data);
    if (o.Module) base.Module = std::move(o.Module);
  });
  mergeRecords(Plugins, file.Plugins, "plugin import", diags,
               [](config::Plugin& base, config::Plugin&& o) {
                 if (!o.Source.empty()) base.Source = std::move(o.Source);
                 if (o.Args) base.Args = std::move(o.Args);
                 if (o.Env) base.Env = std::move(o.Env);
                 if (o.Config) base.Config = std::move(o.Config);
               });
  mergeRecords(StaticImports, file.StaticImports, "static import", diags,
               [](StaticImport& base, StaticImport&& o) {
                 if (!o.Source.empty()) base.Source = std::move(o.Source);
                 if (!o.Format.empty()) base.Format = std::move(o.Format);
               });
  mergeRecords(Globals, file.Globals, "global", diags, [](Global& base, Global&& o) {
    // A value of none means the override gave no value.
    if (!o.Value.IsNone()) base.Value = std::move(o.Value);
  });
  mergeRecords(Params, file.Params, "param", diags, [](Parameter& base, Parameter&& o) {
    if (!o.Value.IsNone()) base.Value = std::move(o.Value);
  });
  // An override's test block replaces the whole earlier one without a duplicate error.
  if (file.Test) Test = std::move(file.Test);
}

fcl::Diagnostics Config::ValidateImports(const std::vector<std::string>& plugins) const {
  // The views point into `plugins`, which outlives this call.
  std::set<std::string_view> standard(plugins.begin(), plugins.end());
  fcl::Diagnostics diags;
  // The maps iterate in name order, so diagnostics come out sorted by name within each kind.
  for (const auto& [name, s] : StaticImports) {
    if (!standard.contains(name)) continue;
    report(
        diags, fcl::Severity::ERROR, "Invalid static import name",
        fmt::format("static import {} attempted to override a standard import.", util::Quote(name)),
        s.Location);
  }
  for (const auto& [name, p] : Plugins) {
    if (standard.contains(name)) {
      // Only `config` is used for a standard import. An empty env map does not warn, but any
      // source, args or non-empty env does.
      if (!p.Source.empty() || p.Args || (p.Env && !p.Env->empty())) {
        report(diags, fcl::Severity::WARNING, "Ignored configuration for standard import",
               fmt::format("plugin {} configures a standard import. Only the \"config\" "
                           "attribute is used for standard import configuration. Any additional "
                           "attributes are ignored.",
                           util::Quote(name)),
               p.Location);
      }
    } else if (p.Source.empty()) {
      report(
          diags, fcl::Severity::ERROR, "Plugin source not provided",
          fmt::format("plugin {} is missing the required \"source\" attribute.", util::Quote(name)),
          p.Location);
    }
  }
  return diags;
}

std::string WarningFormatFunc(const std::vector<util::Error>& warnings) {
  // The warning-mode MultiError gives the warnings' combined text, or whatever it yields for an
  // empty list.
  util::MultiError list(/*warnings=*/true);
  for (const util::Error& w : warnings) list.Append(w);
  return list.Text();
}

}  // namespace ruleward::config
