// `ruleward test`: runs the test cases stored beside policies.
//
// A policy `<dir>/<name>.ruleward` has its cases in `<dir>/test/<name>/`: configuration files
// (".fcl", or ".json" in the block format's JSON form or the legacy layout) giving mocks,
// imports, globals and parameters, and a `test` block with the rule values the case expects.
// The command finds the policies under the files and directories it is given (or the working
// directory), evaluates each policy once per case with that case's imports, compares the rule
// values of the trace with the expectations, and prints PASS, FAIL or ERROR per case and per
// policy, or one JSON document. Exit codes: 0 every policy passed or had no cases, 1 a policy
// failed or erred (and every setup failure), 2 the `-timeout` limit ran out.
//
// Policies run on parallel tasks, at most `-maxConcurrency` at once; the cases of one policy run
// one after another on its task. Whatever the concurrency, the output is the same: each policy's
// lines are written whole, in the order of the sorted policy list.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/cli/cli.h"
#include "cmd/cli/meta.h"
#include "config/config.h"
#include "runtime/trace/trace.h"
#include "util/colorize.h"
#include "util/multi_error.h"
#include "util/result.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace ruleward::token {
class FileSet;
}  // namespace ruleward::token

namespace ruleward::cmd {

class TestCommand final : public cli::Command, public cli::Meta {
 public:
  explicit TestCommand(std::shared_ptr<cli::Ui> ui) : cli::Meta(std::move(ui)) {}

  std::string Help() override;
  std::string Synopsis() override;
  int Run(const std::vector<std::string>& args) override;
};

// The pieces of the command that stand on their own.
namespace testcmd {

// The `-run` filter: an expression for policy paths and, optionally, one for case paths. Both
// match anywhere in the path (unanchored).
struct testFilter {
  std::shared_ptr<const re2::RE2> Path;
  std::shared_ptr<const re2::RE2> Case;  // null: every case

  // Whether the policy at `path` is kept.
  bool Filter(std::string_view path) const;
  // Whether the case at `path` is kept.
  bool FilterCase(std::string_view path) const;
};

// Compiles "POLICY" or "POLICY/CASE". Errors: "contains more than one '/'" and
// "error parsing regexp: %s".
util::Result<testFilter> newTestFilter(std::string_view text);

// What comparing a case's trace with its expectations gives.
struct details {
  bool Passed = false;
  // Rule name to the failure message of that rule.
  std::map<std::string, std::string> RuleDetail;
  // The detail lines, colour tags expanded by the given expander.
  std::string Text;
};

// Compares the rule values of `t` with the `test` block of `cfg` (without one, or without
// rules, the case passes exactly when the policy did) and writes the details: the policy's
// error, a line per failed expectation, and, when the case failed or `verbose` is set, the
// print output, the rule trace (positions from `fileSet`), the configuration warnings and the
// legacy notice. Messages: "rule %q not found in trace for policy %s", "expected %q to be %s,
// got: %s", "error converting expected value for rule %q to Ruleward value: %s".
details detailLines(const config::Config& cfg, const util::MultiError* warn, bool legacy,
                    const trace::Trace& t, bool verbose, std::string_view policyPath,
                    const token::FileSet* fileSet, const util::Colorize& color);

// Every line of `text` without trailing white space, non-empty lines indented by `n` spaces,
// the whole without trailing white space.
std::string indentString(int n, std::string_view text);

// `path` relative to `workDir` when it can be written so (an absolute path), else unchanged.
std::string statusPath(std::string_view path, std::string_view workDir);

}  // namespace testcmd
}  // namespace ruleward::cmd
