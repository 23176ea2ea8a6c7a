// One HTTP exchange with libcurl, for the http import: no redirects followed, no retries, the
// body cut off at the cap while it streams in.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <string_view>

#include "fetch/remote/internal/curl_easy.h"
#include "fetch/remote/remote.h"

namespace ruleward::fetch::remote {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

struct Transfer {
  const HttpRequest* req;
  HttpResponse* resp;
  bool checkedLength = false;
};

// Receives the header lines of every response curl reads (a proxy's CONNECT answer and
// interim 1xx answers included): a status line starts a new set.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t total = size * count;
  std::string_view line = trim(std::string_view(data, total));
  if (line.starts_with("HTTP/")) {
    t->resp->Headers.clear();
    t->resp->DeclaredLength = -1;
    size_t sp = line.find(' ');
    t->resp->StatusLine = sp == std::string_view::npos ? "" : std::string(trim(line.substr(sp)));
    return total;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return total;
  std::string_view name = trim(line.substr(0, colon));
  std::string_view value = trim(line.substr(colon + 1));
  if (equalFold(name, "Content-Length")) {
    int64_t n = -1;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc() && end == value.data() + value.size()) t->resp->DeclaredLength = n;
  }
  t->resp->Headers.emplace_back(std::string(name), std::string(value));
  return total;
}

// Appends body bytes up to the cap plus one; returning less than given stops the transfer.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t total = size * count;
  int64_t cap = t->req->MaxBodyBytes;
  if (cap >= 0) {
    if (!t->checkedLength) {
      t->checkedLength = true;
      if (t->resp->DeclaredLength > cap) {
        t->resp->TooLarge = true;
        return 0;
      }
    }
    int64_t room = cap + 1 - static_cast<int64_t>(t->resp->Body.size());
    if (static_cast<int64_t>(total) >= room) {
      t->resp->Body.append(data, static_cast<size_t>(std::max<int64_t>(room, 0)));
      t->resp->TooLarge = true;
      return 0;
    }
  }
  t->resp->Body.append(data, total);
  return total;
}

HttpFailure classify(CURLcode rc, long connectCode, bool viaProxy, std::string_view text) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpFailure::Proxy;
    case CURLE_COULDNT_CONNECT:
      return viaProxy ? HttpFailure::Proxy : HttpFailure::Refused;
    case CURLE_SSL_CONNECT_ERROR:
      // What the TLS library makes of a plain HTTP answer to its greeting.
      return text.find("wrong version number") != std::string_view::npos
                 ? HttpFailure::PlainHttpForHttps
                 : HttpFailure::Other;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return HttpFailure::Certificate;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return viaProxy && connectCode != 0 && connectCode != 200 ? HttpFailure::Proxy
                                                                : HttpFailure::Other;
    default:
      return HttpFailure::Other;
  }
}

}  // namespace

HttpResponse Exchange(const HttpRequest& req) {
  InitCurl();
  HttpResponse resp;
  Transfer t{&req, &resp};
  Easy easy;
  CURL* h = easy.h;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, req.Url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Connections are not kept between exchanges.
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  long ms = std::max<long>(1, static_cast<long>(req.Timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, req.VerifyCertificates ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, req.VerifyCertificates ? 2L : 0L);
  // An empty proxy turns off libcurl's own reading of the environment: the caller decides.
  curl_easy_setopt(h, CURLOPT_PROXY, req.Proxy.c_str());
  if (req.Body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.Body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body->size()));
    // The body goes with the request, without waiting for a "100 Continue".
    easy.headers = curl_slist_append(easy.headers, "Expect:");
    if (req.Method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
  } else if (req.Method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
  }
  bool contentType = false;
  bool accept = false;
  for (const auto& [name, value] : req.Headers) {
    if (equalFold(name, "Content-Type")) contentType = true;
    if (equalFold(name, "Accept")) accept = true;
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  }
  // Only the caller's headers: libcurl would otherwise add an Accept header of its own, and
  // label a body as a form.
  if (!accept) easy.headers = curl_slist_append(easy.headers, "Accept:");
  if (req.Body && !contentType) easy.headers = curl_slist_append(easy.headers, "Content-Type:");
  // No "User-Agent" of libcurl's own.
  curl_easy_setopt(h, CURLOPT_USERAGENT, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(h);
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  long connectCode = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  resp.Status = static_cast<int>(code);
  if (rc == CURLE_WRITE_ERROR && resp.TooLarge) return resp;
  if (rc != CURLE_OK) {
    resp.FailureText = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    resp.Failure = classify(rc, connectCode, !req.Proxy.empty(), resp.FailureText);
    if (resp.Failure == HttpFailure::Timeout) resp.Status = 0;
  }
  return resp;
}

}  // namespace ruleward::fetch::remote
