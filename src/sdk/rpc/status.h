// Conversion of gRPC call outcomes into `util::Error` and back.
#pragma once

#include <string_view>

#include "grpcpp/support/status.h"
#include "util/error.h"

namespace ruleward::sdk::rpc {

// The name of a status code as users see it ("Unavailable", "Unknown", ...).
std::string_view CodeName(grpc::StatusCode code);

// The error of a failed call: "rpc error: code = %s desc = %s".
util::Error FromStatus(const grpc::Status& status);

// The status a server answers for a handler's error: code Unknown with the error's text.
grpc::Status ToStatus(const util::Error& err);

}  // namespace ruleward::sdk::rpc
