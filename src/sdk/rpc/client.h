// `PluginGRPCClient`: the engine's end of the plugin service. Each client stands for one
// configured instance inside a plugin process and is an sdk `Plugin` whose `Configure`, `Get`
// and `Close` are remote calls.
//
// Calls carry no deadline of their own; a call to a process that dies fails with the
// transport's error. Errors of remote calls are "rpc error: code = %s desc = %s", the
// description being the plugin's own error text for failures inside the plugin.
//
// Threading: `Configure` happens once, before any `Get`; `Get` may then be called from any
// number of threads at once. `Close` must not race with `Get`.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sdk/plugin.h"
#include "util/result.h"
#include "util/value.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace ruleward::sdk::rpc {

class PluginGRPCClient final : public sdk::Plugin, public sdk::Closer {
 public:
  // A client over `channel`, which is shared with the launch machinery that owns the process.
  explicit PluginGRPCClient(std::shared_ptr<grpc::Channel> channel);
  ~PluginGRPCClient() override;

  // Encodes `config` ("config couldn't be encoded to plugin: %s"), configures a new instance in
  // the plugin and remembers its id.
  util::Status Configure(const util::Value& config) override;
  // Sends the whole batch in one call and decodes the answers; a context value that cannot be
  // decoded fails with "error converting context value for key %q: %s".
  util::Result<std::vector<GetResult>> Get(std::span<const GetReq> reqs) override;
  // Closes the instance in the plugin; without a configured instance, succeeds at once.
  util::Status Close() override;

  // The id of the configured instance in the plugin; 0 until configured.
  uint64_t InstanceId() const { return instanceId; }

 private:
  struct Stub;
  std::unique_ptr<Stub> stub;
  uint64_t instanceId = 0;
};

}  // namespace ruleward::sdk::rpc
