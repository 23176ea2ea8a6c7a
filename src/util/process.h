// Starting child processes: the one place where the program spawns them (the fetcher's version
// control tools, plugin programs). A program is started from an argument vector through
// posix_spawn, never through a shell, so no argument is ever interpreted as a command.
//
// Descriptors made here are close-on-exec, so a child holds only the descriptors a spawn hands it
// as its standard streams. Nothing here keeps state; every function is thread-safe.
//
// System call failures are errors whose text is the system's message (`ErrnoText`) and whose
// cause is a `SystemError` carrying the error number, so that callers can word their own
// messages and tell reasons apart.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/result.h"

namespace ruleward::util {

// The error number behind a failed system call.
struct SystemError final : ErrorCause {
  explicit SystemError(int err) : Errno(err) {}
  int Errno;
};

// An owned file descriptor, closed when replaced or destroyed; -1 holds none. Movable only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd(fd) {}
  Fd(Fd&& other) noexcept : fd(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int Get() const { return fd; }
  explicit operator bool() const { return fd >= 0; }
  // Gives up ownership: returns the descriptor, which the caller closes.
  int Release() { return std::exchange(fd, -1); }
  // Closes the held descriptor, if any, and holds `next`.
  void Reset(int next = -1);

 private:
  int fd = -1;
};

// The two ends of a pipe.
struct Pipe {
  Fd Read;
  Fd Write;
};

// A new close-on-exec pipe. Fails with the system's message (cause `SystemError`).
Result<Pipe> MakePipe();

// What to start.
struct SpawnOptions {
  // The program: a path, or, without "/", a name looked up on the PATH of this process.
  std::string Program;
  // The argument vector, `Argv[0]` included; must not be empty.
  std::vector<std::string> Argv;
  // The child's whole environment, "NAME=value" entries (see `MergeEnv`).
  std::vector<std::string> Env;
  // Descriptors that become the child's standard input, output and error; -1 leaves this
  // process's own. One descriptor may serve several streams.
  int Stdin = -1;
  int Stdout = -1;
  int Stderr = -1;
  // The child starts with default signal handling and nothing blocked, whatever this process's
  // threads have set up.
  bool DefaultSignals = false;
};

// Starts `opts.Program` and returns its process id; the caller waits for it (`Wait`). Fails with
// the system's message (cause `SystemError`; ENOENT when a name is not found on PATH).
Result<pid_t> Spawn(const SpawnOptions& opts);

// Waits for process `pid` to end, retrying when interrupted, and returns its wait status (for
// WIFEXITED and friends). Fails with the system's message (cause `SystemError`).
Result<int> Wait(pid_t pid);

// The environment of this process, as "NAME=value" entries.
std::vector<std::string> Environ();

// `entries` with one entry per name: a later entry of a name replaces the earlier ones, and the
// surviving entries keep their order. The name of an entry is the text before its first "=".
std::vector<std::string> MergeEnv(const std::vector<std::string>& entries);

}  // namespace ruleward::util
