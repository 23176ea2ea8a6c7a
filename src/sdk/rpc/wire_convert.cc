/*
 * Moves a context between `util::Value` and the protobuf map of the plugin service. Encoding takes
 * a record, whose field names are strings already, or a map whose keys must all be strings.
 * Decoding sorts entries by key, because protobuf map iteration order is unspecified, which makes
 * the decoded map's order deterministic.
 */
#include "sdk/rpc/wire_convert.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "fmt/format.h"
#include "sdk/encoding/encoding.h"
#include "util/quote.h"

namespace ruleward::sdk::rpc {

util::Status EncodeContext(const util::Value& context,
                           google::protobuf::Map<std::string, wire::Value>* out) {
  if (context.IsRecord()) {
    for (const auto& [name, v] : context.AsRecord()) {
      RW_RETURN_IF_ERROR(encoding::ToValue(v, &(*out)[name]));
    }
    return util::OkStatus();
  }
  // The first non-string key stops encoding; entries written before it stay in `out`.
  for (const auto& [k, v] : context.AsMap()) {
    if (!k.IsString()) {
      return util::Error(fmt::format("context key {} is not a string", k.DebugString()));
    }
    RW_RETURN_IF_ERROR(encoding::ToValue(v, &(*out)[k.AsString()]));
  }
  return util::OkStatus();
}

util::Result<util::Value> DecodeContext(const google::protobuf::Map<std::string, wire::Value>& in) {
  // Pointers are sorted so the wire values are not copied; for example, wire keys "b" and "a"
  // decode in the order a, b.
  std::vector<const google::protobuf::MapPair<std::string, wire::Value>*> entries;
  entries.reserve(in.size());
  for (const auto& e : in) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  std::vector<std::pair<util::Value, util::Value>> out;
  out.reserve(entries.size());
  for (const auto* e : entries) {
    // The first value that fails stops decoding, and its key appears quoted in the message.
    auto v = encoding::FromValue(e->second);
    if (!v) {
      return v.error().Wrap(
          fmt::format("error converting context value for key {}: ", util::Quote(e->first)));
    }
    out.emplace_back(util::Value::String(e->first), std::move(*v));
  }
  return util::Value::Map(std::move(out));
}

}  // namespace ruleward::sdk::rpc
