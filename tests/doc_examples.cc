/*
 * Turns marked fenced blocks of a Markdown guide into examples and runs each one against a built
 * program. Extract walks the lines once, holding a pending mark until the next fence and a list of
 * files that builds up across blocks until a level 1 or 2 heading. applyMark turns a mark and its
 * block into either a file or an Example, and parseSession splits console blocks into command
 * steps. Run writes an example's files into a workDir, launches the program through runProgram,
 * and compares the exit code and output, masking timings with normalize for sessions. Problems are
 * collected as "doc:line: message" text rather than thrown.
 */
#include "doc_examples.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string_view>

#include "util/testing/shell_words.h"

// The child's environment is built from this process's table, so the test's own variables reach
// the program.
extern char** environ;

namespace ruleward::doctest {

namespace fs = std::filesystem;

namespace {

// The exit code of `ruleward apply` for each documented outcome, or -1. (A function rather than a
// table: tests extract examples while static objects are still being constructed.)
int outcomeCode(const std::string& outcome) {
  if (outcome == "pass") return 0;
  if (outcome == "fail") return 1;
  if (outcome == "undefined") return 2;
  if (outcome == "error") return 3;
  if (outcome == "other") return 9;
  // -1 marks a word that is not an outcome; applyMark relies on it to tell outcome marks from
  // unknown kinds.
  return -1;
}

std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  // A line of blanks only gives an empty text; for example, "  a b \t" becomes "a b".
  return b == std::string::npos ? "" : trimRight(s.substr(b));
}

// A fence line: up to three blanks, then three or more backquotes or tildes. Sets the fence's
// character, length and the first word of its info string.
bool isFence(const std::string& line, char& ch, size_t& len, std::string& lang) {
  size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  // At most three leading spaces are skipped; a fourth blank then fails the check that a fence
  // character follows.
  if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return false;
  ch = line[i];
  size_t start = i;
  while (i < line.size() && line[i] == ch) ++i;
  len = i - start;
  if (len < 3) return false;
  std::string info = trim(line.substr(i));
  // Example: "  ```ruleward extra" gives ch '`', len 3 and lang "ruleward"; with no info string,
  // lang is empty.
  lang = info.substr(0, info.find_first_of(" \t"));
  return true;
}

bool closesFence(const std::string& line, char ch, size_t len) {
  std::string t = trim(line);
  // After trimming, the line must hold only the opening character, at least as many as opened;
  // "````" closes a three-backquote fence but "```x" does not.
  return t.size() >= len && t.find_first_not_of(ch) == std::string::npos;
}

// The level of an ATX heading (1 to 6), or 0.
int headingLevel(const std::string& line) {
  size_t n = 0;
  while (n < line.size() && line[n] == '#') ++n;
  if (n == 0 || n > 6) return 0;
  // The hashes must end the line or be followed by a space: "## Guide" gives 2, while "#Guide" and
  // "#######" give 0.
  return (n == line.size() || line[n] == ' ') ? static_cast<int>(n) : 0;
}

// A file name must stay inside the example's directory.
bool validFileName(const std::string& name) {
  fs::path p(name);
  if (name.empty() || p.is_absolute()) return false;
  for (const fs::path& part : p) {
    // Any ".." part is rejected, so "a/../b" fails even though it would land inside; absolute
    // paths were rejected above.
    if (part == "..") return false;
  }
  return true;
}

// A doc-test comment waiting for its fenced block: the 1-based line where it began and the text
// between the opening tag and "-->".
struct Mark {
  int line = 0;
  std::string body;
};

// Parses a session block into steps; false with `err` set when a line is not a ruleward command.
bool parseSession(const std::string& text, int firstLine, std::vector<Step>& steps,
                  std::string& err) {
  std::istringstream in(text);
  int lineNo = firstLine;
  std::vector<std::string> pending;  // expected output lines of the current step
  // Moves the collected lines into the latest step and drops trailing empty lines; it runs before
  // each new command and once at the end, and does nothing before the first step.
  auto finish = [&]() {
    if (steps.empty()) return;
    while (!pending.empty() && pending.back().empty()) pending.pop_back();
    std::string out;
    for (const std::string& l : pending) out += l + "\n";
    steps.back().output = out;
    pending.clear();
  };
  // Matches "//" either at the start of the line or after two or more blanks, so "//" after a
  // single space stays part of the output.
  static const std::regex annotation(R"((^|\s{2,})//.*$)");
  for (std::string line; std::getline(in, line); ++lineNo) {
    if (line.starts_with("$ ")) {
      finish();
      std::optional<std::vector<std::string>> words =
          util::testing::SplitShellWords(line.substr(2));
      // The words after "$ " must parse and begin with ruleward; the program name is dropped, so
      // args hold only what follows it.
      if (!words || words->empty() || (*words)[0] != "ruleward") {
        err = std::to_string(lineNo) + ": a session runs only \"$ ruleward ...\" commands";
        return false;
      }
      words->erase(words->begin());
      steps.push_back(Step{std::move(*words), lineNo, ""});
      continue;
    }
    // Blank lines before the first command are tolerated; any other text there is an error.
    if (steps.empty()) {
      if (trim(line).empty()) continue;
      err = std::to_string(lineNo) + ": output before the first \"$ ruleward\" command";
      return false;
    }
    // Decided on the trimmed line, so an indented note is dropped as well; other lines keep their
    // leading blanks and lose only a trailing annotation.
    bool onlyNote = trim(line).starts_with("//");
    std::string kept = trimRight(std::regex_replace(line, annotation, ""));
    if (onlyNote) continue;
    pending.push_back(kept);
  }
  finish();
  if (steps.empty()) {
    err = std::to_string(firstLine) + ": a session without commands";
    return false;
  }
  return true;
}

// Applies the mark `m` to the block that starts at `fenceLine`; adds an example or a file.
void applyMark(const std::string& doc, const Mark& m, const std::string& lang, int fenceLine,
               const std::string& text, std::vector<File>& files, Extraction& x) {
  auto error = [&](int line, const std::string& msg) {
    x.errors.push_back(doc + ":" + std::to_string(line) + ": " + msg);
  };
  std::optional<std::vector<std::string>> marked = util::testing::SplitShellWords(m.body);
  // An empty mark, or one the shell-word splitter rejects, yields no example.
  if (!marked || marked->empty()) {
    error(m.line, "unreadable doc-test mark");
    return;
  }
  const std::vector<std::string>& words = *marked;
  const std::string& kind = words[0];
  size_t i = 1;
  if (kind == "file") {
    if (words.size() != 2 || !validFileName(words[1])) {
      error(m.line, "a file mark names one relative file inside the example's directory");
      return;
    }
    // A later file of the same name replaces the earlier one; this vector is what later examples
    // copy.
    std::erase_if(files, [&](const File& f) { return f.name == words[1]; });
    files.push_back(File{words[1], text});
    return;
  }
  Example ex;
  ex.doc = doc;
  ex.line = fenceLine;
  ex.text = text;
  // Takes the files in effect now, so file marks further down do not reach this example.
  ex.files = files;
  if (kind == "session") {
    if (lang != "console") {
      error(m.line, "a session mark belongs to a ```console block");
      return;
    }
    ex.kind = Kind::Session;
    std::string err;
    // Session lines are numbered from the line after the opening fence.
    if (!parseSession(text, fenceLine + 1, ex.steps, err)) {
      error(fenceLine, "session line " + err);
      return;
    }
  } else if (outcomeCode(kind) >= 0) {
    if (lang != "ruleward") {
      error(m.line, "an outcome mark belongs to a ```ruleward block");
      return;
    }
    ex.kind = Kind::Policy;
    ex.outcome = kind;
    ex.exitCode = outcomeCode(kind);
  } else {
    error(m.line, "unknown doc-test kind \"" + kind +
                      "\" (pass, fail, undefined, error, other, file or session)");
    return;
  }
  // Options start after the kind; each must be key=value, and all options except skip apply only
  // to policies.
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    size_t eq = w.find('=');
    std::string key = w.substr(0, eq);
    // The split is at the first '=', so values may themselves contain '=': env=NAME=VALUE gives
    // key env and value NAME=VALUE.
    std::string value = eq == std::string::npos ? "" : w.substr(eq + 1);
    if (eq == std::string::npos) {
      error(m.line, "option \"" + w + "\" has no value");
      return;
    } else if (key == "args" && ex.kind == Kind::Policy) {
      std::optional<std::vector<std::string>> args = util::testing::SplitShellWords(value);
      if (!args) {
        error(m.line, "unbalanced quotes in args");
        return;
      }
      ex.args.insert(ex.args.end(), args->begin(), args->end());
    } else if (key == "env" && ex.kind == Kind::Policy && value.find('=') != std::string::npos) {
      ex.env.push_back(value);
    } else if (key == "name" && ex.kind == Kind::Policy && validFileName(value)) {
      ex.name = value;
    } else if (key == "output" && ex.kind == Kind::Policy && !value.empty()) {
      ex.output.push_back(value);
    } else if (key == "skip" && !value.empty()) {
      ex.skip = value;
    } else {
      error(m.line, "option \"" + key + "\" is not valid here");
      return;
    }
  }
  // Reached only when every option was accepted; a single bad option drops the whole example.
  x.examples.push_back(std::move(ex));
}

struct Outcome {
  // Stays -1 when the pipe or the fork fails.
  int exit = -1;
  std::string out;  // standard output and error, interleaved as written
};

// Runs `binary` with `args` in `cwd`, with no input and the test's environment less any
// RULEWARD_PARAM_ variables plus `extraEnv`, collecting both output streams through one pipe.
Outcome runProgram(const std::string& binary, const std::vector<std::string>& args,
                   const std::string& cwd, const std::vector<std::string>& extraEnv = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("RULEWARD_PARAM_")) env.emplace_back(*e);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  Outcome r;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return r;
  pid_t pid = ::fork();
  // In the child, stdin comes from /dev/null and both stdout and stderr go to the write end, so
  // their text interleaves in write order; 126 is the exit code when setup or execve fails.
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(126);
  }
  ::close(pipeFds[1]);
  char buf[4096];
  // Reads to end of file before waiting, so a child writing more than the pipe holds cannot block
  // forever. The parent's write end is closed, so end of file comes once the child is done.
  // Interrupted reads are retried; other errors stop reading.
  for (;;) {
    ssize_t n = ::read(pipeFds[0], buf, sizeof(buf));
    if (n > 0) {
      r.out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  // A normal exit gives its status; death by a signal gives 128 plus the signal, for example 137
  // for signal 9.
  r.exit = pid < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// A fresh directory, removed with its contents when the object goes.
class workDir {
 public:
  workDir() {
    // mkdtemp fills in the XXXXXX in place, and the result is canonicalized so the stored path has
    // symlinks resolved. On failure path stays empty, which Run checks.
    std::string tmpl = (fs::temp_directory_path() / "ruleward-doc-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path = fs::canonical(tmpl).string();
  }
  ~workDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  // Copying is deleted so that only one object removes the directory.
  workDir(const workDir&) = delete;
  workDir& operator=(const workDir&) = delete;
  std::string path;
};

bool writeFile(const fs::path& path, const std::string& text) {
  std::error_code ec;
  // Creates parent folders for nested names such as test/limits/small.fcl; a failure there is
  // ignored here and shows up as a failed stream instead.
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// Output as compared in sessions: trailing blanks and trailing empty lines removed, timings
// masked (JSON durations, and the time after "completed in" or "timed out in").
std::string normalize(const std::string& text) {
  static const std::regex duration(R"re("duration": [0-9]+)re");
  static const std::regex elapsed(R"re((completed|timed out) in [0-9][^ \n]*)re");
  std::string masked = std::regex_replace(text, duration, "\"duration\": N");
  // Example: "duration": 120 becomes "duration": N, and "completed in 1.2s" becomes "completed in
  // T".
  masked = std::regex_replace(masked, elapsed, "$1 in T");
  std::istringstream in(masked);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(trimRight(line));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

std::string joinArgs(const std::vector<std::string>& args) {
  std::string s = "ruleward";
  // Joined with single spaces and no quoting, for messages only.
  for (const std::string& a : args) s += " " + a;
  return s;
}

}  // namespace

Extraction Extract(const std::string& doc, const std::string& markdown) {
  Extraction x;
  std::vector<std::string> lines;
  {
    std::istringstream in(markdown);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  auto error = [&](size_t line, const std::string& msg) {
    x.errors.push_back(doc + ":" + std::to_string(line) + ": " + msg);
  };
  std::vector<File> files;
  std::optional<Mark> mark;
  const std::string open = "<!-- doc-test:";
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    char ch;
    size_t len;
    std::string lang;
    if (isFence(line, ch, len, lang)) {
      // Lines are reported 1-based, so the fence at index i is line i + 1.
      size_t fenceLine = i + 1;
      std::string text;
      size_t j = i + 1;
      for (; j < lines.size() && !closesFence(lines[j], ch, len); ++j) text += lines[j] + "\n";
      // An unclosed fence ends extraction at once, returning the errors found so far.
      if (j == lines.size()) {
        error(fenceLine, "fenced block is not closed");
        return x;
      }
      // A pending mark belongs to the first fence after it, whatever its language; an unmarked
      // block is an error only for ruleward.
      if (mark) {
        applyMark(doc, *mark, lang, static_cast<int>(fenceLine), text, files, x);
        mark.reset();
      } else if (lang == "ruleward") {
        error(fenceLine, "ruleward example without a doc-test mark");
      }
      // Jumps to the closing fence; the loop's ++i then moves past it.
      i = j;
      continue;
    }
    std::string t = trim(line);
    if (t.starts_with(open)) {
      // A new mark while one is still pending reports the old one and replaces it.
      if (mark) error(mark->line, "doc-test mark not followed by a fenced block");
      Mark m;
      m.line = static_cast<int>(i + 1);
      std::string body = t.substr(open.size());
      // A mark may span lines: following lines are trimmed and joined with a space until one
      // contains "-->"; any text after "-->" is ignored.
      while (body.find("-->") == std::string::npos && i + 1 < lines.size()) {
        body += " " + trim(lines[++i]);
      }
      size_t end = body.find("-->");
      if (end == std::string::npos) {
        error(m.line, "doc-test mark is not closed");
        return x;
      }
      m.body = body.substr(0, end);
      mark = m;
      continue;
    }
    if (t.empty()) continue;
    // Any other non-blank line between a mark and its block discards the mark.
    if (mark) {
      error(mark->line, "doc-test mark not followed by a fenced block");
      mark.reset();
    }
    int level = headingLevel(line);
    // A level 1 or 2 heading ends the scope of file marks.
    if (level == 1 || level == 2) files.clear();
  }
  if (mark) error(mark->line, "doc-test mark not followed by a fenced block");
  return x;
}

std::string Run(const Example& ex, const std::string& binary) {
  std::string where = ex.doc + ":" + std::to_string(ex.line) + ": ";
  workDir dir;
  if (dir.path.empty()) return where + "cannot create a temporary directory";
  // Files are written before the policy, so a file with the policy's name is overwritten by the
  // block's text.
  for (const File& f : ex.files) {
    if (!writeFile(fs::path(dir.path) / f.name, f.text)) return where + "cannot write " + f.name;
  }
  if (ex.kind == Kind::Policy) {
    if (!writeFile(fs::path(dir.path) / ex.name, ex.text)) return where + "cannot write policy";
    // The command is apply, then the option args, with the policy name last.
    std::vector<std::string> args{"apply"};
    args.insert(args.end(), ex.args.begin(), ex.args.end());
    args.push_back(ex.name);
    Outcome r = runProgram(binary, args, dir.path, ex.env);
    std::string problem;
    // The exit code is checked first; only the first failure is reported, followed by the full
    // output.
    if (r.exit != ex.exitCode) {
      problem = "expected " + ex.outcome + " (exit code " + std::to_string(ex.exitCode) +
                "), got exit code " + std::to_string(r.exit);
    }
    for (const std::string& want : ex.output) {
      if (problem.empty() && r.out.find(want) == std::string::npos) {
        problem = "the output does not contain \"" + want + "\"";
      }
    }
    if (problem.empty()) return "";
    std::string envText;
    for (const std::string& e : ex.env) envText += e + " ";
    return where + problem + " from `" + envText + joinArgs(args) + "`; the output was:\n" + r.out;
  }
  // Steps share one directory, so files a command writes are seen by later ones. Sessions get no
  // extra environment, and the exit code is shown but not compared. The first mismatching step
  // ends the run.
  for (const Step& step : ex.steps) {
    Outcome r = runProgram(binary, step.args, dir.path);
    std::string got = normalize(r.out);
    if (got != normalize(step.output)) {
      return ex.doc + ":" + std::to_string(step.line) + ": `" + joinArgs(step.args) +
             "` printed other output (exit code " + std::to_string(r.exit) +
             ").\n--- documented:\n" + normalize(step.output) + "--- actual:\n" + got;
    }
  }
  return "";
}

}  // namespace ruleward::doctest
