// Loading a configuration: finding, reading and parsing its files and handing each to `Config`.
//
// A configuration is either one named file or every configuration file of a directory. This
// header decides which files of a directory are read and in which order, which of them are
// override files (merged into the configuration instead of appended to it), and parses each in
// the native syntax or, for ".json" files, in the JSON form. Each parsed file goes to
// `Config::Load`; the diagnostics of reading, parsing and loading are collected and returned,
// never thrown, so every problem of every file is reported at once.
//
// Files of a directory (entries that are directories are skipped):
//
//   ignored name (`IsIgnoredFile`)                          not read
//   NAME.fcl, NAME "override" or ending in "_override"      override file
//   NAME.fcl, any other NAME                                primary file
//   NAME.json, NAME "override" or ending in "_override"     override file
//   any other NAME.json, any other extension                not read
//
// Primary files are loaded first, in byte order of their names, then override files in the
// same order. Paths are the directory joined with the entry name and cleaned ("./a.fcl" is
// "a.fcl"); they name the files in diagnostics and ranges.
//
// Diagnostics of this header (summary / detail), all without a source range:
//   "Failed to read configuration directory" / "Directory DIR does not exist or cannot be read"
//   "Failed to read file" / `The file "PATH" could not be read.`
#pragma once

#include <memory>
#include <string_view>

#include "fcl/body.h"
#include "fcl/diagnostic.h"

namespace ruleward::config::loader {

// One parsed configuration file.
struct File {
  // The parsed file (never null once read); its top-level body is `Body->Body()`. Records
  // loaded from it copy what they keep, so the file may be dropped after `Config::Load`.
  std::unique_ptr<fcl::File> Body;
  // Merge into the configuration instead of appending.
  bool Override = false;
};

// What files are loaded into; `config::Config` is the implementation.
class Config {
 public:
  virtual ~Config() = default;
  // Adds `file` to the configuration and returns the diagnostics.
  virtual fcl::Diagnostics Load(const File& file) = 0;

 protected:
  Config() = default;
  Config(const Config&) = default;
  Config& operator=(const Config&) = default;
};

// Loads every primary file of `dir`, then every override file, into `config`. A directory that
// cannot be listed gives one error and loads nothing; an empty directory loads nothing and gives
// no diagnostics.
fcl::Diagnostics LoadConfigDir(Config& config, std::string_view dir);

// Loads the file at `path`, whatever its name, as a primary file and then, when `override` is
// set, the override files of the directory that holds it, so a named configuration file is
// always combined with the override files beside it. Nothing is loaded when `path` cannot be
// read.
fcl::Diagnostics LoadConfigFile(Config& config, std::string_view path, bool override);

// True for names that are never configuration files: names beginning with ".", names ending
// with "~" (editor backups) and names that both begin and end with "#" (editor autosaves).
bool IsIgnoredFile(std::string_view name);

}  // namespace ruleward::config::loader
