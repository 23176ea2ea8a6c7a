/*
 * Builds the table of standard imports, mapping each import name to a factory for an in-process
 * plugin or for a library's member table. The table is built on first use and shared after that.
 * UnavailableLibrary gives a factory that always fails with the unavailable-import error for its
 * name.
 */
#include "imports/standard.h"

#include "imports/base64/base64.h"
#include "imports/collection/collection.h"
#include "imports/decimal/decimal.h"
#include "imports/http/http.h"
#include "imports/json/json.h"
#include "imports/runtime/runtime.h"
#include "imports/sockaddr/sockaddr.h"
#include "imports/strings/strings.h"
#include "imports/time/time.h"
#include "imports/types/types.h"
#include "imports/units/units.h"
#include "imports/version/version.h"

namespace ruleward::imports {

LibraryFactory UnavailableLibrary(std::string name) {
  // The name is moved into the closure, so each call of the factory reports the same name.
  return [name = std::move(name)]() -> util::Result<Library::Members> {
    return UnavailableImportError(name);
  };
}

const StandardImports& Standard() {
  // A function-local static is initialised once, even under concurrent first calls. It is
  // allocated and never deleted, so the returned reference stays valid through program exit.
  static const StandardImports* table = new StandardImports{
      .Plugins =
          {
              {"decimal",
               [] { return util::Result<std::shared_ptr<sdk::Plugin>>(decimal::New()); }},
              {"http",
               [] { return util::Result<std::shared_ptr<sdk::Plugin>>(http::NewPlugin()); }},
              {"runtime", runtime::New},
              {"time", [] { return util::Result<std::shared_ptr<sdk::Plugin>>(time::New()); }},
              {"types", types::New},
              {"units", units::New},
              {"version",
               [] { return util::Result<std::shared_ptr<sdk::Plugin>>(version::New()); }},
          },
      .Libraries =
          {
              {"base64", base64::Members},
              {"collection", collection::Members},
              {"collection/lists", collection::ListsMembers},
              {"collection/maps", collection::MapsMembers},
              {"json", json::Members},
              {"sockaddr", [] { return util::Result<Library::Members>(sockaddr::Members()); }},
              {"strings", strings::Members},
          },
  };
  return *table;
}

}  // namespace ruleward::imports
