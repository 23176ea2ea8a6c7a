// Runs the built `ruleward` on every case directory under testdata/cli.
//
// A case directory holds:
//   args    the arguments after the program name, split like a shell does: blanks separate
//           words, '...' is literal, "..." allows \" and \\, a backslash escapes one character
//           (no file: no arguments);
//   exit    the expected exit code (required);
//   stdout  the expected standard output, byte for byte (no file: empty);
//   stderr  the expected standard error (no file: empty);
//   stdin   standard input (no file: empty input);
//   stdout_to  a path standard output is written to instead of being collected, such as
//           /dev/full to see how write errors are handled;
//   env     extra environment variables, one NAME=VALUE per line;
//   redact  regular expressions (ECMAScript), one per line: every match in the actual output
//           is replaced by "[redacted]" before comparing, for values such as timings that change
//           from run to run;
//   cwd     a directory of the copy to run in instead of its top (to name inputs by "../");
//   test_plugin  paths in the copy, one per line, where a link to the build's test plugin
//           program is made;
// and any input files. "${WORKDIR}" in args stands for the absolute path of the copy.
// The program runs in a temporary copy of the directory without those control files, with
// RULEWARD_PARAM_* variables of the test's own environment removed.
// UPDATE_GOLDEN=1 rewrites exit, stdout and stderr from the actual run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "util/testing/golden.h"
#include "util/testing/temp_dir.h"

extern char** environ;

namespace ruleward {
namespace {

namespace fs = std::filesystem;

const std::set<std::string> controlFiles = {"args", "exit",   "stdout",    "stderr", "stdin",
                                            "env",  "redact", "stdout_to", "cwd",    "test_plugin"};

// The text of the control file `name` of case `dir`; empty where there is none.
std::string controlText(const fs::path& dir, const char* name) {
  return fs::exists(dir / name) ? util::testing::ReadText(dir / name) : "";
}

// Splits `text` into words the way a shell would (without expansions).
std::optional<std::vector<std::string>> splitArgs(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      if (++i == text.size()) return std::nullopt;
      word += text[i];
    } else if (c == '\'') {
      size_t end = text.find('\'', i + 1);
      if (end == std::string::npos) return std::nullopt;
      word += text.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i == text.size()) return std::nullopt;
        if (text[i] == '"') break;
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
          ++i;
        }
        word += text[i];
      }
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

struct Outcome {
  int exit = -1;
  std::string out, err;
};

// Runs `bin` with `args` in `cwd`, with `stdinPath` (or /dev/null) as input and `env` as the
// whole environment, collecting both output streams (standard output only when `stdoutPath`
// is empty; otherwise it goes to that file).
Outcome runProgram(const std::string& bin, const std::vector<std::string>& args,
                   const fs::path& cwd, const std::string& stdinPath, const std::string& stdoutPath,
                   const std::vector<std::string>& env) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(::pipe(outPipe), 0);
  EXPECT_EQ(::pipe(errPipe), 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(bin.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(stdinPath.c_str(), O_RDONLY);
    int out = stdoutPath.empty() ? outPipe[1] : ::open(stdoutPath.c_str(), O_WRONLY);
    if (in < 0 || out < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::close(outPipe[1]);
    ::dup2(errPipe[1], 2);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    ::execve(bin.c_str(), argv.data(), envp.data());
    ::_exit(126);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  Outcome r;
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

void runCase(const fs::path& dir) {
  ASSERT_TRUE(fs::exists(dir / "exit")) << dir << ": no exit file";
  std::optional<std::vector<std::string>> args = splitArgs(controlText(dir, "args"));
  ASSERT_TRUE(args.has_value()) << dir << "/args: unbalanced quotes or trailing backslash";

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("RULEWARD_PARAM_")) env.emplace_back(*e);
  }
  std::istringstream extra(controlText(dir, "env"));
  for (std::string line; std::getline(extra, line);) {
    if (!line.empty()) env.push_back(line);
  }

  Outcome r;
  {
    // A private copy of the case's input files to run in.
    util::testing::TempDir work("ruleward-cli");
    ASSERT_FALSE(work.Path().empty());
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
      if (controlFiles.count(e.path().filename().string()) != 0) continue;
      fs::copy(e.path(), fs::path(work.Path()) / e.path().filename(), fs::copy_options::recursive);
    }
    std::istringstream links(controlText(dir, "test_plugin"));
    for (std::string line; std::getline(links, line);) {
      if (line.empty()) continue;
      fs::create_directories((fs::path(work.Path()) / line).parent_path());
      fs::create_symlink(TEST_PLUGIN, fs::path(work.Path()) / line);
    }
    for (std::string& a : *args) {
      for (size_t at; (at = a.find("${WORKDIR}")) != std::string::npos;) {
        a.replace(at, std::string_view("${WORKDIR}").size(), work.Path());
      }
    }
    std::string cwd = controlText(dir, "cwd");
    while (!cwd.empty() && cwd.back() == '\n') cwd.pop_back();
    std::string stdinPath = fs::exists(dir / "stdin") ? (dir / "stdin").string() : "/dev/null";
    std::string stdoutPath = controlText(dir, "stdout_to");
    while (!stdoutPath.empty() && stdoutPath.back() == '\n') stdoutPath.pop_back();
    r = runProgram(RULEWARD_BINARY_DIR "/ruleward", *args, fs::path(work.Path()) / cwd, stdinPath,
                   stdoutPath, env);
  }

  std::istringstream redactions(controlText(dir, "redact"));
  for (std::string line; std::getline(redactions, line);) {
    if (line.empty()) continue;
    std::regex re(line);
    r.out = std::regex_replace(r.out, re, "[redacted]");
    r.err = std::regex_replace(r.err, re, "[redacted]");
  }

  util::testing::ExpectGolden(dir / "exit", std::to_string(r.exit) + "\n");
  util::testing::ExpectGolden(dir / "stdout", r.out, "");
  util::testing::ExpectGolden(dir / "stderr", r.err, "");
}

// Registers one test per case directory before `main` runs the tests.
const bool registered = [] {
  util::testing::RegisterEach(
      "CliTest", util::testing::ListDirs(fs::path(RULEWARD_SOURCE_DIR) / "testdata" / "cli"),
      runCase, [](const fs::path& d) { return d.filename().string(); });
  return true;
}();

}  // namespace
}  // namespace ruleward
