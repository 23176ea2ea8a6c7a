// Loading a shared library of the program on first use: parts with heavy dependencies (the
// plugin host with gRPC, the fetcher with libcurl and libarchive) live in libraries beside the
// program, so that runs which never need them do not load them at start.
#pragma once

#include <string_view>

#include "util/result.h"

namespace ruleward::util {

// Loads the library `fileName` from the directory of the running program, or else from
// `buildPath` (where the build puts it; may be empty), and returns the address of its C entry
// point `entry`. The library stays loaded for the life of the process. Fails with the loader's
// message, or "<fileName> not found beside the program".
Result<void*> LoadEntryPoint(std::string_view fileName, std::string_view buildPath,
                             const char* entry);

}  // namespace ruleward::util
