/*
 * Tests for the static data imports, checking each case through the public entry points:
 * `SnakeCase`, `NewObject` over host maps, lists and records, records with keys of their own
 * (`Dynamic`), the mock plugin and `LoadDataFile`. The helpers `str` and `map` build `util::Value`
 * data. `request` and `lookup` send one key path to a plugin's `Get` and render the answer with
 * `DebugString`, or give the error text. `pluginOf` pulls the plugin back out of the runtime
 * object that `NewObject` returns, so each test goes from host data through `NewObject` or
 * `Configure` to a `Get` and compares rendered strings.
 */
#include "imports/static/static.h"

#include <any>
#include <cstdio>
#include <fstream>

#include "gtest/gtest.h"
#include "util/testing/result_matchers.h"

namespace ruleward::imports::static_ {
namespace {

using ::ruleward::util::testing::IsOk;

using framework::Struct;
using util::Value;

Value str(std::string s) { return Value::String(std::move(s)); }
// Keeps the order and any repeated keys of `entries`, because each pair is turned into a
// string-keyed pair in turn; `LargeMapsAreIndexed` relies on a repeated key surviving.
Value map(std::vector<std::pair<std::string, Value>> entries) {
  std::vector<std::pair<Value, Value>> out;
  for (auto& [k, v] : entries) out.emplace_back(str(k), std::move(v));
  return Value::Map(std::move(out));
}

// Each key in the path becomes one request key paired with std::nullopt; ExecId and KeyId are
// fixed because every lookup here sends a single request.
sdk::GetReq request(std::vector<std::string> keys) {
  sdk::GetReq r;
  r.ExecId = 1;
  r.KeyId = 42;
  for (std::string& k : keys) r.Keys.push_back({std::move(k), std::nullopt});
  return r;
}

// The value at `keys` from `p`, as DebugString, or the error text.
std::string lookup(sdk::Plugin& p, std::vector<std::string> keys) {
  sdk::GetReq req = request(std::move(keys));
  // The request goes as a span of one, so the first result answers it; a failure of the whole call
  // comes back as its error text, which is how the "broken" case below shows its message.
  util::Result<std::vector<sdk::GetResult>> rs = p.Get({&req, 1});
  if (!rs) return rs.error().Text();
  return rs->at(0).Value.DebugString();
}

// The plugin inside an object made by `NewObject`.
std::shared_ptr<sdk::Plugin> pluginOf(object::Object o) {
  // Null when `NewObject` converted the value directly instead of wrapping it; std::any_cast
  // throws if `Value` holds anything but a `std::shared_ptr<sdk::Plugin>`.
  object::RuntimeObj* r = o.As<object::RuntimeObj>();
  if (r == nullptr) return nullptr;
  return std::any_cast<std::shared_ptr<sdk::Plugin>>(r->Value);
}

TEST(StaticTest, SnakeCase) {
  struct Case {
    std::string in, want;
  };
  // "HostID" gives "host_id" because the capital run "ID" stays together, and an empty name stays
  // empty.
  for (const Case& c : std::vector<Case>{{"Value", "value"},
                                         {"FooBar", "foo_bar"},
                                         {"APIServer", "api_server"},
                                         {"UserID", "user_id"},
                                         {"ID", "id"},
                                         {"HostID", "host_id"},
                                         {"already_snake", "already_snake"},
                                         {"", ""}}) {
    EXPECT_EQ(SnakeCase(c.in), c.want) << c.in;
  }
}

TEST(StaticTest, GlobalMaps) {
  object::Heap heap;
  // The top-level map is non-empty with string keys, so `NewObject` must produce a plugin and not
  // a plain map object.
  Value data = map({{"a", map({{"b", Value::Int(1)}, {"none", Value()}, {"null", Value::Null()}})},
                    {"list", Value::List({map({{"x", Value::Int(1)}}), Value::Int(2)})},
                    {"empty", Value::Map({})}});
  util::Result<object::Object> o = NewObject(heap, data);
  ASSERT_TRUE(o.has_value()) << o.error().Text();
  std::shared_ptr<sdk::Plugin> p = pluginOf(*o);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(o->As<object::RuntimeObj>()->TypeName, "framework::Plugin");

  struct Case {
    std::vector<std::string> keys;
    std::string want;
  };
  // A path that runs past a scalar, as "c" under the int at "a.b", reads as undefined, not as an
  // error; the map form of "a" still shows the "none" entry as nil even though looking it up
  // yields undefined.
  for (const Case& c : std::vector<Case>{
           {{"a", "b"}, "1"},
           {{"a", "missing"}, "<undefined>"},
           {{"a", "none"}, "<undefined>"},  // an entry holding nothing reads as undefined
           {{"a", "null"}, "<null>"},
           {{"a", "b", "c"}, "<undefined>"},
           {{"a"}, "{\"b\": 1, \"none\": nil, \"null\": <null>}"},
           {{"list"}, "[{\"x\": 1}, 2]"},
           {{"empty"}, "{}"},
           {{"empty", "k"}, "<undefined>"},
       }) {
    EXPECT_EQ(lookup(*p, c.keys), c.want);
  }
}

TEST(StaticTest, ValuesWithoutNamespaceConvertDirectly) {
  object::Heap heap;
  // None of these values wraps into a namespace (an empty map, an int, a list, a map with an int
  // key), so each comes back as an ordinary object and is checked through its own accessors or
  // `String`.
  util::Result<object::Object> empty = NewObject(heap, Value::Map({}));
  ASSERT_THAT(empty, IsOk());
  ASSERT_TRUE(empty->IsMap());
  EXPECT_EQ(empty->Cell<object::MapObj>()->Len(), 0u);

  util::Result<object::Object> n = NewObject(heap, Value::Int(7));
  ASSERT_THAT(n, IsOk());
  EXPECT_EQ(n->String(), "7");

  util::Result<object::Object> l =
      NewObject(heap, Value::List({str("a"), map({{"k", Value::Int(1)}})}));
  ASSERT_THAT(l, IsOk());
  EXPECT_EQ(l->String(), "[\"a\" {\"k\": 1}]");

  util::Result<object::Object> other = NewObject(heap, Value::Map({{Value::Int(1), str("one")}}));
  ASSERT_THAT(other, IsOk());
  EXPECT_EQ(other->String(), "{1: \"one\"}");
}

// A tag of std::nullopt means the key is the snake-cased name; `embedded` and `internal` set the
// field flags that the squash and hidden cases below use.
Struct::Field field(std::string name, framework::Value v, std::optional<std::string> tag = {},
                    bool embedded = false, bool internal = false) {
  Struct::Field f;
  f.Name = std::move(name);
  f.Tag = std::move(tag);
  f.Embedded = embedded;
  f.Internal = internal;
  f.Value = std::move(v);
  return f;
}

// A record with keys of its own besides its fields.
class dynamicRecord final : public Struct, public Dynamic {
 public:
  explicit dynamicRecord(std::vector<Field> fields) : Struct(std::move(fields)) {}
  // Any key other than the two handled ones gives a value holding nothing, which reads as
  // undefined, as the "nothing" lookup checks.
  util::Result<framework::Value> RulewardGet(std::string_view key) const override {
    if (key == "computed") return framework::Value(map({{"deep", Value::Bool(true)}}));
    if (key == "broken") return util::Error("cannot compute");
    return framework::Value();
  }
  // "Other" is a field but is not listed here, so it is missing from the map form, while "name" is
  // listed and answered by its field.
  std::vector<std::string> RulewardKeys() const override { return {"computed", "name"}; }
};

TEST(StaticTest, Records) {
  auto base = std::make_shared<const Struct>(
      std::vector<Struct::Field>{field("Region", str("eu")), field("Zone", str("z1"))});
  // Cases covered: an empty tag and "-" hide a field, a tag's text before the comma renames it, an
  // internal field is hidden, and an embedded field tagged ",squash" lifts its fields into this
  // record. The "Zone" field replaces the squashed zone but keeps the squashed field's place in
  // the map form. A nested `Struct` becomes a namespace of its own, and a host record keeps its
  // keys as written ("inner_key").
  auto rec = std::make_shared<const Struct>(std::vector<Struct::Field>{
      field("Name", str("web")),
      field("HostID", Value::Int(12)),
      field("Hidden", str("x"), ""),
      field("Dash", str("x"), "-"),
      field("Count", Value::Int(3), "n,omitempty"),
      field("secret", str("s"), std::nullopt, false, true),
      field("Base", framework::Value(base), ",squash", true),
      field("Nested", framework::Value(std::make_shared<const Struct>(
                          std::vector<Struct::Field>{field("APIServer", str("api"))}))),
      field("Zone", str("z2")),  // a later field replaces a squashed one of the same key
      field("Plain", Value::Record({{"inner_key", Value::Int(1)}})),
  });
  object::Heap heap;
  // Records are reached through a namespace over a framework map holding them.
  util::Result<object::Object> obj =
      NewObject(heap, framework::Value::FromMap({{"r", framework::Value(rec)}}));
  ASSERT_THAT(obj, IsOk());
  std::shared_ptr<sdk::Plugin> plugin = pluginOf(*obj);
  ASSERT_NE(plugin, nullptr);

  struct Case {
    std::vector<std::string> keys;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {{"r", "name"}, "\"web\""},
           {{"r", "host_id"}, "12"},
           {{"r", "hidden"}, "<undefined>"},
           {{"r", ""}, "<undefined>"},
           {{"r", "dash"}, "<undefined>"},
           {{"r", "n"}, "3"},
           {{"r", "count"}, "<undefined>"},
           {{"r", "secret"}, "<undefined>"},
           {{"r", "region"}, "\"eu\""},
           {{"r", "zone"}, "\"z2\""},
           {{"r", "base"}, "<undefined>"},
           {{"r", "nested", "api_server"}, "\"api\""},
           {{"r", "plain", "inner_key"}, "1"},
           {{"r"},
            "{\"name\": \"web\", \"host_id\": 12, \"n\": 3, \"region\": \"eu\", \"zone\": \"z2\", "
            "\"nested\": {\"api_server\": \"api\"}, \"plain\": {\"inner_key\": 1}}"},
       }) {
    EXPECT_EQ(lookup(*plugin, c.keys), c.want);
  }
}

TEST(StaticTest, DynamicRecords) {
  auto rec = std::make_shared<const dynamicRecord>(
      std::vector<Struct::Field>{field("Name", str("web")), field("Other", str("o"))});
  object::Heap heap;
  util::Result<object::Object> obj =
      NewObject(heap, framework::Value::FromMap({{"r", framework::Value(rec)}}));
  ASSERT_THAT(obj, IsOk());
  std::shared_ptr<sdk::Plugin> plugin = pluginOf(*obj);
  EXPECT_EQ(lookup(*plugin, {"r", "name"}), "\"web\"");
  EXPECT_EQ(lookup(*plugin, {"r", "computed", "deep"}), "true");
  EXPECT_EQ(lookup(*plugin, {"r", "nothing"}), "<undefined>");
  // The error names the full key path joined with dots, followed by the text that `RulewardGet`
  // returned.
  EXPECT_EQ(lookup(*plugin, {"r", "broken"}), "error retrieving key \"r.broken\": cannot compute");
  // The map form lists exactly the record's own keys.
  EXPECT_EQ(lookup(*plugin, {"r"}), "{\"computed\": {\"deep\": true}, \"name\": \"web\"}");
}

// Records inside lists are wrapped element by element, both host records in a `util::Value` list
// and `Struct` records in a framework list; a scalar element such as 2 passes through as it is.
TEST(StaticTest, ListsOfRecordsAreWrapped) {
  auto rec =
      std::make_shared<const Struct>(std::vector<Struct::Field>{field("HostID", Value::Int(1))});
  object::Heap heap;
  util::Result<object::Object> obj = NewObject(
      heap,
      map({{"hosts", Value::List({Value::Record({{"HostName", str("a")}}), Value::Int(2)})}}));
  ASSERT_THAT(obj, IsOk());
  EXPECT_EQ(lookup(*pluginOf(*obj), {"hosts"}), "[{\"host_name\": \"a\"}, 2]");

  obj = NewObject(heap, framework::Value::FromMap(
                            {{"hosts", framework::Value::FromList({framework::Value(rec)})}}));
  ASSERT_THAT(obj, IsOk());
  EXPECT_EQ(lookup(*pluginOf(*obj), {"hosts"}), "[{\"host_id\": 1}]");
}

TEST(StaticTest, MockPlugin) {
  std::shared_ptr<framework::Plugin> p = NewPlugin();
  // `Configure` must come before any data is visible; until then every key reads as undefined.
  EXPECT_EQ(lookup(*p, {"x"}), "<undefined>");  // no data before it is configured
  ASSERT_TRUE(p->Configure(map({{"x", map({{"y", Value::Null()}, {"z", Value()}})},
                                {"n", Value::Float(1.5)}}))
                  .has_value());
  struct Case {
    std::vector<std::string> keys;
    std::string want;
  };
  // The null marker reads as null and a value holding nothing as undefined, matching the global
  // maps above.
  for (const Case& c : std::vector<Case>{{{"x", "y"}, "<null>"},
                                         {{"x", "z"}, "<undefined>"},
                                         {{"n"}, "1.5"},
                                         {{"missing"}, "<undefined>"}}) {
    EXPECT_EQ(lookup(*p, c.keys), c.want);
  }
}

TEST(StaticTest, LargeMapsAreIndexed) {
  std::vector<std::pair<std::string, Value>> entries;
  for (int i = 0; i < 1000; ++i) entries.emplace_back("k" + std::to_string(i), Value::Int(i));
  // The map ends up with 1001 entries, two of them under "k5"; the lookup of "k5" gives 5, not -1,
  // so the earlier entry is the one kept.
  entries.emplace_back("k5", Value::Int(-1));  // a repeated key: the first entry wins
  std::shared_ptr<framework::Plugin> p = NewPlugin();
  ASSERT_THAT(p->Configure(map({{"big", map(entries)}})), IsOk());
  EXPECT_EQ(lookup(*p, {"big", "k999"}), "999");
  EXPECT_EQ(lookup(*p, {"big", "k5"}), "5");
  EXPECT_EQ(lookup(*p, {"big", "k1000"}), "<undefined>");
}

// Shows the JSON decoding rules: the integer 1 comes back as the float 1.0, null as nil and the
// empty object as an empty map.
TEST(StaticTest, LoadDataFile) {
  std::string path = testing::TempDir() + "/static_test.json";
  {
    // The inner scope closes the stream, so the text is flushed to disk before `LoadDataFile`
    // reads it.
    std::ofstream out(path);
    out << R"({"a": [1, 2.5, "x", null, true], "b": {}})";
  }
  util::Result<Value> v = LoadDataFile(path);
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(v->DebugString(), "{\"a\": [1.0, 2.5, \"x\", nil, true], \"b\": {}}");
  EXPECT_EQ(LoadDataFile(path, "yaml").error().Text(), "unknown import format \"yaml\"");
  std::remove(path.c_str());
  // Once the file is removed, the read error passes through with the path in it.
  EXPECT_EQ(LoadDataFile(path).error().Text(), "open " + path + ": no such file or directory");
}

}  // namespace
}  // namespace ruleward::imports::static_
