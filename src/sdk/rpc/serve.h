// The plugin side of the launch protocol: what a plugin program's `main` calls to serve its
// plugin to the host.
//
//   int main() {
//     return ruleward::sdk::rpc::Serve({.F = [] { return std::make_unique<MyPlugin>(); }});
//   }
//
// `Serve` checks the magic cookie (a program started by hand says it is a plugin and exits
// with status 1), listens on a Unix socket in a fresh temporary directory (or a loopback TCP
// port in the offered range), serves the plugin service, the standard health service (with
// "plugin" serving) and the controller's `Shutdown`, announces itself with one line on standard
// output ("1|3|unix|/path|grpc"), and serves until the host asks it to shut down or goes away
// (its end of standard output is closed). The broker and output-forwarding streams are not
// offered; the host treats them as absent.
#pragma once

#include <string>

#include "sdk/rpc/server.h"

namespace ruleward::sdk::rpc {

struct ServeConfig {
  // Makes one plugin instance per configuration.
  PluginFactory F;
  // "unix" (the default) or "tcp".
  std::string Network = "unix";
};

// Serves until shut down and returns the process exit status: 0 after a shutdown, 1 when the
// program was not started by a host or could not listen.
int Serve(ServeConfig config);

}  // namespace ruleward::sdk::rpc
