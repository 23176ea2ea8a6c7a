// The door to the network and archive code: libcurl and libarchive, with the code that uses
// them, live in the shared library libruleward_fetch.so beside the program and are loaded on
// first use, so that runs which fetch nothing do not load them (nor the ~40 libraries they
// bring) at start.
//
// The getters of fetch.h ("http", "https", "s3", "gcs") and `Unpack` of archive.h go through
// this door; so does the one HTTP exchange that the http import builds on.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fetch/archive.h"
#include "fetch/fetch.h"
#include "util/result.h"

namespace ruleward::fetch {

// One HTTP request, sent as it is: redirects are not followed, nothing is retried.
struct HttpRequest {
  std::string Method = "GET";
  std::string Url;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::optional<std::string> Body;
  // Limit on the whole exchange, connecting included; at least 1 ms is used.
  std::chrono::milliseconds Timeout = std::chrono::seconds(10);
  // The body is read up to this many bytes plus one; negative: no cap. A declared length
  // above the cap stops the transfer before any of the body is read.
  int64_t MaxBodyBytes = -1;
  bool VerifyCertificates = true;
  // "scheme://host:port" of the proxy to use; empty: none.
  std::string Proxy;
};

// What went wrong with an exchange that did not give a whole response.
enum class HttpFailure {
  None,
  Proxy,              // the proxy could not be reached or refused the tunnel
  Timeout,            // the time limit ran out
  Refused,            // the connection was refused
  PlainHttpForHttps,  // a plain HTTP answer to a TLS handshake
  Certificate,        // the server's certificate could not be verified
  Other,
};

struct HttpResponse {
  HttpFailure Failure = HttpFailure::None;
  std::string FailureText;  // the transport's message when `Failure` is not `None`
  int Status = 0;           // 0 when no status line was received
  std::string StatusLine;   // "404 Not Found"
  std::vector<std::pair<std::string, std::string>> Headers;  // in order of arrival
  std::string Body;
  int64_t DeclaredLength = -1;  // the Content-Length, or -1
  // The body went beyond `MaxBodyBytes` (by declaration or by reading); `Body` holds what was
  // read before the transfer stopped.
  bool TooLarge = false;
};

// The code behind the door, as the shared library exports it (under the C name
// `ruleward_fetch_v1`).
class RemoteLibrary {
 public:
  // The getter for "http" (also used for "https"), "s3" or "gcs"; null for another kind.
  virtual std::shared_ptr<const Getter> NewGetter(std::string_view kind, HttpOptions opts) = 0;
  virtual util::Status Unpack(std::string_view kind, const std::string& archive,
                              const std::string& dst, Mode mode) = 0;
  // Sends one request and reads its response. Thread-safe.
  virtual HttpResponse Exchange(const HttpRequest& req) = 0;

 protected:
  ~RemoteLibrary() = default;
};

// The loaded library, loading it on the first call. Fails with "cannot load the fetch library:
// %s" (the loader's reason) when it is missing or broken; later calls fail the same way.
util::Result<RemoteLibrary*> Remote();

}  // namespace ruleward::fetch
