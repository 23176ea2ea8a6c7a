#include "cmd/fmt/fmt.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/cli/ui.h"

namespace ruleward::fmtcmd {
namespace {

namespace fs = std::filesystem;

constexpr const char* untidy = "x=1\nmain=rule{x>0}\n";
constexpr const char* tidy = "x = 1\nmain = rule { x > 0 }\n";

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

ino_t inode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct ChildResult {
  int code;
  std::string report;
};

// Runs `fn` in a child process, which exits with `fn`'s result and hands back what `fn` wrote
// to its argument. With `unprivileged` in a test running as root, the child first becomes
// user and group 65534 ("nobody"), so that file permissions apply to it; it exits with 77 when
// it cannot. A child still running after ten seconds is killed and the code is -1.
ChildResult inChild(const std::function<int(std::string& report)>& fn, bool unprivileged = false) {
  int fds[2];
  if (::pipe(fds) != 0) return {-2, "pipe failed"};
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {-2, "fork failed"};
  }
  if (pid == 0) {
    ::close(fds[0]);
    if (unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(77);
    }
    std::string report;
    int code = fn(report);
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(code);
  }
  ::close(fds[1]);
  ChildResult r{-1, ""};
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (status != -1 && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    r.report.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  return r;
}

// Runs the command on `args` (files only: no standard input or output) and reports its
// error messages.
int runFmt(const std::vector<std::string>& args, std::string& errors) {
  auto ui = std::make_shared<cli::MockUi>();
  FmtCommand cmd(ui);
  int code = cmd.Run(args);
  errors = ui->ErrorText();
  return code;
}

class FmtTest : public testing::Test {
 protected:
  void SetUp() override {
    dir =
        fs::temp_directory_path() / ("ruleward-fmt-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    saved = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override {
    fs::current_path(saved);
    fs::remove_all(dir);
  }

  // Runs the command with `input` on standard input; standard output is collected in `out`.
  // `print` replaces the printer when given.
  int run(const std::vector<std::string>& args, const std::string& input = "",
          PrintFunc print = nullptr) {
    writeFile(dir / ".stdin", input);
    ui = std::make_shared<cli::MockUi>();
    FmtCommand cmd(ui);
    if (print) cmd.Print = std::move(print);
    cmd.Stdin = ::open((dir / ".stdin").c_str(), O_RDONLY);
    cmd.Stdout = ::open((dir / ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int code = cmd.Run(args);
    ::close(cmd.Stdin);
    ::close(cmd.Stdout);
    out = readFile(dir / ".stdout");
    return code;
  }

  fs::path dir, saved;
  std::shared_ptr<cli::MockUi> ui;
  std::string out;
};

TEST_F(FmtTest, NoFilesPrintsTheErrorAndHelp) {
  EXPECT_EQ(run({}), 1);
  FmtCommand cmd(ui);
  EXPECT_EQ(ui->ErrorText(),
            "Error: At least one file must be specified. If you're piping a policy in via\n"
            "stdin, then please specify '-'.\n" +
                cmd.Help() + "\n");
  EXPECT_EQ(ui->OutputText(), "");
}

TEST_F(FmtTest, StandardInputGoesToStandardOutput) {
  EXPECT_EQ(run({"-"}, untidy), 0);
  EXPECT_EQ(out, tidy);
  EXPECT_EQ(ui->OutputText(), "");  // no count line
  EXPECT_EQ(ui->ErrorText(), "");

  // Files after "-" are printed, not rewritten.
  writeFile("a.ruleward", untidy);
  EXPECT_EQ(run({"-", "a.ruleward"}, "y=2\n"), 0);
  EXPECT_EQ(out, std::string("y = 2\n") + tidy);
  EXPECT_EQ(readFile("a.ruleward"), untidy);

  EXPECT_EQ(run({"-", "-"}, "y=2\n"), 1);
  EXPECT_EQ(ui->ErrorText(), "You may only specify '-' for stdin once.\n");
}

TEST_F(FmtTest, CheckListsFilesThatWouldChange) {
  writeFile("a.ruleward", untidy);
  writeFile("b.ruleward", tidy);
  EXPECT_EQ(run({"-check", "a.ruleward", "b.ruleward"}), 2);
  EXPECT_EQ(ui->OutputText(), "a.ruleward\n");
  EXPECT_EQ(readFile("a.ruleward"), untidy);
  EXPECT_EQ(run({"-check", "b.ruleward"}), 0);
  EXPECT_EQ(ui->OutputText(), "");
  EXPECT_EQ(out, "");
}

TEST_F(FmtTest, WriteRewritesFilesKeepingTheirMode) {
  writeFile("a.ruleward", untidy);
  writeFile("b.ruleward", tidy);
  ASSERT_EQ(::chmod("a.ruleward", 0640), 0);
  EXPECT_EQ(run({"a.ruleward", "b.ruleward"}), 0);
  EXPECT_EQ(readFile("a.ruleward"), tidy);
  EXPECT_EQ(readFile("b.ruleward"), tidy);
  EXPECT_EQ(fs::status("a.ruleward").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(ui->OutputText(), "[reset][bold][green]2 file(s) formatted.\n");
  // No temporary files are left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".stdin", ".stdout", "a.ruleward", "b.ruleward"}));

  EXPECT_EQ(run({"-write=false", "a.ruleward"}), 0);
  EXPECT_EQ(out, tidy);
  EXPECT_EQ(ui->OutputText(), "");
}

TEST_F(FmtTest, WriteThroughASymbolicLinkKeepsTheLink) {
  writeFile("real.ruleward", untidy);
  fs::create_symlink("real.ruleward", "link.ruleward");
  EXPECT_EQ(run({"link.ruleward"}), 0);
  EXPECT_TRUE(fs::is_symlink("link.ruleward"));
  EXPECT_EQ(readFile("real.ruleward"), tidy);
}

TEST_F(FmtTest, DirectoriesFormatThePoliciesBelowThem) {
  fs::create_directories("p/sub");
  fs::create_directories("p/.cache");
  writeFile("p/a.ruleward", untidy);
  writeFile("p/sub/b.ruleward", untidy);
  writeFile("p/.cache/c.ruleward", untidy);
  writeFile("p/notes.txt", untidy);
  EXPECT_EQ(run({"-check", "p"}), 2);
  EXPECT_EQ(ui->OutputText(), "p/a.ruleward\np/sub/b.ruleward\n");
  EXPECT_EQ(run({"p"}), 0);
  EXPECT_EQ(readFile("p/sub/b.ruleward"), tidy);
  EXPECT_EQ(readFile("p/.cache/c.ruleward"), untidy);
  EXPECT_EQ(readFile("p/notes.txt"), untidy);
  EXPECT_EQ(ui->OutputText(), "[reset][bold][green]2 file(s) formatted.\n");
}

TEST_F(FmtTest, FailuresStopWithExitOneAndLeaveTheFileAlone) {
  writeFile("bad.ruleward", "x = (\n");
  writeFile("later.ruleward", untidy);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"bad.ruleward", "later.ruleward"},
       "Error parsing policy: bad.ruleward:1:7: expected operand, found 'EOF'\n"},
      {{"missing.ruleward", "later.ruleward"},
       "Error reading policy: open missing.ruleward: no such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(run(c.args), 1);
    EXPECT_EQ(ui->ErrorText(), c.error);
    EXPECT_EQ(ui->OutputText(), "");
    EXPECT_EQ(readFile("bad.ruleward"), "x = (\n");
    EXPECT_EQ(readFile("later.ruleward"), untidy);  // not reached
  }
}

// Should the printer produce text that does not parse, no mode delivers it and the file stays.
TEST_F(FmtTest, FormattedTextThatDoesNotParseIsNeverDelivered) {
  // A printer that prints the file right and then breaks it.
  PrintFunc broken = [](std::string* out, const token::FileSet& fset, const ast::File* file) {
    util::Status st = PrintPolicy(out, fset, file);
    out->append("y = (\n");
    return st;
  };
  writeFile("a.ruleward", untidy);
  writeFile("later.ruleward", untidy);
  const std::string aError =
      "Error formatting \"a.ruleward\": the formatted text does not parse (please report this): "
      "a.ruleward:3:7: expected operand, found 'EOF'\n";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"a.ruleward", "later.ruleward"}, aError},
      {{"-write=false", "a.ruleward", "later.ruleward"}, aError},
      {{"-check", "a.ruleward", "later.ruleward"}, aError},
      {{"-"},
       "Error formatting \"<stdin>\": the formatted text does not parse (please report this): "
       "<stdin>:3:7: expected operand, found 'EOF'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(run(c.args, untidy, broken), 1);
    EXPECT_EQ(ui->ErrorText(), c.error);
    EXPECT_EQ(ui->OutputText(), "");
    EXPECT_EQ(out, "");
    EXPECT_EQ(readFile("a.ruleward"), untidy);
    EXPECT_EQ(readFile("later.ruleward"), untidy);  // not reached
  }
  EXPECT_EQ(namesIn(dir),
            (std::vector<std::string>{".stdin", ".stdout", "a.ruleward", "later.ruleward"}));

  // The same command with the real printer formats the files.
  EXPECT_EQ(run({"a.ruleward", "later.ruleward"}), 0);
  EXPECT_EQ(readFile("a.ruleward"), tidy);
}

TEST_F(FmtTest, UnwritableFileIsReportedAndKept) {
  fs::create_directories("ro");
  writeFile("ro/a.ruleward", untidy);
  ASSERT_EQ(::chmod("ro/a.ruleward", 0444), 0);
  ASSERT_EQ(::chmod("ro", 0555), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);  // whatever the umask, the child gets in
  ChildResult r = inChild([](std::string& errors) { return runFmt({"ro/a.ruleward"}, errors); },
                          /*unprivileged=*/true);
  ::chmod("ro", 0755);
  if (r.code == 77)
    GTEST_SKIP() << "cannot switch to an unprivileged user, for whom permissions hold";
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.report, "open ro/a.ruleward: permission denied\n");
  EXPECT_EQ(readFile("ro/a.ruleward"), untidy);
}

// A file that cannot be replaced by a new one, but may be written, is rewritten in place.
TEST_F(FmtTest, WritableFileThatCannotBeReplacedIsRewrittenInPlace) {
  struct Case {
    std::string name;
    mode_t dirMode;
  } cases[] = {
      {"ro", 0555},       // no new file may be made in the directory
      {"sticky", 01777},  // only the owner (root here) may replace the file
  };
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);  // whatever the umask, the child gets in
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // As an ordinary user, the test owns the file it would replace in the sticky directory.
    if (c.dirMode & S_ISVTX && ::geteuid() != 0) continue;
    const std::string file = c.name + "/a.ruleward";
    fs::create_directories(c.name);
    writeFile(file, untidy);
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(c.name.c_str(), c.dirMode), 0);
    ino_t before = inode(file);
    ChildResult r = inChild([&](std::string& errors) { return runFmt({file}, errors); },
                            /*unprivileged=*/true);
    ::chmod(c.name.c_str(), 0755);
    if (r.code == 77)
      GTEST_SKIP() << "cannot switch to an unprivileged user, for whom permissions hold";
    EXPECT_EQ(r.code, 0) << r.report;
    EXPECT_EQ(r.report, "");
    EXPECT_EQ(readFile(file), tidy);
    EXPECT_EQ(inode(file), before);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0666));
    EXPECT_EQ(namesIn(c.name), std::vector<std::string>{"a.ruleward"});
  }
}

// Every name of a file with several hard links sees the formatted text.
TEST_F(FmtTest, HardLinkedFilesAreRewrittenInPlace) {
  writeFile("a.ruleward", untidy);
  fs::create_hard_link("a.ruleward", "b.ruleward");
  ino_t before = inode("a.ruleward");
  EXPECT_EQ(run({"a.ruleward"}), 0);
  EXPECT_EQ(ui->ErrorText(), "");
  EXPECT_EQ(readFile("b.ruleward"), tidy);
  EXPECT_EQ(inode("a.ruleward"), before);
  EXPECT_EQ(fs::hard_link_count("a.ruleward"), 2u);

  // A shorter text leaves nothing of the longer one behind.
  ASSERT_TRUE(WriteFileAtomic("b.ruleward", "x = 1\n").has_value());
  EXPECT_EQ(readFile("a.ruleward"), "x = 1\n");
  EXPECT_EQ(inode("b.ruleward"), before);
  EXPECT_EQ(namesIn(dir),
            (std::vector<std::string>{".stdin", ".stdout", "a.ruleward", "b.ruleward"}));
}

// Writing back needs a regular file: a FIFO (or a link to one) is refused at once and stays.
TEST_F(FmtTest, WriteModeRefusesFilesThatAreNotRegular) {
  ASSERT_EQ(::mkfifo("pipe.ruleward", 0644), 0);
  fs::create_symlink("pipe.ruleward", "link.ruleward");
  struct Case {
    std::string name;
    std::function<int(std::string&)> fn;
    int code;
    std::string report;
  } cases[] = {
      {"fmt", [](std::string& e) { return runFmt({"pipe.ruleward"}, e); }, 1,
       "Error writing policy: pipe.ruleward is not a regular file (use -write=false to print the "
       "formatted text instead)\n"},
      {"fmt through a link", [](std::string& e) { return runFmt({"link.ruleward"}, e); }, 1,
       "Error writing policy: link.ruleward is not a regular file (use -write=false to print the "
       "formatted text instead)\n"},
      {"WriteFileAtomic",
       [](std::string& e) {
         util::Status st = WriteFileAtomic("pipe.ruleward", tidy);
         if (!st.has_value()) e = st.error().Text();
         return st.has_value() ? 0 : 1;
       },
       1, "open pipe.ruleward: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = inChild(c.fn);  // so that a wait for the FIFO's other end cannot hang the test
    EXPECT_EQ(r.code, c.code) << "-1: still waiting after ten seconds";
    EXPECT_EQ(r.report, c.report);
    EXPECT_TRUE(fs::is_fifo("pipe.ruleward"));
  }
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"link.ruleward", "pipe.ruleward"}));
}

// Reading a FIFO to print or check its text is fine (such as a pipe from the shell).
TEST_F(FmtTest, ReadModesReadFromAFifo) {
  ASSERT_EQ(::mkfifo("pipe.ruleward", 0644), 0);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, output;
  } cases[] = {
      {{"-write=false", "pipe.ruleward"}, 0, tidy, ""},
      {{"-check", "pipe.ruleward"}, 2, "", "pipe.ruleward\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // The writer waits (ten seconds at most) for the command to open the FIFO for reading.
    std::thread writer([] {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      int fd;
      while ((fd = ::open("pipe.ruleward", O_WRONLY | O_NONBLOCK)) < 0 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (fd < 0) return;
      (void)!::write(fd, untidy, std::strlen(untidy));
      ::close(fd);
    });
    EXPECT_EQ(run(c.args), c.code);
    writer.join();
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(ui->OutputText(), c.output);
    EXPECT_EQ(ui->ErrorText(), "");
  }
}

TEST_F(FmtTest, WriteFileAtomicFailuresLeaveNothingBehind) {
  fs::create_directories("d");
  struct Case {
    std::string path, error;
  } cases[] = {
      {"d", "open d: is a directory"},
      // The temporary file is what cannot be made.
      {"nodir/a.ruleward",
       "create temporary file nodir/.a.ruleward.fmt-XXXXXX: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    util::Status st = WriteFileAtomic(c.path, tidy);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.error);
  }
  EXPECT_TRUE(fs::is_empty("d"));
  EXPECT_FALSE(fs::exists("nodir"));
}

}  // namespace
}  // namespace ruleward::fmtcmd
