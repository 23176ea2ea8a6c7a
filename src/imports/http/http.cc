/*
 * Provides an HTTP import for policy evaluation, built from immutable client and request values.
 * The root namespace exposes a default client and a request constructor. Clients and requests
 * never change: each `with_*` call returns a modified copy, and `Instantiate` rebuilds either from
 * its state map. A client's `get`, `post` or `send` turns its argument into a RequestState and
 * hands it to a Sender, which runs attempts and redirects against the transport or the Exchange
 * and Sleep seams in Options; the checked result is wrapped in a ResponseNS. Every client
 * descended from one configuration shares a single Env, and the Plugin sets a thread-local
 * deadline around each request so that attempts stop at the evaluation's deadline.
 */
#include "imports/http/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "absl/time/clock.h"
#include "fetch/proxy_env.h"
#include "fetch/url.h"
#include "sdk/framework/framework.h"
#include "util/base64.h"
#include "util/quote.h"

namespace ruleward::imports::http {

namespace {

using framework::ValueMap;
using sdk::HostType;
using util::Value;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The deadline of the evaluation whose request is being answered, set around each request.
thread_local absl::Time currentDeadline = absl::InfiniteFuture();

// ---------------------------------------------------------------------------------------------
// Texts

bool equalFold(std::string_view a, std::string_view b) {
  // Compares byte by byte with the C library's tolower. The sizes are checked first because this
  // std::equal overload reads a.size() characters from b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The casts to unsigned char keep bytes above 127 out of the undefined range of the <cctype>
// functions.
bool isTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// "content-type" -> "Content-Type"; a name with other than token characters stays as it is.
std::string canonicalHeader(std::string_view name) {
  // An empty name, or one with any non-token character, is returned unchanged.
  if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The character after each '-' is raised and every other one is lowered, so "x-REQUEST-id"
    // becomes "X-Request-Id".
    upper = c == '-';
  }
  return out;
}

// Lets callers reject values that would split or end a header line.
bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The host value as a policy author would write it in a message: text without quotes, lists
// "[a b]", maps "map[k:v]".
std::string show(const Value& v) {
  // Lists, maps and records are shown recursively, map keys included, so a map {1: ["a" "b"]} is
  // shown as "map[1:[a b]]".
  switch (v.kind()) {
    case Value::Kind::None:
    case Value::Kind::NullMarker:
      return "<nil>";
    case Value::Kind::UndefinedMarker:
      return "undefined";
    case Value::Kind::Bool:
      return v.AsBool() ? "true" : "false";
    case Value::Kind::Int:
      return std::to_string(v.AsInt());
    case Value::Kind::Uint:
      return std::to_string(v.AsUint());
    case Value::Kind::Float:
      return fmt::format("{}", v.AsFloat());
    case Value::Kind::String:
      return v.AsString();
    case Value::Kind::List: {
      std::vector<std::string> parts;
      for (const Value& e : v.AsList()) parts.push_back(show(e));
      return fmt::format("[{}]", fmt::join(parts, " "));
    }
    case Value::Kind::Map: {
      std::vector<std::string> parts;
      for (const auto& [k, e] : v.AsMap()) parts.push_back(show(k) + ":" + show(e));
      return fmt::format("map[{}]", fmt::join(parts, " "));
    }
    case Value::Kind::Record: {
      std::vector<std::string> parts;
      for (const auto& [k, e] : v.AsRecord()) parts.push_back(k + ":" + show(e));
      return fmt::format("map[{}]", fmt::join(parts, " "));
    }
  }
  // Reached only when kind() holds a value outside the listed enumerators.
  return "";
}

// The URL for messages: user information is left out.
std::string redacted(std::string_view url) {
  // When parsing succeeds and user information is present, it is cleared and the URL is serialised
  // again. Otherwise the text is scanned directly.
  util::Result<fetch::Url> u = fetch::Url::Parse(url);
  if (!u || u->User.empty()) {
    // An unparsable text may still hold "user:password@": drop everything up to the "@".
    size_t scheme = url.find("://");
    size_t at = url.find('@');
    if (scheme != std::string_view::npos && at != std::string_view::npos && at > scheme) {
      size_t slash = url.find('/', scheme + 3);
      if (slash == std::string_view::npos || at < slash) {
        return std::string(url.substr(0, scheme + 3)) + std::string(url.substr(at + 1));
      }
    }
    return std::string(url);
  }
  u->User.clear();
  return u->String();
}

// ---------------------------------------------------------------------------------------------
// Values of the state maps

Value str(std::string s) { return Value::String(std::move(s)); }

// An unsigned value is accepted only up to INT64_MAX. Larger values and every other kind fail with
// a message naming the key and the kind found.
util::Result<int64_t> strictInt(std::string_view key, const Value& v) {
  if (v.IsInt()) return v.AsInt();
  if (v.IsUint() && v.AsUint() <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(v.AsUint());
  }
  return util::Error(fmt::format("{}: expected int, got {}", key, util::KindName(v.kind())));
}

util::Result<std::string> strictString(std::string_view key, const Value& v) {
  if (v.IsString()) return v.AsString();
  return util::Error(fmt::format("{}: expected string, got {}", key, util::KindName(v.kind())));
}

// The lenient reading of a text: scalars give their text form.
util::Result<std::string> looseString(std::string_view key, const Value& v) {
  // Numbers and booleans are written as show() prints them, so true gives "true". None and null
  // give "", while lists, maps, records and the undefined marker fail.
  switch (v.kind()) {
    case Value::Kind::String:
      return v.AsString();
    case Value::Kind::Int:
    case Value::Kind::Uint:
    case Value::Kind::Float:
    case Value::Kind::Bool:
      return show(v);
    case Value::Kind::None:
    case Value::Kind::NullMarker:
      return std::string();
    default:
      return util::Error(
          fmt::format("{}: cannot convert {} to string", key, util::KindName(v.kind())));
  }
}

// Treats both the absent value and the null marker as no value.
bool isNothing(const Value& v) { return v.IsNone() || v.IsNullMarker(); }

// ---------------------------------------------------------------------------------------------
// Requests

struct RequestState {
  // A new request starts as GET with no URL, one Accept header and no body. An unset body is
  // distinct from an empty one only when the request is sent.
  std::string Method = "GET";
  std::string Url;
  Headers Hdrs{{"Accept", "*/*"}};
  // RequestNS reports an unset body as "". When sent, POST carries "" for it and GET carries
  // nothing.
  std::optional<std::string> Body;
};

// The comparison is case-sensitive, so "get" is rejected.
util::Status checkMethod(std::string_view m) {
  if (m != "GET" && m != "POST") {
    return util::Error("unsupported HTTP method, must be 'GET' or 'POST'");
  }
  return util::OkStatus();
}

// Matches case-insensitively against the fixed list, and also matches any name beginning with the
// 12 characters "X-Forwarded-".
bool restrictedHeader(std::string_view name) {
  for (std::string_view r :
       {"Host", "User-Agent", "Referer", "Connection", "Content-Length", "Keep-Alive", "Origin"}) {
    if (equalFold(name, r)) return true;
  }
  return name.size() >= 12 && equalFold(name.substr(0, 12), "X-Forwarded-");
}

// The restricted check runs first, so a restricted name reports that error even if its value is
// also bad. Values holding CR, LF or NUL are rejected.
util::Status checkHeader(std::string_view name, std::string_view value) {
  if (restrictedHeader(name)) {
    return util::Error(fmt::format("cannot set restricted header {}", util::Quote(name)));
  }
  if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) {
    return util::Error(fmt::format("invalid header name {}", util::Quote(name)));
  }
  if (hasLineBreak(value) || value.find('\0') != std::string_view::npos) {
    return util::Error(fmt::format("invalid header value for {}", util::Quote(name)));
  }
  return util::OkStatus();
}

// Only an exact, case-sensitive name match is replaced, and the entry keeps its position.
// Otherwise the header is appended, so "accept" and the default "Accept" can both end up in the
// list.
void setHeader(Headers& h, std::string name, std::string value) {
  for (auto& [n, v] : h) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  h.emplace_back(std::move(name), std::move(value));
}

// A request decoded from a map over the default request. Strictly (state being rebuilt): keys
// other than a request's fail and values must have their type. Leniently (an argument): other
// keys are ignored and scalars are converted. Either way the method and headers are checked.
util::Result<RequestState> decodeRequest(const Value& m, bool strict) {
  // Starts from the defaults, so any key missing from the map keeps its default value.
  RequestState r;
  if (!m.IsMap() && !m.IsRecord()) {
    return util::Error(fmt::format("invalid argument: {}", show(m)));
  }
  auto visit = [&](std::string_view key, const Value& v) -> util::Status {
    // "_type" is skipped in both modes so that a state map produced by AsMap decodes again.
    if (key == "_type") return util::OkStatus();
    if (key == "method") {
      if (strict) {
        RW_ASSIGN_OR_RETURN(r.Method, strictString(key, v));
      } else {
        RW_ASSIGN_OR_RETURN(r.Method, looseString(key, v));
      }
      // The method is validated each time it is assigned, whichever mode read it.
      return checkMethod(r.Method);
    }
    if (key == "url") {
      if (strict) {
        RW_ASSIGN_OR_RETURN(r.Url, strictString(key, v));
      } else {
        RW_ASSIGN_OR_RETURN(r.Url, looseString(key, v));
      }
      return util::OkStatus();
    }
    if (key == "body") {
      // A none or null body unsets it in both modes.
      if (isNothing(v)) {
        r.Body.reset();
      } else if (strict) {
        RW_ASSIGN_OR_RETURN(r.Body, strictString(key, v));
      } else {
        RW_ASSIGN_OR_RETURN(r.Body, looseString(key, v));
      }
      return util::OkStatus();
    }
    if (key == "headers") {
      // In strict mode a null headers value is not skipped; it falls through to the map check and
      // fails.
      if (isNothing(v) && !strict) return util::OkStatus();
      if (!v.IsMap()) {
        return util::Error(fmt::format("headers: expected map, got {}", util::KindName(v.kind())));
      }
      Headers h;
      for (const auto& [k, e] : v.AsMap()) {
        // Header keys that are not strings fail even in lenient mode.
        if (!k.IsString()) return util::Error("headers: keys must be strings");
        std::string value;
        if (strict) {
          RW_ASSIGN_OR_RETURN(value, strictString(fmt::format("headers[{}]", k.AsString()), e));
        } else {
          RW_ASSIGN_OR_RETURN(value, looseString(fmt::format("headers[{}]", k.AsString()), e));
        }
        RW_RETURN_IF_ERROR(checkHeader(k.AsString(), value));
        setHeader(h, k.AsString(), std::move(value));
      }
      // The decoded headers replace the whole list, default Accept included, so a request decoded
      // with headers {} sends no Accept header.
      r.Hdrs = std::move(h);
      return util::OkStatus();
    }
    // Unknown keys are an error only in strict mode; lenient decoding ignores them.
    if (strict) return util::Error(fmt::format("invalid key {} for request", util::Quote(key)));
    return util::OkStatus();
  };
  if (m.IsMap()) {
    for (const auto& [k, v] : m.AsMap()) {
      if (!k.IsString()) {
        // Lenient decoding skips keys that are not strings.
        if (strict) return util::Error("request: keys must be strings");
        continue;
      }
      RW_RETURN_IF_ERROR(visit(k.AsString(), v));
    }
  } else {
    // Record keys are already strings, so no key check is needed here.
    for (const auto& [k, v] : m.AsRecord()) RW_RETURN_IF_ERROR(visit(k, v));
  }
  return r;
}

// The fields AsMap exports. They match both Get and decodeRequest's keys, so Instantiate can
// rebuild the same request from the exported map.
const std::vector<std::string>& requestKeys() {
  static const std::vector<std::string> keys = {"_type", "method", "url", "headers", "body"};
  return keys;
}

class RequestNS final : public framework::Map, public framework::Call {
 public:
  explicit RequestNS(RequestState st) : st(std::move(st)) {}

  // Headers come back as a map from name to value, and an unset body comes back as "".
  util::Result<framework::Value> Get(std::string_view key) override {
    if (key == "_type") return framework::Value(str("request"));
    if (key == "method") return framework::Value(str(st.Method));
    if (key == "url") return framework::Value(str(st.Url));
    if (key == "headers") {
      std::vector<std::pair<Value, Value>> entries;
      for (const auto& [n, v] : st.Hdrs) entries.emplace_back(str(n), str(v));
      return framework::Value(Value::Map(std::move(entries)));
    }
    if (key == "body") return framework::Value(str(st.Body.value_or("")));
    return util::Error(fmt::format("unsupported field: {}", key));
  }

  util::Result<ValueMap> AsMap() override { return framework::MapFromKeys(*this, requestKeys()); }

  std::optional<framework::Func> Func(std::string_view key) override {
    // Copies the state and applies the change to the copy. A new RequestNS is returned only if the
    // change succeeds; `st` is const, so the original never changes.
    auto copy = [this](auto change) -> util::Result<framework::Value> {
      RequestState next = st;
      RW_RETURN_IF_ERROR(change(next));
      return framework::Value(std::make_shared<RequestNS>(std::move(next)));
    };
    if (key == "with_header") {
      return framework::Func{{HostType::String(), HostType::String()},
                             [copy](std::span<const Value> args) {
                               return copy([&](RequestState& r) -> util::Status {
                                 const std::string& name = args[0].AsString();
                                 // A header added this way is validated the same way as a header
                                 // decoded from a map.
                                 RW_RETURN_IF_ERROR(checkHeader(name, args[1].AsString()));
                                 setHeader(r.Hdrs, name, args[1].AsString());
                                 return util::OkStatus();
                               });
                             }};
    }
    if (key == "with_method") {
      return framework::Func{{HostType::String()}, [copy](std::span<const Value> args) {
                               return copy([&](RequestState& r) -> util::Status {
                                 RW_RETURN_IF_ERROR(checkMethod(args[0].AsString()));
                                 r.Method = args[0].AsString();
                                 return util::OkStatus();
                               });
                             }};
    }
    if (key == "with_basic_auth") {
      return framework::Func{
          {HostType::String(), HostType::String()}, [copy](std::span<const Value> args) {
            return copy([&](RequestState& r) -> util::Status {
              // The header value is "Basic " followed by the base64 of "name:password", so "a" and
              // "b" give "Basic YTpi". This path does not call checkHeader.
              std::string pair = args[0].AsString() + ":" + args[1].AsString();
              setHeader(r.Hdrs, "Authorization", "Basic " + util::Base64Encode(pair));
              return util::OkStatus();
            });
          }};
    }
    if (key == "with_body") {
      return framework::Func{{HostType::String()}, [copy](std::span<const Value> args) {
                               return copy([&](RequestState& r) -> util::Status {
                                 // Any string is accepted, and an empty one still counts as a set
                                 // body.
                                 r.Body = args[0].AsString();
                                 return util::OkStatus();
                               });
                             }};
    }
    // Returns nullopt for names that are not functions of a request.
    return std::nullopt;
  }

 private:
  const RequestState st;
};

// ---------------------------------------------------------------------------------------------
// Responses

struct Response {
  // The status code reported by the transport.
  int64_t Status = 0;
  // Holds canonical header names in sorted order; perform joins repeated headers with ",".
  std::map<std::string, std::string> Hdrs;
  std::string Body;
};

class ResponseNS final : public framework::Map {
 public:
  explicit ResponseNS(Response r) : r(std::move(r)) {}

  util::Result<framework::Value> Get(std::string_view key) override {
    // Get serves the three fields listed in AsMap; any other key fails.
    if (key == "status_code") return framework::Value(Value::Int(r.Status));
    if (key == "headers") {
      std::vector<std::pair<Value, Value>> entries;
      for (const auto& [n, v] : r.Hdrs) entries.emplace_back(str(n), str(v));
      return framework::Value(Value::Map(std::move(entries)));
    }
    if (key == "body") return framework::Value(str(r.Body));
    return util::Error(fmt::format("unsupported field: {}", key));
  }

  util::Result<ValueMap> AsMap() override {
    static const std::vector<std::string> keys = {"status_code", "headers", "body"};
    return framework::MapFromKeys(*this, keys);
  }

 private:
  const Response r;
};

// ---------------------------------------------------------------------------------------------
// Sending

struct Config {
  // Configure turns an explicit 0 into the default and rejects negative values.
  int64_t MaxResponseBytes = DefaultMaxResponseBytes;
  std::string Proxy;  // empty: from the environment
};

// What the import shares with every client: its configuration and the seams.
struct Env {
  // Clients hold Env through shared_ptr<const Env>, so a client keeps the configuration it was
  // built with even after the root is reconfigured.
  Config Cfg;
  Options Opts;
};

struct ClientState {
  // By default only 200 is accepted, Retries of 1 means two attempts, and Timeout is the
  // per-attempt limit in seconds.
  std::vector<int64_t> Accepted{200};
  int64_t Retries = 1;
  int64_t Timeout = 10;
  bool VerifyCertificates = true;
};

// Counts above MaxRetries fail. Negative counts become 0, which still means one attempt.
util::Result<int64_t> checkRetries(int64_t n) {
  if (n > MaxRetries) {
    return util::Error(fmt::format("invalid number of retries: {} (max {})", n, MaxRetries));
  }
  return std::max<int64_t>(n, 0);  // a negative count means no retry, not no attempt
}

util::Result<int64_t> checkTimeout(int64_t s) {
  if (s > MaxTimeoutSeconds) {
    return util::Error(fmt::format("invalid timeout: {} (max {})", s, MaxTimeoutSeconds));
  }
  // A timeout of zero or less becomes MaxTimeoutSeconds, so 0 and -5 both give the largest allowed
  // limit.
  return s > 0 ? s : MaxTimeoutSeconds;  // no time limit is the largest one
}

// The host name in `host`, in lower case.
std::string hostName(std::string_view host) {
  // Lower-cases the name so that host comparisons ignore letter case.
  std::string out = fetch::HostName(host);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether NO_PROXY (a comma-separated list of host names, domain suffixes, or "*") exempts
// `host`.
bool noProxy(const std::string& host) {
  // Reads the list from NO_PROXY or no_proxy.
  std::string list = fetch::EnvEither("NO_PROXY", "no_proxy");
  size_t start = 0;
  // The `<=` makes an empty list run once and match nothing. Empty items, such as one after a
  // trailing comma, are skipped.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string_view item = std::string_view(list).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == "*") return true;
    if (!item.empty()) {
      std::string h = hostName(item);
      // A leading dot is dropped, so ".example.com" and "example.com" both match the domain and
      // its subdomains. "api.example.com" matches because a '.' precedes the suffix, while
      // "myexample.com" does not.
      if (h.starts_with(".")) h.erase(0, 1);
      if (host == h || (host.size() > h.size() && host.ends_with(h) &&
                        host[host.size() - h.size() - 1] == '.')) {
        return true;
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

// The proxy for a request to `u`: the configured one, else the environment's (never for the
// loopback interface).
std::string proxyFor(const Config& cfg, const fetch::Url& u) {
  // A configured proxy is used for every host, loopback included; the loopback and NO_PROXY
  // exemptions apply only to the environment's proxy.
  if (!cfg.Proxy.empty()) return cfg.Proxy;
  std::string host = hostName(u.Host);
  if (fetch::IsLoopback(host) || noProxy(host)) return "";
  // The URL's scheme picks which environment variables are read.
  return u.Scheme == "https" ? fetch::EnvEither("HTTPS_PROXY", "https_proxy")
                             : fetch::EnvEither("HTTP_PROXY", "http_proxy");
}

// `ref` (a Location header) resolved against `base`.
std::string resolve(const fetch::Url& base, std::string_view ref) {
  size_t colon = ref.find(':');
  size_t slash = ref.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash) &&
      colon > 0 && std::isalpha(static_cast<unsigned char>(ref[0]))) {
    return std::string(ref);
  }
  // A "//host/path" reference takes only the scheme from the base.
  if (ref.starts_with("//")) return base.Scheme + ":" + std::string(ref);
  // The origin keeps the base's user information; attempt decides afterwards whether to clear it.
  std::string origin = base.Scheme + "://" + (base.User.empty() ? "" : base.User + "@") + base.Host;
  if (ref.starts_with("/")) return origin + std::string(ref);
  // The directory is the path up to and including its last slash. With no slash, rfind gives npos,
  // npos + 1 is 0, and the empty result becomes "/".
  std::string dir = base.Path.substr(0, base.Path.rfind('/') + 1);
  if (dir.empty()) dir = "/";
  // A query-only reference is appended to the whole base path: base path "/a/b" and "?q=1" give
  // "/a/b?q=1". Other relative references join the directory, and "." and ".." segments are kept
  // as written.
  if (ref.starts_with("?")) return origin + base.Path + std::string(ref);
  return origin + dir + std::string(ref);
}

// A failed attempt or exchange.
enum class Failure {
  // None means a response was received, whatever its status. Redirects and Scheme are produced
  // only by Sender::attempt; the rest come from the transport.
  None,
  Proxy,
  Timeout,
  Redirects,
  Refused,
  PlainHttp,
  Scheme,
  Certificate,
  Other
};

struct Outcome {
  Failure Fail = Failure::None;
  std::string Text;  // for `Other`
  // Filled only when Fail is None.
  fetch::HttpResponse Resp;
};

// Maps each transport failure to the matching Failure one to one.
Failure fromTransport(fetch::HttpFailure f) {
  switch (f) {
    case fetch::HttpFailure::None:
      return Failure::None;
    case fetch::HttpFailure::Proxy:
      return Failure::Proxy;
    case fetch::HttpFailure::Timeout:
      return Failure::Timeout;
    case fetch::HttpFailure::Refused:
      return Failure::Refused;
    case fetch::HttpFailure::PlainHttpForHttps:
      return Failure::PlainHttp;
    case fetch::HttpFailure::Certificate:
      return Failure::Certificate;
    case fetch::HttpFailure::Other:
      return Failure::Other;
  }
  // Reached only for a value outside the listed enumerators.
  return Failure::Other;
}

// Every message ends with the URL in redacted form.
std::string failureMessage(const Outcome& o, std::string_view url) {
  std::string u = redacted(url);
  switch (o.Fail) {
    case Failure::Proxy:
      return fmt::format("internal proxy connection error ({})", u);
    case Failure::Timeout:
      return fmt::format("request timed out ({})", u);
    case Failure::Redirects:
      return fmt::format("exceeded maximum number of redirects ({})", u);
    case Failure::Refused:
      return fmt::format("connection refused ({})", u);
    case Failure::PlainHttp:
      return fmt::format("HTTP response received, but expected HTTPS ({})", u);
    case Failure::Scheme:
      return fmt::format(
          "URL contains an unsupported protocol scheme; supported schemes are http or https ({})",
          u);
    case Failure::Certificate:
    case Failure::Other:
    case Failure::None:
      break;
  }
  // The transport's own text may quote the URL it was given.
  std::string text = o.Text;
  // Each raw occurrence of the URL in the transport's text is replaced. `at` moves past the
  // inserted text so the search never rescans what it has just written.
  if (std::string r = redacted(url); r != url) {
    for (size_t at = text.find(url); at != std::string::npos; at = text.find(url, at)) {
      text.replace(at, url.size(), r);
      at += r.size();
    }
  }
  // Certificate and Other failures keep the transport's wording, followed by the redacted URL.
  return fmt::format("{} ({})", text, u);
}

// Returns the first header whose name matches case-insensitively, or nullptr if there is none.
const std::string* findHeader(const Headers& h, std::string_view name) {
  for (const auto& [n, v] : h) {
    if (equalFold(n, name)) return &v;
  }
  return nullptr;
}

class Sender {
 public:
  // Holds references only, so a Sender must not outlive the Env and ClientState it was built from;
  // perform creates it on the stack for a single send.
  Sender(const Env& env, const ClientState& client) : env(env), client(client) {}

  // One attempt: the request and the redirects it leads to, until `end`.
  Outcome attempt(const RequestState& r, absl::Time end) {
    // Working copies, because a redirect can change the URL, method, body and headers.
    std::string url = r.Url;
    std::string method = r.Method;
    std::optional<std::string> body = r.Body;
    Headers headers;
    for (const auto& [n, v] : r.Hdrs) headers.emplace_back(canonicalHeader(n), v);
    // At most 10 redirects are followed; a redirect status on the eleventh response gives
    // Failure::Redirects.
    for (int redirects = 0;; ++redirects) {
      util::Result<fetch::Url> u = fetch::Url::Parse(url);
      if (!u) return Outcome{Failure::Other, "invalid URL", {}};
      if (u->Scheme != "http" && u->Scheme != "https") return Outcome{Failure::Scheme, "", {}};
      // The time left is recomputed before every hop, so all redirects share one attempt's budget.
      absl::Duration left = end - absl::Now();
      if (left <= absl::ZeroDuration()) return Outcome{Failure::Timeout, "", {}};

      fetch::HttpRequest req;
      req.Method = method;
      req.Url = url;
      req.Headers = headers;
      // POST always carries a body, empty when unset. GET drops an empty body but keeps a
      // non-empty one.
      req.Body = method == "POST" ? std::optional<std::string>(body.value_or("")) : body;
      if (req.Body && req.Body->empty() && method == "GET") req.Body.reset();
      // Rounding down to milliseconds can give 0, so the transport is given at least 1 ms.
      req.Timeout = std::max(std::chrono::milliseconds(1),
                             std::chrono::milliseconds(absl::ToInt64Milliseconds(left)));
      req.MaxBodyBytes = env.Cfg.MaxResponseBytes;
      req.VerifyCertificates = client.VerifyCertificates;
      req.Proxy = proxyFor(env.Cfg, *u);
      fetch::HttpResponse resp = exchange(req);
      // A transport failure ends the attempt at once, with no further redirects.
      if (resp.Failure != fetch::HttpFailure::None) {
        return Outcome{fromTransport(resp.Failure), resp.FailureText, {}};
      }
      int s = resp.Status;
      const std::string* location = nullptr;
      // When several Location headers are present, the last one wins.
      for (const auto& [n, v] : resp.Headers) {
        if (equalFold(n, "Location")) location = &v;
      }
      bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
      // A non-redirect status, a redirect without Location, or an oversized response is returned
      // as it is, and the caller then judges the status.
      if (!redirect || location == nullptr || resp.TooLarge)
        return Outcome{Failure::None, "", resp};
      if (redirects == 10) return Outcome{Failure::Redirects, "", {}};

      std::string next = resolve(*u, *location);
      util::Result<fetch::Url> nu = fetch::Url::Parse(next);
      if (!nu) return Outcome{Failure::Other, "invalid redirect location", {}};
      if (nu->Scheme != "http" && nu->Scheme != "https") return Outcome{Failure::Scheme, "", {}};
      // Requires both the lower-cased names and the exact Host strings to match. A differing port,
      // or only a difference in letter case, therefore counts as another host.
      bool sameHost = hostName(nu->Host) == hostName(u->Host) && nu->Host == u->Host;
      bool downgrade = u->Scheme == "https" && nu->Scheme == "http";
      if (!sameHost || downgrade) {
        // Leaving the host, or dropping from https to http, removes every Authorization header and
        // the user information.
        std::erase_if(headers, [](const auto& h) { return equalFold(h.first, "Authorization"); });
        nu->User.clear();
      } else if (nu->User.find(':') != std::string::npos) {
        nu->User.clear();  // a password is never taken from a redirect
      }
      url = nu->String();
      // After 301, 302 or 303, a POST becomes a GET without a body or Content-Type. A 307 or 308
      // keeps the method and body.
      if ((s == 301 || s == 302 || s == 303) && method == "POST") {
        method = "GET";
        body.reset();
        std::erase_if(headers, [](const auto& h) { return equalFold(h.first, "Content-Type"); });
      }
    }
  }

  // The retrying client: the final outcome of up to `Retries` + 1 attempts.
  Outcome send(const RequestState& r) {
    // The zero time is treated as having no deadline.
    absl::Time deadline = currentDeadline;
    if (sdk::IsZeroTime(deadline)) deadline = absl::InfiniteFuture();
    absl::Duration limit = absl::Seconds(client.Timeout);
    // Retries is clamped again here, so a Retries of 1 gives 2 attempts whatever the state says.
    int64_t attempts = std::clamp<int64_t>(client.Retries, 0, MaxRetries) + 1;
    Outcome last;
    for (int64_t i = 0; i < attempts; ++i) {
      absl::Time now = absl::Now();
      if (now >= deadline) return Outcome{Failure::Timeout, "", {}};
      // Each attempt gets Timeout seconds, cut short by the evaluation deadline if that comes
      // sooner.
      last = attempt(r, std::min(now + limit, deadline));
      if (!retryable(last)) return last;
      if (i + 1 == attempts) break;
      absl::Duration wait = backoff(last, i, limit);
      // If the wait would reach the deadline, the loop stops and the last outcome is reported.
      if (absl::Now() + wait >= deadline) break;  // no later attempt could finish in time
      if (wait > absl::ZeroDuration()) sleep(wait);
    }
    // When the attempts run out on a retryable status such as 503, an error naming the status line
    // is returned, and perform's accepted-status check is never reached.
    if (last.Fail == Failure::None) {
      return Outcome{
          Failure::Other, fmt::format("unexpected HTTP status {}", last.Resp.StatusLine), {}};
    }
    return last;
  }

 private:
  // Statuses 0 and 429, and 5xx other than 501, are retried. Redirect-limit, scheme and
  // certificate failures are not retried; every other transport failure is.
  static bool retryable(const Outcome& o) {
    switch (o.Fail) {
      case Failure::Redirects:
      case Failure::Scheme:
      case Failure::Certificate:
        return false;
      case Failure::None: {
        int s = o.Resp.Status;
        return s == 429 || s == 0 || (s >= 500 && s != 501);
      }
      default:
        return true;
    }
  }

  // The wait after attempt `n` (from 0): the server's Retry-After for 429 and 503, capped at
  // the time limit; else 1 s doubling per attempt, at most 30 s.
  static absl::Duration backoff(const Outcome& o, int64_t n, absl::Duration limit) {
    // Retry-After is honoured only for 429 and 503, and only when it parses; it is capped at the
    // per-attempt limit. For example, "120" with a 10 s timeout waits 10 s.
    if (o.Fail == Failure::None && (o.Resp.Status == 429 || o.Resp.Status == 503)) {
      if (const std::string* ra = findHeader(o.Resp.Headers, "Retry-After")) {
        if (std::optional<absl::Duration> d = retryAfter(*ra)) return std::min(*d, limit);
      }
    }
    // From attempt 5 on, the wait is MaxTimeoutSeconds; returning early also keeps the shift
    // small. Before that the waits are 1, 2, 4, 8 and 16 s, each capped at MaxTimeoutSeconds.
    if (n >= 5) return absl::Seconds(MaxTimeoutSeconds);
    return std::min(absl::Seconds(int64_t{1} << n), absl::Seconds(MaxTimeoutSeconds));
  }

  // A Retry-After value: whole seconds, or an HTTP date (a date in the past gives 0).
  static std::optional<absl::Duration> retryAfter(std::string_view v) {
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    // A value of digits only is whole seconds. A value too large for int64 gives an infinite
    // duration, which backoff then caps.
    if (!v.empty() &&
        std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      int64_t secs = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), secs);
      if (ec == std::errc::result_out_of_range) return absl::InfiniteDuration();
      if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
      return absl::Seconds(secs);
    }
    // The three HTTP date forms, all read in UTC.
    for (const char* layout :
         {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
      absl::Time t;
      if (absl::ParseTime(layout, std::string(v), absl::UTCTimeZone(), &t, nullptr)) {
        // A date in the past gives zero, so the next attempt follows at once.
        return std::max(t - absl::Now(), absl::ZeroDuration());
      }
    }
    return std::nullopt;
  }

  fetch::HttpResponse exchange(const fetch::HttpRequest& req) {
    // An injected Exchange replaces the remote library completely.
    if (env.Opts.Exchange) return env.Opts.Exchange(req);
    // If the library cannot be loaded, the failure becomes an Other failure carrying its text,
    // which send treats as retryable.
    util::Result<fetch::RemoteLibrary*> lib = fetch::Remote();
    if (!lib) {
      fetch::HttpResponse r;
      r.Failure = fetch::HttpFailure::Other;
      r.FailureText = lib.error().Text();
      return r;
    }
    return (*lib)->Exchange(req);
  }

  void sleep(absl::Duration d) {
    // An injected Sleep replaces the real wait.
    if (env.Opts.Sleep) return env.Opts.Sleep(d);
    absl::SleepFor(d);
  }

  const Env& env;
  const ClientState& client;
};

// ---------------------------------------------------------------------------------------------
// Clients

const std::vector<std::string>& clientKeys() {
  // The fields AsMap exports; decodeClient accepts exactly these keys.
  static const std::vector<std::string> keys = {"_type", "accepted_status_codes",
                                                "certificate_verification", "retries", "timeout"};
  return keys;
}

class ClientNS : public framework::Map, public framework::Call {
 public:
  ClientNS(std::shared_ptr<const Env> env, ClientState st)
      : env(std::move(env)), st(std::move(st)) {}

  util::Result<framework::Value> Get(std::string_view key) override {
    if (key == "_type") return framework::Value(str("client"));
    if (key == "accepted_status_codes") {
      std::vector<Value> codes;
      for (int64_t c : st.Accepted) codes.push_back(Value::Int(c));
      return framework::Value(Value::List(std::move(codes)));
    }
    if (key == "retries") return framework::Value(Value::Int(st.Retries));
    if (key == "timeout") return framework::Value(Value::Int(st.Timeout));
    if (key == "certificate_verification") {
      return framework::Value(Value::Bool(st.VerifyCertificates));
    }
    return util::Error(fmt::format("unsupported field: {}", key));
  }

  util::Result<ValueMap> AsMap() override { return framework::MapFromKeys(*this, clientKeys()); }

  std::optional<framework::Func> Func(std::string_view key) override {
    // A modified client shares this client's Env; only the ClientState differs.
    auto copy = [this](ClientState next) {
      return framework::Value(std::make_shared<ClientNS>(env, std::move(next)));
    };
    // `get` and `post` accept a URL string or a request map, and the method of the chosen function
    // overrides any method the map holds.
    if (key == "get" || key == "post") {
      std::string method = key == "get" ? "GET" : "POST";
      // The lambda captures `this` raw, so the returned Func must not outlive this ClientNS.
      return framework::Func{{HostType::Any()}, [this, method](std::span<const Value> args) {
                               return send(args[0], method);
                             }};
    }
    if (key == "send") {
      // `send` uses the method from the map, GET by default; a plain string argument fails here.
      return framework::Func{{HostType::Any()}, [this](std::span<const Value> args) {
                               return send(args[0], std::nullopt);
                             }};
    }
    if (key == "with_retries") {
      return framework::Func{
          {HostType::Int()},
          [this, copy](std::span<const Value> args) -> util::Result<framework::Value> {
            ClientState next = st;
            RW_ASSIGN_OR_RETURN(next.Retries, checkRetries(args[0].AsInt()));
            return copy(std::move(next));
          }};
    }
    if (key == "with_timeout") {
      return framework::Func{
          {HostType::Int()},
          [this, copy](std::span<const Value> args) -> util::Result<framework::Value> {
            ClientState next = st;
            RW_ASSIGN_OR_RETURN(next.Timeout, checkTimeout(args[0].AsInt()));
            return copy(std::move(next));
          }};
    }
    if (key == "accept_status_codes") {
      // Replaces the whole list without checking the codes. An empty list makes every response
      // fail perform's status check.
      return framework::Func{{HostType::List(HostType::Int())},
                             [this, copy](std::span<const Value> args) {
                               ClientState next = st;
                               next.Accepted.clear();
                               for (const Value& c : args[0].AsList()) {
                                 next.Accepted.push_back(c.AsInt());
                               }
                               return copy(std::move(next));
                             }};
    }
    if (key == "without_certificate_verification") {
      // Takes no arguments; verification is turned off only in the returned copy.
      return framework::Func{{}, [this, copy](std::span<const Value>) {
                               ClientState next = st;
                               next.VerifyCertificates = false;
                               return copy(std::move(next));
                             }};
    }
    return std::nullopt;
  }

  const ClientState& State() const { return st; }
  // Instantiate uses this so that a rebuilt client shares the root's current Env.
  const std::shared_ptr<const Env>& Environment() const { return env; }

 private:
  util::Result<framework::Value> send(const Value& arg, std::optional<std::string> method) {
    RequestState r;
    // A bare string is a URL only when the function fixes the method.
    if (arg.IsString() && method) {
      r.Url = arg.AsString();
    } else if ((arg.IsMap() || arg.IsRecord())) {
      RW_ASSIGN_OR_RETURN(r, decodeRequest(arg, false));
    } else {
      return util::Error(fmt::format("invalid argument: {}", show(arg)));
    }
    // A method fixed by `get` or `post` replaces any method decoded from the map.
    if (method) r.Method = *method;
    RW_ASSIGN_OR_RETURN(Response resp, perform(r));
    return framework::Value(std::make_shared<ResponseNS>(std::move(resp)));
  }

  util::Result<Response> perform(const RequestState& r) {
    util::Result<fetch::Url> u = fetch::Url::Parse(r.Url);
    // The URL is parsed up front so that a bad one fails before any attempt; the message shows it
    // redacted.
    if (!u) return util::Error(fmt::format("invalid URL ({})", redacted(r.Url)));
    // A user name alone is allowed in the URL, but a "user:password" is rejected.
    if (u->User.find(':') != std::string::npos) {
      return util::Error("URL encoding of Basic Authentication credentials is not allowed");
    }
    Sender sender(*env, st);
    Outcome o = sender.send(r);
    if (o.Fail != Failure::None) return util::Error(failureMessage(o, r.Url));
    const fetch::HttpResponse& hr = o.Resp;
    // The status is checked only after the Sender has finished its retries and redirects.
    if (std::find(st.Accepted.begin(), st.Accepted.end(), hr.Status) == st.Accepted.end()) {
      return util::Error(fmt::format("expected status code to be one of [{}], got {}",
                                     fmt::join(st.Accepted, " "), hr.Status));
    }
    int64_t max = env->Cfg.MaxResponseBytes;
    // A declared length above the cap fails with both numbers: with a cap of 1000 and a
    // Content-Length of 5000, the message says "got 5000 bytes".
    if (hr.DeclaredLength > max) {
      return util::Error(fmt::format("response body too large (max {} bytes, got {} bytes)", max,
                                     hr.DeclaredLength));
    }
    // A body the transport marked as truncated, or one longer than the cap, fails without a size.
    if (hr.TooLarge || static_cast<int64_t>(hr.Body.size()) > max) {
      return util::Error(fmt::format("response body too large (max {} bytes)", max));
    }
    Response resp;
    resp.Status = hr.Status;
    resp.Body = hr.Body;
    for (const auto& [n, v] : hr.Headers) {
      // Repeated names, after canonicalisation, are joined with ",": two Set-Cookie headers "a"
      // and "b" give "a,b".
      auto [it, fresh] = resp.Hdrs.try_emplace(canonicalHeader(n), v);
      if (!fresh) it->second += "," + v;
    }
    return resp;
  }

  const std::shared_ptr<const Env> env;
  const ClientState st;
};

// A client decoded strictly from its state over the default client.
util::Result<ClientState> decodeClient(const Value& state) {
  // Starts from the default client, so missing keys keep their defaults. Unknown keys fail, and a
  // state that is neither a map nor a record gives the default client.
  ClientState c;
  auto visit = [&](std::string_view key, const Value& v) -> util::Status {
    if (key == "_type") return util::OkStatus();
    if (key == "accepted_status_codes") {
      if (!v.IsList()) {
        return util::Error(fmt::format("{}: expected list, got {}", key, util::KindName(v.kind())));
      }
      // The decoded list replaces the default {200}, and every element must be an integer.
      c.Accepted.clear();
      for (const Value& e : v.AsList()) {
        RW_ASSIGN_OR_RETURN(int64_t code, strictInt(key, e));
        c.Accepted.push_back(code);
      }
      return util::OkStatus();
    }
    if (key == "retries") {
      RW_ASSIGN_OR_RETURN(int64_t n, strictInt(key, v));
      // Retries and timeout are read as integers and then checked and normalised exactly as
      // `with_retries` and `with_timeout` do.
      RW_ASSIGN_OR_RETURN(c.Retries, checkRetries(n));
      return util::OkStatus();
    }
    if (key == "timeout") {
      RW_ASSIGN_OR_RETURN(int64_t n, strictInt(key, v));
      RW_ASSIGN_OR_RETURN(c.Timeout, checkTimeout(n));
      return util::OkStatus();
    }
    if (key == "certificate_verification") {
      if (!v.IsBool()) {
        return util::Error(fmt::format("{}: expected bool, got {}", key, util::KindName(v.kind())));
      }
      c.VerifyCertificates = v.AsBool();
      return util::OkStatus();
    }
    return util::Error(fmt::format("invalid key {} for client", util::Quote(key)));
  };
  // Map keys that are not strings fail.
  if (state.IsMap()) {
    for (const auto& [k, v] : state.AsMap()) {
      if (!k.IsString()) return util::Error("client: keys must be strings");
      RW_RETURN_IF_ERROR(visit(k.AsString(), v));
    }
  } else if (state.IsRecord()) {
    for (const auto& [k, v] : state.AsRecord()) RW_RETURN_IF_ERROR(visit(k, v));
  }
  return c;
}

// ---------------------------------------------------------------------------------------------
// The root

class RootNS final : public framework::Root, public framework::New, public framework::Call {
 public:
  // The root starts out with a default client over the default configuration.
  explicit RootNS(Options opts) : opts(std::move(opts)) { configure(Config{}); }

  util::Status Configure(const Value& config) override {
    // Starts from the defaults, so a key left out resets that setting, and a null configuration
    // resets everything. Any error returns before configure(), leaving the current configuration
    // in place.
    Config cfg;
    auto visit = [&](std::string_view key, const Value& v) -> util::Status {
      if (key == "max_response_bytes") {
        RW_ASSIGN_OR_RETURN(int64_t n, strictInt(key, v));
        if (n < 0) return util::Error(fmt::format("invalid max_response_bytes: {}", n));
        // Zero selects DefaultMaxResponseBytes; negative values fail.
        cfg.MaxResponseBytes = n == 0 ? DefaultMaxResponseBytes : n;
        return util::OkStatus();
      }
      if (key == "proxy_address") {
        RW_ASSIGN_OR_RETURN(std::string p, strictString(key, v));
        util::Result<fetch::Url> u = fetch::Url::Parse(p);
        // The proxy must parse as an http or https URL with a host, and it is stored as the text
        // given.
        if (!u || (u->Scheme != "http" && u->Scheme != "https") || u->Host.empty()) {
          return util::Error("invalid proxy_address: not an http or https URL");
        }
        cfg.Proxy = p;
        return util::OkStatus();
      }
      return util::Error(fmt::format("invalid configuration key {}", util::Quote(key)));
    };
    if (config.IsMap()) {
      for (const auto& [k, v] : config.AsMap()) {
        if (!k.IsString()) return util::Error("configuration keys must be strings");
        RW_RETURN_IF_ERROR(visit(k.AsString(), v));
      }
    } else if (config.IsRecord()) {
      for (const auto& [k, v] : config.AsRecord()) RW_RETURN_IF_ERROR(visit(k, v));
    } else if (!isNothing(config)) {
      return util::Error("configuration must be a map");
    }
    configure(std::move(cfg));
    return util::OkStatus();
  }

  util::Result<framework::Value> Get(std::string_view key) override {
    // Returns the root's current client, which is replaced on every successful Configure.
    if (key == "client") return framework::Value(client);
    if (key == "methodGet") return framework::Value(str("GET"));
    if (key == "methodPost") return framework::Value(str("POST"));
    return util::Error(fmt::format("invalid field {}", util::Quote(key)));
  }

  std::optional<framework::Func> Func(std::string_view key) override {
    // A URL that fails to parse is accepted here and fails only when sent. A user:password in a
    // URL that does parse is rejected at once.
    if (key == "request") {
      return framework::Func{
          {HostType::String()}, [](std::span<const Value> args) -> util::Result<framework::Value> {
            util::Result<fetch::Url> u = fetch::Url::Parse(args[0].AsString());
            if (u && u->User.find(':') != std::string::npos) {
              return util::Error("URL encoding of Basic Authentication credentials is not allowed");
            }
            RequestState r;
            r.Url = args[0].AsString();
            return framework::Value(std::make_shared<RequestNS>(std::move(r)));
          }};
    }
    // Any other function name goes to the default client, so `request` is the only function that
    // is the root's own.
    return client->Func(key);
  }

  // A state without a string "_type" gives a null namespace pointer, not an error; an unknown type
  // string is an error.
  util::Result<std::shared_ptr<framework::Namespace>> Instantiate(const Value& state) override {
    const Value* type = state.Find("_type");
    if (type == nullptr || !type->IsString()) return std::shared_ptr<framework::Namespace>();
    if (type->AsString() == "client") {
      RW_ASSIGN_OR_RETURN(ClientState c, decodeClient(state));
      return std::shared_ptr<framework::Namespace>(
          std::make_shared<ClientNS>(client->Environment(), std::move(c)));
    }
    if (type->AsString() == "request") {
      RW_ASSIGN_OR_RETURN(RequestState r, decodeRequest(state, true));
      return std::shared_ptr<framework::Namespace>(std::make_shared<RequestNS>(std::move(r)));
    }
    return util::Error("invalid type for namespace");
  }

 private:
  void configure(Config cfg) {
    // Each call builds a fresh Env, and clients made earlier keep the old one through their
    // shared_ptr.
    auto env = std::make_shared<Env>(Env{std::move(cfg), opts});
    client = std::make_shared<ClientNS>(std::move(env), ClientState{});
  }

  const Options opts;
  std::shared_ptr<ClientNS> client;
};

// The framework plugin, told the deadline of the evaluation behind each request.
class Plugin final : public sdk::Plugin {
 public:
  // Wraps the framework's plugin around a RootNS built from the options.
  explicit Plugin(Options opts) : inner(std::make_shared<RootNS>(std::move(opts))) {}

  util::Status Configure(const Value& config) override { return inner.Configure(config); }

  // Requests are passed on one at a time, so that each sees its own execution deadline.
  util::Result<std::vector<sdk::GetResult>> Get(std::span<const sdk::GetReq> reqs) override {
    std::vector<sdk::GetResult> out;
    out.reserve(reqs.size());
    for (const sdk::GetReq& req : reqs) {
      currentDeadline = req.ExecDeadline;
      util::Result<std::vector<sdk::GetResult>> r = inner.Get(std::span(&req, 1));
      // The deadline is reset before the result is checked, so it never carries over into later
      // work on this thread, even on error.
      currentDeadline = absl::InfiniteFuture();
      // The first failing request fails the whole call, and results collected so far are dropped.
      if (!r) return std::move(r).error();
      for (sdk::GetResult& g : *r) out.push_back(std::move(g));
    }
    return out;
  }

 private:
  framework::Plugin inner;
};

}  // namespace

// Each call creates an independent plugin with its own root and configuration.
std::shared_ptr<sdk::Plugin> NewPlugin(Options opts) {
  return std::make_shared<Plugin>(std::move(opts));
}

}  // namespace ruleward::imports::http
