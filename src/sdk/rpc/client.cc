/*
 * Sends the engine's plugin calls over a gRPC stub. Configure encodes the configuration, asks the
 * plugin for a new instance and stores the id it returns. Get packs every request, tagged with
 * that id, into one MultiRequest and decodes the answers. Close releases the instance. The
 * instance id is the only state kept between calls, and it stays 0 until a Configure succeeds.
 * Failed remote calls become errors through FromStatus.
 */
#include "sdk/rpc/client.h"

#include <utility>

#include "absl/time/time.h"
#include "grpcpp/channel.h"
#include "grpcpp/client_context.h"
#include "sdk/encoding/encoding.h"
#include "sdk/proto/plugin.grpc.pb.h"
#include "sdk/rpc/status.h"
#include "sdk/rpc/wire_convert.h"

namespace ruleward::sdk::rpc {

// Wrapping the generated stub lets the header forward-declare it and keep gRPC types out of the
// interface.
struct PluginGRPCClient::Stub {
  std::unique_ptr<wire::Plugin::Stub> s;
};

PluginGRPCClient::PluginGRPCClient(std::shared_ptr<grpc::Channel> channel)
    : stub(std::make_unique<Stub>(Stub{wire::Plugin::NewStub(std::move(channel))})) {}

PluginGRPCClient::~PluginGRPCClient() = default;

util::Status PluginGRPCClient::Configure(const util::Value& config) {
  wire::Configure::Request req;
  util::Status enc = encoding::ToValue(config, req.mutable_config());
  if (!enc) return enc.error().Wrap("config couldn't be encoded to plugin: ");
  grpc::ClientContext ctx;
  wire::Configure::Response resp;
  grpc::Status st = stub->s->Configure(&ctx, req, &resp);
  if (!st.ok()) return FromStatus(st);
  // A failed Configure leaves any earlier id unchanged.
  instanceId = resp.instance_id();
  return util::OkStatus();
}

util::Result<std::vector<GetResult>> PluginGRPCClient::Get(std::span<const GetReq> reqs) {
  wire::Get::MultiRequest multi;
  // If any argument or context fails to encode, the function returns before anything is sent.
  multi.mutable_requests()->Reserve(static_cast<int>(reqs.size()));
  for (const GetReq& req : reqs) {
    wire::Get::Request* r = multi.add_requests();
    r->set_instance_id(instanceId);
    r->set_exec_id(req.ExecId);
    // The signed count of seconds travels as its two's-complement bit pattern.
    r->set_exec_deadline(static_cast<uint64_t>(absl::ToUnixSeconds(req.ExecDeadline)));
    r->set_key_id(req.KeyId);
    for (const GetKey& key : req.Keys) {
      wire::Get::Request::Key* k = r->add_keys();
      k->set_key(key.Key);
      // The call flag comes from whether arguments are present, so a call with zero arguments
      // stays distinct from an attribute lookup.
      k->set_call(key.Call());
      if (key.Call()) {
        for (const util::Value& arg : *key.Args) {
          RW_RETURN_IF_ERROR(encoding::ToValue(arg, k->add_args()));
        }
      }
    }
    // A None context is simply left out, and the plugin receives an empty one.
    if (!req.Context.IsNone()) {
      RW_RETURN_IF_ERROR(EncodeContext(req.Context, r->mutable_context()));
    }
  }

  grpc::ClientContext ctx;
  wire::Get::MultiResponse multiResp;
  grpc::Status st = stub->s->Get(&ctx, multi, &multiResp);
  if (!st.ok()) return FromStatus(st);

  std::vector<GetResult> out;
  out.reserve(static_cast<size_t>(multiResp.responses_size()));
  // Answers keep the plugin's order, with their KeyId copied, so callers match them by id. A
  // single undecodable answer fails the whole batch.
  for (const wire::Get::Response& resp : multiResp.responses()) {
    GetResult res;
    res.KeyId = resp.key_id();
    res.Keys.assign(resp.keys().begin(), resp.keys().end());
    RW_ASSIGN_OR_RETURN(res.Value, encoding::FromValue(resp.value()));
    // Empty context bytes mean no context, and `res.Context` stays None.
    if (!resp.context().empty()) {
      RW_ASSIGN_OR_RETURN(res.Context, DecodeContext(resp.context()));
    }
    res.Callable = resp.callable();
    out.push_back(std::move(res));
  }
  return out;
}

util::Status PluginGRPCClient::Close() {
  // Without a configured instance there is nothing to release, so no call is made.
  if (instanceId == 0) return util::OkStatus();
  wire::Close::Request req;
  req.set_instance_id(instanceId);
  grpc::ClientContext ctx;
  wire::Empty resp;
  grpc::Status st = stub->s->Close(&ctx, req, &resp);
  if (!st.ok()) return FromStatus(st);
  return util::OkStatus();
}

}  // namespace ruleward::sdk::rpc
