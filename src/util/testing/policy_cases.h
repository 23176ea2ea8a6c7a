// Data-driven policy cases: every directory <root>/<group>/<case>/ holding a policy file is one
// test, <prefix><group>.<case>, whose run is described in the form of the case's `expect` file
// and compared with it. With UPDATE_GOLDEN set, `expect` is rewritten from the run instead.
//
// `expect` starts with the outcome block (`pass`, `fail`, `error: MESSAGE`, ...), optionally
// followed by sections, each starting with a line that is exactly `--- print` or `--- rules`
// and running to the next such line or the end of the file. A section that is absent is not
// checked.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace ruleward::util::testing {

// The parts of an `expect` file.
struct Expect {
  std::string Outcome;  // the outcome block without its final newline
  bool HasPrint = false;
  std::string Print;  // each line with its newline
  bool HasRules = false;
  std::string Rules;  // each line with its newline
};

Expect ParseExpect(const std::string& text);
std::string FormatExpect(const Expect& e);

// Runs the case in a directory and describes what happened. It sets `ok` to false, having
// reported a failure, when the case itself is broken.
using CaseRunner = std::function<Expect(const std::filesystem::path& dir, bool& ok)>;

// Registers a test per case directory below `root` that holds `policyName`, in the order of
// their paths. Call it before the tests run, from a namespace-scope initializer.
void RegisterPolicyCases(const std::filesystem::path& root, const std::string& prefix,
                         const std::string& policyName, CaseRunner run);

}  // namespace ruleward::util::testing
