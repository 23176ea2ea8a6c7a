// What picks the proxy of an HTTP request: the environment's proxy variables and whether the
// request's host is the loopback interface.
#pragma once

#include <string>
#include <string_view>

namespace ruleward::fetch {

// The value of the environment variable `upper`, else of `lower`; empty when neither is set
// to a non-empty value.
std::string EnvEither(const char* upper, const char* lower);

// The host name in `host` ("name", "name:port" or "[v6]:port"), without brackets and port.
// Letters keep their case.
std::string HostName(std::string_view host);

// Whether the host name `host` is the loopback interface: localhost and the names below it,
// 127.x.x.x and ::1.
bool IsLoopback(std::string_view host);

}  // namespace ruleward::fetch
