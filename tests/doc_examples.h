// The examples of the user guides in docs/: extraction from Markdown, and runs on the built
// program, so that a change that breaks a documented behaviour fails the tests.
//
// A guide marks an example with an HTML comment placed above its fenced block (blank lines may
// separate them). The comment is invisible on a rendered page; the reader sees the prose.
//
//   <!-- doc-test: pass -->        before ```ruleward: the block is a policy file; running
//   <!-- doc-test: fail -->        `ruleward apply` on it must exit with 0 (pass), 1 (fail, or
//   <!-- doc-test: undefined -->   a setup failure), 2 (undefined), 3 (error: a runtime error)
//   <!-- doc-test: error -->       or 9 (other: any other failure of the policy)
//   <!-- doc-test: other -->
//   <!-- doc-test: file NAME -->   before any block: its text becomes the file NAME (a relative
//                                  path such as ruleward.fcl or test/limits/small.fcl) in the
//                                  directory of every example that follows, up to the next
//                                  heading of level 1 or 2; a later file of the same name
//                                  replaces it
//   <!-- doc-test: session -->     before ```console: each "$ ruleward ..." line is run in turn
//                                  in one directory, and the lines below it, up to the next
//                                  "$ " line, are its exact output (standard output and error as
//                                  a terminal shows them)
//
// Options follow the kind as shell words:
//   args='-param limit=3'   more arguments for `ruleward apply`, placed before the policy file
//   name=limits.ruleward    the policy's file name (default: policy.ruleward)
//   env='NAME=VALUE'        an environment variable for the run; may be given several times
//   output='some text'      text the output must contain; may be given several times
//   skip='reason'           the example is not run and is reported as skipped with the reason
//                           (`grep -rn "skip=" docs/` lists them all)
//
// Every ```ruleward block must carry a mark, so that none escapes the test; other blocks are
// looked at only when marked. Session output is compared line by line with trailing blanks
// removed and trailing empty lines dropped. Timings are not compared: the digits after
// "duration": and the time after "completed in" or "timed out in". An expected line may end in
// an annotation, two or more spaces and "//" followed by a note; a line holding only such a note
// is no output line at all.
#pragma once

#include <string>
#include <vector>

namespace ruleward::doctest {

// A file an example runs with.
struct File {
  std::string name;
  std::string text;
};

// One command of a session and the output it must print.
struct Step {
  std::vector<std::string> args;  // after the program name
  int line = 0;                   // of the "$ " line
  std::string output;             // expected, annotations removed
};

enum class Kind { Policy, Session };

struct Example {
  std::string doc;  // the guide's path as shown in messages, such as docs/language.md
  int line = 0;     // of the opening fence
  Kind kind = Kind::Policy;
  std::string outcome;  // pass, fail, undefined, error or other (policies)
  int exitCode = 0;     // the exit code that outcome stands for
  std::string name = "policy.ruleward";
  std::vector<std::string> args;
  std::vector<std::string> env;  // NAME=VALUE
  std::vector<std::string> output;
  std::string skip;
  std::string text;         // the block's content
  std::vector<Step> steps;  // sessions
  std::vector<File> files;  // in effect at the example
};

struct Extraction {
  std::vector<Example> examples;
  std::vector<std::string> errors;  // "doc:line: message", in document order
};

// Extracts the marked examples of the guide `markdown`, named `doc` in messages. Malformed or
// missing marks are errors; extraction goes on past them.
Extraction Extract(const std::string& doc, const std::string& markdown);

// Runs `example` with the program `binary` in a fresh directory holding its files. Returns an
// empty text when the program behaved as documented, else what went wrong, beginning with
// "doc:line: ".
std::string Run(const Example& example, const std::string& binary);

}  // namespace ruleward::doctest
