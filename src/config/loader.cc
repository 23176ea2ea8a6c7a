#include "config/loader.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "fcl/parser.h"
#include "util/quote.h"
#include "util/read_file.h"

namespace ruleward::config::loader {
namespace {

namespace fs = std::filesystem;

struct dirListing {
  std::vector<std::string> primary;
  std::vector<std::string> overrides;
};

// `dir` joined with `name`, cleaned the way paths are shown to users ("." + "a.fcl" is "a.fcl").
std::string joinPath(std::string_view dir, std::string_view name) {
  return (fs::path(dir) / fs::path(name)).lexically_normal().string();
}

// True for a base name (without extension) that marks an override file.
bool isOverrideName(std::string_view base) {
  return base == "override" || base.ends_with("_override");
}

void readError(std::string_view dir, fcl::Diagnostics& diags) {
  diags.Add({fcl::Severity::ERROR, "Failed to read configuration directory",
             "Directory " + std::string(dir) + " does not exist or cannot be read", std::nullopt});
}

// The configuration files of `dir`, each list in byte order of the names.
dirListing dirFiles(std::string_view dir, fcl::Diagnostics& diags) {
  dirListing out;
  std::error_code ec;
  fs::directory_iterator it(fs::path(dir), ec);
  if (ec) {
    readError(dir, diags);
    return out;
  }
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeErr;
    if (it->is_directory(typeErr)) continue;
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    readError(dir, diags);
    return {};
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (IsIgnoredFile(name)) continue;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    std::string_view ext = std::string_view(name).substr(dot);
    std::string_view base = std::string_view(name).substr(0, dot);
    if (ext == ".fcl") {
      (isOverrideName(base) ? out.overrides : out.primary).push_back(joinPath(dir, name));
    } else if (ext == ".json" && isOverrideName(base)) {
      out.overrides.push_back(joinPath(dir, name));
    }
  }
  return out;
}

// Reads and parses one file; false (with an error) when it cannot be read. A file with syntax
// errors still gives a body, holding whatever parsed cleanly.
bool loadFile(const std::string& path, bool override, File& out, fcl::Diagnostics& diags) {
  util::Result<std::string> text = util::ReadFile(path);
  if (!text.has_value()) {
    diags.Add({fcl::Severity::ERROR, "Failed to read file",
               "The file " + util::Quote(path) + " could not be read.", std::nullopt});
    return false;
  }
  out.Body = fcl::Parse(std::move(*text), path, diags);
  out.Override = override;
  return true;
}

// Reads each of `paths`, appending the files that could be read to `files`.
void loadFiles(const std::vector<std::string>& paths, bool override, std::vector<File>& files,
               fcl::Diagnostics& diags) {
  for (const std::string& path : paths) {
    File f;
    if (loadFile(path, override, f, diags)) files.push_back(std::move(f));
  }
}

}  // namespace

bool IsIgnoredFile(std::string_view name) {
  return name.starts_with(".") || name.ends_with("~") ||
         (name.starts_with("#") && name.ends_with("#"));
}

fcl::Diagnostics LoadConfigDir(Config& config, std::string_view dir) {
  fcl::Diagnostics diags;
  dirListing listing = dirFiles(dir, diags);
  if (diags.HasErrors()) return diags;
  std::vector<File> files;
  loadFiles(listing.primary, false, files, diags);
  loadFiles(listing.overrides, true, files, diags);
  for (const File& f : files) diags.Append(config.Load(f));
  return diags;
}

fcl::Diagnostics LoadConfigFile(Config& config, std::string_view path, bool override) {
  fcl::Diagnostics diags;
  std::string dir = fs::path(path).parent_path().string();
  dirListing listing = dirFiles(dir.empty() ? "." : dir, diags);
  File primary;
  bool read = loadFile(std::string(path), false, primary, diags);
  std::vector<File> overrides;
  if (override) loadFiles(listing.overrides, true, overrides, diags);
  if (!read) return diags;
  diags.Append(config.Load(primary));
  for (const File& f : overrides) diags.Append(config.Load(f));
  return diags;
}

}  // namespace ruleward::config::loader
