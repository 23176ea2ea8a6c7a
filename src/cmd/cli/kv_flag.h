// Repeatable key=value flags (`-feature name=true`, `-param region=eu`) and `ValueOrJSON`,
// which reads a command-line value as JSON when it looks like a number or a JSON document.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "cmd/cli/flags.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward::cli {

// Reads `text` as a value: the empty text stays the empty string; text whose first character
// (after one leading "-") is a Unicode number, or whose first byte is `"`, `[` or `{`, is read
// as JSON, numbers becoming floats; anything else stays a string (so `true`, `null` and `-x`
// are strings). Read as JSON, the text must be exactly one value (white space around it
// aside); anything else fails with the parser's error, whose offset counts in `text`
// ("invalid JSON at offset 1: unexpected character \",\" after the top-level value" for
// `1, "value": 2`).
util::Result<util::Value> ValueOrJSON(std::string_view text);

// Key to boolean. `Set("name=value")` accepts the values 1, t, T, TRUE, true, True, 0, f, F,
// FALSE, false, False; a repeated key replaces the earlier value.
class KvBoolFlag final : public FlagValue {
 public:
  // Errors: "No '=' value in arg: %s", "Value was not valid, must be one of: 1, t, T, TRUE,
  // true, True, 0, f, F, FALSE, false, False".
  util::Status Set(std::string_view raw) override;
  std::string String() const override { return ""; }

  const std::map<std::string, bool>& Values() const { return values; }

 private:
  std::map<std::string, bool> values;
};

// Key to a value converted with `ValueOrJSON`; a repeated key replaces the earlier value.
class KvJSONFlag final : public FlagValue {
 public:
  // Errors: "No '=' value in arg: %s", or the conversion error, in which case the key is
  // still stored, with a none value.
  util::Status Set(std::string_view raw) override;
  std::string String() const override { return ""; }

  // Sets every process environment entry that begins with `prefix` (which must not be
  // empty), in environment order, with the prefix stripped: `P_region=eu` sets `region`.
  // The first failure stops the scan: "bad flag environment key %q: %s" with the entry's
  // name (prefix included) and the `Set` error.
  util::Status FromEnv(std::string_view prefix);

  const std::map<std::string, util::Value>& Values() const { return values; }

 private:
  std::map<std::string, util::Value> values;
};

}  // namespace ruleward::cli
