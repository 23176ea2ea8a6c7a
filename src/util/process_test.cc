/*
 * Tests the process helpers with real system calls. MergeEnv is checked through a table of cases,
 * and Fd ownership through the descriptors of a real pipe. Spawn is checked by running sh, and
 * Wait by waiting on a process that is not a child. The run helper puts a child's output and error
 * on one pipe and reads it to end of file before waiting, so both streams appear in the order
 * written.
 */
#include "util/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/read_file.h"

namespace ruleward::util {
namespace {

TEST(MergeEnvTest, LaterEntriesWinAndSurvivorsKeepTheirOrder) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{}, {}},
      {{"A=1", "B=2"}, {"A=1", "B=2"}},
      {{"A=1", "B=2", "A=3"}, {"B=2", "A=3"}},
      {{"A=1", "A=2", "A=3"}, {"A=3"}},
      // The name ends at the first "="; an entry without one is all name.
      {{"A=x=y", "A==", "NOVALUE", "NOVALUE"}, {"A==", "NOVALUE"}},
      {{"AB=1", "A=2"}, {"AB=1", "A=2"}},
  };
  for (const Case& c : cases) {
    // The trace prints the case's input, so a failing table row can be identified.
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(MergeEnv(c.in), c.want);
  }
}

TEST(FdTest, ClosesWhatItHolds) {
  Result<Pipe> p = MakePipe();
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  const int r = p->Read.Get();
  const int w = p->Write.Get();
  EXPECT_TRUE(::fcntl(r, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(w, F_GETFD) & FD_CLOEXEC);
  // Moving transfers the descriptor and leaves the source holding -1, which converts to false.
  Fd moved = std::move(p->Write);
  EXPECT_FALSE(p->Write);
  EXPECT_EQ(moved.Get(), w);
  moved.Reset();
  // fcntl on a closed descriptor fails with -1, which shows that Reset closed it.
  EXPECT_EQ(::fcntl(w, F_GETFD), -1);
  int released = p->Read.Release();
  EXPECT_EQ(released, r);
  EXPECT_NE(::fcntl(r, F_GETFD), -1);  // not closed by the release
  ::close(released);
}

// Runs `opts` with standard output and error on one pipe; returns the wait status and output.
std::pair<int, std::string> run(SpawnOptions opts) {
  Result<Pipe> p = MakePipe();
  EXPECT_TRUE(p.has_value());
  // Output and error share the pipe's one write end, so their text interleaves in the order the
  // child writes it.
  opts.Stdout = p->Write.Get();
  opts.Stderr = p->Write.Get();
  Result<pid_t> pid = Spawn(opts);
  EXPECT_TRUE(pid.has_value()) << pid.error().Text();
  if (!pid.has_value()) return {-1, ""};
  // This process must close its write end, or ReadAll never sees end of file: the pipe would stay
  // open here after the child exits.
  p->Write.Reset();
  // Reading before Wait lets a child that writes more than the pipe can hold finish instead of
  // blocking.
  Result<std::string> out = ReadAll(p->Read.Get(), "pipe");
  Result<int> status = Wait(*pid);
  EXPECT_TRUE(status.has_value());
  EXPECT_TRUE(out.has_value());
  return {status.has_value() ? *status : -1, out.has_value() ? *out : ""};
}

TEST(SpawnTest, ArgumentsEnvironmentAndStreams) {
  SpawnOptions opts;
  opts.Program = "sh";  // looked up on PATH
  // The word after the script, sh, becomes $0, so "a; $(b)" is $1. The shell prints it as text,
  // and the expected output shows it was never run as a command.
  opts.Argv = {"sh", "-c", "echo \"$1 $GREETING\"; echo err >&2; exit 3", "sh", "a; $(b)"};
  opts.Env = {"GREETING=hi", "PATH=/usr/bin:/bin"};
  auto [status, out] = run(opts);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(out, "a; $(b) hi\nerr\n");  // the argument reaches the program untouched

  opts.Program = "/bin/sh";  // a path is taken as it is
  // Argv[0] is only the name the program sees; the path in Program decides what runs.
  opts.Argv = {"anything", "-c", "read line; echo \"[$line]\""};
  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  Fd in(devNull);
  opts.Stdin = in.Get();
  std::tie(status, out) = run(opts);
  EXPECT_TRUE(WIFEXITED(status));
  // Standard input comes from /dev/null, so read gets end of file at once and the line is empty.
  EXPECT_EQ(out, "[]\n");
}

TEST(SpawnTest, MissingProgram) {
  for (const char* program : {"no-such-program-anywhere", "/no/such/program"}) {
    SCOPED_TRACE(program);
    SpawnOptions opts;
    opts.Program = program;
    opts.Argv = {program};
    Result<pid_t> pid = Spawn(opts);
    ASSERT_FALSE(pid.has_value());
    const auto* cause = pid.error().As<SystemError>();
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->Errno, ENOENT);
    EXPECT_EQ(pid.error().Text(), "no such file or directory");
  }
}

TEST(SpawnTest, DefaultSignalsUndoesTheCallersMask) {
  // A thread that blocks SIGTERM passes the mask on to its children, unless they start with
  // default signal handling.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t old;
  // Blocking SIGTERM in this thread makes it part of the mask a spawned child inherits.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset);
    SpawnOptions opts;
    opts.Program = "/bin/sh";
    // The shell sends SIGTERM to itself. While blocked, the signal stays pending and the shell
    // goes on to echo. With default signals it dies from it.
    opts.Argv = {"sh", "-c", "kill -TERM $$; echo survived"};
    opts.DefaultSignals = reset;
    auto [status, out] = run(opts);
    if (reset) {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
    } else {
      EXPECT_TRUE(WIFEXITED(status));
      EXPECT_EQ(out, "survived\n");
    }
  }
  // Restores the mask so later tests in this thread see signals as before.
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &old, nullptr), 0);
}

TEST(WaitTest, UnknownProcess) {
  // A process is never its own child, so waitpid fails with ECHILD.
  Result<int> status = Wait(::getpid());  // not a child of itself
  ASSERT_FALSE(status.has_value());
  ASSERT_NE(status.error().As<SystemError>(), nullptr);
  EXPECT_EQ(status.error().As<SystemError>()->Errno, ECHILD);
}

}  // namespace
}  // namespace ruleward::util
