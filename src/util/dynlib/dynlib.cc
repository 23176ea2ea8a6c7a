/*
 * Opens a shared library found beside the running executable, or else at a build path, and returns
 * one symbol's address; the handle is never closed.
 */
#include "util/dynlib/dynlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "fmt/format.h"

namespace ruleward::util {

namespace {

// The directory of the running program.
std::string programDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<size_t>(n));
  // Keeps the text before the last slash: /usr/bin/tool gives /usr/bin.
  return path.substr(0, path.rfind('/'));
}

}  // namespace

Result<void*> LoadEntryPoint(std::string_view fileName, std::string_view buildPath,
                             const char* entry) {
  std::string dir = programDir();
  std::string candidates[] = {dir.empty() ? "" : dir + "/" + std::string(fileName),
                              std::string(buildPath)};
  for (const std::string& path : candidates) {
    // A missing file moves on to the next candidate; a file that exists but fails to load ends the
    // search.
    if (path.empty() || access(path.c_str(), F_OK) != 0) continue;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return Error(dlerror());
    void* sym = dlsym(handle, entry);
    if (sym == nullptr) return Error(dlerror());
    return sym;
  }
  return Error(fmt::format("{} not found beside the program", fileName));
}

}  // namespace ruleward::util
