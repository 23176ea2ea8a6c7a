// `Meta`: the base every command builds on. It holds the user interface and makes flag sets
// that carry the shared `-color` flag and report their diagnostics through `Ui.Error`.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cmd/cli/colorize.h"
#include "cmd/cli/flags.h"
#include "cmd/cli/ui.h"

namespace ruleward::cli {

class Meta {
 public:
  Meta() = default;
  explicit Meta(std::shared_ptr<cli::Ui> ui) : Ui(std::move(ui)) {}
  // Flag sets refer back to their `Meta`: it stays where it was made.
  Meta(const Meta&) = delete;
  Meta& operator=(const Meta&) = delete;

  // A new flag set named `name` with `-color` registered. Parse errors are returned (the
  // command then exits with 1), and every diagnostic line of the set goes to `Ui.Error`
  // before `Parse` returns. Commands register their own flags and set a usage routine.
  cli::FlagSet FlagSet(std::string_view name);

  // The colour-tag expander of the `ColorizeUi` inside the `ConcurrentUi` that `Ui` is, or
  // null when the interface is built differently.
  cli::Colorize* Colorize() const;

  // Expands the colour tags of `message` and writes it through the `ColorizeUi`'s inner
  // interface's `Output`, without a colour prefix and without taking the serialising lock.
  // With an interface built differently, `message` goes unexpanded to `Ui.Output`.
  void ColorizeOutput(std::string_view message) const;

  std::shared_ptr<cli::Ui> Ui;
};

// The `-color` flag: boolean style (`-color` alone means true). Exactly "false" disables
// colour; any other value enables it, even when standard output is not a terminal. Its text
// is "true" when colour is on.
class colorFlag final : public FlagValue {
 public:
  explicit colorFlag(const Meta* m) : m(m) {}
  std::string String() const override;
  util::Status Set(std::string_view text) override;
  bool IsBoolFlag() const override { return true; }
  std::string ZeroString() const override { return "false"; }

 private:
  const Meta* m;
};

}  // namespace ruleward::cli
