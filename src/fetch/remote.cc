/*
 * Loads the fetch shared library on first need and hands out its RemoteLibrary; every getter made
 * here and Unpack go through Remote. The load result, a library pointer or the loader's error
 * text, is kept in a function-local static, so a failed load is never retried and each later call
 * reports the same error. Getters are LazyGetter wrappers that ask the library for the real getter
 * at every transfer.
 */
#include "fetch/remote.h"

#include <fmt/format.h>

#include <string>

#include "util/dynlib/dynlib.h"

namespace ruleward::fetch {

namespace {

struct Loaded {
  RemoteLibrary* lib = nullptr;
  std::string err;
};

// Loads the library once: beside the program first, then where the build put it.
const Loaded& load() {
  // The initializer of a function-local static runs exactly once, even when several threads call
  // load at the same time.
  static const Loaded loaded = [] {
    Loaded l;
#ifdef RULEWARD_FETCH_LIBRARY_PATH
    const char* buildPath = RULEWARD_FETCH_LIBRARY_PATH;
#else
    const char* buildPath = "";
#endif
    util::Result<void*> entry =
        util::LoadEntryPoint("libruleward_fetch.so", buildPath, "ruleward_fetch_v1");
    if (!entry) {
      l.err = entry.error().Text();
      return l;
    }
    // Calls the entry point as a function with no arguments that returns the library object. The
    // object is never deleted here, and its destructor is protected.
    l.lib = reinterpret_cast<RemoteLibrary* (*)()>(*entry)();
    return l;
  }();
  return loaded;
}

// A getter of the library, loaded when the first transfer starts: building the getter table
// costs nothing.
class LazyGetter final : public Getter {
 public:
  LazyGetter(std::string_view kind, HttpOptions opts) : kind(kind), opts(opts) {}

  util::Status Get(const std::string& dst, const Url& u) const override {
    RW_ASSIGN_OR_RETURN(std::shared_ptr<const Getter> g, real());
    return g->Get(dst, u);
  }

  util::Status GetFile(const std::string& dst, const Url& u) const override {
    RW_ASSIGN_OR_RETURN(std::shared_ptr<const Getter> g, real());
    return g->GetFile(dst, u);
  }

 private:
  // Runs at every Get and GetFile, so each transfer uses a getter newly built by the library. A
  // null getter means the library does not know this kind.
  util::Result<std::shared_ptr<const Getter>> real() const {
    RW_ASSIGN_OR_RETURN(RemoteLibrary * lib, Remote());
    std::shared_ptr<const Getter> g = lib->NewGetter(kind, opts);
    if (g == nullptr) return util::Error(fmt::format("the fetch library has no {} getter", kind));
    return g;
  }

  std::string kind;
  HttpOptions opts;
};

}  // namespace

util::Result<RemoteLibrary*> Remote() {
  const Loaded& l = load();
  if (l.lib == nullptr) return util::Error(fmt::format("cannot load the fetch library: {}", l.err));
  return l.lib;
}

// Only records the kind and options; the library is not loaded until a transfer starts.
std::shared_ptr<const Getter> NewHttpGetter(HttpOptions opts) {
  return std::make_shared<LazyGetter>("http", opts);
}

std::shared_ptr<const Getter> NewS3Getter(HttpOptions opts) {
  return std::make_shared<LazyGetter>("s3", opts);
}

std::shared_ptr<const Getter> NewGcsGetter(HttpOptions opts) {
  return std::make_shared<LazyGetter>("gcs", opts);
}

util::Status Unpack(std::string_view kind, const std::string& archive, const std::string& dst,
                    Mode mode) {
  RW_ASSIGN_OR_RETURN(RemoteLibrary * lib, Remote());
  return lib->Unpack(kind, archive, dst, mode);
}

}  // namespace ruleward::fetch
