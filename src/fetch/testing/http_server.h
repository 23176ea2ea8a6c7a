// A small HTTP/1.1 server on the loopback interface for tests of code that downloads.
//
// It serves fixed responses (or a fixed sequence of them) by request path, counts requests, and
// keeps each request's text and body. Every connection gets one response and is closed; a TLS
// handshake gets a plain "400 Bad Request". It listens
// on 127.0.0.1 at a free port from construction to destruction. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ruleward::fetch::testing {

class HttpServer {
 public:
  struct Response {
    int Status = 200;
    std::string Body;
    std::vector<std::string> Headers;  // extra "Name: value" lines
    bool Truncate = false;             // announce the whole body, send half of it, close
    bool Hang = false;                 // never answer (until the server stops)
    bool NoLength = false;             // no Content-Length: the body ends when the connection does
    std::chrono::milliseconds Delay{0};  // wait this long before answering
  };

  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int Port() const { return port; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(std::string_view path) const;

  // Answers requests for `path` (the request target without its query) with `r`.
  // Other paths get 404.
  void Serve(std::string path, Response r);
  void Serve(std::string path, std::string body);
  // Answers the n-th request for `path` (from 0) with `rs[n]`, and later ones with the last.
  void ServeSequence(std::string path, std::vector<Response> rs);

  // Requests received for `path`, and for all paths.
  int Requests(std::string_view path) const;
  int TotalRequests() const;
  // The text (request line and headers) of every request so far, in order of arrival.
  std::vector<std::string> RequestTexts() const;
  // The body of every request so far (as long as its Content-Length says), in the same order.
  std::vector<std::string> RequestBodies() const;

 private:
  void acceptLoop();
  void handle(int fd);

  int listenFd = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mu;
  std::map<std::string, std::vector<Response>, std::less<>> routes;  // Guarded by mu.
  std::vector<std::string> requests;                                 // Guarded by mu.
  std::vector<std::string> bodies;                                   // Guarded by mu.
  std::map<std::string, int, std::less<>> counts;                    // Guarded by mu.
  std::vector<std::thread> workers;                                  // Guarded by mu.
};

}  // namespace ruleward::fetch::testing
