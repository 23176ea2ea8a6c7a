// The entry point of libruleward_fetch.so. Everything else in the library is hidden; this is
// its only exported symbol.
#include <memory>
#include <string>
#include <string_view>

#include "fetch/remote.h"
#include "fetch/remote/remote.h"

namespace ruleward::fetch::remote {

namespace {

// Forwards the exported interface to the remote:: functions. It holds no state, so one shared
// instance serves every caller.
class Library final : public RemoteLibrary {
 public:
  // An unknown kind yields nullptr rather than an error, so the caller must check the result.
  std::shared_ptr<const Getter> NewGetter(std::string_view kind, HttpOptions opts) override {
    if (kind == "http") return remote::NewHttpGetter(opts);
    if (kind == "s3") return remote::NewS3Getter(opts);
    if (kind == "gcs") return remote::NewGcsGetter(opts);
    return nullptr;
  }

  util::Status Unpack(std::string_view kind, const std::string& archive, const std::string& dst,
                      Mode mode) override {
    return remote::Unpack(kind, archive, dst, mode);
  }

  HttpResponse Exchange(const HttpRequest& req) override { return remote::Exchange(req); }
};

}  // namespace

}  // namespace ruleward::fetch::remote

// extern "C" keeps the name unmangled so that it can be looked up by name once the library is
// loaded. Default visibility exports it while everything else stays hidden.
extern "C" __attribute__((visibility("default"))) ruleward::fetch::RemoteLibrary*
ruleward_fetch_v1();

// Returns the same function-local static on each call. It lives until the process exits.
ruleward::fetch::RemoteLibrary* ruleward_fetch_v1() {
  static ruleward::fetch::remote::Library lib;
  return &lib;
}
