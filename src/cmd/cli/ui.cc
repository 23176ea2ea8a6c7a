/*
 * Implements the interface stack. `BasicUi` writes to and reads from raw descriptors. `ColorizeUi`
 * prefixes and expands colour tags before passing messages on, `ConcurrentUi` holds one mutex
 * around each forwarded call, and `MockUi` records text under its own lock. While `BasicUi` waits
 * for an answer, a scoped SIGINT handler writes a byte into a pipe that `poll` watches beside the
 * input, so an interrupt ends the question; the previous disposition is restored when the question
 * returns. Input read past a newline stays in `pending` for the next question.
 */
#include "cmd/cli/ui.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace ruleward::cli {
namespace {

// Write end of the pipe that the interrupt handler signals while an `Ask` waits for input.
// Only one `Ask` waits at a time (the `ConcurrentUi` lock serialises them).
volatile sig_atomic_t interruptWriteFd = -1;

// Runs in signal context: it only reads a `sig_atomic_t` and calls `write`, both usable there. The
// write end is non-blocking, so a full pipe cannot stall the handler.
void onInterrupt(int) {
  int fd = interruptWriteFd;
  if (fd >= 0) {
    char c = 0;
    ssize_t n = ::write(fd, &c, 1);
    (void)n;  // a full pipe already holds a wake-up
  }
}

// Catches SIGINT for as long as it lives, turning it into a readable byte on `Fd()`.
class InterruptCatcher {
 public:
  InterruptCatcher() {
    // If the pipe cannot be made, both ends become -1 and no handler is installed. `Fd()` then
    // returns -1, which `readLine` takes as no interrupt to watch.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      fds[0] = fds[1] = -1;
      return;
    }
    // The handler must find the write end before it can be called.
    interruptWriteFd = fds[1];
    struct sigaction sa {};
    // `sa_flags` stays zero, so without SA_RESTART a blocked `poll` returns with EINTR when the
    // signal arrives.
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    installed = ::sigaction(SIGINT, &sa, &previous) == 0;
  }
  ~InterruptCatcher() {
    // The previous disposition comes back before the descriptor is cleared and the pipe closed.
    if (installed) ::sigaction(SIGINT, &previous, nullptr);
    interruptWriteFd = -1;
    if (fds[0] >= 0) {
      ::close(fds[0]);
      ::close(fds[1]);
    }
  }
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  int Fd() const { return fds[0]; }

 private:
  int fds[2];
  bool installed = false;
  struct sigaction previous {};
};

// Turns terminal echo off for as long as it lives.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd(fd) {
    // When `fd` has no terminal attributes, nothing is changed and the destructor restores
    // nothing. TCSAFLUSH applies the change after pending output drains and discards input
    // received but not yet read.
    if (::tcgetattr(fd, &saved) != 0) return;
    struct termios t = saved;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    changed = ::tcsetattr(fd, TCSAFLUSH, &t) == 0;
  }
  ~EchoOff() {
    if (changed) ::tcsetattr(fd, TCSAFLUSH, &saved);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd;
  struct termios saved {};
  bool changed = false;
};

// Removes every trailing CR and LF: "a\r\n" gives "a" and "\n" gives "".
std::string_view trimLineEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

// Loops over partial writes and retries on EINTR. Any other failure is stored only while
// `writeError` is still 0, and the rest of `text` is then dropped.
void BasicUi::write(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(outFd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int expected = 0;
      writeError.compare_exchange_strong(expected, errno, std::memory_order_relaxed);
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void BasicUi::Output(std::string_view message) {
  // Joining the message and its newline in one buffer hands the whole line to `write` together.
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message);
  line += '\n';
  write(line);
}

util::Result<std::string> BasicUi::Ask(std::string_view query) { return ask(query, false); }

util::Result<std::string> BasicUi::AskSecret(std::string_view query) { return ask(query, true); }

util::Result<std::string> BasicUi::ask(std::string_view query, bool secret) {
  // The catcher is in place before the prompt is written, so an interrupt sent once the prompt
  // appears is caught rather than left to the previous disposition.
  InterruptCatcher interrupt;
  std::string prompt(query);
  prompt += ' ';
  write(prompt);
  // Echo goes off only when input is a terminal; from a pipe `AskSecret` reads like `Ask`.
  if (secret && IsTerminal(inFd)) {
    // The lambda ends `EchoOff`'s scope, so echo is back on before the replacement newline is
    // written.
    util::Result<std::string> line = [&] {
      EchoOff quiet(inFd);
      return readLine(interrupt.Fd());
    }();
    write("\n");  // the user's newline was not echoed
    return line;
  }
  return readLine(interrupt.Fd());
}

util::Result<std::string> BasicUi::readLine(int interruptFd) {
  for (;;) {
    // A buffered answer is returned without polling: after one read of "a\nb\n", the next call
    // returns "b" straight from `pending`.
    if (size_t nl = pending.find('\n'); nl != std::string::npos) {
      std::string line(trimLineEnd(std::string_view(pending).substr(0, nl + 1)));
      pending.erase(0, nl + 1);
      return line;
    }
    struct pollfd fds[2] = {{inFd, POLLIN, 0}, {interruptFd, POLLIN, 0}};
    int nfds = interruptFd >= 0 ? 2 : 1;
    if (::poll(fds, static_cast<nfds_t>(nfds), -1) < 0) {
      if (errno == EINTR) continue;  // the handler's byte is waiting in the pipe
      return util::Error(std::strerror(errno));
    }
    // The interrupt is checked before input, so it wins when both are ready. Its byte is left in
    // the pipe, which closes when `ask` returns.
    if (nfds == 2 && (fds[1].revents & POLLIN) != 0) {
      write("\n");  // so that further output starts on a new line
      return util::Error("interrupted");
    }
    // Only an empty `revents` skips the read; a hang-up or error flag still reads, reaching end of
    // input or the error branch.
    if (fds[0].revents == 0) continue;
    char buf[4096];
    ssize_t n = ::read(inFd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return util::Error(std::strerror(errno));
    }
    // At end of input, pending "last" is returned as "last"; the next call finds `pending` empty
    // and fails with "EOF".
    if (n == 0) {
      // End of input: a last line without a newline is still an answer.
      if (pending.empty()) return util::Error("EOF");
      std::string line(trimLineEnd(pending));
      pending.clear();
      return line;
    }
    pending.append(buf, static_cast<size_t>(n));
  }
}

util::Result<std::string> ColorizeUi::Ask(std::string_view query) {
  // The query gets the info prefix and is expanded before the inner `Ask` adds its space.
  return Ui->Ask(Colorize.Color(InfoColor + std::string(query)));
}

util::Result<std::string> ColorizeUi::AskSecret(std::string_view query) {
  return Ui->AskSecret(Colorize.Color(InfoColor + std::string(query)));
}

// No prefix and no expansion, so tags in `message` reach the inner interface literally.
void ColorizeUi::Output(std::string_view message) { Ui->Output(message); }

void ColorizeUi::Info(std::string_view message) {
  Ui->Info(Colorize.Color(InfoColor + std::string(message)));
}

void ColorizeUi::Error(std::string_view message) {
  Ui->Error(Colorize.Color(ErrorColor + std::string(message)));
}

void ColorizeUi::Warn(std::string_view message) {
  Ui->Warn(Colorize.Color(WarnColor + std::string(message)));
}

util::Result<std::string> ConcurrentUi::Ask(std::string_view query) {
  // The lock is held while the answer is awaited, so messages from other threads wait until the
  // user replies.
  std::lock_guard lock(mu);
  return Ui->Ask(query);
}

util::Result<std::string> ConcurrentUi::AskSecret(std::string_view query) {
  std::lock_guard lock(mu);
  return Ui->AskSecret(query);
}

void ConcurrentUi::Output(std::string_view message) {
  std::lock_guard lock(mu);
  Ui->Output(message);
}

void ConcurrentUi::Info(std::string_view message) {
  std::lock_guard lock(mu);
  Ui->Info(message);
}

void ConcurrentUi::Error(std::string_view message) {
  std::lock_guard lock(mu);
  Ui->Error(message);
}

void ConcurrentUi::Warn(std::string_view message) {
  std::lock_guard lock(mu);
  Ui->Warn(message);
}

// Like `BasicUi`, it writes the query and a space. A final line without a newline is returned
// whole, and empty input fails with "EOF".
util::Result<std::string> MockUi::Ask(std::string_view query) {
  std::lock_guard lock(mu);
  output.append(query);
  output += ' ';
  if (input.empty()) return util::Error("EOF");
  size_t nl = input.find('\n');
  size_t end = nl == std::string::npos ? input.size() : nl + 1;
  std::string line(trimLineEnd(std::string_view(input).substr(0, end)));
  input.erase(0, end);
  return line;
}

void MockUi::Output(std::string_view message) {
  std::lock_guard lock(mu);
  output.append(message);
  output += '\n';
}

void MockUi::Error(std::string_view message) {
  std::lock_guard lock(mu);
  error.append(message);
  error += '\n';
}

std::string MockUi::OutputText() const {
  std::lock_guard lock(mu);
  return output;
}

std::string MockUi::ErrorText() const {
  std::lock_guard lock(mu);
  return error;
}

}  // namespace ruleward::cli
