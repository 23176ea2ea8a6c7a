// The `http` standard import: GET and POST requests over HTTP(S) from policies, with bounded
// retries, a time limit per attempt, accepted status codes and a cap on the response size.
//
// Clients and requests are immutable objects: every `with_` function returns a changed copy,
// and the root rebuilds both from the state a policy holds ("_type" "client" or "request"), so
// a configured client or request can be kept and reused. The network side (libcurl) is loaded
// on the first request (fetch/remote.h).
//
// Every wait is bounded: at most 10 retries, at most 30 seconds per attempt (a time limit of 0
// or less means the largest), a server's Retry-After capped at the time limit, and no request
// or wait goes past the deadline of the evaluation that sent it. Redirects are followed (at
// most 10) to http and https only; the Authorization header and URL credentials are not sent
// to another host, nor from HTTPS to plain HTTP. URL credentials never appear in messages.
//
// Threading: one instance serves concurrent evaluations; objects are immutable.
#pragma once

#include <functional>
#include <memory>

#include "absl/time/time.h"
#include "fetch/remote.h"
#include "sdk/plugin.h"
#include "util/result.h"

namespace ruleward::imports::http {

inline constexpr int64_t MaxRetries = 10;
inline constexpr int64_t MaxTimeoutSeconds = 30;
inline constexpr int64_t DefaultMaxResponseBytes = 8388608;

// Seams for tests; the defaults send through the fetch library and sleep.
struct Options {
  std::function<fetch::HttpResponse(const fetch::HttpRequest&)> Exchange;
  std::function<void(absl::Duration)> Sleep;
};

// A new, unconfigured instance of the import.
std::shared_ptr<sdk::Plugin> NewPlugin(Options opts = {});

}  // namespace ruleward::imports::http
