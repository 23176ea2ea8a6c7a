// The import request model: the records through which the evaluator asks an import for data
// (`GetReq`, `GetKey`) and the import answers (`GetResult`), and `Plugin`, the interface every
// import implementation offers, in-process or behind the plugin protocol.
//
// Values in requests and results are host values (`util::Value`). Two markers stand apart from
// every ordinary value: `Null()`, an explicit "nothing", and `Undefined()`, "no such key". An
// absent value (`util::Value()`) reads as null when converted to a policy value.
//
// Threading: the records are plain values. A `Plugin` instance may receive concurrent `Get`
// calls from evaluations running at the same time and must accept them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward::sdk {

// The null marker: a key whose value is explicitly nothing. Written as JSON it is `null`.
inline util::Value Null() { return util::Value::Null(); }
// The undefined marker: a key that does not exist.
inline util::Value Undefined() { return util::Value::Undefined(); }

// The zero time (year 1, 00:00:00 UTC): the deadline of an evaluation without a time limit.
absl::Time ZeroTime();
bool IsZeroTime(absl::Time t);

// One step of a key path.
struct GetKey {
  std::string Key;  // attribute or function name
  // Absent: an attribute access. Present (possibly empty): a call with these arguments.
  std::optional<std::vector<util::Value>> Args;

  // True exactly when `Args` is present.
  bool Call() const { return Args.has_value(); }
};

// One request.
struct GetReq {
  uint64_t ExecId = 0;                   // the evaluation sending it
  absl::Time ExecDeadline = ZeroTime();  // end of that evaluation's time limit, or the zero time
  std::vector<GetKey> Keys;              // the access path from the import's root, in order
  uint64_t KeyId = 0;                    // echoed by the matching result
  // The receiver's state when the path continues from an object returned earlier as callable:
  // a map with string keys. `util::Value()` (none) when absent.
  util::Value Context;

  // The `Key` strings of `Keys`, in order.
  std::vector<std::string> GetKeys() const;
};

// One answer.
struct GetResult {
  uint64_t KeyId = 0;               // the `KeyId` of the request answered
  std::vector<std::string> Keys;    // the key names of that request, in order
  util::Value Value = Undefined();  // the value found; `Undefined()` when the path leads nowhere
  // The receiver's state after the access (a map with string keys); present only when the
  // request carried a context, else none.
  util::Value Context;
  // The value is an object on which further calls may be made: the caller keeps it and sends
  // its state back as `Context` with later requests on it.
  bool Callable = false;
};

// The interface of every import implementation.
class Plugin {
 public:
  virtual ~Plugin() = default;
  // Called once per instance before any `Get`, with the import's configuration (a map with
  // string keys; none when there is no configuration).
  virtual util::Status Configure(const util::Value& config) = 0;
  // Answers a batch of requests, in any order (callers match results by `KeyId`); a request
  // without a result counts as undefined. An error fails the whole batch.
  virtual util::Result<std::vector<GetResult>> Get(std::span<const GetReq> reqs) = 0;
};

// Implemented by plugins that hold resources: the engine closes instances that offer it when
// they are reaped or the engine shuts down.
class Closer {
 public:
  virtual ~Closer() = default;
  virtual util::Status Close() = 0;
};

}  // namespace ruleward::sdk
