/*
 * Reads the proxy variables from the environment and classifies request hosts by their text alone,
 * keeping no state.
 */
#include "fetch/proxy_env.h"

#include <cstdlib>

namespace ruleward::fetch {

std::string EnvEither(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return "";
}

std::string HostName(std::string_view host) {
  // "[::1]:8080" gives "::1". Otherwise only the text after the last colon is cut, so "name:443"
  // gives "name".
  if (host.starts_with("[")) return std::string(host.substr(1, host.find(']') - 1));
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  return std::string(host);
}

bool IsLoopback(std::string_view host) {
  return host == "localhost" || host.ends_with(".localhost") || host.starts_with("127.") ||
         host == "::1";
}

}  // namespace ruleward::fetch
