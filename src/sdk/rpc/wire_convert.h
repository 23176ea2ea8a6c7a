// Conversions between the request model and the messages of the plugin service shared by the
// client and the server.
#pragma once

#include <string>

#include "google/protobuf/map.h"
#include "sdk/proto/plugin.pb.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward::sdk::rpc {

namespace wire = ::zelvanti::ruleward::proto;

// Encodes a context (a map with string keys, or a record) into a wire map; a key that is not a
// string fails with "context key %s is not a string".
util::Status EncodeContext(const util::Value& context,
                           google::protobuf::Map<std::string, wire::Value>* out);

// Decodes a wire context into a map with string keys, in key order; a value that cannot be
// decoded fails with "error converting context value for key %q: %s".
util::Result<util::Value> DecodeContext(const google::protobuf::Map<std::string, wire::Value>& in);

}  // namespace ruleward::sdk::rpc
