// Tests of the guide example extractor and runner: what the marks mean, which malformed marks are
// reported, and that an example whose documented outcome is wrong makes its test fail.
#include "doc_examples.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruleward::doctest {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Puts "|" between items and nothing before the first, so {"a","b"} gives "a|b" and an empty
// vector gives "".
std::string join(const std::vector<std::string>& items) {
  std::string s;
  for (const std::string& i : items) s += (s.empty() ? "" : "|") + i;
  return s;
}

// A compact description of an extraction: one line per example, then one per error.
std::string summary(const Extraction& x) {
  // Each example becomes one line starting "L<line>", and each extraction error is copied as its
  // own line after all the examples, so a case's expected string shows both at once.
  std::string s;
  for (const Example& ex : x.examples) {
    std::vector<std::string> files;
    for (const File& f : ex.files) files.push_back(f.name);
    s += "L" + std::to_string(ex.line);
    // Policy examples show outcome, exit code, file name, args and expected output; a policy
    // example with no args shows "args[]", so an empty field is still visible.
    if (ex.kind == Kind::Policy) {
      s += " " + ex.outcome + "=" + std::to_string(ex.exitCode) + " " + ex.name + " args[" +
           join(ex.args) + "] output[" + join(ex.output) + "]";
    } else {
      // Session examples show each step as " $<line>[args]=output", where the line is that of the
      // "$" command and the output is the documented text after annotations are stripped.
      for (const Step& st : ex.steps) {
        s += " $" + std::to_string(st.line) + "[" + join(st.args) + "]=" + st.output;
      }
    }
    s += " files[" + join(files) + "]";
    // The skip reason appears only when one was given, so unskipped examples carry no skip field.
    if (!ex.skip.empty()) s += " skip[" + ex.skip + "]";
    s += "\n";
  }
  for (const std::string& e : x.errors) s += e + "\n";
  return s;
}

// Extraction runs under the name "doc.md", so every expected error reads "doc.md:<line>: ...", and
// each summary must match exactly.
TEST(ExtractTest, Marks) {
  struct Case {
    const char* name;
    const char* markdown;
    const char* want;
  };
  const Case cases[] = {
      {"outcome with options",
       "<!-- doc-test: fail args='-param limit=3 -global \"x=a b\"' output='Fail - limits'\n"
       "     name=limits.ruleward -->\n"
       "```ruleward\nmain = rule { false }\n```\n",
       "L3 fail=1 limits.ruleward args[-param|limit=3|-global|x=a b] output[Fail - limits] "
       "files[]\n"},
      {"each outcome has its exit code",
       "<!-- doc-test: pass -->\n```ruleward\n```\n<!-- doc-test: undefined -->\n\n```ruleward\n```"
       "\n<!-- doc-test: error skip='needs the time import' -->\n```ruleward\n```\n",
       "L2 pass=0 policy.ruleward args[] output[] files[]\n"
       "L6 undefined=2 policy.ruleward args[] output[] files[]\n"
       "L9 error=3 policy.ruleward args[] output[] files[] skip[needs the time import]\n"},
      {"unmarked blocks of other languages are not examples",
       "```fcl\nglobal \"x\" { value = 1 }\n```\n```console\n$ ruleward version\n```\n", ""},
      {"files last until a heading of level 1 or 2",
       "## One\n<!-- doc-test: file ruleward.fcl -->\n```fcl\nA\n```\n### One.1\n"
       "<!-- doc-test: file test/p/a.fcl -->\n```\nB\n```\n<!-- doc-test: pass -->\n"
       "```ruleward\n```\n<!-- doc-test: file ruleward.fcl -->\n```fcl\nC\n```\n"
       "<!-- doc-test: pass -->\n```ruleward\n```\n## Two\n<!-- doc-test: pass -->\n"
       "```ruleward\n```\n",
       "L12 pass=0 policy.ruleward args[] output[] files[ruleward.fcl|test/p/a.fcl]\n"
       "L19 pass=0 policy.ruleward args[] output[] files[test/p/a.fcl|ruleward.fcl]\n"
       "L23 pass=0 policy.ruleward args[] output[] files[]\n"},
      {"session steps, annotations removed",
       "<!-- doc-test: session -->\n```console\n$ ruleward version\nRuleward v1  // the version\n"
       "// a note on a line of its own\n\n$ ruleward fmt -check 'a b.ruleward'\n```\n",
       "L2 $3[version]=Ruleward v1\n $7[fmt|-check|a b.ruleward]= files[]\n"},
      {"ruleward block without a mark", "Text.\n\n```ruleward\nmain = rule { true }\n```\n",
       "doc.md:3: ruleward example without a doc-test mark\n"},
      {"unknown kind", "<!-- doc-test: passes -->\n```ruleward\n```\n",
       "doc.md:1: unknown doc-test kind \"passes\" (pass, fail, undefined, error, other, file "
       "or session)\n"},
      {"mark followed by prose", "<!-- doc-test: pass -->\nSome prose.\n```ruleward\n```\n",
       "doc.md:1: doc-test mark not followed by a fenced block\n"
       "doc.md:3: ruleward example without a doc-test mark\n"},
      {"outcome mark on a console block", "<!-- doc-test: pass -->\n```console\n$ ruleward\n```\n",
       "doc.md:1: an outcome mark belongs to a ```ruleward block\n"},
      {"session running another program", "<!-- doc-test: session -->\n```console\n$ ls -l\n```\n",
       "doc.md:2: session line 3: a session runs only \"$ ruleward ...\" commands\n"},
      {"file outside the example's directory", "<!-- doc-test: file ../x.fcl -->\n```fcl\n```\n",
       "doc.md:1: a file mark names one relative file inside the example's directory\n"},
      {"option of another kind",
       "<!-- doc-test: session args=-json -->\n```console\n$ ruleward\n```\n",
       "doc.md:1: option \"args\" is not valid here\n"},
      {"fence not closed", "<!-- doc-test: pass -->\n```ruleward\nmain = rule { true }\n",
       "doc.md:2: fenced block is not closed\n"},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case name, since the loop otherwise gives no hint which case
    // broke.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(Extract("doc.md", c.markdown)), c.want);
  }
}

// Extracts the single example of `markdown` and runs it on the built program.
std::string runOnly(const std::string& markdown) {
  // The guide name "docs/guide.md" is what the runner's messages start with, which the
  // broken-example cases rely on.
  Extraction x = Extract("docs/guide.md", markdown);
  EXPECT_THAT(x.errors, IsEmpty());
  EXPECT_EQ(x.examples.size(), 1u);
  // Indexing examples[0] needs exactly one example; the expectations above have already recorded
  // the failure, so this just returns a marker string.
  if (x.examples.size() != 1) return "no example";
  // An empty result means the documented outcome held; any text describes the mismatch.
  return Run(x.examples[0], RULEWARD_BINARY_DIR "/ruleward");
}

// Each case must run without complaint: one per outcome, then -param with a custom name, an
// environment parameter, a file mark feeding a global, and a session whose expected version is the
// build's own.
TEST(RunTest, DocumentedOutcomeHolds) {
  const char* cases[] = {
      "<!-- doc-test: pass -->\n```ruleward\nmain = rule { 1 + 1 == 2 }\n```\n",
      "<!-- doc-test: fail output='Fail - policy.ruleward' -->\n```ruleward\n"
      "main = rule { 1 > 2 }\n```\n",
      "<!-- doc-test: undefined -->\n```ruleward\nmain = rule { undefined }\n```\n",
      "<!-- doc-test: error output='division by zero' -->\n```ruleward\n"
      "main = rule { 1 / 0 == 1 }\n```\n",
      "<!-- doc-test: other output='Invalid result value' -->\n```ruleward\nmain = null\n```\n",
      "<!-- doc-test: pass args='-param limit=3' name=limits.ruleward -->\n```ruleward\n"
      "param limit\nmain = rule { limit == 3 }\n```\n",
      "<!-- doc-test: pass env=RULEWARD_PARAM_limit=4 -->\n```ruleward\n"
      "param limit\nmain = rule { limit == 4 }\n```\n",
      "<!-- doc-test: file ruleward.fcl -->\n```fcl\n"
      "global \"zone\" {\n  value = \"north\"\n}\n```\n"
      "<!-- doc-test: pass -->\n```ruleward\nmain = rule { zone == \"north\" }\n```\n",
      "<!-- doc-test: session -->\n```console\n$ ruleward version\nRuleward v" RULEWARD_VERSION
      "  // this build\n```\n",
  };
  // Tracing the whole markdown identifies the failing case, since the cases have no names.
  for (const char* md : cases) {
    SCOPED_TRACE(md);
    EXPECT_EQ(runOnly(md), "");
  }
}

// A deliberately broken example of each kind makes the runner report the guide's line.
TEST(RunTest, BrokenExampleFails) {
  struct Case {
    const char* markdown;
    const char* want;
  };
  // Only a substring is matched, because the runner's message goes on with output that varies,
  // such as the actual version or the program's full output.
  const Case cases[] = {
      {"<!-- doc-test: pass -->\n```ruleward\nmain = rule { 1 + 1 == 3 }\n```\n",
       "docs/guide.md:2: expected pass (exit code 0), got exit code 1 from `ruleward apply "
       "policy.ruleward`; the output was:\n"},
      {"<!-- doc-test: fail output='Pass - policy.ruleward' -->\n```ruleward\n"
       "main = rule { false }\n```\n",
       "docs/guide.md:2: the output does not contain \"Pass - policy.ruleward\""},
      {"<!-- doc-test: pass -->\n```ruleward\nmain = rule { zone == \"north\" }\n```\n",
       "docs/guide.md:2: expected pass (exit code 0), got exit code 3"},
      {"<!-- doc-test: session -->\n```console\n$ ruleward version\nRuleward v0.0.0\n```\n",
       "docs/guide.md:3: `ruleward version` printed other output (exit code 0).\n"
       "--- documented:\nRuleward v0.0.0\n--- actual:\nRuleward v"},
      // Timings are masked on both sides before comparing.
      {"<!-- doc-test: file p.ruleward -->\n```ruleward\nmain = rule { true }\n```\n"
       "<!-- doc-test: session -->\n```console\n$ ruleward apply -json p.ruleward\n{\n"
       "  \"duration\": 987654,\n```\n",
       "--- documented:\n{\n  \"duration\": N,\n--- actual:\n{\n  \"duration\": N,\n  \"error\": "
       "null,\n"},
  };
  for (const Case& c : cases) {
    // The markdown itself is the trace label, as these cases have no names either.
    SCOPED_TRACE(c.markdown);
    // HasSubstr makes each want a stable prefix or fragment of the runner's report rather than the
    // whole of it.
    EXPECT_THAT(runOnly(c.markdown), HasSubstr(c.want));
  }
}

}  // namespace
}  // namespace ruleward::doctest
