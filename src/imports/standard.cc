#include "imports/standard.h"

#include "imports/base64/base64.h"
#include "imports/collection/collection.h"
#include "imports/json/json.h"
#include "imports/runtime/runtime.h"
#include "imports/strings/strings.h"
#include "imports/types/types.h"
#include "imports/units/units.h"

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
              {"http", UnavailablePlugin("http")},
              {"runtime", runtime::New},
              {"time", UnavailablePlugin("time")},
              {"types", types::New},
              {"units", units::New},
              {"version", UnavailablePlugin("version")},
          },
      .Libraries =
          {
              {"base64", base64::Members},
              {"collection", collection::Members},
              {"collection/lists", collection::ListsMembers},
              {"collection/maps", collection::MapsMembers},
              {"json", json::Members},
              {"sockaddr", UnavailableLibrary("sockaddr")},
              {"strings", strings::Members},
          },
  };
  return *table;
}

}  // namespace ruleward::imports
