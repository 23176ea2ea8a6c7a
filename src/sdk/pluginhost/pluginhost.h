// Launching external plugin programs, for the engine. This interface is free of gRPC: the
// gRPC client, the protocol code and their libraries live in a shared library,
// libruleward_plugin_host.so, that is loaded on the first launch, so that programs which never
// start a plugin do not pay for loading them.
//
// A `PluginProcess` is one plugin program: `Connect` starts it (once) and performs the
// handshake, `Dispense("import")` hands out a client for one plugin instance (an sdk `Plugin`
// that is also an sdk `Closer`), `Ping` checks that the program is alive, and `Kill` (or the
// destructor) stops it. Plugin programs never outlive this process: they exit when it goes
// away, even when it is killed.
//
// Threading: every operation may be called from any thread; `Connect` calls wait for one
// launch. Dispensed clients accept concurrent `Get` calls once configured.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "sdk/plugin.h"
#include "util/result.h"

namespace ruleward::sdk::pluginhost {

struct LaunchConfig {
  // The executable (looked up on PATH when it has no "/"), its arguments, and environment
  // entries ("NAME=value") placed before this process's own environment.
  std::string Path;
  std::vector<std::string> Args;
  std::vector<std::string> Env;
  // Time allowed from start to the plugin's handshake line.
  absl::Duration StartTimeout = absl::Seconds(60);
};

class PluginProcess {
 public:
  virtual ~PluginProcess() = default;

  // Starts the program if it is not running yet, reads its handshake line and connects. The
  // errors are those of the launch protocol, among them "timeout while waiting for plugin to
  // start", "plugin exited before we could connect", "Unrecognized remote plugin message: %s"
  // (with a diagnosis), "Incompatible API version with plugin. Plugin version: %d, Client
  // versions: %d" and "Unsupported plugin protocol %q. Supported: %v". A failed launch leaves
  // nothing running; a later call starts the program again.
  virtual util::Status Connect() = 0;

  // Connects if needed, then checks the plugin's health; any error means it is not alive.
  virtual util::Status Ping() = 0;

  // Connects if needed and returns a new client of plugin type `name` ("import"; any other
  // name fails with "unknown plugin type: %s").
  virtual util::Result<std::unique_ptr<sdk::Plugin>> Dispense(std::string_view name) = 0;

  // Asks the program to shut down, waits up to 2 seconds for it to end, then kills it.
  virtual void Kill() = 0;

  // True when the last `Kill` had to send the kill signal.
  virtual bool Killed() = 0;

  // The process id of the running program, or 0.
  virtual int Pid() = 0;
};

// A new, not yet started plugin process. Fails only when the plugin host library cannot be
// loaded: "cannot load the plugin host library: %s".
util::Result<std::unique_ptr<PluginProcess>> NewPluginProcess(LaunchConfig config);

// The factory the shared library exports (under the C name `ruleward_plugin_host_v1`).
class HostLibrary {
 public:
  virtual std::unique_ptr<PluginProcess> NewPluginProcess(LaunchConfig config) = 0;

 protected:
  ~HostLibrary() = default;
};

}  // namespace ruleward::sdk::pluginhost
