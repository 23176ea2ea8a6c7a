/*
 * Converts an evaluated configuration value into the host value type, mapping each kind to its
 * host counterpart and converting tuple elements and object members recursively, depth first.
 */
#include "fcl/host_value.h"

#include <utility>
#include <vector>

#include "util/check.h"

namespace ruleward::fcl {

// Tuples and objects recurse once per level, reserving room for all children before converting
// them.
util::Value ToHostValue(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::NULL_:
      return util::Value();
    case Value::Kind::BOOL:
      return util::Value::Bool(v.AsBool());
    case Value::Kind::NUMBER:
      return util::Value::Float(v.AsNumber());
    case Value::Kind::STRING:
      return util::Value::String(v.AsString());
    case Value::Kind::TUPLE: {
      std::vector<util::Value> items;
      items.reserve(v.AsTuple().size());
      for (const Value& e : v.AsTuple()) items.push_back(ToHostValue(e));
      return util::Value::List(std::move(items));
    }
    case Value::Kind::OBJECT: {
      std::vector<std::pair<util::Value, util::Value>> entries;
      entries.reserve(v.AsObject().size());
      // Entries follow the object's own iteration order, which the map keeps.
      for (const auto& [name, e] : v.AsObject()) {
        entries.emplace_back(util::Value::String(name), ToHostValue(e));
      }
      return util::Value::Map(std::move(entries));
    }
  }
  RW_UNREACHABLE();
}

}  // namespace ruleward::fcl
