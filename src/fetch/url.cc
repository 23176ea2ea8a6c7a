/*
 * Parses source addresses into the parts of Url, prints them back, and edits the query string.
 * Parse works from the outside in. It cuts off the fragment at the first "#", then a scheme ending
 * at a ":" that only scheme characters precede, then the query at the first "?". Next it reads
 * either an opaque part or an optional "//" authority, and the rest becomes the path. String joins
 * the parts in the same order, and HasAuthority and HasQuery bring back "//" and an empty "?". The
 * query helpers split RawQuery on "&" and compare keys after unescaping, with "+" read as a blank.
 */
#include "fetch/url.h"

#include <fmt/format.h>

#include <cctype>
#include <vector>

#include "util/quote.h"
#include "util/strconv.h"

namespace ruleward::fetch {
namespace {

// Only a letter may come first. Later characters may also be digits, "+", "-" or ".".
bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

util::Error parseError(std::string_view text, std::string_view reason) {
  return util::Error(fmt::format("parse {}: {}", util::Quote(text), reason));
}

// Empty pieces are dropped, so "a=1&&b" gives "a=1" and "b", and an empty query gives nothing. The
// loop runs while i <= size so the last piece, which has no "&" after it, is taken. After it, i
// becomes size+1.
std::vector<std::string_view> splitQuery(std::string_view raw) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= raw.size()) {
    size_t j = raw.find('&', i);
    if (j == std::string_view::npos) j = raw.size();
    if (j > i) out.push_back(raw.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The key is the text before the first "=", or the whole parameter when there is none. It is
// unescaped with "+" as a blank, so "a+b=1" and "a%20b" have the same key "a b".
std::string queryKey(std::string_view param) {
  return Unescape(param.substr(0, param.find('=')), true);
}

}  // namespace

// A "%" is decoded only when two hex digits follow it. For example, "%2F" becomes 2*16+15 = 47, a
// "/". Otherwise it stays as text, so "%4G" is copied unchanged.
std::string Unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%' && i + 2 < s.size() && util::HexDigitValue(s[i + 1]) >= 0 &&
        util::HexDigitValue(s[i + 2]) >= 0) {
      out += static_cast<char>(util::HexDigitValue(s[i + 1]) * 16 + util::HexDigitValue(s[i + 2]));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Letters, digits, "-", "_", "." and "~" stay as they are, and a blank becomes "+". Every other
// byte becomes "%" and two upper-case hex digits, taken from the unsigned byte. For example, 0xC3
// gives hex[12] and hex[3], which is "%C3".
std::string QueryEscape(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out;
}

util::Result<Url> Url::Parse(std::string_view text) {
  // Any byte below 0x20, or DEL, rejects the whole text before any part is cut.
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return parseError(text, "invalid control character in URL");
    }
  }
  Url u;
  std::string_view rest = text;
  // The fragment is cut first, so a "?" or ":" after the "#" belongs to the fragment.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.Fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // A scheme is letters, digits, "+", "-" and "." up to the first ":", starting with a letter.
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == ':') {
      // A text such as ":x" has a colon with nothing before it.
      if (i == 0) return parseError(text, "missing protocol scheme");
      u.Scheme = std::string(rest.substr(0, i));
      for (char& s : u.Scheme) s = static_cast<char>(std::tolower(static_cast<unsigned char>(s)));
      rest = rest.substr(i + 1);
      break;
    }
    // A non-scheme character before any ":" ends the scan with no scheme. "a/b:c" then stays a
    // path, while "1a:b" stops at "1" and is later refused at the first-segment check.
    if (!isSchemeChar(c, i == 0)) break;
  }
  // The query is looked for only after the scheme is removed, at the first "?" that is left.
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.HasQuery = true;
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // With a scheme and a remainder not starting with "/", all of that remainder is Opaque and no
  // host or path is read. For example, "mailto:a@b" gives Opaque "a@b".
  if (!u.Scheme.empty() && !rest.empty() && rest[0] != '/') {
    u.Opaque = std::string(rest);
    return u;
  }
  if (u.Scheme.empty()) {
    std::string_view first = rest.substr(0, rest.find('/'));
    // This catches texts like "1a:b", where the scheme scan stopped before the colon.
    if (first.find(':') != std::string_view::npos) {
      return parseError(text, "first path segment in URL cannot contain colon");
    }
  }
  // Without a scheme, "//host/p" still gets an authority, but "///p" does not and stays the path
  // "///p".
  if ((!u.Scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    u.HasAuthority = true;
    rest = rest.substr(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    // The path keeps its leading "/". With no "/" after the authority, the path is empty.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The last "@" splits user information from the host, so any earlier "@" stays in User.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.User = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    if (authority.find(' ') != std::string_view::npos) {
      return parseError(text, "invalid character \" \" in host name");
    }
    u.Host = std::string(authority);
  }
  u.Path = std::string(rest);
  return u;
}

std::string Url::String() const {
  std::string out;
  if (!Scheme.empty()) {
    out += Scheme;
    out += ':';
  }
  // An opaque part replaces authority and path entirely.
  if (!Opaque.empty()) {
    out += Opaque;
  } else {
    if (HasAuthority) {
      out += "//";
      if (!User.empty()) {
        out += User;
        out += '@';
      }
      out += Host;
      // A path without a leading "/" gets one, so host and path do not run together.
      if (!Path.empty() && Path[0] != '/') out += '/';
    }
    out += Path;
  }
  // HasQuery alone writes the "?", so "x?" prints back with its empty query.
  if (HasQuery || !RawQuery.empty()) {
    out += '?';
    out += RawQuery;
  }
  if (!Fragment.empty()) {
    out += '#';
    out += Fragment;
  }
  return out;
}

std::string Url::DecodedPath() const { return Unescape(Path, false); }

// The first match wins. A parameter without "=" gives an empty string, not nullopt.
std::optional<std::string> Url::QueryGet(std::string_view key) const {
  for (std::string_view param : splitQuery(RawQuery)) {
    if (queryKey(param) != key) continue;
    size_t eq = param.find('=');
    return eq == std::string_view::npos ? std::string() : Unescape(param.substr(eq + 1), true);
  }
  return std::nullopt;
}

// The parameters that are kept are joined with "&" in their original escaped text; empty pieces
// disappear too. When none are left, HasQuery is cleared so that String drops the "?".
void Url::QueryDel(std::string_view key) {
  std::string kept;
  for (std::string_view param : splitQuery(RawQuery)) {
    if (queryKey(param) == key) continue;
    if (!kept.empty()) kept += '&';
    kept += param;
  }
  RawQuery = std::move(kept);
  if (RawQuery.empty()) HasQuery = false;
}

// Both parts go through QueryEscape, so a blank in the value is stored as "+".
void Url::QueryAdd(std::string_view key, std::string_view value) {
  if (!RawQuery.empty()) RawQuery += '&';
  RawQuery += QueryEscape(key);
  RawQuery += '=';
  RawQuery += QueryEscape(value);
  HasQuery = true;
}

}  // namespace ruleward::fetch
