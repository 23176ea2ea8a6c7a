/*
 * Turns "key=value" text into typed maps. `splitKv` cuts at the first "="; `KvBoolFlag` reads the
 * right side with `ParseBool`, and `KvJSONFlag` with `ValueOrJSON`, which picks JSON or string
 * from the first rune. `FromEnv` passes each environment entry with the prefix through the same
 * `Set`.
 */
#include "cmd/cli/kv_flag.h"

#include <utf8proc.h>

#include "util/check.h"
#include "util/json.h"
#include "util/quote.h"
#include "util/utf8.h"

// POSIX's null-terminated array of "NAME=value" strings.
extern char** environ;

namespace ruleward::cli {
namespace {

// Uses the Unicode number categories, not just ASCII digits, so a text starting with "½" is sent
// to the JSON parser.
bool isNumber(char32_t r) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// Splits "key=value" at the first "=".
util::Result<std::pair<std::string_view, std::string_view>> splitKv(std::string_view raw) {
  // Only the first "=" splits: "eq=a=b" gives key "eq" and value "a=b", and "=x" gives an empty
  // key.
  size_t eq = raw.find('=');
  if (eq == std::string_view::npos) {
    return util::Error("No '=' value in arg: " + std::string(raw));
  }
  return std::pair{raw.substr(0, eq), raw.substr(eq + 1)};
}

}  // namespace

util::Result<util::Value> ValueOrJSON(std::string_view text) {
  if (text.empty()) return util::Value::String("");
  char32_t r = util::DecodeRune(text).rune;
  if (r == '-') r = util::DecodeRune(text.substr(1)).rune;  // RuneError when nothing follows
  // The rune check handles numbers; the byte checks handle strings, lists and maps. So "true",
  // "null" and "-[1]" stay strings.
  if (!isNumber(r) && text[0] != '"' && text[0] != '[' && text[0] != '{') {
    return util::Value::String(std::string(text));
  }
  // The text alone is the document: one value and nothing after it, so a value cannot add
  // members to a document around it, and error offsets count in the user's text.
  return util::ParseJson(text, util::JsonReadOptions{util::JsonNumbers::Float});
}

util::Status KvBoolFlag::Set(std::string_view raw) {
  RW_ASSIGN_OR_RETURN(auto kv, splitKv(raw));
  std::optional<bool> b = ParseBool(kv.second);
  if (!b) {
    return util::Error(
        "Value was not valid, must be one of: 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, "
        "False");
  }
  // The key is stored only on success: "c=T=x" fails on "T=x" and leaves no "c".
  values[std::string(kv.first)] = *b;
  return util::OkStatus();
}

util::Status KvJSONFlag::Set(std::string_view raw) {
  RW_ASSIGN_OR_RETURN(auto kv, splitKv(raw));
  util::Result<util::Value> v = ValueOrJSON(kv.second);
  // On a conversion failure the key is still stored, with a none value, before the error is
  // returned.
  values[std::string(kv.first)] = v ? *v : util::Value();
  if (!v) return v.error();
  return util::OkStatus();
}

util::Status KvJSONFlag::FromEnv(std::string_view prefix) {
  // An empty prefix would match every entry; the check aborts with this message instead.
  RW_CHECK(!prefix.empty(), "kvJSONFlag: FromEnv used without prefix");
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with(prefix)) continue;
    // "P_region=eu" becomes `Set("region=eu")`. Entries set before a failure stay in `values`.
    if (util::Status st = Set(entry.substr(prefix.size())); !st) {
      std::string_view key = entry.substr(0, entry.find('='));
      return util::Error("bad flag environment key " + util::Quote(key) + ": " + st.error().Text());
    }
  }
  return util::OkStatus();
}

}  // namespace ruleward::cli
