#include "engine/parameters.h"

#include <vector>

#include "fmt/format.h"
#include "runtime/encoding/encoding.h"
#include "util/quote.h"

namespace ruleward {

util::Result<object::Object> ScopedParameterizer::Lookup(std::string_view name,
                                                         object::Heap& heap) {
  // Split like a path: the empty path is one empty segment, so it gives "/name" first.
  std::vector<std::string_view> segments;
  std::string_view rest = Path;
  for (size_t slash; (slash = rest.find('/')) != std::string_view::npos;) {
    segments.push_back(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
  }
  segments.push_back(rest);

  for (size_t k = segments.size() + 1; k-- > 0;) {
    std::string key;
    for (size_t i = 0; i < k; ++i) {
      key += segments[i];
      key += '/';
    }
    key += name;
    auto it = Data.find(key);
    if (it == Data.end()) continue;
    util::Result<object::Object> o = encoding::GoToObject(heap, it->second);
    if (!o) {
      return util::Error(fmt::format("couldn't convert data {} to Ruleward object: {}",
                                     util::Quote(key), o.error().Text()));
    }
    return o;
  }
  return object::Object();
}

}  // namespace ruleward
