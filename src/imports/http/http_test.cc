#include "imports/http/http.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "fetch/testing/http_server.h"

namespace ruleward::imports::http {
namespace {

using fetch::testing::HttpServer;
using util::Value;

Value S(std::string s) { return Value::String(std::move(s)); }
Value I(int64_t i) { return Value::Int(i); }
Value M(std::vector<std::pair<std::string, Value>> entries) {
  std::vector<std::pair<Value, Value>> m;
  for (auto& [k, v] : entries) m.emplace_back(S(k), std::move(v));
  return Value::Map(std::move(m));
}

sdk::GetKey attr(std::string k) { return {std::move(k), std::nullopt}; }
sdk::GetKey call(std::string k, std::vector<Value> args = {}) { return {std::move(k), args}; }

// An import instance whose waits are recorded instead of slept.
class Import {
 public:
  explicit Import(Value config = Value()) {
    Options o;
    o.Sleep = [this](absl::Duration d) {
      std::lock_guard<std::mutex> lock(mu);
      waits.push_back(d);
    };
    plugin = NewPlugin(o);
    util::Status st = plugin->Configure(config);
    EXPECT_TRUE(st.has_value()) << st.error().Text();
  }

  util::Result<sdk::GetResult> Get(std::vector<sdk::GetKey> keys, Value context = Value(),
                                   absl::Time deadline = sdk::ZeroTime()) {
    sdk::GetReq req;
    req.ExecId = 1;
    req.ExecDeadline = deadline;
    req.Keys = std::move(keys);
    req.KeyId = 7;
    req.Context = std::move(context);
    RW_ASSIGN_OR_RETURN(std::vector<sdk::GetResult> rs, plugin->Get({&req, 1}));
    EXPECT_EQ(rs.size(), 1u);
    return rs.at(0);
  }

  // The text of a value, or of the error.
  std::string Show(std::vector<sdk::GetKey> keys, Value context = Value()) {
    util::Result<sdk::GetResult> r = Get(std::move(keys), std::move(context));
    return r ? r->Value.DebugString() : "error: " + r.error().Text();
  }

  std::vector<absl::Duration> Waits() {
    std::lock_guard<std::mutex> lock(mu);
    return waits;
  }

  std::shared_ptr<sdk::Plugin> plugin;

 private:
  std::mutex mu;
  std::vector<absl::Duration> waits;
};

const std::string defaultClient =
    "{\"_type\": \"client\", \"accepted_status_codes\": [200], \"certificate_verification\": "
    "true, \"retries\": 1, \"timeout\": 10}";

TEST(HttpImportTest, ObjectsAndLimits) {
  Import imp;
  struct Case {
    std::string name;
    std::vector<sdk::GetKey> keys;
    std::string want;
  };
  std::vector<Case> cases = {
      {"methods", {attr("methodPost")}, "\"POST\""},
      {"default client", {attr("client")}, defaultClient},
      {"unknown root field",
       {attr("nope")},
       "error: error retrieving key \"nope\": invalid field \"nope\""},
      {"client field", {attr("client"), attr("timeout")}, "10"},
      {"unknown client field",
       {attr("client"), attr("nope")},
       "error: error retrieving key \"client.nope\": unsupported field: nope"},
      {"ten retries", {call("with_retries", {I(10)}), attr("retries")}, "10"},
      {"eleven retries",
       {call("with_retries", {I(11)})},
       "error: error calling function \"with_retries\": invalid number of retries: 11 (max 10)"},
      {"negative retries count as none", {call("with_retries", {I(-1)}), attr("retries")}, "0"},
      {"timeout 31",
       {call("with_timeout", {I(31)})},
       "error: error calling function \"with_timeout\": invalid timeout: 31 (max 30)"},
      {"timeout 0 is the largest limit", {call("with_timeout", {I(0)}), attr("timeout")}, "30"},
      {"accepted codes",
       {call("accept_status_codes", {Value::List({I(200), I(404)})}),
        attr("accepted_status_codes")},
       "[200, 404]"},
      {"no verification",
       {call("without_certificate_verification"), attr("certificate_verification")},
       "false"},
      {"request",
       {call("request", {S("http://h/x")})},
       "{\"_type\": \"request\", \"method\": \"GET\", \"url\": \"http://h/x\", \"headers\": "
       "{\"Accept\": \"*/*\"}, \"body\": \"\"}"},
      {"request with password",
       {call("request", {S("http://u:p@h/x")})},
       "error: error calling function \"request\": URL encoding of Basic Authentication "
       "credentials is not allowed"},
      {"header",
       {call("request", {S("http://h/")}), call("with_header", {S("X-Custom"), S("v")}),
        attr("headers")},
       "{\"Accept\": \"*/*\", \"X-Custom\": \"v\"}"},
      {"restricted header",
       {call("request", {S("http://h/")}), call("with_header", {S("User-Agent"), S("v")})},
       "error: error calling function \"with_header\": cannot set restricted header "
       "\"User-Agent\""},
      {"restricted prefix, any case",
       {call("request", {S("http://h/")}), call("with_header", {S("x-forwarded-for"), S("v")})},
       "error: error calling function \"with_header\": cannot set restricted header "
       "\"x-forwarded-for\""},
      {"line break in a header value",
       {call("request", {S("http://h/")}), call("with_header", {S("X-A"), S("v\r\nHost: e")})},
       "error: error calling function \"with_header\": invalid header value for \"X-A\""},
      {"line break in a header name",
       {call("request", {S("http://h/")}), call("with_header", {S("X-A\r\nHost"), S("v")})},
       "error: error calling function \"with_header\": invalid header name \"X-A\\r\\nHost\""},
      {"method",
       {call("request", {S("http://h/")}), call("with_method", {S("PUT")})},
       "error: error calling function \"with_method\": unsupported HTTP method, must be 'GET' or "
       "'POST'"},
      {"basic auth",
       {call("request", {S("http://h/")}), call("with_basic_auth", {S("u"), S("p")}),
        attr("headers")},
       "{\"Accept\": \"*/*\", \"Authorization\": \"Basic dTpw\"}"},
      {"body",
       {call("request", {S("http://h/")}), call("with_body", {S("b")}), attr("body")},
       "\"b\""},
      {"invalid argument",
       {call("get", {I(5)})},
       "error: error calling function \"get\": invalid argument: 5"},
      {"send takes no URL",
       {call("send", {S("http://h/")})},
       "error: error calling function \"send\": invalid argument: http://h/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(imp.Show(c.keys), c.want);
  }
}

// Objects rebuilt from the state a policy holds pass the same checks as the `with_` functions.
TEST(HttpImportTest, RebuildingFromState) {
  Import imp;
  struct Case {
    std::string name;
    Value state;
    std::vector<sdk::GetKey> keys;
    std::string want;
  };
  auto client = [](std::vector<std::pair<std::string, Value>> extra) {
    extra.emplace_back("_type", S("client"));
    return M(std::move(extra));
  };
  auto request = [](std::vector<std::pair<std::string, Value>> extra) {
    extra.emplace_back("_type", S("request"));
    return M(std::move(extra));
  };
  std::vector<Case> cases = {
      {"client", client({{"retries", I(3)}}), {attr("retries")}, "3"},
      {"negative retries", client({{"retries", I(-4)}}), {attr("retries")}, "0"},
      {"too many retries",
       client({{"retries", I(11)}}),
       {attr("retries")},
       "error: error instantiating namespace: invalid number of retries: 11 (max 10)"},
      {"too long",
       client({{"timeout", I(100)}}),
       {attr("timeout")},
       "error: error instantiating namespace: invalid timeout: 100 (max 30)"},
      {"no time limit", client({{"timeout", I(0)}}), {attr("timeout")}, "30"},
      {"unknown key",
       client({{"color", S("red")}}),
       {attr("retries")},
       "error: error instantiating namespace: invalid key \"color\" for client"},
      {"wrong type",
       client({{"retries", S("3")}}),
       {attr("retries")},
       "error: error instantiating namespace: retries: expected int, got string"},
      {"other type",
       M({{"_type", S("pony")}}),
       {attr("x")},
       "error: error instantiating namespace: invalid type for namespace"},
      {"no type", M({{"a", I(1)}}), {attr("x")}, "<undefined>"},
      {"request",
       request({{"url", S("http://h/")}, {"method", S("POST")}}),
       {attr("method")},
       "\"POST\""},
      {"request method",
       request({{"method", S("DELETE")}}),
       {attr("method")},
       "error: error instantiating namespace: unsupported HTTP method, must be 'GET' or 'POST'"},
      {"request method with a line break",
       request({{"method", S("GET\r\n")}}),
       {attr("method")},
       "error: error instantiating namespace: unsupported HTTP method, must be 'GET' or 'POST'"},
      {"restricted header",
       request({{"headers", M({{"Host", S("evil")}})}}),
       {attr("url")},
       "error: error instantiating namespace: cannot set restricted header \"Host\""},
      {"request key",
       request({{"verb", S("GET")}}),
       {attr("url")},
       "error: error instantiating namespace: invalid key \"verb\" for request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(imp.Show(c.keys, c.state), c.want);
  }
}

TEST(HttpImportTest, Configuration) {
  struct Case {
    Value config;
    std::string want;
  };
  std::vector<Case> cases = {
      {M({{"timeout", S("5s")}}), "invalid configuration key \"timeout\""},
      {M({{"max_response_bytes", S("5")}}), "max_response_bytes: expected int, got string"},
      {M({{"max_response_bytes", I(-1)}}), "invalid max_response_bytes: -1"},
      {M({{"proxy_address", S("ftp://p")}}), "invalid proxy_address: not an http or https URL"},
  };
  for (const Case& c : cases) {
    std::shared_ptr<sdk::Plugin> p = NewPlugin();
    util::Status st = p->Configure(c.config);
    ASSERT_FALSE(st.has_value()) << c.want;
    EXPECT_EQ(st.error().Text(), c.want);
  }
  EXPECT_TRUE(NewPlugin()->Configure(M({{"max_response_bytes", I(0)}})).has_value());
}

// What the import hands the transport, seen through a transport that answers 200 to all.
TEST(HttpImportTest, TransportSettings) {
  std::vector<fetch::HttpRequest> sent;
  Options o;
  o.Exchange = [&sent](const fetch::HttpRequest& req) {
    sent.push_back(req);
    fetch::HttpResponse r;
    r.Status = 200;
    return r;
  };
  std::shared_ptr<sdk::Plugin> p = NewPlugin(o);
  ASSERT_TRUE(p->Configure(M({{"max_response_bytes", I(1000)}})).has_value());
  auto get = [&](std::vector<sdk::GetKey> keys) -> const fetch::HttpRequest& {
    sdk::GetReq req;
    req.Keys = std::move(keys);
    util::Result<std::vector<sdk::GetResult>> r = p->Get({&req, 1});
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    static const fetch::HttpRequest none;
    return sent.empty() ? none : sent.back();
  };

  const fetch::HttpRequest& plain = get({call("get", {S("https://example.invalid/a")})});
  EXPECT_TRUE(plain.VerifyCertificates);
  EXPECT_EQ(plain.MaxBodyBytes, 1000);
  EXPECT_EQ(plain.Method, "GET");
  EXPECT_FALSE(plain.Body.has_value());
  EXPECT_EQ(plain.Proxy, "");
  EXPECT_GT(plain.Timeout, std::chrono::milliseconds(9000));
  EXPECT_LE(plain.Timeout, std::chrono::milliseconds(10000));

  const fetch::HttpRequest& unverified = get(
      {call("without_certificate_verification"), call("get", {S("https://example.invalid/a")})});
  EXPECT_FALSE(unverified.VerifyCertificates);

  const fetch::HttpRequest& shorter =
      get({call("with_timeout", {I(2)}), call("post", {S("http://example.invalid/a")})});
  EXPECT_LE(shorter.Timeout, std::chrono::milliseconds(2000));
  EXPECT_EQ(shorter.Method, "POST");
  EXPECT_EQ(shorter.Body, std::optional<std::string>(""));  // a POST always says its length

  // Proxies from the environment: by scheme, in either letter case, not for NO_PROXY hosts nor
  // for the loopback interface.
  ASSERT_EQ(setenv("https_proxy", "http://proxy.invalid:3128", 1), 0);
  EXPECT_EQ(get({call("get", {S("https://example.invalid/a")})}).Proxy,
            "http://proxy.invalid:3128");
  EXPECT_EQ(get({call("get", {S("http://example.invalid/a")})}).Proxy, "");
  EXPECT_EQ(get({call("get", {S("https://localhost/a")})}).Proxy, "");
  ASSERT_EQ(setenv("NO_PROXY", ".invalid", 1), 0);
  EXPECT_EQ(get({call("get", {S("https://example.invalid/a")})}).Proxy, "");
  EXPECT_EQ(get({call("get", {S("https://example.test/a")})}).Proxy, "http://proxy.invalid:3128");
  unsetenv("NO_PROXY");
  unsetenv("https_proxy");
}

// ---------------------------------------------------------------------------------------------
// Against a server on the loopback interface

HttpServer::Response respond(int status, std::string body = "",
                             std::vector<std::string> headers = {}) {
  HttpServer::Response r;
  r.Status = status;
  r.Body = std::move(body);
  r.Headers = std::move(headers);
  return r;
}

TEST(HttpImportServerTest, StatusCodes) {
  HttpServer srv;
  srv.Serve("/ok", respond(200, "hello", {"X-Multi: a", "X-Multi: b"}));
  srv.Serve("/missing", respond(404, "nope"));
  Import imp;
  util::Result<sdk::GetResult> r = imp.Get({call("get", {S(srv.Url("/ok"))})});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  const Value* status = r->Value.Find("status_code");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(*status, I(200));
  EXPECT_EQ(*r->Value.Find("body"), S("hello"));
  const Value* headers = r->Value.Find("headers");
  ASSERT_NE(headers, nullptr);
  ASSERT_NE(headers->Find("X-Multi"), nullptr);
  EXPECT_EQ(*headers->Find("X-Multi"), S("a,b"));
  EXPECT_EQ(*headers->Find("Content-Length"), S("5"));
  EXPECT_TRUE(r->Callable);

  EXPECT_EQ(imp.Show({call("get", {S(srv.Url("/missing"))})}),
            "error: error calling function \"get\": expected status code to be one of [200], "
            "got 404");
  EXPECT_EQ(imp.Show({call("accept_status_codes", {Value::List({I(200), I(404)})}),
                      call("get", {S(srv.Url("/missing"))}), attr("body")}),
            "\"nope\"");
  // Client functions work on a client rebuilt from its state, too.
  Value state = M({{"_type", S("client")}, {"accepted_status_codes", Value::List({I(404)})}});
  EXPECT_EQ(imp.Show({call("get", {S(srv.Url("/missing"))}), attr("status_code")}, state), "404");
  EXPECT_EQ(imp.Show({call("get", {S(srv.Url("/ok"))}), attr("nope")}),
            "error: error retrieving key \"get.nope\": unsupported field: nope");
}

TEST(HttpImportServerTest, RetriesCountedByTheServer) {
  HttpServer srv;
  srv.Serve("/busy", respond(503, "", {"Retry-After: 0"}));
  srv.ServeSequence("/flaky", {respond(503, "", {"Retry-After: 0"}), respond(200, "fine")});
  srv.Serve("/broken", respond(500));
  srv.Serve("/notimpl", respond(501));
  Import imp;

  std::string busy = srv.Url("/busy");
  EXPECT_EQ(imp.Show({call("with_retries", {I(2)}), call("get", {S(busy)})}),
            "error: error calling function \"get\": unexpected HTTP status 503 Service "
            "Unavailable (" +
                busy + ")");
  EXPECT_EQ(srv.Requests("/busy"), 3);
  // A negative count is one attempt, which gives an answer.
  EXPECT_EQ(imp.Show({call("with_retries", {I(-1)}), call("get", {S(busy)})}),
            "error: error calling function \"get\": unexpected HTTP status 503 Service "
            "Unavailable (" +
                busy + ")");
  EXPECT_EQ(srv.Requests("/busy"), 4);
  // So from a rebuilt client.
  Value state = M({{"_type", S("client")}, {"retries", I(-3)}});
  EXPECT_FALSE(imp.Get({call("get", {S(busy)})}, state).has_value());
  EXPECT_EQ(srv.Requests("/busy"), 5);

  EXPECT_EQ(imp.Show({call("get", {S(srv.Url("/flaky"))}), attr("body")}), "\"fine\"");
  EXPECT_EQ(srv.Requests("/flaky"), 2);

  // Server errors back off 1 s, then 2 s.
  EXPECT_FALSE(imp.Get({call("with_retries", {I(2)}), call("get", {S(srv.Url("/broken"))})}));
  EXPECT_EQ(srv.Requests("/broken"), 3);
  std::vector<absl::Duration> waits = imp.Waits();
  ASSERT_EQ(waits.size(), 2u);  // the waits of zero before were not slept
  EXPECT_EQ(waits[0], absl::Seconds(1));
  EXPECT_EQ(waits[1], absl::Seconds(2));

  // 501 is final.
  EXPECT_EQ(imp.Show({call("with_retries", {I(3)}), call("get", {S(srv.Url("/notimpl"))})}),
            "error: error calling function \"get\": expected status code to be one of [200], got "
            "501");
  EXPECT_EQ(srv.Requests("/notimpl"), 1);
}

TEST(HttpImportServerTest, RetryAfterIsCappedAtTheTimeLimit) {
  HttpServer srv;
  srv.ServeSequence("/a", {respond(503, "", {"Retry-After: 2"}), respond(200)});
  srv.ServeSequence("/b", {respond(429, "", {"Retry-After: 99999999999999999999"}), respond(200)});
  srv.ServeSequence(
      "/c", {respond(503, "", {"Retry-After: Thu, 01 Jan 1970 00:00:00 GMT"}), respond(200)});
  Import imp;
  ASSERT_TRUE(imp.Get({call("get", {S(srv.Url("/a"))})}).has_value());
  ASSERT_TRUE(imp.Get({call("with_timeout", {I(5)}), call("get", {S(srv.Url("/b"))})}));
  ASSERT_TRUE(imp.Get({call("get", {S(srv.Url("/c"))})}).has_value());
  std::vector<absl::Duration> waits = imp.Waits();
  ASSERT_EQ(waits.size(), 2u);  // a date in the past is a wait of zero, not slept
  EXPECT_EQ(waits[0], absl::Seconds(2));
  EXPECT_EQ(waits[1], absl::Seconds(5));
  EXPECT_EQ(srv.Requests("/c"), 2);
}

TEST(HttpImportServerTest, SlowServerHitsTheTimeLimit) {
  HttpServer srv;
  HttpServer::Response slow = respond(200, "late");
  slow.Delay = std::chrono::seconds(3);
  srv.Serve("/slow", slow);
  HttpServer::Response hang;
  hang.Hang = true;
  srv.Serve("/hang", hang);
  Import imp;
  std::string url = srv.Url("/slow");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      imp.Show({call("with_timeout", {I(1)}), call("with_retries", {I(0)}), call("get", {S(url)})}),
      "error: error calling function \"get\": request timed out (" + url + ")");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));

  // The evaluation's deadline stops a request before its own time limit, and no retry follows.
  start = std::chrono::steady_clock::now();
  util::Result<sdk::GetResult> r =
      imp.Get({call("get", {S(srv.Url("/hang"))})}, Value(), absl::Now() + absl::Milliseconds(300));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(),
            "error calling function \"get\": request timed out (" + srv.Url("/hang") + ")");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_EQ(srv.Requests("/hang"), 1);

  // A deadline already past sends nothing.
  r = imp.Get({call("get", {S(url)})}, Value(), absl::Now() - absl::Seconds(1));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(srv.Requests("/slow"), 1);
}

TEST(HttpImportServerTest, ResponseSizeCap) {
  HttpServer srv;
  auto body = [](size_t n, bool noLength) {
    HttpServer::Response r = respond(200, std::string(n, 'x'));
    r.NoLength = noLength;
    return r;
  };
  srv.Serve("/ten", body(10, false));
  srv.Serve("/eleven", body(11, false));
  srv.Serve("/ten-nolength", body(10, true));
  srv.Serve("/eleven-nolength", body(11, true));
  srv.Serve("/huge-nolength", body(4 << 20, true));
  Import imp(M({{"max_response_bytes", I(10)}}));
  struct Case {
    std::string path;
    std::string want;
  };
  std::vector<Case> cases = {
      {"/ten", "10"},
      {"/eleven",
       "error: error calling function \"get\": response body too large (max 10 bytes, got 11 "
       "bytes)"},
      {"/ten-nolength", "10"},
      {"/eleven-nolength",
       "error: error calling function \"get\": response body too large (max 10 bytes)"},
      {"/huge-nolength",
       "error: error calling function \"get\": response body too large (max 10 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    util::Result<sdk::GetResult> r = imp.Get({call("get", {S(srv.Url(c.path))})});
    std::string got =
        r ? std::to_string(r->Value.Find("body")->AsString().size()) : "error: " + r.error().Text();
    EXPECT_EQ(got, c.want);
  }
}

TEST(HttpImportServerTest, Redirects) {
  HttpServer srv;
  HttpServer other;
  srv.Serve("/from", respond(302, "", {"Location: /to"}));
  srv.Serve("/to", respond(200, "arrived"));
  srv.Serve("/loop", respond(302, "", {"Location: /loop"}));
  srv.Serve("/ftp", respond(302, "", {"Location: ftp://127.0.0.1/x"}));
  srv.Serve("/away", respond(307, "", {"Location: " + other.Url("/there")}));
  srv.Serve("/post", respond(303, "", {"Location: /to"}));
  other.Serve("/there", respond(200, "there"));
  Import imp;

  EXPECT_EQ(imp.Show({call("get", {S(srv.Url("/from"))}), attr("body")}), "\"arrived\"");
  std::string loop = srv.Url("/loop");
  EXPECT_EQ(
      imp.Show({call("get", {S(loop)})}),
      "error: error calling function \"get\": exceeded maximum number of redirects (" + loop + ")");
  EXPECT_EQ(srv.Requests("/loop"), 11);  // not retried
  std::string ftp = srv.Url("/ftp");
  EXPECT_EQ(imp.Show({call("get", {S(ftp)})}),
            "error: error calling function \"get\": URL contains an unsupported protocol scheme; "
            "supported schemes are http or https (" +
                ftp + ")");

  // Credentials go to the same host only.
  Value req =
      M({{"url", S(srv.Url("/from"))}, {"headers", M({{"Authorization", S("Bearer secret")}})}});
  EXPECT_EQ(imp.Show({call("get", {req}), attr("body")}), "\"arrived\"");
  req = M({{"url", S(srv.Url("/away"))}, {"headers", M({{"authorization", S("Bearer secret")}})}});
  EXPECT_EQ(imp.Show({call("get", {req}), attr("body")}), "\"there\"");
  std::vector<std::string> seen = srv.RequestTexts();
  int withAuth = 0;
  for (const std::string& t : seen) withAuth += t.find("Bearer secret") != std::string::npos;
  EXPECT_EQ(withAuth, 3);  // /from, /to, /away
  ASSERT_EQ(other.RequestTexts().size(), 1u);
  EXPECT_EQ(other.RequestTexts()[0].find("secret"), std::string::npos) << other.RequestTexts()[0];

  // A POST answered with 303 goes on as a GET without the body.
  Value post = M({{"url", S(srv.Url("/post"))}, {"body", S("data")}});
  EXPECT_EQ(imp.Show({call("post", {post}), attr("body")}), "\"arrived\"");
  seen = srv.RequestTexts();
  EXPECT_EQ(seen.back().substr(0, 8), "GET /to ");
  EXPECT_EQ(srv.RequestBodies().back(), "");
}

TEST(HttpImportServerTest, PostWithBodyAndHeaders) {
  HttpServer srv;
  srv.Serve("/p", respond(200, "posted"));
  Import imp;
  util::Result<sdk::GetResult> req =
      imp.Get({call("request", {S(srv.Url("/p"))}), call("with_header", {S("x-custom"), S("v1")}),
               call("with_body", {S("{\"a\": 1}")}), call("with_method", {S("POST")})});
  ASSERT_TRUE(req.has_value()) << req.error().Text();
  ASSERT_TRUE(req->Callable);
  EXPECT_EQ(imp.Show({call("send", {req->Value}), attr("body")}), "\"posted\"");
  ASSERT_EQ(srv.RequestTexts().size(), 1u);
  std::string text = srv.RequestTexts()[0] + "\r\n";
  EXPECT_EQ(text.substr(0, 12), "POST /p HTTP") << text;
  EXPECT_NE(text.find("\r\nX-Custom: v1\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nAccept: */*\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nContent-Length: 8\r\n"), std::string::npos) << text;
  EXPECT_EQ(srv.RequestBodies()[0], "{\"a\": 1}");

  // `post` of a map sets the method; a method in the map still has to be a valid one.
  Value m = M({{"url", S(srv.Url("/p"))}, {"body", S("b")}, {"_type", S("request")}});
  EXPECT_EQ(imp.Show({call("post", {m}), attr("status_code")}), "200");
  EXPECT_EQ(srv.RequestTexts()[1].substr(0, 5), "POST ");
  EXPECT_EQ(srv.RequestBodies()[1], "b");
  m = M({{"url", S(srv.Url("/p"))}, {"method", S("GET\r\nX-Evil: 1")}});
  EXPECT_EQ(imp.Show({call("post", {m})}),
            "error: error calling function \"post\": unsupported HTTP method, must be 'GET' or "
            "'POST'");
  m = M({{"url", S(srv.Url("/p"))}, {"headers", M({{"X-A", S("1\r\nX-Evil: 1")}})}});
  EXPECT_EQ(imp.Show({call("get", {m})}),
            "error: error calling function \"get\": invalid header value for \"X-A\"");
  EXPECT_EQ(srv.TotalRequests(), 2);
}

TEST(HttpImportServerTest, Proxy) {
  HttpServer proxy;
  proxy.Serve("http://example.invalid/data", respond(200, "via proxy"));
  Import imp(M({{"proxy_address", S(proxy.Url(""))}}));
  EXPECT_EQ(imp.Show({call("get", {S("http://example.invalid/data")}), attr("body")}),
            "\"via proxy\"");
  ASSERT_EQ(proxy.RequestTexts().size(), 1u);
  EXPECT_EQ(proxy.RequestTexts()[0].substr(0, 36), "GET http://example.invalid/data HTTP");

  // From the environment, in either letter case; never for the loopback interface.
  for (const char* name : {"HTTP_PROXY", "http_proxy"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(setenv(name, proxy.Url("").c_str(), 1), 0);
    Import fromEnv;
    EXPECT_EQ(fromEnv.Show({call("get", {S("http://example.invalid/data")}), attr("body")}),
              "\"via proxy\"");
    unsetenv(name);
  }
  EXPECT_EQ(proxy.Requests("http://example.invalid/data"), 3);

  // A proxy that cannot be reached.
  Import broken(M({{"proxy_address", S("http://127.0.0.1:1")}}));
  EXPECT_EQ(
      broken.Show({call("with_retries", {I(0)}), call("get", {S("http://example.invalid/")})}),
      "error: error calling function \"get\": internal proxy connection error "
      "(http://example.invalid/)");
}

TEST(HttpImportServerTest, CredentialsStayOutOfMessages) {
  HttpServer srv;
  Import imp;
  std::string withPassword = "http://user:hunter2@127.0.0.1:" + std::to_string(srv.Port()) + "/";
  std::string got = imp.Show({call("get", {S(withPassword)})});
  EXPECT_EQ(got,
            "error: error calling function \"get\": URL encoding of Basic Authentication "
            "credentials is not allowed");
  EXPECT_EQ(srv.TotalRequests(), 0);
  // A refused connection names the URL without its user.
  got = imp.Show({call("with_retries", {I(0)}), call("get", {S("http://user@127.0.0.1:1/x")})});
  EXPECT_EQ(got,
            "error: error calling function \"get\": connection refused (http://127.0.0.1:1/x)");
  // A plain HTTP server asked for HTTPS.
  std::string https = "https://127.0.0.1:" + std::to_string(srv.Port()) + "/x";
  EXPECT_EQ(imp.Show({call("with_retries", {I(0)}), call("get", {S(https)})}),
            "error: error calling function \"get\": HTTP response received, but expected HTTPS (" +
                https + ")");
  EXPECT_EQ(imp.Show({call("get", {S("ftp://127.0.0.1/x")})}),
            "error: error calling function \"get\": URL contains an unsupported protocol scheme; "
            "supported schemes are http or https (ftp://127.0.0.1/x)");
}

}  // namespace
}  // namespace ruleward::imports::http
