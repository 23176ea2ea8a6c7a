/*
 * Translates between gRPC statuses and `util::Error`. `CodeName` gives each status code its
 * user-facing name, and `FromStatus` builds the client-side error text from it. `ToStatus` always
 * answers code UNKNOWN, so a handler's error arrives at the caller as "rpc error: code = Unknown
 * desc = <text>".
 */
#include "sdk/rpc/status.h"

#include "fmt/format.h"

namespace ruleward::sdk::rpc {

// CANCELLED is spelled "Canceled". A value outside the enumeration reads "Unknown", the same as
// UNKNOWN.
std::string_view CodeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK:
      return "OK";
    case grpc::StatusCode::CANCELLED:
      return "Canceled";
    case grpc::StatusCode::UNKNOWN:
      return "Unknown";
    case grpc::StatusCode::INVALID_ARGUMENT:
      return "InvalidArgument";
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return "DeadlineExceeded";
    case grpc::StatusCode::NOT_FOUND:
      return "NotFound";
    case grpc::StatusCode::ALREADY_EXISTS:
      return "AlreadyExists";
    case grpc::StatusCode::PERMISSION_DENIED:
      return "PermissionDenied";
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      return "ResourceExhausted";
    case grpc::StatusCode::FAILED_PRECONDITION:
      return "FailedPrecondition";
    case grpc::StatusCode::ABORTED:
      return "Aborted";
    case grpc::StatusCode::OUT_OF_RANGE:
      return "OutOfRange";
    case grpc::StatusCode::UNIMPLEMENTED:
      return "Unimplemented";
    case grpc::StatusCode::INTERNAL:
      return "Internal";
    case grpc::StatusCode::UNAVAILABLE:
      return "Unavailable";
    case grpc::StatusCode::DATA_LOSS:
      return "DataLoss";
    case grpc::StatusCode::UNAUTHENTICATED:
      return "Unauthenticated";
    default:
      return "Unknown";
  }
}

// For example, NOT_FOUND with message "x" gives "rpc error: code = NotFound desc = x".
util::Error FromStatus(const grpc::Status& status) {
  return util::Error(fmt::format("rpc error: code = {} desc = {}", CodeName(status.error_code()),
                                 status.error_message()));
}

// The error's kind is not carried across; only its text is.
grpc::Status ToStatus(const util::Error& err) {
  return grpc::Status(grpc::StatusCode::UNKNOWN, err.Text());
}

}  // namespace ruleward::sdk::rpc
