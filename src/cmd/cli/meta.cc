/*
 * Builds the flag set each command parses for a `Meta`, adding a "color" flag and sending
 * diagnostics to `Ui->Error`. The flag reads and writes the `Colorize` reached by unwrapping `Ui`
 * as a `ConcurrentUi` that wraps a `ColorizeUi`. `ColorizeOutput` uses the same two-step cast and
 * prints plain text when it fails.
 */
#include "cmd/cli/meta.h"

namespace ruleward::cli {

cli::FlagSet Meta::FlagSet(std::string_view name) {
  cli::FlagSet f{std::string(name)};
  // The set owns the flag value, which keeps a pointer to this `Meta`, so the `Meta` must outlive
  // the set.
  f.Var(std::make_unique<colorFlag>(this), "color", "enable colorized output");
  // Diagnostics are forwarded as they are written, so each reaches the interface, in order,
  // before `Parse` returns.
  f.SetOutput([this](std::string_view line) {
    // Without an interface, lines are dropped.
    if (Ui) Ui->Error(line);
  });
  return f;
}

// Returns null unless `Ui` has exactly that nesting; otherwise it returns a pointer into the inner
// `ColorizeUi`.
cli::Colorize* Meta::Colorize() const {
  if (auto* concurrent = dynamic_cast<ConcurrentUi*>(Ui.get())) {
    if (auto* colorize = dynamic_cast<ColorizeUi*>(concurrent->Ui.get())) {
      return &colorize->Colorize;
    }
  }
  return nullptr;
}

void Meta::ColorizeOutput(std::string_view message) const {
  if (auto* concurrent = dynamic_cast<ConcurrentUi*>(Ui.get())) {
    if (auto* colorize = dynamic_cast<ColorizeUi*>(concurrent->Ui.get())) {
      colorize->Ui->Output(colorize->Colorize.Color(message));
      return;
    }
  }
  Ui->Output(message);
}

std::string colorFlag::String() const {
  const cli::Colorize* c = m ? m->Colorize() : nullptr;
  // "true" only when a colorizer exists and is not disabled. Called at definition time, this sets
  // the flag's recorded default.
  return c != nullptr && !c->Disable ? "true" : "false";
}

util::Status colorFlag::Set(std::string_view text) {
  // Only the literal "false" disables colour; any other text enables it. Without a colorizer the
  // text is ignored and `Set` still succeeds.
  if (cli::Colorize* c = m->Colorize()) c->Disable = text == "false";
  return util::OkStatus();
}

}  // namespace ruleward::cli
