/*
 * Implements `FlagSet`, a command-line flag parser. Typed `FlagValue` adapters write parsed text
 * into variables the caller owns, and flags are registered by name in `formal`. `Parse` consumes
 * leading arguments one flag at a time, records each flag it sets in `actual`, and leaves the
 * remaining arguments in `args`. A malformed or unknown flag prints its message and the usage
 * through the set's output, which by default writes each line to standard error, and then returns
 * the same text as an error.
 */
#include "cmd/cli/flags.h"

#include <unistd.h>

#include "util/check.h"
#include "util/quote.h"
#include "util/strconv.h"

namespace ruleward::cli {
namespace {

// One shared error; callers receive copies of it.
const util::Error& parseError() {
  static const util::Error err("parse error");
  return err;
}

class boolValue final : public FlagValue {
 public:
  explicit boolValue(bool* p) : p(p) {}
  std::string String() const override { return *p ? "true" : "false"; }
  util::Status Set(std::string_view text) override {
    std::optional<bool> v = ParseBool(text);
    *p = v.value_or(false);
    if (!v) return parseError();
    return util::OkStatus();
  }
  bool IsBoolFlag() const override { return true; }
  std::string ZeroString() const override { return "false"; }

 private:
  bool* p;
};

class stringValue final : public FlagValue {
 public:
  explicit stringValue(std::string* p) : p(p) {}
  std::string String() const override { return *p; }
  util::Status Set(std::string_view text) override {
    *p = text;
    return util::OkStatus();
  }
  std::string_view TypeName() const override { return "string"; }

 private:
  std::string* p;
};

class intValue final : public FlagValue {
 public:
  explicit intValue(int64_t* p) : p(p) {}
  std::string String() const override { return std::to_string(*p); }
  util::Status Set(std::string_view text) override {
    // Only a range error keeps its own message; any other failure becomes "parse error".
    util::Result<int64_t> v = ParseFlagInt(text);
    if (!v) return v.error();
    *p = *v;
    return util::OkStatus();
  }
  std::string_view TypeName() const override { return "int"; }
  std::string ZeroString() const override { return "0"; }

 private:
  int64_t* p;
};

class durationValue final : public FlagValue {
 public:
  explicit durationValue(util::Duration* p) : p(p) {}
  std::string String() const override { return util::FormatDuration(*p); }
  util::Status Set(std::string_view text) override {
    // Every duration syntax failure collapses to "parse error".
    util::Result<util::Duration> v = util::ParseDuration(text);
    if (!v) return parseError();
    *p = *v;
    return util::OkStatus();
  }
  std::string_view TypeName() const override { return "duration"; }
  std::string ZeroString() const override { return "0s"; }

 private:
  util::Duration* p;
};

// Adds the newline that `Print` strips, since `Print` passes lines without one.
void writeStderr(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(2, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

bool IsHelpRequested(const util::Error& err) { return err.As<HelpRequested>() != nullptr; }

// Only these spellings are accepted. Anything else, such as "yes" or "on", gives no value.
std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return std::nullopt;
}

util::Result<int64_t> ParseFlagInt(std::string_view s) {
  util::Result<int64_t> v = util::ParseInt(s);
  if (v.has_value()) return v;
  const auto* num = v.error().As<util::NumError>();
  // For example, "99999999999999999999" gives "value out of range", while "1x" gives "parse
  // error".
  if (num != nullptr && num->Range) return util::Error("value out of range");
  return parseError();
}

FlagSet::FlagSet(std::string name) : name(std::move(name)), output(writeStderr) {}

void FlagSet::define(FlagValue* value, std::string_view flagName, std::string_view usageText) {
  // These checks abort on a programming error rather than returning one. The name rules keep
  // `parseOne` able to split "-name=value" and to reject "--" prefixes.
  RW_CHECK(flagName.empty() || flagName[0] != '-', "flag name begins with -");
  RW_CHECK(flagName.find('=') == std::string_view::npos, "flag name contains =");
  std::string key(flagName);
  RW_CHECK(formal.find(key) == formal.end(), "flag redefined");
  // The default is whatever the variable holds now. That is why each `*Var` stores its default
  // into the variable before defining.
  std::string def = value->String();
  formal.emplace(key, Flag{key, std::string(usageText), value, std::move(def)});
}

void FlagSet::BoolVar(bool* p, std::string_view flagName, bool value, std::string_view usageText) {
  *p = value;
  Var(std::make_unique<boolValue>(p), flagName, usageText);
}

void FlagSet::StringVar(std::string* p, std::string_view flagName, std::string_view value,
                        std::string_view usageText) {
  *p = value;
  Var(std::make_unique<stringValue>(p), flagName, usageText);
}

void FlagSet::IntVar(int64_t* p, std::string_view flagName, int64_t value,
                     std::string_view usageText) {
  *p = value;
  Var(std::make_unique<intValue>(p), flagName, usageText);
}

void FlagSet::DurationVar(util::Duration* p, std::string_view flagName, util::Duration value,
                          std::string_view usageText) {
  *p = value;
  Var(std::make_unique<durationValue>(p), flagName, usageText);
}

void FlagSet::Var(FlagValue* value, std::string_view flagName, std::string_view usageText) {
  define(value, flagName, usageText);
}

// The set keeps adapters it creates alive; the raw-pointer overload leaves ownership with the
// caller.
void FlagSet::Var(std::unique_ptr<FlagValue> value, std::string_view flagName,
                  std::string_view usageText) {
  define(value.get(), flagName, usageText);
  owned.push_back(std::move(value));
}

const Flag* FlagSet::Lookup(std::string_view flagName) const {
  auto it = formal.find(flagName);
  return it == formal.end() ? nullptr : &it->second;
}

util::Status FlagSet::Set(std::string_view flagName, std::string_view value) {
  auto it = formal.find(flagName);
  if (it == formal.end()) return util::Error("no such flag -" + std::string(flagName));
  RW_RETURN_IF_ERROR(it->second.Value->Set(value));
  // A flag counts as set only after its value has been accepted.
  actual[it->first] = &it->second;
  return util::OkStatus();
}

void FlagSet::VisitAll(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [key, flag] : formal) fn(flag);
}

// `Visit` covers only the flags set by `Set` or `Parse`; `VisitAll` covers every defined flag.
void FlagSet::Visit(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [key, flag] : actual) fn(*flag);
}

void FlagSet::Print(std::string_view text) const {
  if (!output) return;
  // Each line goes to `output` without its newline, and a trailing newline produces no empty call.
  // For example, "Usage:\n" gives a single call with "Usage:".
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      output(text);
      return;
    }
    output(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
}

void FlagSet::Usage() const {
  // A custom usage function replaces the default text entirely.
  if (usage) {
    usage();
    return;
  }
  Print(name.empty() ? "Usage:\n" : "Usage of " + name + ":\n");
  PrintDefaults();
}

void FlagSet::PrintDefaults() const {
  for (const auto& [key, flag] : formal) {
    std::string line = "  -" + flag.Name;
    // A back-quoted word in the usage names the value ("a `file` to read"); otherwise the
    // value's type does.
    std::string usageText = flag.Usage;
    std::string placeholder(flag.Value->TypeName());
    // For example, "a `file` to read" gives the placeholder "file" and the usage text "a file to
    // read".
    if (size_t open = usageText.find('`'); open != std::string::npos) {
      if (size_t close = usageText.find('`', open + 1); close != std::string::npos) {
        placeholder = usageText.substr(open + 1, close - open - 1);
        usageText = usageText.substr(0, open) + placeholder + usageText.substr(close + 1);
      }
    }
    if (!placeholder.empty()) line += " " + placeholder;
    // A one-letter flag without a placeholder keeps its usage on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usageText) {
      if (c == '\n') {
        line += "\n    \t";
      } else {
        line += c;
      }
    }
    // A default is shown only when it differs from the value type's zero text, and string defaults
    // are quoted.
    if (flag.DefValue != flag.Value->ZeroString()) {
      line += flag.Value->TypeName() == "string" ? " (default " + util::Quote(flag.DefValue) + ")"
                                                 : " (default " + flag.DefValue + ")";
    }
    Print(line);
  }
}

// The message is both printed with the usage and returned as the error's text.
util::Error FlagSet::failf(std::string message) const {
  Print(message);
  Usage();
  return util::Error(std::move(message));
}

util::Status FlagSet::Parse(const std::vector<std::string>& arguments) {
  parsed = true;
  args = arguments;
  // Parsing ends at the first non-flag argument, at "--", or at the first error, with the
  // unconsumed arguments left in `args`.
  for (;;) {
    util::Result<bool> seen = parseOne();
    if (!seen) return seen.error();
    if (!*seen) return util::OkStatus();
  }
}

util::Result<bool> FlagSet::parseOne() {
  if (args.empty()) return false;
  const std::string s = args.front();
  // A lone "-" or any argument not starting with "-" stops parsing and stays in `args`.
  if (s.size() < 2 || s[0] != '-') return false;
  size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {  // "--" ends the flags
      args.erase(args.begin());
      return false;
    }
  }
  std::string flagName = s.substr(minuses);
  // Rejects forms such as "---x" and "-=x".
  if (flagName.empty() || flagName[0] == '-' || flagName[0] == '=') {
    return failf("bad flag syntax: " + s);
  }
  args.erase(args.begin());

  bool hasValue = false;
  std::string value;
  // The search starts at 1 because a leading "=" was already rejected.
  if (size_t eq = flagName.find('=', 1); eq != std::string::npos) {
    value = flagName.substr(eq + 1);
    hasValue = true;
    flagName.resize(eq);
  }

  auto it = formal.find(flagName);
  if (it == formal.end()) {
    // Built-in help applies only when no flag named "help" or "h" is defined; a defined one is
    // parsed like any other flag.
    if (flagName == "help" || flagName == "h") {
      Usage();
      return util::Error("flag: help requested", std::make_shared<HelpRequested>());
    }
    return failf("flag provided but not defined: -" + flagName);
  }
  Flag& flag = it->second;
  // A boolean flag takes a value only through "=". "-trace false" sets the flag to true and leaves
  // "false" as a positional argument.
  if (flag.Value->IsBoolFlag()) {
    if (hasValue) {
      if (util::Status st = flag.Value->Set(value); !st) {
        return failf("invalid boolean value " + util::Quote(value) + " for -" + flagName + ": " +
                     st.error().Text());
      }
    } else if (util::Status st = flag.Value->Set("true"); !st) {
      return failf("invalid boolean flag " + flagName + ": " + st.error().Text());
    }
  } else {
    // The next argument is taken as the value even if it starts with "-". For example, "-config
    // -x" sets config to "-x".
    if (!hasValue && !args.empty()) {
      hasValue = true;
      value = args.front();
      args.erase(args.begin());
    }
    if (!hasValue) return failf("flag needs an argument: -" + flagName);
    if (util::Status st = flag.Value->Set(value); !st) {
      return failf("invalid value " + util::Quote(value) + " for flag -" + flagName + ": " +
                   st.error().Text());
    }
  }
  actual[it->first] = &flag;
  return true;
}

}  // namespace ruleward::cli
