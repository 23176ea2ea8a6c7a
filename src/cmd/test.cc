/*
 * Runs the `test` command: it finds policy files and their case files under the given paths,
 * evaluates each case on a new engine and checks the rules' values against the values the case
 * expects. `TestCommand::Run` parses the flags into a shared `runState`, starts `executeRun` on
 * its own thread and waits until that thread finishes or the timeout passes. `executeRun` gathers,
 * sorts, deduplicates and filters the policies, then spreads them over worker threads. Each worker
 * runs one `policyRun`, which loads, installs and evaluates that policy's cases in turn. All
 * output goes through `runState`, which writes whole policies in list order and stops writing once
 * the deadline has passed.
 */
#include "cmd/test.h"

#include <dirent.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "cmd/cli/kv_flag.h"
#include "cmd/configfront.h"
#include "config/legacy.h"
#include "config/loader.h"
#include "engine/engine.h"
#include "engine/features.h"
#include "engine/registry.h"
#include "fetch/path.h"
#include "fmt/format.h"
#include "imports/imports.h"
#include "imports/standard.h"
#include "imports/static/static.h"
#include "lang/object/compare.h"
#include "lang/object/heap.h"
#include "lang/parser/parser.h"
#include "runtime/cache/cache.h"
#include "runtime/encoding/encoding.h"
#include "runtime/format/rule_trace.h"
#include "util/duration.h"
#include "util/json.h"
#include "util/quote.h"
#include "util/read_file.h"

namespace ruleward::cmd {
namespace {

// Returned by `Help`, which the flag set's usage handler also prints to the error stream.
constexpr std::string_view helpText =
    "Usage: ruleward test [options] [POLICY ...]\n"
    "\n"
    "  Execute and verify behavior of policies.\n"
    "\n"
    "  This runs the policy with a set of test case configurations and verifies\n"
    "  that rules result in the expected values. Test cases are expected to be in\n"
    "  \"test/<policy>/*.[fcl|json]\" files where \"<policy>\" is the name of the\n"
    "  policy filename without an extension.\n"
    "\n"
    "  You may specify a list of zero or more files or directories to search for\n"
    "  policies. If nothing is specified, the current directory is searched.\n"
    "\n"
    "Options:\n"
    "\n"
    "  -color                 Enable or disable colorized output. Enabled by default if\n"
    "                         running interactively.\n"
    "\n"
    "  -feature 'NAME=VALUE'  Enable or disable a feature.\n"
    "                         This flag can be set multiple times. VALUE must be\n"
    "                         one of 1, t, T, TRUE, true, True, 0, f, F, FALSE,\n"
    "                         false or False.\n"
    "  \n"
    "  -json                  Suppress normal output and output test results as a JSON\n"
    "                         document.\n"
    "\n"
    "  -run=regexp            Run only tests matching the regular expression pattern.\n"
    "                         A '/' splits policy name and test case name.\n"
    "  \n"
    "  -verbose               Show tracing and log output for tests that succeed.\n"
    "\n"
    "  -maxConcurrency        Option to specify the number of tests to be run concurrently.\n"
    "                         Defaults to the number of logical CPUs if not provided. \n"
    "                         To run tests sequentially, use '-maxConcurrency=1'.";

// A format string: `{}` receives the quoted extension that `executeRun` passes in.
constexpr std::string_view noPoliciesText =
    "No Ruleward files were found to test.\n\nRuleward files are expected to end in the "
    "extension {}.\nYou may also specify explicit files on the command-line as arguments.";

constexpr std::string_view legacyNotice =
    "test case uses legacy config, please migrate it to an FCL configuration.";

// Status words of policies and cases. `statusNone` marks a policy none of whose cases ran, and
// `statusColor` shows it, like any other unknown word, in yellow.
constexpr std::string_view statusPass = "PASS";
constexpr std::string_view statusFail = "FAIL";
constexpr std::string_view statusError = "ERROR";
constexpr std::string_view statusNone = "?";

// Directory entries are read in batches of this size.
constexpr size_t readBatch = 256;

// `-maxConcurrency`: an integer that may not be negative.
class concurrencyFlag final : public cli::FlagValue {
 public:
  explicit concurrencyFlag(int64_t* p) : p(p) {}
  std::string String() const override { return std::to_string(*p); }
  // Zero is accepted and is the default; `executeRun` then uses the logical CPU count instead.
  util::Status Set(std::string_view text) override {
    util::Result<int64_t> v = cli::ParseFlagInt(text);
    if (!v) return v.error();
    if (*v < 0) return util::Error("must not be negative");
    *p = *v;
    return util::OkStatus();
  }
  std::string_view TypeName() const override { return "int"; }
  std::string ZeroString() const override { return "0"; }

 private:
  int64_t* p;
};

// The extension of the last element of `path`, from its last "."; empty without one.
std::string_view extension(std::string_view path) {
  // Example: "a.b/c" has its dot before the slash and gives ""; "test/x.fcl" gives ".fcl"; a bare
  // name ".json" gives ".json".
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot);
}

// A negative count gives an empty string, not the huge length the cast would otherwise produce.
std::string spaces(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

std::string trimRight(std::string_view s) {
  // Example: "ab \n" gives "ab"; a string made only of whitespace gives "".
  size_t end = s.find_last_not_of(" \t\n\r\v\f");
  return std::string(end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1));
}

std::string statusColor(std::string_view status) {
  if (status == statusPass) return "green";
  if (status == statusFail || status == statusError) return "red";
  return "yellow";
}

// The texts of an error list's items, or the error's one text.
std::vector<std::string> testPolicyMultiErrorStringSlice(const util::Error& err) {
  std::vector<std::string> out;
  // Used for the JSON `errors` lists, so each item of a list becomes its own entry instead of one
  // joined text.
  if (const auto* list = err.As<util::MultiError>()) {
    for (const util::Error& e : list->Errors()) out.push_back(e.Text());
  } else {
    out.push_back(err.Text());
  }
  return out;
}

// An error list's text with its items indented to sit under a case line; another error's text.
std::string testPolicyMultiErrorString(const util::Error& err) {
  const auto* list = err.As<util::MultiError>();
  if (list == nullptr) return err.Text();
  std::string text = list->Text();
  std::string out;
  // Each newline followed by a tab becomes a newline and six spaces; the extra `++i` skips the
  // tab. Example: "x\n\ta" gives "x\n      a".
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == '\t') {
      out += "\n      ";
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string multiErrorString(const util::MultiError& list) {
  // Only called with a non-empty list, since `detailLines` checks for that, so `ErrorOrNone` holds
  // an error here.
  return testPolicyMultiErrorString(list.ErrorOrNone().error());
}

}  // namespace

namespace testcmd {

namespace {

// RE2 logging is turned off, so a bad pattern reaches the caller only as the returned error, which
// is "error parsing regexp: " plus RE2's message.
util::Result<std::shared_ptr<const re2::RE2>> compile(std::string_view expr) {
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(expr.data(), expr.size()), opts);
  if (!re->ok()) return util::Error("error parsing regexp: " + re->error());
  return std::shared_ptr<const re2::RE2>(std::move(re));
}

}  // namespace

// A missing pattern matches every path; otherwise a partial match is enough, so "auth" selects
// both "pol/auth.ruleward" and "pol/authz.ruleward".
bool testFilter::Filter(std::string_view path) const {
  return Path == nullptr ||
         re2::RE2::PartialMatch(re2::StringPiece(path.data(), path.size()), *Path);
}

bool testFilter::FilterCase(std::string_view path) const {
  return Case == nullptr ||
         re2::RE2::PartialMatch(re2::StringPiece(path.data(), path.size()), *Case);
}

// Example: "auth/deny" gives the policy pattern "auth" and the case pattern "deny". "auth" gives
// only a policy pattern, so every case of a matching policy runs, and "a/b/c" is rejected. The
// policy part is compiled even when it is empty, and an empty pattern matches every path.
util::Result<testFilter> newTestFilter(std::string_view text) {
  size_t slash = text.find('/');
  if (slash != std::string_view::npos && text.find('/', slash + 1) != std::string_view::npos) {
    return util::Error("contains more than one '/'");
  }
  testFilter f;
  RW_ASSIGN_OR_RETURN(f.Path, compile(text.substr(0, slash)));
  if (slash != std::string_view::npos) {
    RW_ASSIGN_OR_RETURN(f.Case, compile(text.substr(slash + 1)));
  }
  return f;
}

// Example: with n=2, "a \n\nb" gives "  a\n\n  b". Blank lines stay empty instead of holding only
// the prefix, and trailing whitespace of the whole result is dropped.
std::string indentString(int n, std::string_view text) {
  std::string out;
  std::string prefix = spaces(n);
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    // With no newline left, passing `npos` as the length takes the rest of the text.
    std::string line =
        trimRight(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (start > 0) out += '\n';
    if (!line.empty()) out += prefix + line;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return trimRight(out);
}

// Falls back to the path as given when `fetch::RelPath` gives no result.
std::string statusPath(std::string_view path, std::string_view workDir) {
  std::optional<std::string> rel = fetch::RelPath(workDir, path);
  return rel.has_value() ? *rel : std::string(path);
}

// Builds a case's report text and its verdict. When the config lists expected rules, the case
// passes only if the trace has no error and every listed rule is in the trace with an equal value.
// Otherwise the trace's own result decides. Logs, the trace, config warnings and the legacy notice
// are added only for a failed case or when `verbose` is set.
details detailLines(const config::Config& cfg, const util::MultiError* warn, bool legacy,
                    const trace::Trace& t, bool verbose, std::string_view policyPath,
                    const token::FileSet* fileSet, const util::Colorize& color) {
  details out;
  // Each piece starts with `[reset]` and its colour tag, so a colour never carries over from the
  // previous piece.
  auto detailLine = [&](int indent, std::string_view c, std::string_view text) {
    out.Text += color.Color(fmt::format("[reset][{}]{}{}", c, spaces(indent), text));
  };

  if (t.Err.has_value()) {
    // The whole error is indented by four spaces on each of its lines, so a multi-line error stays
    // under its case line.
    detailLine(0, "red", indentString(4, "Error: " + t.Err->Text()));
    out.Text += "\n";
  }

  if (cfg.Test.has_value() && cfg.Test->Rules.has_value() && !cfg.Test->Rules->empty()) {
    out.Passed = !t.Err.has_value();
    // One heap serves the conversion of every expected value of this case.
    object::Heap heap;
    for (const auto& [name, expected] : *cfg.Test->Rules) {
      const trace::Rule* rule = nullptr;
      if (t.Rules.has_value()) {
        if (auto it = t.Rules->find(name); it != t.Rules->end()) rule = &it->second;
      }
      if (rule == nullptr) {
        std::string msg =
            fmt::format("rule {} not found in trace for policy {}", util::Quote(name), policyPath);
        detailLine(4, "red", msg + "\n");
        out.RuleDetail[name] = msg;
        out.Passed = false;
        continue;
      }
      // A rule that is present in the trace but has no value fails the case without a detail line
      // or a `RuleDetail` entry.
      if (!rule->Value) {
        out.Passed = false;
        continue;
      }
      // A value that `encoding::GoToObject` cannot convert fails the case with its own message
      // instead of being compared.
      util::Result<object::Object> want = encoding::GoToObject(heap, expected);
      if (!want) {
        std::string msg =
            fmt::format("error converting expected value for rule {} to Ruleward value: {}",
                        util::Quote(name), want.error().Text());
        detailLine(4, "red", msg);
        out.RuleDetail[name] = msg;
        out.Passed = false;
        continue;
      }
      // Anything but a boolean true from `CompareEqual` counts as a mismatch, a non-boolean result
      // included.
      object::Object eq = object::CompareEqual(*want, rule->Value);
      if (!(eq.IsBool() && eq.BoolValue())) {
        std::string msg = fmt::format("expected {} to be {}, got: {}", util::Quote(name),
                                      want->String(), rule->Value.String());
        detailLine(4, "red", msg + "\n");
        out.RuleDetail[name] = msg;
        out.Passed = false;
      }
    }
  } else {
    // Without expected rules, the verdict is the evaluation result recorded in the trace.
    out.Passed = t.Result;
  }

  // Passing cases show their logs and trace only at verbosity 2, that is with `-verbose`.
  if (!out.Passed || verbose) {
    std::string c = out.Passed ? "green" : "red";
    if (!t.Print.empty()) {
      out.Text += "\n";
      detailLine(4, c, "logs:\n");
      detailLine(0, c, indentString(6, t.Print));
      out.Text += "\n";
    }
    // A failed case gets an extra blank line before its trace.
    if (!out.Passed) out.Text += "\n";
    detailLine(4, c, "trace:\n");
    // Shown when the trace holds no rules.
    std::string text = "no rules evaluated";
    if (t.Rules.has_value() && !t.Rules->empty()) {
      format::RuleTrace report;
      report.FileSet = fileSet;
      report.EvalResult = t.Result;
      report.Rules = *t.Rules;
      text = report.String();
    }
    detailLine(0, c, indentString(6, text));
    out.Text += "\n";
    // Config warnings are shown with the details, so they appear only for failed cases or with
    // `-verbose`.
    if (warn != nullptr && !warn->empty()) {
      out.Text += "\n";
      detailLine(4, "yellow", multiErrorString(*warn));
      out.Text += "\n";
    }
    // The legacy notice follows the same rule: it appears only for failed cases or with
    // `-verbose`, and always in the JSON output.
    if (legacy) {
      out.Text += "\n";
      detailLine(4, "yellow", "legacy warning:");
      out.Text += "\n";
      detailLine(6, "yellow", legacyNotice);
      out.Text += "\n";
    }
  }
  return out;
}

}  // namespace testcmd

namespace {

using testcmd::testFilter;

// One case file as `loadConfig` leaves it; `runCase` reports `loadErr` as ERROR before doing
// anything else.
struct testPolicyCase {
  std::string Path;
  config::Config Config;
  bool legacy = false;
  std::optional<util::MultiError> warn;
  // The configuration could not be loaded: the case ends in ERROR with this.
  std::optional<util::Error> loadErr;
};

// A policy file with its case files; the `-run` case pattern may remove entries from `casePaths`
// before the run.
struct testPolicy {
  std::string Path;
  std::vector<std::string> casePaths;  // sorted; loaded when the policy runs
};

// One case's outcome as written to the JSON document; `Trace` is set only for cases whose
// evaluation produced a trace.
struct testPolicyCaseResult {
  std::string Path;
  std::string Status;
  std::vector<std::string> Errors;
  std::shared_ptr<trace::Trace> Trace;
  std::optional<std::map<std::string, std::string>> RuleDetail;
  std::vector<std::string> ConfigWarnings;
  bool ConfigLegacy = false;
};

// A policy's outcome. `Cases` stays empty for a policy that could not be read or parsed, or that
// was skipped, and the JSON writes it as null. `Duration` is in milliseconds.
struct testPolicyResult {
  std::string Path;
  std::string Status;
  std::vector<std::string> Errors;
  std::optional<std::map<std::string, testPolicyCaseResult>> Cases;
  int64_t Duration = 0;
};

// One message of the command: through `Ui.Output` or `Ui.Error`.
struct message {
  bool error = false;
  std::string text;
};

int64_t millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

std::string openError(std::string_view path, int err) {
  return fmt::format("open {}: {}", path, util::ErrnoText(err));
}

// The names of the entries of the directory `dir`, with whether each is a directory (symbolic
// links are not followed). Fails with "open DIR: REASON".
util::Result<std::vector<std::pair<std::string, bool>>> readDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return util::Error(openError(dir, errno));
  std::vector<std::pair<std::string, bool>> entries;
  entries.reserve(readBatch);
  // `readdir` returns null both at the end and on failure; clearing errno before each call tells
  // the two apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // When the file system leaves the type unknown, `lstat` decides. Like `d_type`, it does not
    // follow symbolic links, so a link to a directory counts as a file.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      std::string full = dir + "/" + std::string(name);
      isDir = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.emplace_back(std::string(name), isDir);
    errno = 0;
  }
  // errno is saved before `closedir`, which may change it.
  int err = errno;
  ::closedir(d);
  if (err != 0) return util::Error(fmt::format("readdirent {}: {}", dir, util::ErrnoText(err)));
  return entries;
}

// The cases of the policy at `path`: the ".fcl" and ".json" files of `<dir>/test/<name>/`,
// sorted. A missing case directory, or a case "directory" that is no directory, has none.
util::Result<testPolicy> findPolicy(const std::string& path) {
  testPolicy p;
  p.Path = path;
  // Example: "pol/auth.ruleward" gives the name "auth" and the case directory "pol/test/auth"; a
  // name without that suffix, such as "auth.txt", is used whole.
  std::string name = fetch::BaseName(path);
  if (name.size() > 8 && name.ends_with(".ruleward")) name.resize(name.size() - 9);
  std::string caseDir = fetch::JoinPath(fetch::JoinPath(fetch::DirName(path), "test"), name);
  struct stat st {};
  // Any other stat failure, such as a permission error, fails the search for this policy.
  if (::stat(caseDir.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return p;
    return util::Error(openError(caseDir, errno));
  }
  if (!S_ISDIR(st.st_mode)) return p;
  RW_ASSIGN_OR_RETURN(auto entries, readDir(caseDir));
  for (const auto& [entry, isDir] : entries) {
    std::string_view ext = extension(entry);
    // The extension must match exactly, so "A.JSON" is not a case.
    if (isDir || (ext != ".fcl" && ext != ".json")) continue;
    p.casePaths.push_back(fetch::JoinPath(caseDir, entry));
  }
  // Sorted so cases run and print in path order, whatever order the directory lists them in.
  std::sort(p.casePaths.begin(), p.casePaths.end());
  return p;
}

// The policies under the search path `path`: the ".ruleward" files of a directory (not of its
// subdirectories), or the file itself whatever its name.
util::Result<std::vector<testPolicy>> testPolicies(const std::string& path) {
  struct stat st {};
  // A search path that cannot be stat'ed, such as a missing one, makes `executeRun` stop the whole
  // run.
  if (::stat(path.c_str(), &st) != 0) return util::Error(openError(path, errno));
  std::vector<testPolicy> out;
  if (!S_ISDIR(st.st_mode)) {
    RW_ASSIGN_OR_RETURN(testPolicy p, findPolicy(path));
    out.push_back(std::move(p));
    return out;
  }
  RW_ASSIGN_OR_RETURN(auto entries, readDir(path));
  for (const auto& [entry, isDir] : entries) {
    if (isDir || extension(entry) != ".ruleward") continue;
    RW_ASSIGN_OR_RETURN(testPolicy p, findPolicy(fetch::JoinPath(path, entry)));
    out.push_back(std::move(p));
  }
  return out;
}

// Loads the case file at `path`: FCL, or a ".json" file in FCL's JSON form or, failing that, in
// the legacy layout. Warnings are kept with the case; errors make it fail.
testPolicyCase loadConfig(const std::string& path) {
  testPolicyCase c;
  c.Path = path;
  // No diagnostics at all means the file loaded cleanly, so the case is returned at once.
  fcl::Diagnostics diags = config::loader::LoadConfigFile(c.Config, path, true);
  if (diags.empty()) return c;
  // The legacy layout is tried only for a ".json" file that failed as FCL and that `DetectLegacy`
  // recognises. If the legacy load also fails, the FCL diagnostics are reported.
  if (extension(path) == ".json" && diags.HasErrors() && DetectLegacy(path)) {
    if (util::Result<config::LegacyConfig> l = config::LoadLegacyConfigFile(path)) {
      c.Config = l->ToConfig();
      c.legacy = true;
      return c;
    }
  }
  // Warnings and errors are split: a case with only warnings still runs and shows them in its
  // details, while any error makes `runCase` report ERROR.
  ErrWarn split = ConfigErrWarn(diags);
  if (!split.Warnings.empty()) c.warn = std::move(split.Warnings);
  if (!split.Errors.empty()) c.loadErr = split.Errors.ErrorOrNone().error();
  return c;
}

// What the command's tasks share. It is held by shared pointers: when the time runs out the
// command returns, and tasks still finishing keep it alive.
struct runState {
  // The `ui` member is initialised from a copy before the parameter is moved into `meta`, so both
  // hold the same Ui. This relies on `ui` being declared before `meta`.
  runState(std::shared_ptr<cli::Ui> ui, util::Colorize color)
      : ui(ui), meta(std::move(ui)), color(color) {}

  std::shared_ptr<cli::Ui> ui;
  cli::Meta meta;  // for `Install`, which prints nothing here
  util::Colorize color;

  // `deadline` is `start` plus the `-timeout` duration.
  std::chrono::steady_clock::time_point start, deadline;
  bool json = false;
  int64_t maxConcurrency = 0;
  std::optional<testFilter> filter;
  std::vector<std::string> paths;
  std::string workDir;
  // 0 with `-json`, 1 by default, 2 with `-verbose`. At 0 no text lines are built; at 2 passing
  // cases get their details too.
  int verbosity = 1;
  // Set by `executeRun` before any worker starts; `runCase` reads its directories and manifests.
  std::optional<cache::Cache> cache;

  // Output. Policies' lines are written in the order of the sorted list, each policy's whole.
  std::mutex outMu;
  std::condition_variable doneCv;
  bool closed = false;    // Guarded by outMu: the time ran out, nothing more is written.
  bool finished = false;  // Guarded by outMu: the run is over and `code` holds its exit code.
  int code = 0;           // Guarded by outMu.
  // One slot per policy to run, in list order. A slot holds that policy's lines from the moment it
  // ends until its turn to be written.
  std::vector<std::optional<std::vector<message>>> pending;  // Guarded by outMu.
  size_t nextOut = 0;                                        // Guarded by outMu.

  // Engines evaluating a case now; closed, with their plugin processes, when the time runs out.
  std::mutex enginesMu;
  bool cancelled = false;                       // Guarded by enginesMu.
  std::set<std::shared_ptr<Ruleward>> engines;  // Guarded by enginesMu.
  // Read by workers without a lock, so they stop starting policies, cases and engines.
  std::atomic<bool> stop{false};

  std::string colored(std::string_view text) const { return color.Color(text); }

  // Whether output may still be written; the first check past the deadline closes it. Called
  // with outMu held.
  bool admit() {
    // Once closed, output stays closed, so nothing follows the timeout message that
    // `TestCommand::Run` writes.
    if (closed) return false;
    if (std::chrono::steady_clock::now() >= deadline) closed = true;
    return !closed;
  }

  void write(const message& m) {
    if (m.error) {
      ui->Error(m.text);
    } else {
      ui->Output(m.text);
    }
  }

  // Ends the run with `exitCode`, writing `messages` first.
  void finish(int exitCode, const std::vector<message>& messages) {
    // Even when output is closed, the run is still marked finished and waiters are woken, so `Run`
    // can stop waiting.
    std::lock_guard<std::mutex> lk(outMu);
    if (admit()) {
      for (const message& m : messages) write(m);
    }
    finished = true;
    code = exitCode;
    doneCv.notify_all();
  }

  // Hands in the lines of the policy at `index` of the run list; every policy whose turn has
  // come is written.
  void policyDone(size_t index, std::vector<message> lines) {
    // Example with three policies: if policy 2 ends first, its lines wait. When 0 ends, 0 is
    // written; when 1 ends, 1 and then 2 are written. Slots are cleared once their turn passes,
    // even when output is closed.
    std::lock_guard<std::mutex> lk(outMu);
    pending[index] = std::move(lines);
    while (nextOut < pending.size() && pending[nextOut].has_value()) {
      if (admit()) {
        for (const message& m : *pending[nextOut]) write(m);
      }
      pending[nextOut].reset();
      ++nextOut;
    }
  }

  // After `cancel`, no engine is registered, so `eval` gives up instead of starting an engine that
  // nothing would close.
  bool addEngine(const std::shared_ptr<Ruleward>& e) {
    std::lock_guard<std::mutex> lk(enginesMu);
    if (cancelled) return false;
    engines.insert(e);
    return true;
  }

  void removeEngine(const std::shared_ptr<Ruleward>& e) {
    std::lock_guard<std::mutex> lk(enginesMu);
    engines.erase(e);
  }

  // Stops starting anything and hands back the engines evaluating now.
  std::vector<std::shared_ptr<Ruleward>> cancel() {
    // `stop` is set before the lock is taken so workers see it at once. Because `cancelled` is set
    // under the same lock that `addEngine` takes, no engine can join the set after this list is
    // taken.
    stop = true;
    std::lock_guard<std::mutex> lk(enginesMu);
    cancelled = true;
    return {engines.begin(), engines.end()};
  }
};

// One policy's run: its file set and module cache, shared by its cases.
class policyRun {
 public:
  // Holds references to the shared state and the policy, so it must not outlive either. `Run`
  // creates `fileSet` and `file`, which every case then uses.
  policyRun(runState& s, const testPolicy& p) : s(s), p(p) {}

  testPolicyResult Run(std::vector<message>& lines);

 private:
  testPolicyCaseResult runCase(const testPolicyCase& c, std::string& buf);
  util::Result<std::shared_ptr<trace::Trace>> eval(
      const testPolicyCase& c, const std::map<std::string, imports::ModuleAST>& modules,
      const cache::Manifest& pluginManifest, const cache::Manifest& staticManifest);

  // Example: indent 2, PASS and "/w/pol/test/a/x.fcl" with working directory "/w" give "  PASS -
  // pol/test/a/x.fcl" in bold green; `noCases` appends " [no test files]".
  std::string statusLine(int indent, std::string_view status, std::string_view path,
                         bool noCases = false) const {
    return s.colored(fmt::format("[reset][bold][{}]{}{} - {}{}", statusColor(status),
                                 spaces(indent), status, testcmd::statusPath(path, s.workDir),
                                 noCases ? " [no test files]" : ""));
  }
  std::string errLine(int indent, std::string_view text) const {
    return s.colored(fmt::format("[reset][red]{}{}", spaces(indent), text));
  }

  runState& s;
  const testPolicy& p;
  std::shared_ptr<token::FileSet> fileSet;
  std::shared_ptr<const ast::File> file;
  imports::ModuleCache modCache;
};

// Reads and parses the policy once, then runs its cases one by one, sharing `fileSet`, `file` and
// `modCache` among them. Case lines gather in `buf` and go after the policy's status line in
// `lines`, which the caller hands to `policyDone`.
testPolicyResult policyRun::Run(std::vector<message>& lines) {
  auto start = std::chrono::steady_clock::now();
  fileSet = std::make_shared<token::FileSet>();
  testPolicyResult result;
  result.Path = p.Path;

  // A policy that cannot be read or parsed is ERROR, and none of its cases run.
  auto fail = [&](const util::Error& err) {
    if (s.verbosity > 0) {
      lines.push_back({false, statusLine(0, statusError, p.Path)});
      lines.push_back({false, errLine(2, err.Text())});
    }
    result.Status = statusError;
    result.Errors = testPolicyMultiErrorStringSlice(err);
    return result;
  };
  util::Result<std::string> text = util::ReadFile(p.Path);
  if (!text) return fail(text.error());
  parser::FileResult parsed =
      parser::ParseFile(*fileSet, fetch::BaseName(p.Path), std::move(*text));
  if (!parsed.Err) return fail(parsed.Err.error());
  file = std::shared_ptr<const ast::File>(std::move(parsed.File));

  std::string status(statusNone);
  std::string buf;
  result.Cases.emplace();
  for (const std::string& path : p.casePaths) {
    // After the timeout the remaining cases are skipped, and the policy keeps the status it has so
    // far.
    if (s.stop) break;
    testPolicyCase c = loadConfig(path);
    testPolicyCaseResult r = runCase(c, buf);
    // The first case's status is taken as is, except that FAIL or ERROR becomes FAIL; after that
    // only a PASS can turn into FAIL. Example: PASS, ERROR, PASS gives PASS, then FAIL, and FAIL
    // stays. A first ERROR gives FAIL, and no cases leave "?".
    bool taken = false;
    if (status == statusNone) {
      status = r.Status;
      taken = true;
    }
    if ((status == statusPass || taken) && (r.Status == statusFail || r.Status == statusError)) {
      status = statusFail;
    }
    (*result.Cases)[path] = std::move(r);
  }
  result.Status = status;
  if (s.verbosity > 0) {
    lines.push_back({false, statusLine(0, status, p.Path, p.casePaths.empty())});
    // The policy line comes before its cases' lines; an empty block adds no line.
    if (std::string block = trimRight(buf); !block.empty()) lines.push_back({false, block});
  }
  result.Duration = millisSince(start);
  return result;
}

// Runs one case. It installs the case's modules, plugins and static imports into the shared cache,
// takes this case's records back out, parses the modules with mocks merged in and evaluates. Every
// outcome appends the case's status line to `buf`, followed by details when there are any.
testPolicyCaseResult policyRun::runCase(const testPolicyCase& c, std::string& buf) {
  testPolicyCaseResult r;
  r.Path = c.Path;
  auto fail = [&](const util::Error& err, bool asList) {
    buf += statusLine(2, statusError, c.Path) + "\n";
    // With `asList`, an error list becomes indented items in the text and separate entries in
    // `Errors`; otherwise the error's single text is used.
    buf += errLine(4, (asList ? testPolicyMultiErrorString(err) : err.Text()) + "\n");
    r.Status = statusError;
    r.Errors = asList ? testPolicyMultiErrorStringSlice(err) : std::vector{err.Text()};
    return r;
  };
  if (c.loadErr.has_value()) return fail(*c.loadErr, true);

  std::string_view ext = extension(c.Path);
  // Example: "pol/test/auth/deny.fcl" gives the prefix "pol/test/auth/deny", so its sources are
  // keyed "pol/test/auth/deny/<block name>" and cases sharing the cache never share keys.
  std::string prefix = c.Path.substr(0, c.Path.size() - ext.size());
  // The case file's directory as an absolute path.
  std::string base = fetch::JoinPath(s.workDir, fetch::DirName(c.Path));
  // A relative case path was joined to the working directory above; an absolute one uses its own
  // directory.
  if (c.Path.starts_with("/")) base = fetch::DirName(c.Path);

  // The case's sources go into the test sections under "<case path>/<block name>".
  ConfigSources sources = SourcesOf(c.Config, prefix + "/");
  // Each kind of source goes to its own manifest and directory of the test cache; only plugins are
  // installed as executables.
  struct section {
    cache::Sources& sources;
    const std::shared_ptr<cache::Manifest>& manifest;
    const std::string& dir;
    const char *single, *plural;
    bool executable;
  } sections[] = {
      {sources.Modules, s.cache->ModulesManifest, s.cache->ModulesDir, "Module", "modules", false},
      {sources.Plugins, s.cache->PluginsManifest, s.cache->PluginsDir, "Plugin", "plugins", true},
      {sources.Statics, s.cache->StaticsManifest, s.cache->StaticsDir, "Static import",
       "static imports", false},
  };
  // A kind with no sources is skipped. An install failure ends the case as ERROR, with the
  // installer's error as a single text.
  for (section& sec : sections) {
    if (sec.sources.empty()) continue;
    InstallerOpts opts;
    opts.Manifest = sec.manifest;
    // The sources are moved out of `sources`, which is not read again.
    opts.Sources = std::move(sec.sources);
    opts.TargetDir = sec.dir;
    opts.WorkDir = base;
    opts.SingleKey = sec.single;
    opts.PluralKey = sec.plural;
    opts.Quiet = true;  // the failure is reported as the case's
    opts.Executable = sec.executable;
    opts.KeyDigestNames = true;
    if (util::Status st = Install(s.meta, opts); !st) return fail(st.error(), false);
  }

  // This case's records, under the block names.
  std::string keyPrefix = prefix + "/";
  // Builds a manifest of only this case's records, with the prefix removed. For example, the key
  // "pol/test/auth/deny/geo" becomes "geo", the block name the config uses. Records of other cases
  // in the shared manifest are left out.
  auto caseManifest = [&](const cache::Manifest& m) {
    std::shared_ptr<cache::Manifest> out = cache::NewManifest();
    m.Each([&](const std::string& key, const cache::Record& rec) {
      if (!key.starts_with(keyPrefix)) return;
      std::string name = key.substr(keyPrefix.size());
      cache::Record own = rec;
      own.Key = name;
      out->Set(name, std::move(own));
    });
    return out;
  };
  std::shared_ptr<cache::Manifest> modules = caseManifest(*s.cache->ModulesManifest);
  std::shared_ptr<cache::Manifest> plugins = caseManifest(*s.cache->PluginsManifest);
  std::shared_ptr<cache::Manifest> statics = caseManifest(*s.cache->StaticsManifest);

  // Mocks from the config are merged with the installed modules before parsing. Parsing goes
  // through `modCache`, which all cases of the policy share.
  util::Result<std::map<std::string, imports::ModuleMetadata>> metadata =
      imports::MergeModulesMocks(c.Config, *modules);
  if (!metadata) return fail(metadata.error(), true);
  util::Result<std::map<std::string, imports::ModuleAST>> parsedModules =
      imports::ParseModules(*metadata, fileSet, &modCache, base);
  if (!parsedModules) return fail(parsedModules.error(), true);

  util::Result<std::shared_ptr<trace::Trace>> t = eval(c, *parsedModules, *plugins, *statics);
  // Errors from `eval` are reported like those of `fail`, but split into items when the error is a
  // list.
  if (!t) {
    buf += statusLine(2, statusError, c.Path) + "\n";
    buf += errLine(4, t.error().Text() + "\n");
    r.Status = statusError;
    r.Errors = testPolicyMultiErrorStringSlice(t.error());
    return r;
  }

  const trace::Trace& tr = **t;
  testcmd::details d =
      testcmd::detailLines(c.Config, c.warn.has_value() ? &*c.warn : nullptr, c.legacy, tr,
                           s.verbosity > 1, p.Path, fileSet.get(), s.color);
  // A trace error is ERROR even if every expected value matched. Only PASS ends its line here: for
  // ERROR and FAIL the newline comes with the details below, which are never empty for them,
  // because they hold the error or the trace section.
  if (tr.Err.has_value()) {
    buf += statusLine(2, statusError, c.Path);
    r.Status = statusError;
    r.Errors = testPolicyMultiErrorStringSlice(*tr.Err);
  } else if (d.Passed) {
    buf += statusLine(2, statusPass, c.Path) + "\n";
    r.Status = statusPass;
  } else {
    buf += statusLine(2, statusFail, c.Path);
    r.Status = statusFail;
  }
  if (!d.Text.empty()) buf += "\n" + d.Text;

  r.Trace = *t;
  r.RuleDetail = std::move(d.RuleDetail);
  if (c.warn.has_value()) {
    for (const util::Error& e : c.warn->Errors()) r.ConfigWarnings.push_back(e.Text());
  }
  r.ConfigLegacy = c.legacy;
  return r;
}

// Builds the imports for one case and evaluates the policy on a new engine, returning its trace.
// The engine is registered with `runState` while it works, so a timeout can close it.
util::Result<std::shared_ptr<trace::Trace>> policyRun::eval(
    const testPolicyCase& c, const std::map<std::string, imports::ModuleAST>& modules,
    const cache::Manifest& pluginManifest, const cache::Manifest& staticManifest) {
  const config::Config& cfg = c.Config;
  PluginRegistry registry;
  // The standard plugins are registered first; `features::Load` then receives the registry and
  // `opts`.
  registry.Register(imports::Standard().Plugins);
  EvalOpts opts;
  if (util::Status st = features::Load({{std::string(features::RegistryOpt), &registry},
                                        {std::string(features::EvalOptsOpt), &opts}});
      !st) {
    return util::Error("Error loading features: " + st.error().Text());
  }
  PluginFactories registered = registry.Get();
  std::vector<std::string> names;
  for (const auto& [name, factory] : registered) names.push_back(name);
  // Every plugin the config imports must be among the registered names; otherwise the diagnostics'
  // text becomes the case's error.
  if (fcl::Diagnostics diags = cfg.ValidateImports(names); diags.HasErrors()) {
    return util::Error(DiagnosticsText(diags));
  }

  RW_ASSIGN_OR_RETURN(auto plugins, imports::BuildPlugins(cfg, registered, &pluginManifest));
  std::map<std::string, std::shared_ptr<Module>> built;
  for (const auto& [name, m] : modules) {
    util::Result<std::shared_ptr<Module>> mod = NewModule(name, m.File, m.FileSet, m.Force);
    if (!mod) {
      return util::Error(
          fmt::format("Error configuring module {}: {}", util::Quote(name), mod.error().Text()));
    }
    built[name] = std::move(*mod);
  }
  RW_ASSIGN_OR_RETURN(auto statics,
                      imports::BuildStaticImports(cfg.StaticImports, &staticManifest, ""));
  RW_ASSIGN_OR_RETURN(auto table, imports::BuildImports(plugins, built, statics));

  // Checked after the build steps, so a run that has timed out starts no new engine.
  if (s.stop) return util::Error("test command timed out");
  Config engineConfig;
  engineConfig.Imports = std::move(table);
  engineConfig.DataObject = imports::static_::NewObject;
  std::shared_ptr<Ruleward> engine = Ruleward::New(std::move(engineConfig));
  // Declared before `addEngine`, so an engine refused after `cancel` is still closed. On every
  // return, the engine leaves the set before it is closed.
  struct closer {
    runState& s;
    std::shared_ptr<Ruleward>& e;
    ~closer() {
      s.removeEngine(e);
      (void)e->Close();  // always succeeds
    }
  } closeEngine{s, engine};
  if (!s.addEngine(engine)) return util::Error("test command timed out");

  std::shared_ptr<Policy> policy = engine->Policy(c.Path);
  // Destructors run in reverse order, so `Unlock` runs on every return before `closer` closes the
  // engine.
  struct unlocker {
    std::shared_ptr<Policy>& p;
    ~unlocker() { p->Unlock(); }
  } unlock{policy};
  policy->SetPolicy(file, fileSet);
  if (util::Status st = policy->SetReady(); !st) {
    return util::Error("Error configuring policy " + st.error().Text());
  }

  // Config globals go in as data and params as parameters, replacing any entry of the same name
  // already in `opts`.
  for (const auto& [name, g] : cfg.Globals) opts.Data[name] = g.Value;
  for (const auto& [name, v] : cfg.Params) opts.Params[name] = v.Value;
  // Tracing is required, because the verdict and the report are read from the trace.
  opts.Trace = true;
  opts.EvalAll = false;
  std::vector<std::shared_ptr<Policy>> run{policy};
  EvalResult result = engine->Eval(run, &opts);
  // An evaluation that yields no trace is an error for the case.
  if (result.Policies.empty() || result.Policies[0].Trace == nullptr) {
    return util::Error("the policy was not evaluated");
  }
  return result.Policies[0].Trace;
}

// Writes the JSON document of the results.
util::Result<std::string> resultJSON(const std::map<std::string, const testPolicyResult*>& results,
                                     int64_t duration) {
  // Policies and cases appear in path order, since the maps keep their keys sorted. Empty error
  // and warning lists are written as null, as are a missing `Cases`, `Trace` or `RuleDetail`. A
  // trace that fails to write fails the whole document.
  std::string out;
  util::JSONWriteOptions o;
  o.indent = "  ";
  util::JSONWriter w(out, o);
  auto texts = [&](const std::vector<std::string>& list) {
    if (list.empty()) {
      w.Null();
      return;
    }
    w.BeginArray();
    for (const std::string& t : list) w.String(t);
    w.EndArray();
  };
  w.BeginObject();
  w.Key("policies");
  w.BeginObject();
  for (const auto& [path, p] : results) {
    w.Key(path);
    w.BeginObject();
    w.Key("path");
    w.String(p->Path);
    w.Key("status");
    w.String(p->Status);
    w.Key("errors");
    texts(p->Errors);
    w.Key("cases");
    if (!p->Cases.has_value()) {
      w.Null();
    } else {
      w.BeginObject();
      for (const auto& [casePath, c] : *p->Cases) {
        w.Key(casePath);
        w.BeginObject();
        w.Key("path");
        w.String(c.Path);
        w.Key("status");
        w.String(c.Status);
        w.Key("errors");
        texts(c.Errors);
        w.Key("trace");
        if (c.Trace == nullptr) {
          w.Null();
        } else {
          RW_RETURN_IF_ERROR(c.Trace->WriteJSON(w));
        }
        w.Key("rule_detail");
        if (!c.RuleDetail.has_value()) {
          w.Null();
        } else {
          w.BeginObject();
          for (const auto& [rule, msg] : *c.RuleDetail) {
            w.Key(rule);
            w.String(msg);
          }
          w.EndObject();
        }
        w.Key("config_warnings");
        texts(c.ConfigWarnings);
        w.Key("config_legacy");
        w.Bool(c.ConfigLegacy);
        w.EndObject();
      }
      w.EndObject();
    }
    w.Key("duration");
    w.Int(p->Duration);
    w.EndObject();
  }
  w.EndObject();
  w.Key("duration");
  w.Int(duration);
  w.EndObject();
  return out;
}

// Finds, filters and runs the policies, then writes the closing line or the JSON document.
void executeRun(const std::shared_ptr<runState>& state) {
  // Every path through this function ends in exactly one `finish`, which wakes `TestCommand::Run`.
  runState& s = *state;
  std::vector<testPolicy> found;
  for (const std::string& path : s.paths) {
    util::Result<std::vector<testPolicy>> policies = testPolicies(path);
    // A search path that cannot be read stops the run before anything is evaluated.
    if (!policies) {
      s.finish(
          1,
          {{true, fmt::format("Error loading policies in {}: {}", path, policies.error().Text())}});
      return;
    }
    for (testPolicy& p : *policies) found.push_back(std::move(p));
  }
  if (found.empty()) {
    s.finish(1, {{true, fmt::format(noPoliciesText, util::Quote(".ruleward"))}});
    return;
  }

  // Sorted by directory, then file name, then full path, so "a/z.ruleward" comes before
  // "b/a.ruleward". Equal paths end up next to each other, which lets the loop below drop repeats.
  std::stable_sort(found.begin(), found.end(), [](const testPolicy& a, const testPolicy& b) {
    std::string da = fetch::DirName(a.Path), db = fetch::DirName(b.Path);
    if (da != db) return da < db;
    std::string ba = fetch::BaseName(a.Path), bb = fetch::BaseName(b.Path);
    if (ba != bb) return ba < bb;
    return a.Path < b.Path;  // so that the same path named twice sits together
  });
  std::vector<testPolicy> toRun;
  size_t count = found.size();
  std::optional<std::string> previous;
  for (testPolicy& p : found) {
    // A policy named twice, for example through two search paths, runs once. `count` leaves out
    // such repeats but still includes policies the filter skips.
    bool duplicate = previous == p.Path;
    previous = p.Path;
    if (duplicate) {
      --count;
      continue;
    }
    if (s.filter.has_value()) {
      if (!s.filter->Filter(p.Path)) continue;
      // Cases are matched by their full path, so the case pattern can match any part of it.
      std::erase_if(p.casePaths, [&](const std::string& c) { return !s.filter->FilterCase(c); });
    }
    toRun.push_back(std::move(p));
  }

  // Test installs go to a cache in ".ruleward" under the working directory, with their own names
  // for modules, plugins and static imports.
  util::Result<cache::Cache> c = cache::New(
      {cache::WithDir(fetch::JoinPath(s.workDir, ".ruleward")), cache::WithModules("test-modules"),
       cache::WithPlugins("test-plugins"), cache::WithStaticImports("test-statics")});
  if (!c) {
    s.finish(1, {{true, "Fatal: " + c.error().Text()}});
    return;
  }
  s.cache = std::move(*c);

  // Example: with `-maxConcurrency` 0, 8 logical CPUs and 3 policies, 3 workers run. If
  // `hardware_concurrency` returns 0, one worker still runs; with no policies to run, the single
  // worker finds nothing.
  size_t concurrency = static_cast<size_t>(s.maxConcurrency);
  if (concurrency == 0) concurrency = std::max(1u, std::thread::hardware_concurrency());
  concurrency = std::min(concurrency, std::max<size_t>(toRun.size(), 1));

  {
    // Sized under the lock, before any worker can call `policyDone`.
    std::lock_guard<std::mutex> lk(s.outMu);
    s.pending.resize(toRun.size());
  }
  std::vector<testPolicyResult> results(toRun.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  // Each worker takes the next policy of the list until none is left, so at most `concurrency`
  // policies run at once and they start in list order.
  auto worker = [&] {
    // `fetch_add` hands each index to exactly one worker.
    for (size_t i; (i = next.fetch_add(1)) < toRun.size();) {
      std::vector<message> lines;
      // After the timeout, a policy is not run but is still handed in with no lines, so the output
      // order does not wait on it; its result keeps an empty status.
      if (!s.stop) {
        policyRun run(s, toRun[i]);
        results[i] = run.Run(lines);
      }
      if (results[i].Status == statusFail || results[i].Status == statusError) failed = true;
      s.policyDone(i, std::move(lines));
    }
  };
  std::vector<std::thread> workers;
  // The calling thread is one of the workers, so only `concurrency - 1` threads are started.
  for (size_t i = 1; i < concurrency; ++i) workers.emplace_back(worker);
  worker();
  for (std::thread& t : workers) t.join();

  // Exit code 1 when any policy failed or errored, 0 otherwise, including when the filter left
  // nothing to run.
  int code = failed ? 1 : 0;
  if (s.json) {
    std::map<std::string, const testPolicyResult*> byPath;
    for (const testPolicyResult& r : results) byPath[r.Path] = &r;
    // The document's duration counts from the command's start, flag parsing included, in
    // milliseconds.
    util::Result<std::string> doc = resultJSON(byPath, millisSince(s.start));
    if (!doc) {
      s.finish(1, {{true, "Fatal: " + doc.error().Text()}});
      return;
    }
    s.finish(code, {{false, std::move(*doc)}});
    return;
  }
  // The closing line reports `count`, the number of distinct policies found, and the elapsed time
  // since the command started.
  s.finish(code, {{false,
                   fmt::format("{} tests completed in {}", count,
                               util::FormatDuration(std::chrono::steady_clock::now() - s.start))}});
}

}  // namespace

std::string TestCommand::Help() { return std::string(helpText); }

std::string TestCommand::Synopsis() { return "Test policies"; }

// Parses the flags, sets up `runState` and runs `executeRun` on its own thread, waiting for it
// until the deadline. Returns the run's code when it finishes in time, and 2 after a timeout.
int TestCommand::Run(const std::vector<std::string>& args) {
  auto start = std::chrono::steady_clock::now();
  cli::FlagSet flags = FlagSet("test");
  bool json = false, verbose = false;
  std::string run;
  int64_t maxConcurrency = 0;
  util::Duration timeout{};
  cli::KvBoolFlag featureFlags;
  flags.BoolVar(&json, "json", false, "");
  flags.StringVar(&run, "run", "", "");
  flags.BoolVar(&verbose, "verbose", false, "");
  // `-v` is a short form of `-verbose`; both write the same variable.
  flags.BoolVar(&verbose, "v", false, "");
  flags.Var(std::make_unique<concurrencyFlag>(&maxConcurrency), "maxConcurrency", "");
  // The run's deadline is the start time plus this duration, five minutes by default.
  flags.DurationVar(&timeout, "timeout", std::chrono::minutes(5), "");
  flags.Var(&featureFlags, "feature", "");
  flags.SetUsage([this] { Ui->Error(Help()); });
  // Parse errors are reported by the flag set; its usage handler prints the help to the error
  // stream.
  if (!flags.Parse(args).has_value()) return 1;

  util::Colorize color;
  // Without a colorizer from the command, colour tags are still processed but with colour
  // disabled.
  if (const cli::Colorize* c = Colorize()) {
    color = *c;
  } else {
    color.Disable = true;
  }
  auto state = std::make_shared<runState>(Ui, color);
  runState& s = *state;
  s.start = start;
  s.deadline = start + timeout;
  s.json = json;
  s.maxConcurrency = maxConcurrency;
  if (!run.empty()) {
    util::Result<testFilter> filter = testcmd::newTestFilter(run);
    if (!filter) {
      Ui->Error("Error parsing -run flag: " + filter.error().Text());
      return 1;
    }
    s.filter = std::move(*filter);
  }
  s.paths = flags.Args();
  if (s.paths.empty()) s.paths.push_back(".");
  // Sets up features from the `-feature` values before any case is evaluated.
  features::New(featureFlags.Values(), false);
  s.verbosity = json ? 0 : (verbose ? 2 : 1);

  std::error_code ec;
  std::filesystem::path wd = std::filesystem::current_path(ec);
  if (ec) {
    Ui->Error("Fatal: " + ec.message());
    return 1;
  }
  s.workDir = wd.string();

  // The runner holds its own reference to `state`, so the state outlives this call if the run is
  // abandoned.
  std::thread runner([state] { executeRun(state); });
  std::unique_lock<std::mutex> lk(s.outMu);
  // Wakes on `finish` or at the deadline, whichever comes first.
  s.doneCv.wait_until(lk, s.deadline, [&] { return s.finished; });
  // The run's code is returned only if the run finished while output was still open. A finish past
  // the deadline closed output in `admit` and is treated as a timeout.
  if (s.finished && !s.closed) {
    lk.unlock();
    runner.join();
    return s.code;
  }
  // Closing output here, under the lock, keeps the runner from writing after the timeout message.
  s.closed = true;
  Ui->Error(fmt::format("FAIL: test command timed out in {}",
                        util::FormatDuration(std::chrono::steady_clock::now() - s.start)));
  lk.unlock();

  // Nothing new starts, and the engines evaluating now are closed, which stops their plugin
  // programs: a call waiting on a plugin then fails and its case ends. Closing may itself wait
  // on a plugin (up to its grace period), so it runs aside, with a bound.
  std::vector<std::shared_ptr<Ruleward>> engines = s.cancel();
  // Shared with the closer thread, which may outlive this call.
  auto closed = std::make_shared<std::atomic<bool>>(false);
  std::thread closer([engines = std::move(engines), closed, state] {
    for (const std::shared_ptr<Ruleward>& e : engines) (void)e->Close();
    closed->store(true);
    // Notifying under `outMu` keeps the wakeup from slipping in between the waiter's check of
    // `closed` and its sleep.
    std::lock_guard<std::mutex> l(state->outMu);
    state->doneCv.notify_all();
  });
  lk.lock();
  // Waits at most ten seconds for the engines to close, then at most one more second for the
  // runner to finish.
  s.doneCv.wait_for(lk, std::chrono::seconds(10), [&] { return closed->load(); });
  bool ended = s.doneCv.wait_for(lk, std::chrono::seconds(1), [&] { return s.finished; });
  lk.unlock();
  if (!ended || !closed->load()) {
    // An evaluation that never ends (a policy looping without end) cannot be interrupted: the
    // process ends here, without running the destructors of objects it may still be using.
    std::quick_exit(2);
  }
  runner.join();
  closer.join();
  // Exit code 2 marks a timeout whose evaluations all stopped within these bounds.
  return 2;
}

}  // namespace ruleward::cmd
