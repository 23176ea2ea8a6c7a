// Command-line flags: a small parser for the forms `-name value`, `-name=value`, the same with
// two dashes, and boolean flags given as `-name` or `-name=value`.
//
// A `FlagSet` holds named flags, each bound to a `FlagValue` that parses its own text. Parsing
// stops at the first argument that is not a flag, or after "--"; the rest are positional
// arguments. Problems are reported in two ways: as the returned error, and as one diagnostic
// line (followed by a call of the usage routine) written to the set's output before `Parse`
// returns. A `FlagSet` is used by one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/duration.h"
#include "util/result.h"

namespace ruleward::cli {

// The value behind a flag.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  // The current value as text (also recorded as the flag's default when it is defined).
  virtual std::string String() const = 0;
  // Parses and stores `text`; a failure's text is shown after "invalid value ... for flag".
  virtual util::Status Set(std::string_view text) = 0;
  // A boolean flag may be given without a value: `-name` means `-name=true`.
  virtual bool IsBoolFlag() const { return false; }
  // The placeholder for the value in usage listings: "string", "int", "duration", "value";
  // empty for boolean flags.
  virtual std::string_view TypeName() const { return IsBoolFlag() ? "" : "value"; }
  // `String()` of a value in its zero state; usage listings leave out defaults equal to it.
  virtual std::string ZeroString() const { return ""; }
};

struct Flag {
  std::string Name;
  std::string Usage;
  FlagValue* Value;  // owned by the set or by the caller who defined the flag
  std::string DefValue;
};

// The cause of the error `Parse` returns for "-h" or "-help" when no such flag is defined;
// the error text is "flag: help requested".
struct HelpRequested : util::ErrorCause {};
bool IsHelpRequested(const util::Error& err);

class FlagSet {
 public:
  // Receives the set's diagnostics and usage text, one line (without its newline) per call.
  using LineSink = std::function<void(std::string_view line)>;

  // A set whose output goes to standard error and whose usage routine lists the flags.
  explicit FlagSet(std::string name);
  FlagSet(FlagSet&&) = default;
  FlagSet& operator=(FlagSet&&) = default;

  const std::string& Name() const { return name; }

  // Definitions. The `*Var` forms store the default into `*p` and bind the flag to it; `p`
  // must outlive the set. Defining a name twice, or a name that begins with "-" or contains
  // "=", is a programming error.
  void BoolVar(bool* p, std::string_view name, bool value, std::string_view usage);
  void StringVar(std::string* p, std::string_view name, std::string_view value,
                 std::string_view usage);
  void IntVar(int64_t* p, std::string_view name, int64_t value, std::string_view usage);
  void DurationVar(util::Duration* p, std::string_view name, util::Duration value,
                   std::string_view usage);
  // Binds a flag to a caller-owned value (which must outlive the set), or to one the set owns.
  void Var(FlagValue* value, std::string_view name, std::string_view usage);
  void Var(std::unique_ptr<FlagValue> value, std::string_view name, std::string_view usage);

  // Parses `args` (the arguments after the command name). Errors:
  //   "bad flag syntax: %s", "flag provided but not defined: -%s", "flag needs an argument: -%s",
  //   "invalid boolean value %q for -%s: %s", "invalid boolean flag %s: %s",
  //   "invalid value %q for flag -%s: %s", and "flag: help requested" (see `HelpRequested`).
  // Each but the last is also written to the output; every error calls the usage routine.
  util::Status Parse(const std::vector<std::string>& args);
  bool Parsed() const { return parsed; }

  // The positional arguments left after parsing.
  const std::vector<std::string>& Args() const { return args; }
  size_t NArg() const { return args.size(); }
  // The i-th positional argument, or "" when there is none.
  std::string Arg(size_t i) const { return i < args.size() ? args[i] : std::string(); }
  // The number of flags set on the command line.
  size_t NFlag() const { return actual.size(); }

  // The flag named `name`, or null.
  const Flag* Lookup(std::string_view name) const;
  // Sets a flag as if given on the command line; fails with "no such flag -%s" or the
  // value's error.
  util::Status Set(std::string_view name, std::string_view value);
  // Calls `fn` for every flag in name order (`VisitAll`), or for those set (`Visit`).
  void VisitAll(const std::function<void(const Flag&)>& fn) const;
  void Visit(const std::function<void(const Flag&)>& fn) const;

  void SetOutput(LineSink sink) { output = std::move(sink); }
  void SetUsage(std::function<void()> fn) { usage = std::move(fn); }
  // Writes `text` to the output, one line per call of the sink.
  void Print(std::string_view text) const;
  // Calls the usage routine: the one set with `SetUsage`, or by default "Usage of NAME:"
  // followed by `PrintDefaults`.
  void Usage() const;
  // Lists every flag: "  -name type" and, indented below, its usage text and its default
  // when that is not the zero value.
  void PrintDefaults() const;

 private:
  void define(FlagValue* value, std::string_view flagName, std::string_view usage);
  util::Error failf(std::string message) const;
  // Parses one flag from the front of `args`. Returns true when one was consumed; false with
  // an ok status at the end of the flags.
  util::Result<bool> parseOne();

  std::string name;
  std::map<std::string, Flag, std::less<>> formal;
  std::map<std::string, const Flag*, std::less<>> actual;
  std::vector<std::unique_ptr<FlagValue>> owned;
  std::vector<std::string> args;
  bool parsed = false;
  LineSink output;
  std::function<void()> usage;
};

// Parses an integer the way the flag parser does: optional sign, then decimal, or with a base
// prefix "0x", "0o", "0b" or a leading "0" (octal); "_" may separate digits. Fails with
// "parse error" or "value out of range".
util::Result<int64_t> ParseFlagInt(std::string_view s);

// Parses a boolean: 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False; else nullopt.
std::optional<bool> ParseBool(std::string_view s);

}  // namespace ruleward::cli
