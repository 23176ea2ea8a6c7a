#include "sdk/plugin.h"

namespace ruleward::sdk {

namespace {
// Seconds from 0001-01-01T00:00:00Z to the Unix epoch.
constexpr int64_t zeroTimeUnixSeconds = -62135596800;
}  // namespace

absl::Time ZeroTime() { return absl::FromUnixSeconds(zeroTimeUnixSeconds); }

bool IsZeroTime(absl::Time t) { return t == ZeroTime(); }

std::vector<std::string> GetReq::GetKeys() const {
  std::vector<std::string> out;
  out.reserve(Keys.size());
  for (const GetKey& k : Keys) out.push_back(k.Key);
  return out;
}

}  // namespace ruleward::sdk
