/*
 * Turns each case directory below a root into a registered test. RegisterPolicyCases walks the
 * groups and their cases, keeps those holding the policy file, and gives every case the same body,
 * checkCase. checkCase runs the CaseRunner and then does one of two things: it compares the result
 * with the parsed `expect` file, or, when updating golden files, writes a new one through
 * FormatExpect. For an `expect` file ending in a newline, ParseExpect followed by FormatExpect
 * gives back the same text, so an unchanged run rewrites identical bytes.
 */
#include "util/testing/policy_cases.h"

#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <vector>

#include "util/testing/golden.h"

namespace ruleward::util::testing {

namespace fs = std::filesystem;

namespace {

// Runs the case in `dir` and compares the run with its `expect`, or rewrites `expect`.
void checkCase(const fs::path& dir, const CaseRunner& run) {
  const fs::path expectPath = dir / "expect";
  const bool exists = fs::exists(expectPath);
  // A missing file reads as an empty Expect. In update mode it then adds no old sections; in check
  // mode the assert below stops the test.
  Expect want = exists ? ParseExpect(ReadText(expectPath)) : Expect();
  bool ok = false;
  Expect got = run(dir, ok);
  // The runner has already reported why the case is broken, so neither a comparison nor a rewrite
  // happens.
  if (!ok) return;

  if (UpdatingGolden()) {
    Expect out;
    out.Outcome = got.Outcome;
    // A print section survives if the old file had one, even when the run printed nothing, and is
    // added whenever the run printed something.
    out.HasPrint = want.HasPrint || !got.Print.empty();
    out.Print = got.Print;
    // Rules are added only to a new file whose run produced rules, so an existing file without a
    // rules section stays without one and its rules are never compared.
    out.HasRules = want.HasRules || (!exists && !got.Rules.empty());
    out.Rules = got.Rules;
    std::ofstream(expectPath, std::ios::binary) << FormatExpect(out);
    return;
  }
  ASSERT_TRUE(exists) << expectPath << " is missing; run with UPDATE_GOLDEN=1";
  EXPECT_EQ(got.Outcome, want.Outcome) << "outcome of " << dir;
  if (want.HasPrint) {
    EXPECT_EQ(got.Print, want.Print) << "print output of " << dir;
  }
  if (want.HasRules) {
    EXPECT_EQ(got.Rules, want.Rules) << "rules of " << dir;
  }
}

}  // namespace

Expect ParseExpect(const std::string& text) {
  Expect e;
  std::string* out = &e.Outcome;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    if (line == "--- print") {
      e.HasPrint = true;
      out = &e.Print;
      continue;
    }
    if (line == "--- rules") {
      e.HasRules = true;
      out = &e.Rules;
      continue;
    }
    *out += line;
    *out += '\n';
  }
  if (!e.Outcome.empty() && e.Outcome.back() == '\n') e.Outcome.pop_back();
  return e;
}

std::string FormatExpect(const Expect& e) {
  std::string out = e.Outcome + "\n";
  if (e.HasPrint) out += "--- print\n" + e.Print;
  if (e.HasRules) out += "--- rules\n" + e.Rules;
  return out;
}

void RegisterPolicyCases(const fs::path& root, const std::string& prefix,
                         const std::string& policyName, CaseRunner run) {
  // The runner is moved once into a lambda that every registered case of every group shares.
  auto body = [run = std::move(run)](const fs::path& dir) { checkCase(dir, run); };
  auto name = [](const fs::path& dir) { return dir.filename().string(); };
  for (const fs::path& group : ListDirs(root)) {
    std::vector<fs::path> cases;
    for (const fs::path& c : ListDirs(group)) {
      // Directories lacking the policy file are not registered.
      if (fs::exists(c / policyName)) cases.push_back(c);
    }
    RegisterEach(prefix + group.filename().string(), cases, body, name);
  }
}

}  // namespace ruleward::util::testing
