// The host side of the plugin launch protocol: start a plugin program as a child process, read
// its handshake line, connect to the address it announces over gRPC, check liveness with the
// standard health service, and stop it again.
//
// The child gets the configured environment, then this process's environment, then the magic
// cookie, "PLUGIN_MIN_PORT", "PLUGIN_MAX_PORT" and "PLUGIN_PROTOCOL_VERSIONS" (the last entry of
// a name wins). Its standard input is ours; its standard output and error are pipes that this
// client reads until the process ends (the handshake line from standard output, everything else
// discarded). A plugin watches its standard output: when this process goes away, the pipe loses
// its reader and the plugin exits, so plugins never outlive a host that was killed.
//
// Threading: `Connect` holds the client's mutex for the whole launch, so concurrent callers
// wait for one launch. Every launched process has three helper threads (output readers and an
// exit waiter) that `Kill` joins; the destructor kills.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "sdk/plugin.h"
#include "util/result.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace ruleward::sdk::rpc {

// The program to run: an executable (looked up on PATH when it has no "/"), its arguments and
// environment entries ("NAME=value") placed before the host's own.
struct Command {
  std::string Path;
  std::vector<std::string> Args;
  std::vector<std::string> Env;
};

struct ClientConfig {
  Command Cmd;
  // Time allowed from start to the handshake line.
  absl::Duration StartTimeout = absl::Seconds(60);
  // Port range offered to the plugin for TCP listeners.
  int MinPort = 10000;
  int MaxPort = 25000;
};

// A gRPC connection to a launched plugin.
class Connection {
 public:
  explicit Connection(std::shared_ptr<grpc::Channel> channel);
  ~Connection();

  // The client of plugin type `name`: for "import" a new `PluginGRPCClient` over this
  // connection; any other name fails with "unknown plugin type: %s".
  util::Result<std::unique_ptr<sdk::Plugin>> Dispense(std::string_view name);
  // A health check of the "plugin" service; any failure means the plugin is not alive.
  util::Status Ping();
  // Asks the plugin to shut down (the outcome is ignored) and drops the connection.
  util::Status Close();

  const std::shared_ptr<grpc::Channel>& channel() const { return ch; }

 private:
  std::shared_ptr<grpc::Channel> ch;
};

class Client {
 public:
  explicit Client(ClientConfig config);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Launches the plugin if needed and returns the connection, made once and then reused. A
  // failed launch stops the process and a failed connection is not recorded, so a later call
  // tries again. Launch failures:
  //   the start error of the program ("fork/exec %s: %s");
  //   "timeout while waiting for plugin to start";
  //   "plugin exited before we could connect";
  //   "Unrecognized remote plugin message: %s" and a diagnosis;
  //   "Error parsing core protocol version: %s", "Incompatible core API version with plugin.
  //   ...", "Error parsing protocol version %q: %s", "Incompatible API version with plugin.
  //   Plugin version: %d, Client versions: %d", "Unknown address type: %s",
  //   "Unsupported plugin protocol %q. Supported: %v", "error parsing server cert: %s".
  util::Result<std::shared_ptr<Connection>> Connect();

  // Stops the plugin: closes the connection (asking the plugin to shut down) and waits up to 2
  // seconds for it to exit, then kills it if it is still running. Idempotent.
  void Kill();

  // True when `Kill` had to send the kill signal.
  bool Killed();
  // The process id of the running plugin, or 0.
  int Pid();

 private:
  struct Process;

  util::Status launch();  // with mu held
  void killLocked();

  ClientConfig config;
  std::mutex mu;
  // Guarded by mu.
  std::shared_ptr<Process> proc;
  std::string target;  // the gRPC target of the announced address; empty until launched
  std::shared_ptr<Connection> conn;
  bool killed = false;
};

}  // namespace ruleward::sdk::rpc
