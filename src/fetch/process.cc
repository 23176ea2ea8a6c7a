/*
 * Runs an external program: it resolves the name on PATH and spawns the program with stdin on
 * /dev/null and with stdout and stderr sharing one pipe. It then reads the pipe to end of file and
 * waits for the child. The result is the full output on success; otherwise it is a message built
 * from the exit status or signal and the output with trailing whitespace trimmed.
 */
#include "fetch/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/process.h"

namespace ruleward::fetch {
namespace {

// Requires a regular file that access(X_OK) accepts for this process's real user.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

util::Result<std::string> FindExecutable(std::string_view name) {
  // A name with a slash is returned without any check; a bad path surfaces later when spawning
  // fails.
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const char* pathEnv = std::getenv("PATH");
  // An unset PATH is treated as empty, so the loop still runs once and tries "./name". Empty
  // entries also mean the current directory: "/usr/bin::/bin" tries "/usr/bin", "." and "/bin".
  std::string_view dirs = pathEnv != nullptr ? pathEnv : "";
  size_t i = 0;
  while (i <= dirs.size()) {
    size_t j = dirs.find(':', i);
    if (j == std::string_view::npos) j = dirs.size();
    std::string dir(dirs.substr(i, j - i));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + std::string(name);
    if (isExecutableFile(candidate)) return candidate;
    i = j + 1;
  }
  return util::Error(fmt::format("{}: command not found on PATH", name));
}

util::Result<std::string> RunCommand(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& extraEnv) {
  RW_CHECK(!argv.empty(), "RunCommand without a program");
  const std::string& what = argv[0];
  RW_ASSIGN_OR_RETURN(std::string program, FindExecutable(what));
  // Prefers the strerror text of an underlying SystemError and falls back to the error's own text.
  auto sysText = [](const util::Error& err) {
    const auto* cause = err.As<util::SystemError>();
    return cause != nullptr ? std::string(std::strerror(cause->Errno)) : err.Text();
  };

  util::Result<util::Pipe> out = util::MakePipe();
  if (!out) return util::Error(fmt::format("{}: pipe: {}", what, sysText(out.error())));
  util::Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!devNull)
    return util::Error(fmt::format("{}: open /dev/null: {}", what, std::strerror(errno)));

  util::SpawnOptions opts;
  opts.Program = std::move(program);
  opts.Argv = argv;
  std::vector<std::string> env = util::Environ();
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  opts.Env = util::MergeEnv(env);
  opts.Stdin = devNull.Get();
  opts.Stdout = out->Write.Get();
  opts.Stderr = out->Write.Get();
  util::Result<pid_t> pid = util::Spawn(opts);
  if (!pid) return util::Error(fmt::format("{}: cannot start: {}", what, sysText(pid.error())));
  // The parent must close its copy of the write end; otherwise read would never see end of file
  // while the parent itself still holds a writer.
  out->Write.Reset();

  std::string output;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(out->Read.Get(), buf, sizeof buf);
    if (n > 0) {
      output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // Waiting only after the pipe is drained keeps a child with more output than the pipe buffer
  // from blocking forever.
  util::Result<int> waited = util::Wait(*pid);
  if (!waited) return util::Error(fmt::format("{}: wait: {}", what, sysText(waited.error())));
  const int status = *waited;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
  if (WIFSIGNALED(status)) {
    return util::Error(
        fmt::format("{} killed by signal {}: {}", what, WTERMSIG(status), trimRight(output)));
  }
  // Statuses that are neither a normal exit nor a signal also end up here.
  return util::Error(
      fmt::format("{} exited with status {}: {}", what, WEXITSTATUS(status), trimRight(output)));
}

}  // namespace ruleward::fetch
