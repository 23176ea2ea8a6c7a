/*
 * Parses text as an IPv4 or IPv6 address, network or socket address, or as a Unix socket path, and
 * compares the parsed results. Parse tries IPv4, then IPv6, then the path form. Containment widens
 * each side to its lowest and highest address and compares those ranges byte by byte. Members
 * wraps the comparisons and family checks as host functions that take strings.
 */
#include "imports/sockaddr/sockaddr.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "util/quote.h"

namespace ruleward::imports::sockaddr {
namespace {

using object::Object;

std::optional<int> parseNumber(std::string_view s, int max) {
  // At most five digits are read, so v stays below 100000 and cannot overflow before the max
  // check; callers pass 32, 128 or 65535.
  if (s.empty() || s.size() > 5) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  // No leading zeros ("08"), as the address parsers refuse them in octets too.
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  if (v > max) return std::nullopt;
  return v;
}

bool plainIPv4(std::string_view s, Addr& a) {
  if (s.empty() || s.size() > 15) return false;
  // The view is copied into a NUL-terminated buffer because inet_pton needs a C string. Fifteen
  // characters is the longest dotted quad, plus one byte for the terminator.
  char buf[16];
  std::memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
  return inet_pton(AF_INET, buf, a.Bytes.data()) == 1;
}

bool plainIPv6(std::string_view s, Addr& a) {
  if (s.empty() || s.size() > 45) return false;
  // The zone after '%' is kept and must not be empty. The length limit applies to the whole text,
  // zone included.
  size_t pct = s.find('%');
  if (pct != std::string_view::npos) {
    a.Zone = std::string(s.substr(pct + 1));
    if (a.Zone.empty()) return false;
    s = s.substr(0, pct);
  }
  char buf[46];
  std::memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
  return inet_pton(AF_INET6, buf, a.Bytes.data()) == 1;
}

// Host bits cleared (`low` false) or set (`low` true) past the prefix.
std::array<uint8_t, 16> edge(const Addr& a, bool high) {
  std::array<uint8_t, 16> out = a.Bytes;
  int bits = a.Kind == Addr::IPv4 ? 32 : 128;
  // Walks every bit past the prefix. Byte i/8 gets mask 0x80 >> (i%8): with prefix 30 on IPv4,
  // bits 30 and 31 are masks 0x02 and 0x01 of the fourth byte. A single address has no bits past
  // its prefix and comes back unchanged.
  for (int i = a.Prefix; i < bits; i++) {
    uint8_t bit = static_cast<uint8_t>(0x80 >> (i % 8));
    if (high) {
      out[i / 8] |= bit;
    } else {
      out[i / 8] &= static_cast<uint8_t>(~bit);
    }
  }
  return out;
}

util::Error countError(size_t want, size_t got) {
  return util::Error(fmt::format("invalid number of arguments, expected {}, got {}", want, got));
}

util::Error typeError(std::string_view what, const Object& arg) {
  return util::Error(
      fmt::format("{} must be a string, got {}", what, util::Quote(arg.Type().String())));
}

}  // namespace

std::optional<Addr> ParseIPv4(std::string_view s) {
  Addr a;
  a.Kind = Addr::IPv4;
  a.Prefix = 32;
  // A trailing hexadecimal mask such as "/ffffff00" is ignored.
  if (s.size() > 9 && s[s.size() - 9] == '/' &&
      std::all_of(s.end() - 8, s.end(), [](char c) { return c == '0' || c == 'f'; })) {
    s.remove_suffix(9);
  }
  // A prefix is checked before a port, so "a/b:c" is read as a network whose prefix text "b:c"
  // fails to parse.
  if (size_t slash = s.find('/'); slash != std::string_view::npos) {
    std::optional<int> prefix = parseNumber(s.substr(slash + 1), 32);
    if (!prefix || !plainIPv4(s.substr(0, slash), a)) return std::nullopt;
    a.Prefix = *prefix;
    return a;
  }
  // rfind finds the last colon, which is the port separator. IPv6 text fails later in inet_pton
  // here and falls through to ParseIPv6.
  if (size_t colon = s.rfind(':'); colon != std::string_view::npos) {
    std::optional<int> port = parseNumber(s.substr(colon + 1), 65535);
    if (!port || !plainIPv4(s.substr(0, colon), a)) return std::nullopt;
    a.Port = *port;
    return a;
  }
  if (!plainIPv4(s, a)) return std::nullopt;
  return a;
}

std::optional<Addr> ParseIPv6(std::string_view s) {
  Addr a;
  a.Kind = Addr::IPv6;
  a.Prefix = 128;
  if (!s.empty() && s[0] == '[') {
    // "[address]:port"
    size_t close = s.find(']');
    // The port is required after "]:". For "[::1]:443", close is 4, the address is "::1" and the
    // port is 443.
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') {
      return std::nullopt;
    }
    std::optional<int> port = parseNumber(s.substr(close + 2), 65535);
    if (!port || !plainIPv6(s.substr(1, close - 1), a)) return std::nullopt;
    a.Port = *port;
    return a;
  }
  if (size_t slash = s.find('/'); slash != std::string_view::npos) {
    std::optional<int> prefix = parseNumber(s.substr(slash + 1), 128);
    if (!prefix || !plainIPv6(s.substr(0, slash), a)) return std::nullopt;
    a.Prefix = *prefix;
    return a;
  }
  if (!plainIPv6(s, a)) return std::nullopt;
  return a;
}

std::optional<Addr> Parse(std::string_view s) {
  if (std::optional<Addr> a = ParseIPv4(s)) return a;
  if (std::optional<Addr> a = ParseIPv6(s)) return a;
  // A Unix path is only tried after both IP parsers fail. It must be longer than one character and
  // start with '.' or '/' or contain '/', so a lone "/" is rejected.
  if (s.size() > 1 && (s[0] == '.' || s[0] == '/' || s.find('/') != std::string_view::npos)) {
    Addr a;
    a.Kind = Addr::Unix;
    a.Path = std::string(s);
    return a;
  }
  return std::nullopt;
}

bool Contains(const Addr& container, const Addr& containee) {
  if (container.Kind != containee.Kind) return false;
  if (container.Kind == Addr::Unix) return container.Path == containee.Path;
  size_t n = container.Kind == Addr::IPv4 ? 4 : 16;
  std::array<uint8_t, 16> lo = edge(container, false), hi = edge(container, true);
  std::array<uint8_t, 16> elo = edge(containee, false), ehi = edge(containee, true);
  // memcmp over big-endian bytes orders addresses numerically, and only the family's 4 or 16 bytes
  // count.
  return std::memcmp(elo.data(), lo.data(), n) >= 0 && std::memcmp(ehi.data(), hi.data(), n) <= 0;
}

bool Equal(const Addr& a, const Addr& b) {
  if (a.Kind != b.Kind) return false;
  if (a.Kind == Addr::Unix) return a.Path == b.Path;
  size_t n = a.Kind == Addr::IPv4 ? 4 : 16;
  return std::memcmp(a.Bytes.data(), b.Bytes.data(), n) == 0 && a.Prefix == b.Prefix &&
         a.Port == b.Port && a.Zone == b.Zone;
}

std::map<std::string, std::shared_ptr<object::External>, std::less<>> Members() {
  using Args = std::span<const Object>;
  using Result = util::Result<object::HostValue>;
  // Builds a two-string predicate: count and type are checked first, then both texts go through
  // the general Parse, so families may differ and the test itself decides.
  auto two = [](const char* name, bool (*test)(const Addr&, const Addr&)) {
    return object::NewExternalFunc([name, test](Args args, object::Handler&) -> Result {
      if (args.size() != 2) return countError(2, args.size());
      if (!args[0].IsString()) return typeError(fmt::format("{} first argument", name), args[0]);
      if (!args[1].IsString()) return typeError(fmt::format("{} second argument", name), args[1]);
      std::optional<Addr> a = Parse(args[0].StringValue());
      std::optional<Addr> b = Parse(args[1].StringValue());
      // Unparseable text is an error here, unlike the family checks below.
      if (!a || !b) return util::Error("could not parse sockaddr");
      return object::HostValue(object::Bool(test(*a, *b)));
    });
  };
  // Builds a family check that reports whether parse succeeds. Bad text gives false rather than an
  // error; only a wrong count or type fails.
  auto one = [](const char* name, std::optional<Addr> (*parse)(std::string_view)) {
    return object::NewExternalFunc([name, parse](Args args, object::Handler&) -> Result {
      if (args.size() != 1) return countError(1, args.size());
      if (!args[0].IsString()) return typeError(fmt::format("{} argument", name), args[0]);
      return object::HostValue(object::Bool(parse(args[0].StringValue()).has_value()));
    });
  };
  return std::map<std::string, std::shared_ptr<object::External>, std::less<>>{
      {"is_contained", two("is_contained", Contains)},
      {"is_equal", two("is_equal", Equal)},
      {"is_ipv4", one("is_ipv4", ParseIPv4)},
      {"is_ipv6", one("is_ipv6", ParseIPv6)},
  };
}

}  // namespace ruleward::imports::sockaddr
