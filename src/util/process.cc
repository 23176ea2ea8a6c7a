/*
 * Wraps the POSIX calls for pipes, spawning, waiting and the environment in functions that return
 * Result. A caller makes a pipe with MakePipe, puts its descriptors in SpawnOptions as standard
 * streams, calls Spawn, reads the output, and then calls Wait on the returned pid. System failures
 * go through systemError, so the error number survives as the cause. Fd is the only type holding
 * state: the descriptor it owns.
 */
#include "util/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "util/check.h"
#include "util/read_file.h"

extern char** environ;

namespace ruleward::util {
namespace {

// The number is a parameter because posix_spawn returns its error code instead of setting errno,
// while the other calls pass errno.
Error systemError(int err) { return Error(ErrnoText(err), std::make_shared<SystemError>(err)); }

// The C view of a vector of strings: pointers to their characters, then a null pointer. The
// strings must outlive it.
std::vector<char*> cStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  // posix_spawn takes `char* const[]` for historical reasons and never writes through it.
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  // Argument and environment vectors handed to posix_spawn must end with a null pointer.
  out.push_back(nullptr);
  return out;
}

}  // namespace

void Fd::Reset(int next) {
  if (fd >= 0) ::close(fd);
  fd = next;
}

Result<Pipe> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return systemError(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

Result<pid_t> Spawn(const SpawnOptions& opts) {
  RW_CHECK(!opts.Argv.empty(), "Spawn without an argument vector");
  std::vector<char*> argv = cStrings(opts.Argv);
  std::vector<char*> envp = cStrings(opts.Env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int streams[] = {opts.Stdin, opts.Stdout, opts.Stderr};
  // The index is the child's descriptor number (0 input, 1 output, 2 error). dup2 gives the
  // duplicate no close-on-exec flag, so it survives the exec while the pipe's own descriptors do
  // not.
  for (int target = 0; target < 3; ++target) {
    if (streams[target] >= 0) posix_spawn_file_actions_adddup2(&actions, streams[target], target);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (opts.DefaultSignals) {
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    // SIGKILL and SIGSTOP are left out because their handling cannot be changed.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  pid_t pid = 0;
  const char* program = opts.Program.c_str();
  // A name without '/' goes to posix_spawnp, which searches PATH. Any path containing '/' is used
  // as given, relative paths included.
  int rc = opts.Program.find('/') == std::string::npos
               ? ::posix_spawnp(&pid, program, &actions, &attr, argv.data(), envp.data())
               : ::posix_spawn(&pid, program, &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The return code is itself the error number, not -1 with errno.
  if (rc != 0) return systemError(rc);
  return pid;
}

Result<int> Wait(pid_t pid) {
  int status = 0;
  // A signal arriving during the wait interrupts it with EINTR, so the call is repeated rather
  // than reported.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return systemError(errno);
  }
  return status;
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::vector<std::string> MergeEnv(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  // Walking backwards means the first entry seen for a name is its last one. The views in `seen`
  // point into `entries`, which outlive the loop. Example: A=1, B=2, A=3 gives A=3, B=2, which
  // reversed is B=2, A=3.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    // For an entry without '=', find returns npos and substr keeps the whole entry as the name.
    std::string_view name = std::string_view(*it).substr(0, it->find('='));
    if (seen.insert(name).second) out.push_back(*it);
  }
  return {out.rbegin(), out.rend()};
}

}  // namespace ruleward::util
