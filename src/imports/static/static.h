// Static data as imports: plain host data (maps, lists, records and scalars) made reachable from
// policies through the namespace framework, so that it behaves like any other import. Global
// values handed to the engine and mock imports from the configuration are served this way: keys
// are looked up lazily, nested maps and records become namespaces of their own, and records
// expose their fields under snake-case or tag-given names and may add keys of their own
// (`Dynamic`).
//
// Also here: loading a static data file (JSON) into a host value.
//
// Threading: the namespaces only read the data they wrap, which is immutable, so one tree may
// serve concurrent evaluations.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lang/object/heap.h"
#include "lang/object/object.h"
#include "sdk/framework/framework.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward::imports::static_ {

// Keys a record computes itself, besides (or instead of) its fields. A `framework::Struct`
// implementing it answers unmapped keys through `RulewardGet`, and its map form lists exactly
// `RulewardKeys()`.
class Dynamic {
 public:
  virtual ~Dynamic() = default;
  virtual util::Result<framework::Value> RulewardGet(std::string_view key) const = 0;
  virtual std::vector<std::string> RulewardKeys() const = 0;
};

// The key of a record field without tag: its name in snake case, runs of capitals kept
// together: Value gives value, FooBar foo_bar, APIServer api_server, UserID user_id, ID id.
std::string SnakeCase(std::string_view name);

// `v` wrapped into namespaces: a non-empty map with string keys becomes a namespace over the
// map, a record (a host record or a `framework::Struct`) a namespace over its fields, a list a
// list of wrapped elements; everything else (an empty map, the markers, scalars, maps with other
// keys, namespaces) is returned unchanged, and nothing stays nothing.
framework::Value Wrap(const framework::Value& v);

// The policy object for host value `v`: when `v` wraps into a namespace, a runtime object holding
// a `framework::Plugin` over it (the evaluator binds it as an import); otherwise the value
// converted directly (so an empty map is an empty map object). Errors come from the conversion.
// The engine's conversion of global values (`Config::DataObject`), as the import assembly sets it.
util::Result<object::Object> NewObject(object::Heap& heap, const framework::Value& v);

// The plugin behind mock imports: a namespace plugin whose root has no data until it is
// configured; `Configure` makes the configuration map its data. Missing keys read as undefined,
// keys whose value is none as undefined, the null marker as null.
std::shared_ptr<framework::Plugin> NewPlugin();

// Reads a static data file and decodes it into a host value. Format "json" parses the whole
// file as one JSON document (objects become maps, arrays lists, numbers floats); the file's text
// is dropped once its values are built. Errors: the read error, the JSON error, or "unknown
// import format %q".
util::Result<util::Value> LoadDataFile(const std::string& path, std::string_view format = "json");

}  // namespace ruleward::imports::static_
