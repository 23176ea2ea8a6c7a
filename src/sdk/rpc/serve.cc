#include "sdk/rpc/serve.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fmt/format.h"
#include "grpcpp/health_check_service_interface.h"
#include "grpcpp/security/server_credentials.h"
#include "grpcpp/server.h"
#include "grpcpp/server_builder.h"
#include "sdk/proto/controller.grpc.pb.h"
#include "sdk/rpc/handshake.h"

namespace ruleward::sdk::rpc {

namespace {

// Unix socket paths are limited to 107 bytes.
constexpr size_t maxSocketPath = 107;

// Raised once by the controller's `Shutdown` or when the host goes away.
class ShutdownSignal {
 public:
  void Raise() {
    std::lock_guard lk(m);
    raised = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return raised; });
  }

 private:
  std::mutex m;
  std::condition_variable cv;
  bool raised = false;
};

class Controller final : public ::plugin::GRPCController::Service {
 public:
  explicit Controller(ShutdownSignal& s) : signal(s) {}
  grpc::Status Shutdown(grpc::ServerContext*, const ::plugin::Empty*, ::plugin::Empty*) override {
    signal.Raise();
    return grpc::Status::OK;
  }

 private:
  ShutdownSignal& signal;
};

int envInt(const char* name, int fallback) {
  const char* v = getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  long n = strtol(v, &end, 10);
  return *end == '\0' ? static_cast<int>(n) : fallback;
}

// A free loopback port in [min, max], or 0.
int freePort(int min, int max) {
  for (int port = min; port <= max; ++port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    close(fd);
    if (rc == 0) return port;
  }
  return 0;
}

// A fresh directory for the socket, under $TMPDIR when the socket path fits, else under /tmp.
std::string socketDir() {
  const char* tmp = getenv("TMPDIR");
  for (std::string base :
       {std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp"), std::string("/tmp")}) {
    std::string templ = base + "/plugin-XXXXXX";
    if (templ.size() + std::string("/plugin.sock").size() > maxSocketPath) continue;
    if (mkdtemp(templ.data()) != nullptr) return templ;
  }
  return "";
}

}  // namespace

int Serve(ServeConfig config) {
  const char* cookie = getenv(std::string(MagicCookieKey).c_str());
  if (cookie == nullptr || cookie != MagicCookieValue) {
    fmt::print(stderr,
               "This program is a plugin of ruleward and is started by it; it is not meant to "
               "be run directly.\n");
    return 1;
  }
  // An interrupt from the terminal reaches the host too, which stops its plugins itself.
  signal(SIGINT, SIG_IGN);

  std::string dir;
  std::string network = config.Network;
  std::string listenAddr;
  std::string announced;
  if (network == "tcp") {
    int port = freePort(envInt("PLUGIN_MIN_PORT", 10000), envInt("PLUGIN_MAX_PORT", 25000));
    if (port == 0) {
      fmt::print(stderr, "plugin: no free port in the offered range\n");
      return 1;
    }
    announced = fmt::format("127.0.0.1:{}", port);
    listenAddr = announced;
  } else {
    network = "unix";
    dir = socketDir();
    if (dir.empty()) {
      fmt::print(stderr, "plugin: cannot create a socket directory\n");
      return 1;
    }
    announced = dir + "/plugin.sock";
    listenAddr = "unix:" + announced;
  }

  // Shared with the detached watcher thread, which may outlive this call.
  auto shutdown = std::make_shared<ShutdownSignal>();
  PluginGRPCServer pluginService(std::move(config.F));
  Controller controller(*shutdown);
  grpc::EnableDefaultHealthCheckService(true);
  grpc::ServerBuilder builder;
  builder.AddListeningPort(listenAddr, grpc::InsecureServerCredentials());
  builder.RegisterService(&pluginService);
  builder.RegisterService(&controller);
  builder.SetMaxReceiveMessageSize(MaxMessageSize);
  builder.SetMaxSendMessageSize(MaxMessageSize);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr) {
    fmt::print(stderr, "plugin: cannot listen on {}\n", listenAddr);
    if (!dir.empty()) rmdir(dir.c_str());
    return 1;
  }
  server->GetHealthCheckService()->SetServingStatus(std::string(HealthServiceName), true);

  // The host keeps reading our standard output for as long as it runs; when that pipe has no
  // reader left, the host is gone and so should we be.
  std::thread([shutdown] {
    pollfd pfd{STDOUT_FILENO, 0, 0};
    while (true) {
      int n = poll(&pfd, 1, -1);
      if (n > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
      if (n < 0 && errno != EINTR) return;
    }
    shutdown->Raise();
  }).detach();

  std::string line =
      fmt::format("{}|{}|{}|{}|grpc\n", CoreProtocolVersion, ProtocolVersion, network, announced);
  (void)!write(STDOUT_FILENO, line.data(), line.size());

  shutdown->Wait();
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(500));
  server->Wait();
  if (!dir.empty()) {
    unlink(announced.c_str());
    rmdir(dir.c_str());
  }
  return 0;
}

}  // namespace ruleward::sdk::rpc
