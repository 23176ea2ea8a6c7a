// Colour tags: messages carry bracketed tags such as "[bold]" or "[red]" that `Colorize`
// turns into ANSI SGR sequences, or removes when colour is off.
//
// Used by the command-line interface for its messages and by the rule reports of traces.
//
// A `Colorize` is a small settings record; `Color` only reads it, so one expander may be used
// from several threads as long as nobody changes its settings meanwhile (the `-color` flag
// changes `Disable` while flags are parsed, before any command work starts).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ruleward::util {

// One entry of a colour table: a tag name and its SGR code.
struct ColorCode {
  std::string_view name;
  std::string_view code;
};

// The standard table: foreground and background colours, attributes, "reset" (0) and
// "reset_bold" (21), sorted by name.
std::span<const ColorCode> DefaultColors();

struct Colorize {
  // Tag name to SGR code.
  std::span<const ColorCode> Colors = DefaultColors();
  // Remove known tags instead of expanding them.
  bool Disable = false;
  // Append ESC "[0m" to a result in which at least one known tag was expanded.
  bool Reset = true;

  // Expands every tag in `v`. A tag is "[" + one or more of a-z, A-Z, 0-9, "_", "-" + "]";
  // a tag whose name is in `Colors` (compared exactly, so "[RED]" is not "red") becomes
  // ESC "[" code "m", or nothing when `Disable` is set; any other tag is kept as written.
  std::string Color(std::string_view v) const;
};

}  // namespace ruleward::util
