// The entry point of libruleward_plugin_host.so: `PluginProcess` over the launch client of
// sdk/rpc. Everything else in the library is hidden; this is its only exported symbol.
#include <memory>
#include <string_view>
#include <utility>

#include "grpc/support/log.h"
#include "sdk/pluginhost/pluginhost.h"
#include "sdk/rpc/launch.h"

namespace ruleward::sdk::pluginhost {

namespace {

// gRPC writes its diagnostics to standard error unless told otherwise; the host stays silent.
void discardLog(gpr_log_func_args*) {}

class RemoteProcess final : public PluginProcess {
 public:
  explicit RemoteProcess(rpc::ClientConfig config) : client(std::move(config)) {}

  util::Status Connect() override {
    auto conn = client.Connect();
    if (!conn) return conn.error();
    return util::OkStatus();
  }

  util::Status Ping() override {
    RW_ASSIGN_OR_RETURN(auto conn, client.Connect());
    return conn->Ping();
  }

  util::Result<std::unique_ptr<sdk::Plugin>> Dispense(std::string_view name) override {
    RW_ASSIGN_OR_RETURN(auto conn, client.Connect());
    return conn->Dispense(name);
  }

  void Kill() override { client.Kill(); }
  bool Killed() override { return client.Killed(); }
  int Pid() override { return client.Pid(); }

 private:
  rpc::Client client;
};

class Library final : public HostLibrary {
 public:
  Library() { gpr_set_log_function(discardLog); }

  std::unique_ptr<PluginProcess> NewPluginProcess(LaunchConfig config) override {
    rpc::ClientConfig c;
    c.Cmd.Path = std::move(config.Path);
    c.Cmd.Args = std::move(config.Args);
    c.Cmd.Env = std::move(config.Env);
    c.StartTimeout = config.StartTimeout;
    return std::make_unique<RemoteProcess>(std::move(c));
  }
};

}  // namespace

}  // namespace ruleward::sdk::pluginhost

extern "C" __attribute__((visibility("default"))) ruleward::sdk::pluginhost::HostLibrary*
ruleward_plugin_host_v1();

ruleward::sdk::pluginhost::HostLibrary* ruleward_plugin_host_v1() {
  static ruleward::sdk::pluginhost::Library lib;
  return &lib;
}
