// Source addresses as URLs: parsing into parts, the query string, and the text form.
//
// The parser accepts what source addresses use: `scheme://user@host:port/path?query#frag`,
// `scheme:opaque` and scheme-less paths. Parts keep their escaped text, so an address that is
// parsed and printed again comes back unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ruleward::fetch {

struct Url {
  std::string Scheme;         // lower case; empty for a plain path
  std::string Opaque;         // the text after "scheme:" when it does not start with "/"
  std::string User;           // user information before "@", escaped
  std::string Host;           // host and optional ":port"
  std::string Path;           // escaped path
  std::string RawQuery;       // the text after "?", without it
  std::string Fragment;       // the text after "#", without it
  bool HasAuthority = false;  // written with "//" after the scheme
  bool HasQuery = false;      // written with "?", even when the query is empty

  // Parses `text`. Fails with "parse %q: <reason>" on control characters, a missing scheme
  // before ":" or a colon in the first element of a scheme-less path.
  static util::Result<Url> Parse(std::string_view text);

  // The address text.
  std::string String() const;

  // `Path` with every valid %XX escape decoded.
  std::string DecodedPath() const;

  // The decoded value of the first query parameter named `key`, if any.
  std::optional<std::string> QueryGet(std::string_view key) const;
  // Removes every query parameter named `key`, leaving the others' text untouched.
  void QueryDel(std::string_view key);
  // Appends the parameter `key`=`value`, escaped.
  void QueryAdd(std::string_view key, std::string_view value);
};

// Decodes %XX escapes (and "+" as a blank when `plusIsSpace`); invalid escapes stay as text.
std::string Unescape(std::string_view s, bool plusIsSpace);
// Escapes `s` for a query component.
std::string QueryEscape(std::string_view s);

}  // namespace ruleward::fetch
