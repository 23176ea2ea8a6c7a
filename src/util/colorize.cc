/*
 * Expands bracketed tags into ANSI SGR escape sequences. `Color` scans for '[' and uses
 * `tagLength` to test whether a well-formed tag starts there, then `lookup` resolves the name in
 * the settings' table. Text between tags and tags with unknown names are copied unchanged. A
 * compile-time assertion keeps the built-in table sorted, since `lookup` binary-searches it.
 */
#include "util/colorize.h"

#include <algorithm>

namespace ruleward::util {
namespace {

// Sorted by name for binary search.
constexpr ColorCode defaultColors[] = {
    {"_black_", "40"},
    {"_blue_", "44"},
    {"_cyan_", "46"},
    {"_dark_gray_", "100"},
    {"_default_", "49"},
    {"_green_", "42"},
    {"_light_blue_", "104"},
    {"_light_cyan_", "106"},
    {"_light_gray_", "47"},
    {"_light_green_", "102"},
    {"_light_magenta_", "105"},
    {"_light_red_", "101"},
    {"_light_yellow_", "103"},
    {"_magenta_", "45"},
    {"_red_", "41"},
    {"_white_", "107"},
    {"_yellow_", "43"},
    {"black", "30"},
    {"blink_fast", "6"},
    {"blink_slow", "5"},
    {"blue", "34"},
    {"bold", "1"},
    {"cyan", "36"},
    {"dark_gray", "90"},
    {"default", "39"},
    {"dim", "2"},
    {"green", "32"},
    {"hidden", "8"},
    {"invert", "7"},
    {"light_blue", "94"},
    {"light_cyan", "96"},
    {"light_gray", "37"},
    {"light_green", "92"},
    {"light_magenta", "95"},
    {"light_red", "91"},
    {"light_yellow", "93"},
    {"magenta", "35"},
    {"red", "31"},
    {"reset", "0"},
    {"reset_bold", "21"},
    {"underline", "4"},
    {"white", "97"},
    {"yellow", "33"},
};

// If an entry is added out of order, the build fails instead of binary search silently missing
// names.
constexpr bool sortedByName() {
  for (size_t i = 1; i < std::size(defaultColors); ++i) {
    // Strict less-than also rejects duplicate names.
    if (!(defaultColors[i - 1].name < defaultColors[i].name)) return false;
  }
  return true;
}
static_assert(sortedByName());

bool isTagChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Length of the tag starting at v[i] (which is '['), or 0 if none starts there.
size_t tagLength(std::string_view v, size_t i) {
  size_t j = i + 1;
  while (j < v.size() && isTagChar(v[j])) ++j;
  // Gives 0 for an empty name "[]", for a '[' with no ']' after it as in "[x", and for a
  // disallowed character before ']' as in "[a b]". For "[red]x" at 0 it gives 5.
  if (j == i + 1 || j >= v.size() || v[j] != ']') return 0;
  return j + 1 - i;
}

const ColorCode* lookup(std::span<const ColorCode> colors, std::string_view name) {
  // Only the built-in table, recognised by its address, is known to be sorted. Any other table is
  // searched linearly, and its first matching entry wins.
  if (colors.data() == std::data(defaultColors)) {
    auto it = std::lower_bound(colors.begin(), colors.end(), name,
                               [](const ColorCode& c, std::string_view n) { return c.name < n; });
    // lower_bound gives the first name not less than the one sought, so equality still has to be
    // checked.
    return it != colors.end() && it->name == name ? &*it : nullptr;
  }
  for (const ColorCode& c : colors) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace

std::span<const ColorCode> DefaultColors() { return defaultColors; }

std::string Colorize::Color(std::string_view v) const {
  std::string out;
  out.reserve(v.size() + 16);
  bool colored = false;
  size_t last = 0;
  size_t i = v.find('[');
  while (i != std::string_view::npos) {
    size_t n = tagLength(v, i);
    if (n == 0) {
      // The search resumes just past this '[', so "[[red]]" still finds the inner "[red]".
      i = v.find('[', i + 1);
      continue;
    }
    out.append(v, last, i - last);
    // n - 2 strips the two brackets from the tag length.
    if (const ColorCode* c = lookup(Colors, v.substr(i + 1, n - 2))) {
      // The flag is set even when `Disable` is on, but the reset at the end is added only when
      // colour is enabled.
      colored = true;
      if (!Disable) {
        out += "\x1b[";
        out += c->code;
        out += 'm';
      }
    } else {
      out.append(v, i, n);
    }
    last = i + n;
    i = v.find('[', last);
  }
  out.append(v, last);
  if (colored && Reset && !Disable) out += "\x1b[0m";
  return out;
}

}  // namespace ruleward::util
