#include "fetch/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace ruleward::fetch {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

util::Result<std::string> FindExecutable(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const char* pathEnv = std::getenv("PATH");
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
  RW_ASSIGN_OR_RETURN(std::string program, FindExecutable(argv[0]));

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view key = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const std::string& x : extraEnv) {
      if (std::string_view(x).substr(0, x.find('=')) == key) overridden = true;
    }
    if (!overridden) env.push_back(*e);
  }
  for (const std::string& x : extraEnv) env.push_back(const_cast<char*>(x.c_str()));
  env.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return util::Error(fmt::format("{}: pipe: {}", argv[0], std::strerror(errno)));
  }
  Fd readEnd{fds[0]};
  Fd writeEnd{fds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 2);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return util::Error(fmt::format("{}: cannot start: {}", argv[0], std::strerror(rc)));
  }
  ::close(writeEnd.fd);
  writeEnd.fd = -1;

  std::string output;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(readEnd.fd, buf, sizeof buf);
    if (n > 0) {
      output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return util::Error(fmt::format("{}: wait: {}", argv[0], std::strerror(errno)));
    }
  }
  const std::string& what = argv[0];
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
  if (WIFSIGNALED(status)) {
    return util::Error(
        fmt::format("{} killed by signal {}: {}", what, WTERMSIG(status), trimRight(output)));
  }
  return util::Error(
      fmt::format("{} exited with status {}: {}", what, WEXITSTATUS(status), trimRight(output)));
}

}  // namespace ruleward::fetch
