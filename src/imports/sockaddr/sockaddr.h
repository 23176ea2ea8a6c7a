// The `sockaddr` library: whether texts are IPv4 or IPv6 addresses or networks, and equality
// and containment of addresses, networks (CIDR notation) and Unix socket paths.
//
// Addresses are only ever read as literals: a host name is never resolved (a policy's outcome
// must not depend on the network), so it is not an address.
//
// Threading: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lang/object/object.h"

namespace ruleward::imports::sockaddr {

struct Addr {
  enum Family { IPv4, IPv6, Unix } Kind = IPv4;
  std::array<uint8_t, 16> Bytes{};  // IPv4 uses the first four
  int Prefix = 0;                   // 32 or 128 for a single address
  int Port = 0;                     // 0 when none is given
  std::string Zone;                 // IPv6 zone ("eth0" of "fe80::1%eth0"), possibly empty
  std::string Path;                 // Unix socket path
};

// `text` as an IPv4 address or network, an IPv6 one, or a Unix socket path; nothing when it
// is none of them.
std::optional<Addr> Parse(std::string_view text);

// Only the IPv4 forms; only the IPv6 forms.
std::optional<Addr> ParseIPv4(std::string_view text);
std::optional<Addr> ParseIPv6(std::string_view text);

// True when both are of one family and the range of `containee` lies inside `container`'s.
bool Contains(const Addr& container, const Addr& containee);

// True when both have the same family, address, prefix, port (and zone, or path).
bool Equal(const Addr& a, const Addr& b);

// The library's members: is_contained, is_equal, is_ipv4, is_ipv6 (the shape of a library's
// member table).
std::map<std::string, std::shared_ptr<object::External>, std::less<>> Members();

}  // namespace ruleward::imports::sockaddr
