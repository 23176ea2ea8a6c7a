#include "imports/standard.h"

#include "imports/decimal/decimal.h"
#include "imports/sockaddr/sockaddr.h"
#include "imports/time/time.h"
#include "imports/version/version.h"

namespace ruleward::imports {

LibraryFactory UnavailableLibrary(std::string name) {
  return [name = std::move(name)]() -> util::Result<Library::Members> {
    return UnavailableImportError(name);
  };
}

const StandardImports& Standard() {
  static const StandardImports* table = new StandardImports{
      .Plugins =
          {
              {"decimal",
               [] { return util::Result<std::shared_ptr<sdk::Plugin>>(decimal::New()); }},
              {"http", UnavailablePlugin("http")},
              {"runtime", UnavailablePlugin("runtime")},
              {"time", [] { return util::Result<std::shared_ptr<sdk::Plugin>>(time::New()); }},
              {"types", UnavailablePlugin("types")},
              {"units", UnavailablePlugin("units")},
              {"version",
               [] { return util::Result<std::shared_ptr<sdk::Plugin>>(version::New()); }},
          },
      .Libraries =
          {
              {"base64", UnavailableLibrary("base64")},
              {"collection", UnavailableLibrary("collection")},
              {"collection/lists", UnavailableLibrary("collection/lists")},
              {"collection/maps", UnavailableLibrary("collection/maps")},
              {"json", UnavailableLibrary("json")},
              {"sockaddr", [] { return util::Result<Library::Members>(sockaddr::Members()); }},
              {"strings", UnavailableLibrary("strings")},
          },
  };
  return *table;
}

}  // namespace ruleward::imports
