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
//   tty     instead of stdin: standard input and output are a pseudo-terminal (no echo, no
//           output translation) on which the file's text is typed; what the program writes
//           there is its standard output;
//   stdout_to  a path standard output is written to instead of being collected, such as
//           /dev/full to see how write errors are handled;
//   env     extra environment variables, one NAME=VALUE per line;
//   redact  regular expressions (ECMAScript), one per line: every match in the actual output
//           is replaced by "[redacted]" before comparing, for values such as timings that change
//           from run to run;
//   serve/  files served over HTTP on the loopback interface for the run, each at its path
//           below serve/; "{{http}}" in the input files stands for the server's address;
//   requests  the expected number of requests the server received, setup and check included;
//   setup   a shell script run in the case's directory before the program;
//   check   a shell script run there after it, whose standard output and error (and exit code,
//           when not 0) are compared with check_stdout;
//   signal  "INT": once the program has started a child process (a plugin), it is sent SIGINT;
//           every child it started must be gone when it has ended;
//   cwd     a directory of the copy to run in instead of its top (to name inputs by "../");
//   test_plugin  paths in the copy, one per line, where a link to the build's test plugin
//           program is made;
// and any input files. In the input files and scripts, "{{test_plugin}}" stands for the test
// plugin program; in outputs the server address and that path are written back as the
// placeholders; "${WORKDIR}" in args stands for the absolute path of the copy. The scripts see
// RULEWARD (the program), TEST_PLUGIN and HTTP_URL in their environment. The program runs in a
// temporary copy of the directory without those control files, with RULEWARD_PARAM_* variables of
// the test's own environment removed. UPDATE_GOLDEN=1 rewrites exit, stdout, stderr, check_stdout
// and requests from the actual run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fetch/testing/http_server.h"
#include "util/testing/golden.h"
#include "util/testing/shell_words.h"
#include "util/testing/temp_dir.h"

extern char** environ;

namespace ruleward {
namespace {

namespace fs = std::filesystem;

const std::set<std::string> controlFiles = {
    "args",     "exit",   "stdout",    "stderr", "stdin",      "tty",
    "env",      "redact", "serve",     "setup",  "check",      "check_stdout",
    "requests", "signal", "stdout_to", "cwd",    "test_plugin"};

// The text of the control file `name` of case `dir`; empty where there is none.
std::string controlText(const fs::path& dir, const char* name) {
  return fs::exists(dir / name) ? util::testing::ReadText(dir / name) : "";
}

struct Outcome {
  int exit = -1;
  std::string out, err;
  // The child processes of the program seen before it was interrupted, and those of them
  // still running after it ended.
  std::vector<pid_t> children, leftChildren;
};

// How the program is run, besides its arguments.
struct RunOptions {
  std::string stdinPath = "/dev/null";
  std::string stdoutPath;          // standard output goes to this file when not empty
  std::optional<std::string> tty;  // the text typed on a pseudo-terminal
  bool interrupt = false;          // send SIGINT once a child process runs
};

// The processes whose parent is `pid`, from the children lists of its threads.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  for (const fs::directory_entry& t : fs::directory_iterator(tasks, ec)) {
    std::ifstream in(t.path() / "children");
    for (pid_t c; in >> c;) out.push_back(c);
  }
  return out;
}

// Whether process `pid` still runs (a zombie has ended).
bool running(pid_t pid) {
  std::ifstream in(fs::path("/proc") / std::to_string(pid) / "stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A pseudo-terminal with echo and output translation off: the master end and the open slave.
std::optional<std::pair<int, int>> openPty() {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return std::nullopt;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ::close(master);
    return std::nullopt;
  }
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    ::close(master);
    return std::nullopt;
  }
  struct termios t {};
  ::tcgetattr(slave, &t);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ::tcsetattr(slave, TCSANOW, &t);
  return std::make_pair(master, slave);
}

// Runs `bin` with `args` in `cwd` and `env` as the whole environment, collecting both output
// streams as `opts` says.
Outcome runProgram(const std::string& bin, const std::vector<std::string>& args,
                   const fs::path& cwd, const RunOptions& opts,
                   const std::vector<std::string>& env) {
  // Close-on-exec, so that only standard output and error reach the program: a process it
  // leaves behind then cannot keep the pipes open.
  int outPipe[2], errPipe[2];
  EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
  std::optional<std::pair<int, int>> pty;
  if (opts.tty.has_value()) {
    pty = openPty();
    EXPECT_TRUE(pty.has_value()) << "no pseudo-terminal";
    if (!pty.has_value()) return {};
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(bin.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    int in, out;
    if (pty.has_value()) {
      // A session of its own with the terminal as its controlling one, as a shell would give.
      ::setsid();
      ::ioctl(pty->second, TIOCSCTTY, 0);
      in = out = pty->second;
    } else {
      in = ::open(opts.stdinPath.c_str(), O_RDONLY | O_CLOEXEC);
      out = opts.stdoutPath.empty() ? outPipe[1]
                                    : ::open(opts.stdoutPath.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (in < 0 || out < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::close(outPipe[1]);
    ::dup2(errPipe[1], 2);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    // As a shell starts a command in the foreground, whatever this test's own start ignored.
    ::signal(SIGINT, SIG_DFL);
    ::execve(bin.c_str(), argv.data(), envp.data());
    ::_exit(126);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  int outFd = outPipe[0];
  if (pty.has_value()) {
    ::close(pty->second);
    ::close(outPipe[0]);
    outFd = pty->first;
    // Typed ahead: the terminal keeps the lines until the program reads them.
    const std::string& text = *opts.tty;
    EXPECT_EQ(::write(pty->first, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  Outcome r;
  bool interrupted = !opts.interrupt;
  auto sawChildAt = std::chrono::steady_clock::time_point::max();
  struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    int n = ::poll(fds, 2, interrupted ? -1 : 20);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!interrupted) {
      // Interrupt a little after the first child shows, when it is at work.
      auto now = std::chrono::steady_clock::now();
      if (sawChildAt == std::chrono::steady_clock::time_point::max() && !childrenOf(pid).empty()) {
        sawChildAt = now;
      }
      if (now - sawChildAt > std::chrono::milliseconds(300)) {
        r.children = childrenOf(pid);
        ::kill(pid, SIGINT);
        interrupted = true;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = ::read(fds[i].fd, buf, sizeof(buf));
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {  // a terminal with no writer left reads EIO
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  EXPECT_TRUE(interrupted) << "the program ended before it started a child process";

  // Children that outlive the program are a fault; give them a moment, then end them.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (pid_t c : r.children) {
    while (running(c) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (running(c)) {
      r.leftChildren.push_back(c);
      ::kill(c, SIGKILL);
    }
  }
  return r;
}

// Replaces every occurrence of `from` in `text` with `to`.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

// Runs the shell script `script` in `cwd`; its standard output and error together, followed by
// "exit N" when it fails.
std::string runScript(const fs::path& script, const fs::path& cwd,
                      const std::vector<std::string>& env, bool* ok = nullptr) {
  Outcome o =
      runProgram("/bin/sh", {"-c", util::testing::ReadText(script)}, cwd, RunOptions(), env);
  std::string text = o.out + o.err;
  if (o.exit != 0) text += "exit " + std::to_string(o.exit) + "\n";
  if (ok != nullptr) *ok = o.exit == 0;
  return text;
}

// Every file served from `dir`, at its path below it.
void serveDir(fetch::testing::HttpServer& server, const fs::path& dir) {
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    server.Serve("/" + fs::relative(e.path(), dir).generic_string(),
                 util::testing::ReadText(e.path()));
  }
}

void runCase(const fs::path& dir) {
  ASSERT_TRUE(fs::exists(dir / "exit")) << dir << ": no exit file";
  std::optional<std::vector<std::string>> args =
      util::testing::SplitShellWords(controlText(dir, "args"));
  ASSERT_TRUE(args.has_value()) << dir << "/args: unbalanced quotes or trailing backslash";

  std::optional<fetch::testing::HttpServer> server;
  std::string httpUrl;
  if (fs::is_directory(dir / "serve")) {
    server.emplace();
    serveDir(*server, dir / "serve");
    httpUrl = server->Url("");
  }
  const std::string testPlugin = TEST_PLUGIN;
  const std::string bin = RULEWARD_BINARY_DIR "/ruleward";
  auto fillIn = [&](std::string text) {
    replaceAll(text, "{{http}}", httpUrl);
    replaceAll(text, "{{test_plugin}}", testPlugin);
    return text;
  };
  auto placeholders = [&](std::string text) {
    replaceAll(text, httpUrl, "{{http}}");
    replaceAll(text, testPlugin, "{{test_plugin}}");
    return text;
  };

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("RULEWARD_PARAM_")) env.emplace_back(*e);
  }
  std::istringstream extra(controlText(dir, "env"));
  for (std::string line; std::getline(extra, line);) {
    if (!line.empty()) env.push_back(line);
  }
  std::vector<std::string> scriptEnv = env;
  scriptEnv.push_back("RULEWARD=" + bin);
  scriptEnv.push_back("TEST_PLUGIN=" + testPlugin);
  scriptEnv.push_back("HTTP_URL=" + httpUrl);

  Outcome r;
  std::string checked;
  {
    // A private copy of the case's input files to run in.
    util::testing::TempDir work("ruleward-cli");
    ASSERT_FALSE(work.Path().empty());
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      if (controlFiles.count(name) != 0) continue;
      fs::path to = fs::path(work.Path()) / e.path().filename();
      fs::copy(e.path(), to, fs::copy_options::recursive);
    }
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(work.Path())) {
      if (!e.is_regular_file()) continue;
      std::string text = util::testing::ReadText(e.path());
      if (std::string filled = fillIn(text); filled != text) {
        util::testing::WriteText(e.path(), filled);
      }
    }
    if (fs::exists(dir / "setup")) {
      bool ok = false;
      std::string out = runScript(dir / "setup", work.Path(), scriptEnv, &ok);
      ASSERT_TRUE(ok) << "setup: " << out;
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

    RunOptions opts;
    if (fs::exists(dir / "stdin")) opts.stdinPath = (dir / "stdin").string();
    opts.stdoutPath = controlText(dir, "stdout_to");
    while (!opts.stdoutPath.empty() && opts.stdoutPath.back() == '\n') opts.stdoutPath.pop_back();
    if (fs::exists(dir / "tty")) opts.tty = controlText(dir, "tty");
    if (fs::exists(dir / "signal")) {
      ASSERT_EQ(controlText(dir, "signal"), "INT\n") << "only INT is supported";
      opts.interrupt = true;
    }
    r = runProgram(bin, *args, fs::path(work.Path()) / cwd, opts, env);
    if (fs::exists(dir / "check")) checked = runScript(dir / "check", work.Path(), scriptEnv);
  }
  EXPECT_TRUE(r.leftChildren.empty()) << r.leftChildren.size() << " child process(es) outlived "
                                      << "the program";

  std::vector<std::regex> redactions;
  std::istringstream redactLines(controlText(dir, "redact"));
  for (std::string line; std::getline(redactLines, line);) {
    if (!line.empty()) redactions.emplace_back(line);
  }
  auto clean = [&](std::string text) {
    text = placeholders(std::move(text));
    for (const std::regex& re : redactions) text = std::regex_replace(text, re, "[redacted]");
    return text;
  };

  util::testing::ExpectGolden(dir / "exit", std::to_string(r.exit) + "\n");
  util::testing::ExpectGolden(dir / "stdout", clean(r.out), "");
  util::testing::ExpectGolden(dir / "stderr", clean(r.err), "");
  if (fs::exists(dir / "check")) util::testing::ExpectGolden(dir / "check_stdout", clean(checked));
  if (server.has_value()) {
    util::testing::ExpectGolden(dir / "requests", std::to_string(server->TotalRequests()) + "\n");
  }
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
