// Helpers shared by the plan imports: addresses and keys, host values of configuration
// expressions, the walk over state modules, and a value computed once per import instance.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/gridsmith/plan.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward::gridsmith {

// Splits an address at the dots that are outside brackets and outside quoted keys, so that
// `a.b["x.y"].c` gives `a`, `b["x.y"]` and `c`.
std::vector<std::string_view> SplitAddress(std::string_view address);

// The address with the index of every part removed: each part (see `SplitAddress`) is cut at
// its first "[", so `module.a[0].x.y[1]` gives `module.a.x.y`.
std::string StripIndex(std::string_view address);

// `module.a.module.b` for the path a, b; the empty string for the empty path.
std::string ModuleAddress(const std::vector<std::string>& path);
// The names that follow each `module` word of a module address; the first part that is neither
// `module` nor at an odd position ends the path.
std::vector<std::string> AddressToPath(std::string_view address);
// The address itself for the empty path, else the module address, ".", and the address.
std::string ResourceAddress(const std::vector<std::string>& path, std::string_view address);
// The name for the empty path, else the module address, ":", and the name.
std::string CollectionKey(const std::vector<std::string>& path, std::string_view name);

// Appends the index part of an address: "[%d]" for a number (its integer part), "[%q]" for a
// string, nothing for none; another kind fails with "invalid type for index %s".
util::Status AppendIndex(std::string& out, const util::Value& index);

// A string host value; strings repeated across entries share one value.
class StringCache {
 public:
  util::Value Get(std::string_view s);

 private:
  std::vector<std::pair<std::string, util::Value>> recent;
};

// The host value of an expression in the plan imports' second version: an empty map when
// absent, {"references": [...]} when it has references, a list of attribute maps for nested
// blocks, the undefined marker for an unknown constant, else {"constant_value": value}.
util::Value ExpressionValue(const Expression& e);
// Attribute name -> `ExpressionValue`.
util::Value ExpressionMapValue(const ExpressionMap& m);

// A list of strings; an empty list when `l` is empty.
util::Value StringList(const std::vector<std::string>& l);

// A map with string keys from entries in order.
util::Value MapOf(std::vector<std::pair<util::Value, util::Value>> entries);

// A string host value.
inline util::Value S(std::string_view s) { return util::Value::String(std::string(s)); }

// A value computed on first use and kept; thread-safe.
template <typename T>
class Lazy {
 public:
  const util::Result<T>& Get(const std::function<util::Result<T>()>& make) {
    std::call_once(once, [&] { value.emplace(make()); });
    return *value;
  }

 private:
  std::once_flag once;
  std::optional<util::Result<T>> value;
};

// Visits every resource of a state module tree, depth first in document order, with the
// module that holds it.
void WalkStateModules(const StateModule& root,
                      const std::function<void(const StateModule&, const StateResource&)>& visit);

// The resources map of a state's module tree, keyed by state resource key. A data resource
// whose key is also a managed resource's key is keyed by its address with the `data.` prefix
// instead, so that neither is lost.
util::Result<util::Value> StateResourcesValue(const StateModule* root);

}  // namespace ruleward::gridsmith
