/*
 * Adapts the plugin service's wire messages to plugin instances. `Configure` builds an instance
 * from the factory, configures it and stores it under a fresh id. `Get` decodes every request,
 * batches them by instance id and encodes each instance's results. `Close` removes and closes an
 * instance. The id counter and the instance table are the shared state, so a host must call
 * `Configure` before it uses an id in `Get` or `Close`. Every handler error leaves through
 * `ToStatus`.
 */
#include "sdk/rpc/server.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "fmt/format.h"
#include "sdk/encoding/encoding.h"
#include "sdk/rpc/status.h"
#include "sdk/rpc/wire_convert.h"

namespace ruleward::sdk::rpc {

namespace {

// Converts one wire request. The first argument that fails to decode ends the conversion and names
// its index; for example, a bad third argument gives "error converting arg 2: ...".
util::Result<GetReq> decodeRequest(const wire::Get::Request& r) {
  GetReq req;
  req.ExecId = r.exec_id();
  // The deadline's bit pattern is read back as a signed count of seconds.
  req.ExecDeadline = absl::FromUnixSeconds(static_cast<int64_t>(r.exec_deadline()));
  req.KeyId = r.key_id();
  req.Keys.reserve(static_cast<size_t>(r.keys_size()));
  for (const wire::Get::Request::Key& k : r.keys()) {
    // `Args` stays nullopt for a plain key, while a call with no arguments gets an empty vector,
    // so the two remain distinguishable.
    GetKey key{k.key(), std::nullopt};
    if (k.call()) {
      std::vector<util::Value> args;
      args.reserve(static_cast<size_t>(k.args_size()));
      for (int i = 0; i < k.args_size(); ++i) {
        auto v = encoding::FromValue(k.args(i));
        if (!v) return v.error().Wrap(fmt::format("error converting arg {}: ", i));
        args.push_back(std::move(*v));
      }
      key.Args = std::move(args);
    }
    req.Keys.push_back(std::move(key));
  }
  // An empty wire map counts as no context, and `req.Context` keeps its default.
  if (!r.context().empty()) {
    RW_ASSIGN_OR_RETURN(req.Context, DecodeContext(r.context()));
  }
  return req;
}

// Each response carries the instance id so the host can match results to instances; the context is
// only written when the result has one.
util::Status encodeResult(uint64_t instance, const GetResult& res, wire::Get::Response* out) {
  out->set_instance_id(instance);
  out->set_key_id(res.KeyId);
  for (const std::string& k : res.Keys) out->add_keys(k);
  RW_RETURN_IF_ERROR(encoding::ToValue(res.Value, out->mutable_value()));
  if (!res.Context.IsNone()) RW_RETURN_IF_ERROR(EncodeContext(res.Context, out->mutable_context()));
  out->set_callable(res.Callable);
  return util::OkStatus();
}

}  // namespace

grpc::Status PluginGRPCServer::Configure(grpc::ServerContext*, const wire::Configure::Request* req,
                                         wire::Configure::Response* resp) {
  auto config = encoding::FromValue(req->config());
  if (!config) return ToStatus(config.error().Wrap("error converting config: "));
  // The instance is made and configured before an id is drawn, so a refused configuration consumes
  // no id and stores nothing.
  std::shared_ptr<sdk::Plugin> instance = F();
  util::Status st = instance->Configure(*config);
  if (!st) return ToStatus(st.error());
  // The atomic pre-increment gives each concurrent caller a distinct id; the first is 1.
  uint64_t id = ++instanceId;
  {
    std::unique_lock lock(instancesLock);
    instances.emplace(id, std::move(instance));
  }
  resp->set_instance_id(id);
  return grpc::Status::OK;
}

// Returns a copy of the shared pointer so the instance stays alive while it is in use even if
// `Close` removes it meanwhile; unknown ids give null.
std::shared_ptr<sdk::Plugin> PluginGRPCServer::lookup(uint64_t id) {
  std::shared_lock lock(instancesLock);
  auto it = instances.find(id);
  return it == instances.end() ? nullptr : it->second;
}

grpc::Status PluginGRPCServer::Get(grpc::ServerContext*, const wire::Get::MultiRequest* req,
                                   wire::Get::MultiResponse* resp) {
  // Groups of requests by instance id, in the order each id first appears.
  std::vector<std::pair<uint64_t, std::vector<GetReq>>> groups;
  for (const wire::Get::Request& r : req->requests()) {
    auto decoded = decodeRequest(r);
    // One undecodable request fails the whole batch before any instance is asked.
    if (!decoded) return ToStatus(decoded.error());
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& g) { return g.first == r.instance_id(); });
    if (it == groups.end()) {
      groups.emplace_back(r.instance_id(), std::vector<GetReq>{});
      it = groups.end() - 1;
    }
    it->second.push_back(std::move(*decoded));
  }
  // Groups are served one after another; an unknown id or an instance error stops the batch at
  // that group.
  for (const auto& [id, reqs] : groups) {
    std::shared_ptr<sdk::Plugin> instance = lookup(id);
    if (instance == nullptr) {
      return ToStatus(util::Error(fmt::format("unknown instance ID given: {}", id)));
    }
    auto results = instance->Get(reqs);
    if (!results) return ToStatus(results.error());
    for (const GetResult& res : *results) {
      util::Status st = encodeResult(id, res, resp->add_responses());
      if (!st) return ToStatus(st.error());
    }
  }
  return grpc::Status::OK;
}

grpc::Status PluginGRPCServer::Close(grpc::ServerContext*, const wire::Close::Request* req,
                                     wire::Empty*) {
  std::shared_ptr<sdk::Plugin> instance;
  {
    std::unique_lock lock(instancesLock);
    auto it = instances.find(req->instance_id());
    // An unknown id answers OK, so closing twice is harmless.
    if (it == instances.end()) return grpc::Status::OK;
    // The entry is taken out under the exclusive lock, but `Close` runs after the lock is
    // released, so a slow close does not block other calls.
    instance = std::move(it->second);
    instances.erase(it);
  }
  // Only instances that also implement `sdk::Closer` are closed.
  if (auto* closer = dynamic_cast<sdk::Closer*>(instance.get())) {
    (void)closer->Close();  // the instance is gone either way
  }
  return grpc::Status::OK;
}

}  // namespace ruleward::sdk::rpc
