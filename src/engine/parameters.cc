/*
 * Resolves a policy's parameter by trying keys from most to least specific: the policy's own
 * scopes first, then each shorter leading part of its path, then the bare name.
 */
#include "engine/parameters.h"

#include <vector>

#include "fmt/format.h"
#include "runtime/encoding/encoding.h"
#include "util/quote.h"

namespace ruleward {

std::vector<std::string> ScopedParameterizer::PolicyScopes(std::string_view path) {
  std::vector<std::string> scopes = {std::string(path)};
  // For "d/p.ruleward", the last element is "p.ruleward". With no slash, rfind gives npos and the
  // whole path is kept.
  std::string_view last = path.substr(path.rfind('/') + 1);  // npos + 1 == 0
  // The strict size test keeps a last element that is just ".ruleward" from being stripped.
  if (last.size() > policyExtension.size() && last.ends_with(policyExtension)) {
    scopes.emplace_back(path.substr(0, path.size() - policyExtension.size()));
  }
  return scopes;
}

std::vector<std::string> ScopedParameterizer::Keys(std::string_view path, std::string_view name) {
  std::vector<std::string> keys;
  for (const std::string& scope : PolicyScopes(path)) {
    keys.push_back(scope + "/" + std::string(name));
  }
  // Then ever shorter leading parts of the path, down to the bare name.
  for (size_t end = path.size(); end != std::string_view::npos && end > 0;) {
    end = path.rfind('/', end - 1);
    if (end == std::string_view::npos) break;
    keys.push_back(std::string(path.substr(0, end)) + "/" + std::string(name));
  }
  keys.emplace_back(name);
  return keys;
}

util::Result<object::Object> ScopedParameterizer::Lookup(std::string_view name,
                                                         object::Heap& heap) {
  for (const std::string& key : Keys(Path, name)) {
    auto it = Data.find(key);
    if (it == Data.end()) continue;
    util::Result<object::Object> o = encoding::GoToObject(heap, it->second);
    // A value that fails to convert ends the lookup with an error instead of falling back to less
    // specific keys.
    if (!o) {
      return util::Error(fmt::format("couldn't convert data {} to Ruleward object: {}",
                                     util::Quote(key), o.error().Text()));
    }
    return o;
  }
  return object::Object();
}

}  // namespace ruleward
