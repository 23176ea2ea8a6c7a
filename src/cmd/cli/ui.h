// The user interface every command writes through.
//
// The program builds one stack at start-up: a `BasicUi` on the terminal, wrapped by a
// `ColorizeUi` that adds colour tags and expands them, wrapped by a `ConcurrentUi` that makes
// each call atomic. Every message, errors and warnings included, is one line on standard
// output. `MockUi` records messages for tests.
//
// Thread safety: `ConcurrentUi` and `MockUi` may be called from any thread. `BasicUi` writes
// each message with one system call, so lines never tear, but two concurrent `Ask` calls on it
// would compete for input: share it only behind a `ConcurrentUi`.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cmd/cli/colorize.h"
#include "util/result.h"

namespace ruleward::cli {

class Ui {
 public:
  virtual ~Ui() = default;

  // Writes `query` followed by one space, then reads one line of input and returns it
  // without its trailing CR/LF characters. Fails with "interrupted" when an interrupt
  // arrives while waiting, with "EOF" when input ends before anything was read.
  virtual util::Result<std::string> Ask(std::string_view query) = 0;
  // As `Ask`, without echoing the answer when input is a terminal.
  virtual util::Result<std::string> AskSecret(std::string_view query) = 0;
  // Each of these writes `message` followed by a newline.
  virtual void Output(std::string_view message) = 0;
  virtual void Info(std::string_view message) = 0;
  virtual void Error(std::string_view message) = 0;
  virtual void Warn(std::string_view message) = 0;
};

// Whether `fd` is a terminal.
bool IsTerminal(int fd);

// Reads answers from `inFd` and writes every message, followed by a newline, to `outFd`
// (errors and warnings too). Input read past the end of an answer is kept for the next one.
// A failing write cannot be reported through the interface itself; the first one is kept for
// `WriteError`.
class BasicUi final : public Ui {
 public:
  explicit BasicUi(int inFd = 0, int outFd = 1) : inFd(inFd), outFd(outFd) {}

  util::Result<std::string> Ask(std::string_view query) override;
  util::Result<std::string> AskSecret(std::string_view query) override;
  void Output(std::string_view message) override;
  void Info(std::string_view message) override { Output(message); }
  void Error(std::string_view message) override { Output(message); }
  void Warn(std::string_view message) override { Output(message); }

  // The `errno` value of the first write to `outFd` that failed (such as ENOSPC), 0 while
  // every write succeeded.
  int WriteError() const { return writeError.load(std::memory_order_relaxed); }

 private:
  util::Result<std::string> ask(std::string_view query, bool secret);
  // Reads one answer; a byte on `interruptFd` (when not -1) ends the wait.
  util::Result<std::string> readLine(int interruptFd);
  void write(std::string_view text);

  int inFd;
  int outFd;
  std::string pending;  // input read beyond the last answer
  // Written from whichever thread writes; only the first failure is kept.
  std::atomic<int> writeError{0};
};

// Prefixes messages with a colour tag and expands the tags. `Output` passes its message on
// untouched.
class ColorizeUi final : public Ui {
 public:
  explicit ColorizeUi(std::shared_ptr<cli::Ui> inner, cli::Colorize colorize = {})
      : Colorize(colorize), Ui(std::move(inner)) {}

  util::Result<std::string> Ask(std::string_view query) override;
  util::Result<std::string> AskSecret(std::string_view query) override;
  void Output(std::string_view message) override;
  void Info(std::string_view message) override;
  void Error(std::string_view message) override;
  void Warn(std::string_view message) override;

  cli::Colorize Colorize;
  std::string InfoColor = "[reset_bold]";  // also used by Ask and AskSecret
  std::string ErrorColor = "[red]";
  std::string WarnColor = "[yellow]";
  std::shared_ptr<cli::Ui> Ui;
};

// Serialises the calls of concurrent tasks: each operation holds one lock while it runs.
class ConcurrentUi final : public Ui {
 public:
  explicit ConcurrentUi(std::shared_ptr<cli::Ui> inner) : Ui(std::move(inner)) {}

  util::Result<std::string> Ask(std::string_view query) override;
  util::Result<std::string> AskSecret(std::string_view query) override;
  void Output(std::string_view message) override;
  void Info(std::string_view message) override;
  void Error(std::string_view message) override;
  void Warn(std::string_view message) override;

  std::shared_ptr<cli::Ui> Ui;

 private:
  std::mutex mu;
};

// A `Ui` for tests. `Output` and `Info` append to the output text, `Error` and `Warn` to the
// error text, each message followed by a newline. `Ask` writes the query to the output text
// and answers with the next line of `input`.
class MockUi final : public Ui {
 public:
  explicit MockUi(std::string input = "") : input(std::move(input)) {}

  util::Result<std::string> Ask(std::string_view query) override;
  util::Result<std::string> AskSecret(std::string_view query) override { return Ask(query); }
  void Output(std::string_view message) override;
  void Info(std::string_view message) override { Output(message); }
  void Error(std::string_view message) override;
  void Warn(std::string_view message) override { Error(message); }

  std::string OutputText() const;
  std::string ErrorText() const;

 private:
  mutable std::mutex mu;
  std::string input;
  std::string output;
  std::string error;
};

}  // namespace ruleward::cli
