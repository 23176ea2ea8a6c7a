/*
 * Tests each interface layer over pipes or mocks. For `BasicUi`: message lines, the kept first
 * write error, line buffering between questions and the effect of SIGINT. It also covers
 * `ColorizeUi` prefixing and expansion with colour on and off, and checks that `ConcurrentUi`
 * never lets two calls into the wrapped interface overlap. `Pipe` gives each test descriptors it
 * can fill, read and close.
 */
#include "cmd/cli/ui.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace ruleward::cli {
namespace {

// A pipe whose ends close with the object.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    CloseWrite();
    if (fds[0] >= 0) ::close(fds[0]);
  }
  int Read() const { return fds[0]; }
  int Write() const { return fds[1]; }
  void CloseWrite() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  void Put(std::string_view s) const {
    // The short texts used here go into the pipe in one call, which the assertion requires.
    ASSERT_EQ(::write(fds[1], s.data(), s.size()), ssize_t(s.size()));
  }
  // Reads until `n` bytes have arrived.
  std::string Get(size_t n) const {
    // Stops at end of input or on an error and returns only the bytes read so far.
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::read(fds[0], out.data() + got, n - got);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
  }
};

TEST(BasicUiTest, EveryMessageIsALineOnOutput) {
  Pipe in, out;
  BasicUi ui(in.Read(), out.Write());
  ui.Output("out");
  ui.Info("info");
  ui.Error("err");
  ui.Warn("warn");
  // An empty message still writes its newline, hence the final "\n\n".
  ui.Output("");
  std::string want = "out\ninfo\nerr\nwarn\n\n";
  EXPECT_EQ(out.Get(want.size()), want);
}

// A failed write cannot be reported on the output itself: the first one is kept.
TEST(BasicUiTest, KeepsTheFirstWriteError) {
  Pipe in, out;
  BasicUi ok(in.Read(), out.Write());
  ok.Output("fine");
  EXPECT_EQ(ok.WriteError(), 0);
  EXPECT_EQ(out.Get(5), "fine\n");

  // Every write to /dev/full fails with ENOSPC.
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  BasicUi ui(in.Read(), full);
  ui.Error("lost");
  EXPECT_EQ(ui.WriteError(), ENOSPC);
  ::close(full);
  // The closed descriptor makes this write fail with a different error, yet the kept value stays
  // ENOSPC.
  ui.Output("lost too");  // now a bad descriptor
  EXPECT_EQ(ui.WriteError(), ENOSPC);
}

TEST(BasicUiTest, AskReadsLinesKeepingInputForTheNextQuestion) {
  Pipe in, out;
  BasicUi ui(in.Read(), out.Write());
  // One write holds four answers. The CR before a LF is stripped, the empty line gives "", and
  // "last" without a newline comes back at end of input.
  in.Put("first\r\nsecond\n\nlast");
  // With the write end closed, `read` returns 0 once `pending` is empty, so the fifth question
  // fails with "EOF".
  in.CloseWrite();
  util::Result<std::string> a = ui.Ask("Name:");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, "first");
  // "Name:" plus the added space is 6 bytes.
  EXPECT_EQ(out.Get(6), "Name: ");
  EXPECT_EQ(*ui.AskSecret("Secret:"), "second");  // input is not a terminal: read as usual
  EXPECT_EQ(*ui.Ask("?"), "");
  EXPECT_EQ(*ui.Ask("?"), "last");
  util::Result<std::string> end = ui.Ask("?");
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().Text(), "EOF");
}

TEST(BasicUiTest, InterruptEndsTheQuestion) {
  Pipe in, out;
  BasicUi ui(in.Read(), out.Write());
  // The thread signals only after the prompt appears, which `ask` writes after installing its
  // handler, so the signal is caught.
  std::thread interrupter([&] {
    // The prompt is written once the interrupt is caught.
    EXPECT_EQ(out.Get(2), "? ");
    ::kill(::getpid(), SIGINT);
  });
  util::Result<std::string> r = ui.Ask("?");
  interrupter.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "interrupted");
  // The newline `readLine` writes on interrupt.
  EXPECT_EQ(out.Get(1), "\n");
  // The previous disposition is back: a later question still works.
  in.Put("ok\n");
  EXPECT_EQ(*ui.Ask("?"), "ok");
}

TEST(ColorizeUiTest, PrefixesAndExpands) {
  struct Case {
    bool disable;
    std::string out, err;
  } cases[] = {
      {false, "[red]raw\n\x1b[21minfo\x1b[0m\n\x1b[21mQ?\x1b[0m \x1b[21mS?\x1b[0m ",
       "\x1b[31merr \x1b[1mx\x1b[0m\n\x1b[33mwarn\x1b[0m\n"},
      {true, "[red]raw\ninfo\nQ? S? ", "err x\nwarn\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disable);
    // The two input lines answer `Ask` and `AskSecret` in turn.
    auto mock = std::make_shared<MockUi>("a\nb\n");
    Colorize colorize;
    colorize.Disable = c.disable;
    ColorizeUi ui(mock, colorize);
    ui.Output("[red]raw");
    ui.Info("info");
    ui.Error("err [bold]x");
    ui.Warn("warn");
    EXPECT_EQ(*ui.Ask("Q?"), "a");
    EXPECT_EQ(*ui.AskSecret("S?"), "b");
    EXPECT_EQ(mock->OutputText(), c.out);
    EXPECT_EQ(mock->ErrorText(), c.err);
  }
}

// An interface that notices when two calls overlap.
class overlapUi final : public Ui {
 public:
  util::Result<std::string> Ask(std::string_view) override { return enter(); }
  util::Result<std::string> AskSecret(std::string_view) override { return enter(); }
  void Output(std::string_view) override { (void)enter(); }
  void Info(std::string_view) override { (void)enter(); }
  void Error(std::string_view) override { (void)enter(); }
  void Warn(std::string_view) override { (void)enter(); }

  std::atomic<int> overlaps{0};
  std::atomic<int> calls{0};

 private:
  std::string enter() {
    // A non-zero count on entry means another call is inside; the yield widens the window in which
    // an overlap could show.
    if (inside.fetch_add(1) != 0) overlaps++;
    std::this_thread::yield();
    calls++;
    inside.fetch_sub(1);
    return "";
  }
  std::atomic<int> inside{0};
};

TEST(ConcurrentUiTest, CallsNeverOverlap) {
  auto inner = std::make_shared<overlapUi>();
  ConcurrentUi ui(inner);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&ui] {
      for (int i = 0; i < 500; ++i) {
        ui.Output("o");
        ui.Info("i");
        ui.Error("e");
        ui.Warn("w");
        (void)ui.Ask("a");  // answers do not matter here
        (void)ui.AskSecret("s");
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // 4 threads times 500 rounds times 6 calls is 12000.
  EXPECT_EQ(inner->calls, 4 * 500 * 6);
  EXPECT_EQ(inner->overlaps, 0);
}

}  // namespace
}  // namespace ruleward::cli
