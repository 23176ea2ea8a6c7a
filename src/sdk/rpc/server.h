// `PluginGRPCServer`: the plugin side of the plugin service. It keeps a table of configured
// instances, numbered from 1, and routes each request to its instance.
//
// Threading: calls may arrive concurrently. Ids come from an atomic counter; the table is
// guarded by `instancesLock` (shared for lookups, exclusive for insert and remove); instances
// are called without the lock held, so an instance must accept concurrent `Get` calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "sdk/plugin.h"
#include "sdk/proto/plugin.grpc.pb.h"

namespace ruleward::sdk::rpc {

// Makes one plugin instance per `Configure`.
using PluginFactory = std::function<std::unique_ptr<sdk::Plugin>()>;

class PluginGRPCServer final : public ::zelvanti::ruleward::proto::Plugin::Service {
 public:
  explicit PluginGRPCServer(PluginFactory f) : F(std::move(f)) {}

  // Decodes the configuration ("error converting config: %s"), makes and configures an
  // instance (its error is answered unchanged) and answers its new id.
  grpc::Status Configure(grpc::ServerContext* ctx,
                         const ::zelvanti::ruleward::proto::Configure::Request* req,
                         ::zelvanti::ruleward::proto::Configure::Response* resp) override;
  // Decodes the requests ("error converting arg %d: %s", "error converting context value for
  // key %q: %s"), groups them by instance and asks each instance for its group; an unknown id
  // fails the batch with "unknown instance ID given: %d".
  grpc::Status Get(grpc::ServerContext* ctx,
                   const ::zelvanti::ruleward::proto::Get::MultiRequest* req,
                   ::zelvanti::ruleward::proto::Get::MultiResponse* resp) override;
  // Removes the instance and closes it if it can be closed (ignoring its error); answers
  // `Empty` also for an id that is not in the table.
  grpc::Status Close(grpc::ServerContext* ctx,
                     const ::zelvanti::ruleward::proto::Close::Request* req,
                     ::zelvanti::ruleward::proto::Empty* resp) override;

 private:
  std::shared_ptr<sdk::Plugin> lookup(uint64_t id);

  PluginFactory F;
  std::atomic<uint64_t> instanceId{0};  // last id handed out
  std::shared_mutex instancesLock;
  // Guarded by instancesLock.
  std::unordered_map<uint64_t, std::shared_ptr<sdk::Plugin>> instances;
};

}  // namespace ruleward::sdk::rpc
