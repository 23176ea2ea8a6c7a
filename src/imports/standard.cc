#include "imports/standard.h"

#include "imports/http/http.h"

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
              {"decimal", UnavailablePlugin("decimal")},
              {"http",
               [] { return util::Result<std::shared_ptr<sdk::Plugin>>(http::NewPlugin()); }},
              {"runtime", UnavailablePlugin("runtime")},
              {"time", UnavailablePlugin("time")},
              {"types", UnavailablePlugin("types")},
              {"units", UnavailablePlugin("units")},
              {"version", UnavailablePlugin("version")},
          },
      .Libraries =
          {
              {"base64", UnavailableLibrary("base64")},
              {"collection", UnavailableLibrary("collection")},
              {"collection/lists", UnavailableLibrary("collection/lists")},
              {"collection/maps", UnavailableLibrary("collection/maps")},
              {"json", UnavailableLibrary("json")},
              {"sockaddr", UnavailableLibrary("sockaddr")},
              {"strings", UnavailableLibrary("strings")},
          },
  };
  return *table;
}

}  // namespace ruleward::imports
