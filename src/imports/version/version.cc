/*
 * Implements the `version` import. match finds where a text's numeric segments, pre-release and
 * metadata lie, and fromShape turns those spans into a Version. Parse requires the whole text to
 * match, and Satisfies reads comma-separated constraints with the same grammar. Compare orders
 * versions by numeric segments and then by pre-release parts. The constraint operators add a rule:
 * a pre-release satisfies only a constraint that names a pre-release of the same numbers. Each
 * version value is a namespace over one Version whose functions parse their argument and compare
 * against it.
 */
#include "imports/version/version.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "sdk/framework/framework.h"
#include "util/json.h"
#include "util/strconv.h"
#include "util/value.h"

namespace ruleward::imports::version {
namespace {

using framework::ValueMap;
using util::Value;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Characters allowed in pre-release and metadata identifiers.
bool isIdent(char c) { return isDigit(c) || isLetter(c) || c == '-' || c == '~'; }

// Reads identifiers separated by "." at `pos` (at least one, each non-empty); true when
// something was read.
bool identifiers(std::string_view s, size_t& pos) {
  size_t p = pos;
  for (;;) {
    size_t start = p;
    while (p < s.size() && isIdent(s[p])) p++;
    // An empty first identifier fails and leaves pos untouched.
    if (p == start) return false;
    // A dot is consumed only if another identifier follows, so the final dot of "rc.1." is left
    // for the caller.
    if (p < s.size() && s[p] == '.' && p + 1 < s.size() && isIdent(s[p + 1])) {
      p++;
      continue;
    }
    break;
  }
  pos = p;
  return true;
}

// The length of the longest prefix of `s` that is a version, or nothing. The segment digits
// end at `segEnd`, the pre-release is [preStart, preEnd), metadata [metaStart, end).
struct shape {
  size_t segStart, segEnd, preStart, preEnd, metaStart, end;
};

std::optional<shape> match(std::string_view s, size_t pos) {
  shape m{};
  size_t p = pos;
  // An optional leading v is skipped and is not part of the segments.
  if (p < s.size() && s[p] == 'v') p++;
  m.segStart = p;
  // At least one digit is required.
  if (p >= s.size() || !isDigit(s[p])) return std::nullopt;
  for (;;) {
    while (p < s.size() && isDigit(s[p])) p++;
    // Same rule as for identifiers: "1.2." ends its segments before the dot.
    if (p + 1 < s.size() && s[p] == '.' && isDigit(s[p + 1])) {
      p++;
      continue;
    }
    break;
  }
  m.segEnd = p;
  m.preStart = m.preEnd = p;
  // A pre-release: "-" and an identifier starting with a digit, or an optional "-" and one
  // starting with a letter, "-" or "~".
  if (p < s.size()) {
    size_t q;
    // E.g. "1.0-1a": the dash is dropped and "1a" is the pre-release.
    if (s[p] == '-' && p + 1 < s.size() && isDigit(s[p + 1])) {
      q = p + 1;
      if (identifiers(s, q)) {
        m.preStart = p + 1;
        m.preEnd = q;
        p = q;
      }
    } else {
      bool done = false;
      // E.g. "1.0-rc.1" gives the pre-release "rc.1" without the dash.
      if (s[p] == '-' && p + 1 < s.size() &&
          (isLetter(s[p + 1]) || s[p + 1] == '-' || s[p + 1] == '~')) {
        q = p + 1;
        if (identifiers(s, q)) {
          m.preStart = p + 1;
          m.preEnd = q;
          p = q;
          done = true;
        }
      }
      // A pre-release may also follow the segments directly: "1.0rc1" gives "rc1".
      if (!done && (isLetter(s[p]) || s[p] == '-' || s[p] == '~')) {
        q = p;
        if (identifiers(s, q)) {
          m.preStart = p;
          m.preEnd = q;
          p = q;
        }
      }
    }
  }
  m.metaStart = m.end = p;
  // Metadata needs at least one character after the +; a bare trailing + is left unmatched.
  if (p + 1 < s.size() && s[p] == '+') {
    size_t q = p + 1;
    if (identifiers(s, q)) {
      m.metaStart = p + 1;
      p = q;
    }
  }
  m.end = p;
  // E.g. "v1.2.3-rc.1+b.5": segments [1, 6), pre-release "rc.1", metadata "b.5". end is where
  // matching stopped, which may be before the text ends.
  return m;
}

util::Result<Version> fromShape(std::string_view text, const shape& m) {
  Version v;
  v.Original = std::string(text);
  // Only digits and single dots are in this span, so each piece is non-empty digits; ParseInt
  // fails only when a segment exceeds int64.
  std::string_view segs = text.substr(m.segStart, m.segEnd - m.segStart);
  size_t start = 0;
  for (;;) {
    size_t dot = segs.find('.', start);
    std::string_view seg = segs.substr(start, dot == std::string_view::npos ? dot : dot - start);
    util::Result<int64_t> n = util::ParseInt(seg, 10, 64);
    if (!n.has_value()) {
      return util::Error(fmt::format("error parsing version: {}", n.error().Text()));
    }
    v.Segments.push_back(*n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Written keeps how many segments the text gave before padding, for the ~> operator. "1.2" gives
  // Segments {1, 2, 0} and Written 2.
  v.Written = v.Segments.size();
  while (v.Segments.size() < 3) v.Segments.push_back(0);
  v.Pre = std::string(text.substr(m.preStart, m.preEnd - m.preStart));
  v.Metadata = std::string(text.substr(m.metaStart, m.end - m.metaStart));
  return v;
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), isDigit);
}

// A missing part (the shorter pre-release has run out) is below a numeric part and above an
// alphanumeric one.
int comparePart(std::string_view a, std::string_view b, bool aMissing, bool bMissing) {
  if (!aMissing && !bMissing && a == b) return 0;
  bool an = allDigits(a), bn = allDigits(b);
  if (aMissing) return bn ? -1 : 1;
  if (bMissing) return an ? 1 : -1;
  if (an && bn) {
    // Numbers of any length: fewer significant digits is smaller.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // Numeric parts sort before alphanumeric ones; two alphanumeric parts compare by bytes.
  if (an) return -1;
  if (bn) return 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Always returns at least one piece; an empty text gives one empty piece.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Compares dot-separated parts in order. E.g. "rc.1" against "rc.2" is decided by 1 < 2, and "rc"
// against "rc.1" gives -1 because the missing part sits below a number.
int comparePre(std::string_view a, std::string_view b) {
  std::vector<std::string_view> pa = splitDots(a), pb = splitDots(b);
  size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; i++) {
    bool am = i >= pa.size(), bm = i >= pb.size();
    int c = comparePart(am ? "" : pa[i], bm ? "" : pb[i], am, bm);
    if (c != 0) return c;
  }
  return 0;
}

// The segments compared with missing ones as 0.
bool sameSegments(const Version& a, const Version& b) {
  size_t n = std::max(a.Segments.size(), b.Segments.size());
  for (size_t i = 0; i < n; i++) {
    int64_t x = i < a.Segments.size() ? a.Segments[i] : 0;
    int64_t y = i < b.Segments.size() ? b.Segments[i] : 0;
    if (x != y) return false;
  }
  return true;
}

// A constraint without pre-release accepts only versions without one; one with a pre-release
// also accepts pre-releases of the same numeric version.
bool preReleaseRule(const Version& v, const Version& c) {
  if (v.Pre.empty()) return true;
  if (c.Pre.empty()) return false;
  return sameSegments(v, c);
}

// The ~> operator: v must be at least c, and every segment before c's last written one must match.
// So "~> 1.2" accepts 1.x with x ≥ 2, and "~> 1.2.3" accepts 1.2.x with x ≥ 3.
bool pessimistic(const Version& v, const Version& c) {
  if (!preReleaseRule(v, c)) return false;
  // A constraint with a pre-release accepts only pre-releases.
  if (!c.Pre.empty() && v.Pre.empty()) return false;
  if (Compare(v, c) < 0) return false;
  // Both lists hold at least three entries; a constraint with four or more segments needs as many
  // in v.
  if (v.Segments.size() < c.Segments.size()) return false;
  // Written is at least 1, since a version always has one segment, so last never wraps.
  size_t last = c.Written - 1;
  for (size_t i = 0; i < last; i++) {
    if (v.Segments[i] != c.Segments[i]) return false;
  }
  return v.Segments[last] >= c.Segments[last];
}

// ASCII white space only.
std::string_view trimSpace(std::string_view s) {
  auto space = [](char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

class versionNS final : public framework::Call, public framework::Map {
 public:
  explicit versionNS(Version v) : v(std::move(v)) {}

  util::Result<framework::Value> Get(std::string_view key) override {
    // Segments is padded to three entries, so major, minor and patch always exist.
    if (key == "major") return framework::Value(Value::Int(v.Segments[0]));
    if (key == "minor") return framework::Value(Value::Int(v.Segments[1]));
    if (key == "patch") return framework::Value(Value::Int(v.Segments[2]));
    if (key == "prerelease") return framework::Value(Value::String(v.Pre));
    if (key == "metadata") return framework::Value(Value::String(v.Metadata));
    // The canonical text, with padded segments and no leading v, rather than Original.
    if (key == "version") return framework::Value(Value::String(v.Canonical()));
    return util::Error(fmt::format("unsupported field: {}", key));
  }

  util::Result<ValueMap> AsMap() override {
    static const std::string keys[] = {"major",      "minor",    "patch",
                                       "prerelease", "metadata", "version"};
    return framework::MapFromKeys(*this, keys);
  }

  std::optional<framework::Func> Func(std::string_view key) override {
    using Args = std::span<const Value>;
    // The closures hold their own copy of the version.
    const Version self = v;
    if (key == "sat" || key == "satisfies") {
      // sat and satisfies are the same function over a constraint list.
      return framework::Func{{sdk::HostType::String()},
                             [self](Args a) -> util::Result<framework::Value> {
                               RW_ASSIGN_OR_RETURN(bool ok, Satisfies(self, a[0].AsString()));
                               return framework::Value(Value::Bool(ok));
                             }};
    }
    static const struct {
      const char* name;
      int kind;  // 0 eq, 1 gt, 2 gte, 3 lt, 4 lte, 5 cmp
    } names[] = {{"eq", 0},  {"equals", 0},
                 {"gt", 1},  {"greater_than", 1},
                 {"gte", 2}, {"greater_than_or_equals", 2},
                 {"lt", 3},  {"less_than", 3},
                 {"lte", 4}, {"less_than_or_equals", 4},
                 {"cmp", 5}, {"compare", 5}};
    // Aliases map to one kind; the first matching name wins.
    for (const auto& n : names) {
      if (key != n.name) continue;
      int kind = n.kind;
      return framework::Func{{sdk::HostType::String()},
                             [self, kind](Args a) -> util::Result<framework::Value> {
                               RW_ASSIGN_OR_RETURN(Version o, Parse(a[0].AsString()));
                               int c = Compare(self, o);
                               switch (kind) {
                                 case 0:
                                   return framework::Value(Value::Bool(c == 0));
                                 case 1:
                                   return framework::Value(Value::Bool(c > 0));
                                 case 2:
                                   return framework::Value(Value::Bool(c >= 0));
                                 case 3:
                                   return framework::Value(Value::Bool(c < 0));
                                 case 4:
                                   return framework::Value(Value::Bool(c <= 0));
                                 default:
                                   // cmp returns -1, 0 or 1.
                                   return framework::Value(Value::Int(c));
                               }
                             }};
    }
    return std::nullopt;
  }

 private:
  const Version v;
};

class rootNS final : public framework::Call, public framework::New, public framework::Root {
 public:
  util::Status Configure(const util::Value&) override { return util::OkStatus(); }

  // The namespace has no attributes.
  util::Result<framework::Value> Get(std::string_view) override { return framework::Value(); }

  std::optional<framework::Func> Func(std::string_view key) override {
    if (key != "new") return std::nullopt;
    return framework::Func{{sdk::HostType::String()},
                           [](std::span<const Value> a) -> util::Result<framework::Value> {
                             RW_ASSIGN_OR_RETURN(Version v, Parse(a[0].AsString()));
                             return framework::Value(std::make_shared<versionNS>(std::move(v)));
                           }};
  }

  util::Result<std::shared_ptr<framework::Namespace>> Instantiate(
      const util::Value& state) override {
    // The stored state must carry a version key; None counts as missing.
    const Value* text = state.Find("version");
    if (text == nullptr || text->IsNone()) {
      return util::Error("could not find valid semver version");
    }
    std::string s;
    if (text->IsString()) {
      s = text->AsString();
    } else {
      // Another value is read in its JSON text form.
      util::Result<std::string> j = util::WriteJSON(*text);
      if (!j.has_value()) return j.error();
      s = *j;
    }
    RW_ASSIGN_OR_RETURN(Version v, Parse(s));
    return std::shared_ptr<framework::Namespace>(std::make_shared<versionNS>(std::move(v)));
  }
};

}  // namespace

// E.g. "v1.2-rc+b" gives "1.2.0-rc+b": the v is dropped and the segments are padded.
std::string Version::Canonical() const {
  std::string out;
  for (size_t i = 0; i < Segments.size(); i++) {
    if (i > 0) out += '.';
    out += std::to_string(Segments[i]);
  }
  if (!Pre.empty()) out += "-" + Pre;
  if (!Metadata.empty()) out += "+" + Metadata;
  return out;
}

util::Result<Version> Parse(std::string_view text) {
  std::optional<shape> m = match(text, 0);
  // The match must reach the end of the text; a valid prefix followed by anything else is
  // malformed.
  if (!m || m->end != text.size()) {
    return util::Error(fmt::format("malformed version: {}", text));
  }
  return fromShape(text, *m);
}

int Compare(const Version& a, const Version& b) {
  // Identical canonical texts are equal at once. The checks below never read metadata, so metadata
  // never decides the order.
  if (a.Canonical() == b.Canonical()) return 0;
  // Pre-releases are weighed only when the segment lists are identical, and then a release is
  // above any pre-release of it.
  if (a.Segments == b.Segments) {
    if (a.Pre.empty() && b.Pre.empty()) return 0;
    if (a.Pre.empty()) return 1;
    if (b.Pre.empty()) return -1;
    return comparePre(a.Pre, b.Pre);
  }
  size_t n = std::max(a.Segments.size(), b.Segments.size());
  for (size_t i = 0; i < n; i++) {
    if (i >= a.Segments.size() || i >= b.Segments.size()) {
      // One list has ended: the longer one is greater if any remaining segment is not 0.
      const std::vector<int64_t>& longer = i >= a.Segments.size() ? b.Segments : a.Segments;
      for (size_t j = i; j < longer.size(); j++) {
        // The address tells which side is longer: the result is positive when it is a.
        if (longer[j] != 0) return &longer == &a.Segments ? 1 : -1;
      }
      return 0;
    }
    if (a.Segments[i] != b.Segments[i]) return a.Segments[i] < b.Segments[i] ? -1 : 1;
  }
  return 0;
}

util::Result<bool> Satisfies(const Version& v, std::string_view constraints) {
  size_t start = 0;
  bool all = true;
  for (;;) {
    size_t comma = constraints.find(',', start);
    std::string_view item =
        constraints.substr(start, comma == std::string_view::npos ? comma : comma - start);
    std::string_view rest = trimSpace(item);
    std::string_view op;
    // Two-character operators are tried first, so "<=" is not read as "<".
    for (std::string_view o : {"<=", ">=", "!=", "~>", "<", ">", "="}) {
      if (rest.substr(0, o.size()) == o) {
        op = o;
        break;
      }
    }
    // Space may separate the operator from the version: ">= 1.2" works.
    rest = trimSpace(rest.substr(op.size()));
    std::optional<shape> m = match(rest, 0);
    // The error quotes the item as written, before trimming; an empty item, such as one after a
    // trailing comma, fails here.
    if (rest.empty() || !m || m->end != rest.size()) {
      return util::Error(fmt::format("malformed constraint: {}", item));
    }
    RW_ASSIGN_OR_RETURN(Version c, fromShape(rest, *m));
    bool ok;
    int cmp = Compare(v, c);
    // No operator means equality.
    if (op.empty() || op == "=") {
      ok = cmp == 0;
    } else if (op == "!=") {
      ok = cmp != 0;
    } else if (op == "~>") {
      ok = pessimistic(v, c);
    } else {
      bool agrees = op == ">" ? cmp > 0 : op == "<" ? cmp < 0 : op == ">=" ? cmp >= 0 : cmp <= 0;
      // E.g. ">= 1.2, < 2.0" with 1.5.0: both comparisons agree and neither side has a
      // pre-release, so the result is true.
      ok = preReleaseRule(v, c) && agrees;
    }
    // Every item is read, so a malformed one fails even after an unsatisfied one.
    all = all && ok;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return all;
}

std::shared_ptr<sdk::Plugin> New() {
  return std::make_shared<framework::Plugin>(std::make_shared<rootNS>());
}

}  // namespace ruleward::imports::version
