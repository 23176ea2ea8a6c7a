/*
 * A loopback HTTP/1.1 server for tests that serves canned responses by path on a free port. A
 * background thread accepts connections and starts one worker thread for each. A worker reads one
 * request, records its head and body, and answers with the next response queued for the path,
 * repeating the last one once the queue is used up. Routes, recorded requests and per-path counts
 * are shared under mu. The stopping flag ends every poll and wait loop, so the destructor can join
 * all threads. Each connection carries one request and is closed after the answer.
 */
#include "fetch/testing/http_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/check.h"

namespace ruleward::fetch::testing {
namespace {

// Gives up without an error once the peer is gone. MSG_NOSIGNAL keeps a closed peer from raising
// SIGPIPE in the test process.
void sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 429:
      return "Too Many Requests";
    case 503:
      return "Service Unavailable";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    // Codes not listed here get the phrase "Status".
    default:
      return "Status";
  }
}

}  // namespace

HttpServer::HttpServer() {
  listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  RW_CHECK(listenFd >= 0, "socket");
  int one = 1;
  ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back.
  addr.sin_port = 0;
  RW_CHECK(::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
  RW_CHECK(::listen(listenFd, 16) == 0, "listen");
  socklen_t len = sizeof addr;
  RW_CHECK(::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len) == 0, "getsockname");
  port = ntohs(addr.sin_port);
  // The thread starts last, once listenFd and port are set, because it uses both.
  acceptor = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() {
  // The acceptor is joined first, so no worker is added while workers is swapped out and joined.
  // stopping also ends any worker waiting in a Delay or a Hang.
  stopping = true;
  acceptor.join();
  ::close(listenFd);
  std::vector<std::thread> running;
  {
    std::lock_guard<std::mutex> lock(mu);
    running.swap(workers);
  }
  for (std::thread& t : running) t.join();
}

std::string HttpServer::Url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port, path);
}

void HttpServer::Serve(std::string path, Response r) {
  ServeSequence(std::move(path), {std::move(r)});
}

void HttpServer::ServeSequence(std::string path, std::vector<Response> rs) {
  RW_CHECK(!rs.empty(), "a sequence of no responses");
  std::lock_guard<std::mutex> lock(mu);
  // Replaces any earlier sequence for the path, but counts are kept. For example, after two
  // requests a new sequence of three starts at its third response.
  routes[std::move(path)] = std::move(rs);
}

void HttpServer::Serve(std::string path, std::string body) {
  Response r;
  r.Body = std::move(body);
  Serve(std::move(path), std::move(r));
}

int HttpServer::Requests(std::string_view path) const {
  std::lock_guard<std::mutex> lock(mu);
  auto it = counts.find(path);
  return it == counts.end() ? 0 : it->second;
}

int HttpServer::TotalRequests() const {
  std::lock_guard<std::mutex> lock(mu);
  return static_cast<int>(requests.size());
}

std::vector<std::string> HttpServer::RequestTexts() const {
  std::lock_guard<std::mutex> lock(mu);
  return requests;
}

std::vector<std::string> HttpServer::RequestBodies() const {
  std::lock_guard<std::mutex> lock(mu);
  return bodies;
}

void HttpServer::acceptLoop() {
  while (!stopping) {
    pollfd p{listenFd, POLLIN, 0};
    // Polling with a 50 ms timeout instead of blocking in accept lets the loop notice stopping.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu);
    workers.emplace_back([this, fd] { handle(fd); });
  }
}

void HttpServer::handle(int fd) {
  std::string text;
  char buf[4096];
  // Reads until the blank line that ends the head. The body may arrive in the same reads and is
  // split off below.
  while (text.find("\r\n\r\n") == std::string::npos && !stopping) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    // A TLS greeting (a handshake record) gets what a plain HTTP server answers to it.
    if (text[0] == '\x16') {
      sendAll(fd, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      ::close(fd);
      return;
    }
  }
  size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) {
    ::close(fd);
    return;
  }
  std::string body = text.substr(end + 4);
  text.resize(end);
  // The body, as long as the request says.
  size_t length = 0;
  // Scans the header lines after the request line. A later Content-Length overrides an earlier
  // one, and without one the body counts as empty.
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
    std::string_view line = std::string_view(text).substr(at + 2);
    line = line.substr(0, line.find("\r\n"));
    if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
      length = std::strtoul(std::string(line.substr(15)).c_str(), nullptr, 10);
    }
  }
  // Reads the rest of the body. It stops early if the client closes the connection or the server
  // stops.
  while (body.size() < length && !stopping) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  // "GET <target> HTTP/1.1": the target is a path, or a whole URL when sent to a proxy.
  size_t sp1 = text.find(' ');
  size_t sp2 = text.find(' ', sp1 + 1);
  std::string target = text.substr(sp1 + 1, sp2 - sp1 - 1);
  // For example, "GET /a?x=1 HTTP/1.1" gives the path "/a". A proxied request keeps the whole URL
  // as its path.
  std::string path = target.substr(0, target.find('?'));
  Response r;
  r.Status = 404;
  r.Body = "not found\n";
  {
    std::lock_guard<std::mutex> lock(mu);
    requests.push_back(text);
    bodies.push_back(body);
    // counts advances for every path, served or not, so Requests also counts requests that got a
    // 404.
    int n = counts[path]++;
    if (auto it = routes.find(path); it != routes.end()) {
      // The nth request gets the nth response, and past the end the last one repeats. For example,
      // with {503, 200} the first request gets 503 and every later one gets 200.
      r = it->second[std::min<size_t>(static_cast<size_t>(n), it->second.size() - 1)];
    }
  }
  // Waits out Delay in 5 ms steps, cut short when the server stops.
  for (auto until = std::chrono::steady_clock::now() + r.Delay;
       std::chrono::steady_clock::now() < until && !stopping;) {
    ::usleep(5000);
  }
  // Holds the connection open without answering until the server stops.
  if (r.Hang) {
    while (!stopping) ::usleep(10000);
    ::close(fd);
    return;
  }
  std::string head =
      fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\n", r.Status, reason(r.Status));
  // Without Content-Length the client can only take the end of the body from the connection
  // closing.
  if (!r.NoLength) head += fmt::format("Content-Length: {}\r\n", r.Body.size());
  for (const std::string& h : r.Headers) head += h + "\r\n";
  head += "\r\n";
  sendAll(fd, head);
  // Truncate sends the first half of the body while any Content-Length still gives the full size.
  // For example, a 10-byte body sends 5 bytes under "Content-Length: 10".
  sendAll(fd, r.Truncate ? std::string_view(r.Body).substr(0, r.Body.size() / 2) : r.Body);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace ruleward::fetch::testing
