// The standard import table: every import name the program provides itself, as in-process
// plugins (decimal, http, runtime, time, types, units, version) and as libraries of host
// functions (base64, collection, collection/lists, collection/maps, json, sockaddr, strings).
//
// Each entry is a factory. Imports not yet in this build have factories that fail with
// "import %q is not available in this build", so a policy that imports one gets that error
// instead of an unknown-import error; an import joins the build by replacing its entry in
// standard.cc.
//
// Threading: the table is built once and read-only afterwards.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "engine/import.h"
#include "engine/registry.h"
#include "util/result.h"

namespace ruleward::imports {

// The registry of in-process plugins; it lives with the engine so that features can fill it.
using ruleward::PluginRegistry;

// Makes the members of a library (member name → external function object). Two names may share
// one function object.
using LibraryFactory = std::function<util::Result<Library::Members>()>;
using LibraryFactories = std::map<std::string, LibraryFactory, std::less<>>;

struct StandardImports {
  PluginFactories Plugins;
  LibraryFactories Libraries;
};

// The standard import table.
const StandardImports& Standard();

// A library factory that fails with "import %q is not available in this build".
LibraryFactory UnavailableLibrary(std::string name);

}  // namespace ruleward::imports
