// The standard function libraries called directly, without the evaluator: the argument count
// and type messages of every member, and memoized remote objects taken wherever maps are.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imports/standard.h"
#include "lang/object/heap.h"
#include "sdk/plugin.h"
// The program's version: a quoted name would find the version import's header beside this file.
#include <version/version.h>

namespace ruleward::imports {
namespace {

using object::Object;

// A handler for calls that never reach policy code.
class noPolicyHandler final : public object::Handler {
 public:
  // Fails every call, so a member that reaches an external object returns this text instead of a
  // result and shows up as a mismatch against the expected message.
  util::Result<Object> HandleExternalObj(object::ExternalObj*, std::span<const Object>) override {
    return util::Error("no externals here");
  }
  // Counts each attempt before failing; ArgumentMessages requires the count to stay zero, which
  // proves a member rejected its arguments before running any policy function.
  util::Result<Object> HandleFuncObj(object::FuncObj*, std::span<const Object>) override {
    calls++;
    return util::Error("no policy functions here");
  }
  // Members allocate through this, so their results live in the same heap that makeArgs fills.
  object::Heap& Heap() override { return heap; }

  // Public so tests can build arguments and expected values directly in the heap the members use.
  object::Heap heap;
  // Only HandleFuncObj increments this.
  int calls = 0;
};

// Looks the library up in the standard set, runs its factory and finds the member by name. On
// failure it records a non-fatal expectation and returns nullptr, so callers skip the case instead
// of dereferencing null.
std::shared_ptr<object::External> member(const std::string& lib, const std::string& name) {
  util::Result<Library::Members> members = Standard().Libraries.at(lib)();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only return from functions
  // returning void.
  EXPECT_TRUE(members.has_value()) << lib;
  if (!members.has_value()) return nullptr;
  auto it = members->find(name);
  EXPECT_NE(it, members->end()) << lib << "." << name;
  // Returns a copy of the shared pointer held in the factory's member map, sharing ownership with
  // it.
  return it == members->end() ? nullptr : it->second;
}

// Arguments written one character each: s string, i int, f float, b bool, n null, u undefined,
// l empty list, m empty map, F function, P list of a string and an int, N list of an int and
// a string.
std::vector<Object> makeArgs(object::Heap& heap, std::string_view spec) {
  // One argument is added per spec character, in order, so the spec's length is the argument count
  // the member sees.
  std::vector<Object> args;
  for (char c : spec) {
    switch (c) {
      case 's':
        // Every string argument is "a", so only the type differs between cases.
        args.push_back(heap.NewString("a"));
        break;
      case 'i':
        args.push_back(object::IntObj{1});
        break;
      case 'f':
        args.push_back(object::FloatObj{1.5});
        break;
      case 'b':
        args.push_back(object::True);
        break;
      case 'n':
        args.push_back(object::Null);
        break;
      case 'u':
        // Undefined is allocated on the heap, unlike null and true, which are constants.
        args.push_back(heap.NewUndefined());
        break;
      case 'l':
        args.push_back(heap.NewList());
        break;
      case 'm':
        args.push_back(heap.NewMap());
        break;
      // A bare function object; if a member invoked it, the handler would count the call and fail.
      case 'F':
        args.push_back(heap.New<object::FuncObj>());
        break;
      // Element 1 is an int, which gives pick and omit their "element 1 of type \"int\"" message.
      case 'P':
        args.push_back(heap.NewList({Object(heap.NewString("a")), object::IntObj{2}}));
        break;
      // Element 1 is a string, which gives sum its "element 1 in argument is of type \"string\""
      // message.
      case 'N':
        args.push_back(heap.NewList({Object(object::IntObj{1}), heap.NewString("a")}));
        break;
      default:
        // The character is skipped after the failure, so the argument count is one short of the
        // spec's length.
        ADD_FAILURE() << "unknown argument kind " << c;
    }
  }
  return args;
}

// Each case names a library, a member, an argument spec for makeArgs and the exact error text
// expected. The table also pins how positions are counted: concat numbers arguments from 1 (for
// "il" the int at position 0 is "argument 1"), while difference, intersection and union number
// from 0 (for "lli" the int at position 2 is "argument 2").
TEST(LibrariesTest, ArgumentMessages) {
  struct Case {
    const char* lib;
    const char* member;
    const char* args;
    const char* error;
  };
  // Count errors come in three forms: "expected N" for a fixed count, "min N" for too few, and
  // "max N" for too many. replace, for instance, accepts three or four arguments: two gives "min
  // 3" and five gives "max 4".
  const Case cases[] = {
      // strings
      {"strings", "to_upper", "", "invalid number of arguments, expected 1, got 0"},
      {"strings", "to_upper", "i", "to_upper first argument must be a string, got \"int\""},
      {"strings", "to_lower", "l", "to_lower first argument must be a string, got \"list\""},
      {"strings", "to_lower", "ss", "invalid number of arguments, expected 1, got 2"},
      {"strings", "has_prefix", "s", "invalid number of arguments, expected 2, got 1"},
      {"strings", "has_prefix", "ii", "has_prefix first argument must be a string, got \"int\""},
      {"strings", "has_prefix", "si", "has_prefix second argument must be a string, got \"int\""},
      {"strings", "has_suffix", "ms", "has_suffix first argument must be a string, got \"map\""},
      {"strings", "has_suffix", "sn", "has_suffix second argument must be a string, got \"null\""},
      {"strings", "trim_prefix", "bs", "trim_prefix first argument must be a string, got \"bool\""},
      {"strings", "trim_prefix", "sf",
       "trim_prefix second argument must be a string, got \"float\""},
      {"strings", "trim_suffix", "us",
       "trim_suffix first argument must be a string, got \"undefined\""},
      {"strings", "trim_suffix", "sl",
       "trim_suffix second argument must be a string, got \"list\""},
      {"strings", "trim", "is", "trim first argument must be a string, got \"int\""},
      {"strings", "trim", "sF", "trim second argument must be a string, got \"func\""},
      {"strings", "trim_left", "ns", "trim_left first argument must be a string, got \"null\""},
      {"strings", "trim_left", "si", "trim_left second argument must be a string, got \"int\""},
      {"strings", "trim_right", "ls", "trim_right first argument must be a string, got \"list\""},
      {"strings", "trim_right", "sb", "trim_right second argument must be a string, got \"bool\""},
      {"strings", "trim_space", "i", "trim_space argument must be a string, got \"int\""},
      {"strings", "trim_space", "", "invalid number of arguments, expected 1, got 0"},
      {"strings", "replace", "ss", "too few arguments, min 3, got 2"},
      {"strings", "replace", "sssii", "too many arguments, max 4, got 5"},
      {"strings", "replace", "iss", "replace first argument must be a string, got \"int\""},
      {"strings", "replace", "sis", "replace second argument must be a string, got \"int\""},
      {"strings", "replace", "ssi", "replace third argument must be a string, got \"int\""},
      {"strings", "replace", "ssss", "replace fourth argument must be an int, got \"string\""},
      {"strings", "replace", "sssf", "replace fourth argument must be an int, got \"float\""},
      {"strings", "split", "is", "split first argument must be a string or list, got \"int\""},
      {"strings", "split", "ms", "split first argument must be a string or list, got \"map\""},
      {"strings", "split", "si", "split second argument must be a string, got \"int\""},
      {"strings", "split", "li", "split second argument must be a string, got \"int\""},
      {"strings", "join", "ss", "join first argument must be a list, got \"string\""},
      {"strings", "join", "li", "join second argument must be a string, got \"int\""},
      {"strings", "join", "l", "invalid number of arguments, expected 2, got 1"},
      // base64
      {"base64", "encode", "i", "encode argument must be a string, got \"int\""},
      {"base64", "decode", "l", "decode argument must be a string, got \"list\""},
      {"base64", "urlencode", "m", "urlencode argument must be a string, got \"map\""},
      {"base64", "urldecode", "n", "urldecode argument must be a string, got \"null\""},
      {"base64", "decode", "", "invalid number of arguments, expected 1, got 0"},
      // json
      {"json", "unmarshal", "i", "unmarshal first argument must be a string, got \"int\""},
      {"json", "valid", "l", "valid first argument must be a string, got \"list\""},
      {"json", "marshal", "", "invalid number of arguments, expected 1, got 0"},
      {"json", "unmarshal", "ss", "invalid number of arguments, expected 1, got 2"},
      // collection
      {"collection", "filter", "iF",
       "filter first argument can only be called with lists or maps, got \"int\""},
      {"collection", "filter", "ls", "filter second argument must be a function, got \"string\""},
      {"collection", "filter", "l", "invalid number of arguments, expected 2, got 1"},
      {"collection", "reject", "sF",
       "reject first argument can only be called with lists or maps, got \"string\""},
      {"collection", "reject", "li", "reject second argument must be a function, got \"int\""},
      {"collection", "find", "nF",
       "find first argument can only be called with lists or maps, got \"null\""},
      {"collection", "find", "ml", "find second argument must be a function, got \"list\""},
      {"collection", "reduce", "sF",
       "reduce first argument can only be called with lists or maps, got \"string\""},
      {"collection", "reduce", "lm", "reduce second argument must be a function, got \"map\""},
      {"collection", "reduce", "l", "too few arguments, min 2, got 1"},
      {"collection", "reduce", "lFii", "too many arguments, max 3, got 4"},
      {"collection", "matches", "sm",
       "matches first argument can only be called with lists or maps, got \"string\""},
      {"collection", "matches", "ll", "matches second argument must be a map, got \"list\""},
      // collection/lists
      {"collection/lists", "concat", "l", "too few arguments, min 2, got 1"},
      {"collection/lists", "concat", "il",
       "concat can only be called with lists, argument 1 is \"int\""},
      {"collection/lists", "concat", "lls",
       "concat can only be called with lists, argument 3 is \"string\""},
      {"collection/lists", "difference", "l", "too few arguments, min 2, got 1"},
      {"collection/lists", "difference", "ml",
       "difference first argument must be a list, got \"map\""},
      {"collection/lists", "difference", "lli",
       "difference can only be called with lists, argument 2 is \"int\""},
      {"collection/lists", "diff", "lm",
       "difference can only be called with lists, argument 1 is \"map\""},
      {"collection/lists", "intersection", "", "too few arguments, min 2, got 0"},
      {"collection/lists", "intersection", "sl",
       "intersection first argument must be a list, got \"string\""},
      {"collection/lists", "intersection", "ln",
       "intersection can only be called with lists, argument 1 is \"null\""},
      {"collection/lists", "union", "l", "too few arguments, min 2, got 1"},
      {"collection/lists", "union", "il",
       "union can only be called with lists, argument 0 is \"int\""},
      {"collection/lists", "union", "lli",
       "union can only be called with lists, argument 2 is \"int\""},
      {"collection/lists", "sort", "l", "invalid number of arguments, expected 2, got 1"},
      {"collection/lists", "sort", "sF",
       "sort first argument can only be called with lists, got \"string\""},
      {"collection/lists", "sort", "ls", "sort second argument must be a function, got \"string\""},
      {"collection/lists", "sum", "ll", "invalid number of arguments, expected 1, got 2"},
      {"collection/lists", "sum", "s", "sum can only be called with lists, got \"string\""},
      {"collection/lists", "sum", "N",
       "sum can only be called with a list of numbers, element 1 in argument is of type "
       "\"string\""},
      // collection/maps
      {"collection/maps", "get", "m", "too few arguments, min 2, got 1"},
      {"collection/maps", "get", "msii", "too many arguments, max 3, got 4"},
      {"collection/maps", "get", "ls",
       "get first argument can only be called with maps, got \"list\""},
      {"collection/maps", "get", "mi", "get second argument must be a string, got \"int\""},
      {"collection/maps", "has", "ss",
       "has first argument can only be called with maps, got \"string\""},
      {"collection/maps", "has", "mn", "has second argument must be a string, got \"null\""},
      {"collection/maps", "has", "msi", "invalid number of arguments, expected 2, got 3"},
      {"collection/maps", "set", "ms", "invalid number of arguments, expected 3, got 2"},
      {"collection/maps", "set", "iss",
       "set first argument can only be called with maps, got \"int\""},
      {"collection/maps", "set", "mls", "set second argument must be a string, got \"list\""},
      {"collection/maps", "unset", "ls", "unset first argument must be a map, got \"list\""},
      {"collection/maps", "unset", "mb", "unset second argument must be a string, got \"bool\""},
      {"collection/maps", "pick", "ll",
       "pick first argument can only be called with maps, got \"list\""},
      {"collection/maps", "pick", "ms", "pick second argument must be a list, got \"string\""},
      {"collection/maps", "pick", "mP",
       "pick second argument must be a list of string paths, element 1 of type \"int\""},
      {"collection/maps", "omit", "fl",
       "omit first argument can only be called with maps, got \"float\""},
      {"collection/maps", "omit", "mm", "omit second argument must be a list, got \"map\""},
      {"collection/maps", "omit", "mP",
       "omit second argument must be a list of string paths, element 1 of type \"int\""},
  };
  for (const Case& c : cases) {
    // Labels each failure with the call, for example "strings.replace(ss)".
    SCOPED_TRACE(std::string(c.lib) + "." + c.member + "(" + c.args + ")");
    std::shared_ptr<object::External> fn = member(c.lib, c.member);
    // member has already recorded why the lookup failed.
    if (fn == nullptr) continue;
    // A fresh handler for each case, so the call count starts at zero and arguments from earlier
    // cases are not in this heap.
    noPolicyHandler h;
    std::vector<Object> args = makeArgs(h.heap, c.args);
    util::Result<object::HostValue> r = fn->Call(args, h);
    // ASSERT stops here, because reading r.error() on a successful result would not be valid.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.error);
    EXPECT_EQ(h.calls, 0) << "a policy function was called before the arguments were checked";
  }
}

// Comparing the shared pointers checks that diff is the same member object as difference, not just
// one that behaves alike; this is why the diff case above reports "difference" in its message.
TEST(LibrariesTest, DiffIsDifference) {
  util::Result<Library::Members> lists = Standard().Libraries.at("collection/lists")();
  ASSERT_TRUE(lists.has_value());
  EXPECT_EQ(lists->at("diff"), lists->at("difference"));
}

// The text form of a call's result, or its error's text.
std::string callText(noPolicyHandler& h, const std::string& lib, const std::string& name,
                     std::vector<Object> args) {
  // The member is resolved anew on each call, so "no member" becomes the text that is compared
  // instead of a crash.
  std::shared_ptr<object::External> fn = member(lib, name);
  if (fn == nullptr) return "no member";
  util::Result<object::HostValue> r = fn->Call(args, h);
  if (!r.has_value()) return "error: " + r.error().Text();
  // A result holds either a policy Object or a util::Value; the two are printed differently so the
  // expected strings can tell them apart.
  const Object* o = std::get_if<Object>(&*r);
  if (o == nullptr) return "host value " + std::get<util::Value>(*r).DebugString();
  return o->String();
}

// A memoized remote object is passed wherever a map is expected, and the members must act on its
// context map.
TEST(LibrariesTest, MemoizedRemoteObjectsServeAsMaps) {
  noPolicyHandler h;
  object::Heap& heap = h.heap;
  auto str = [&](std::string_view s) { return Object(heap.NewString(s)); };
  // An import's result {"a": {"b": 1}, "u": undefined}, and a list holding it.
  object::MapObj* inner = heap.NewMap();
  inner->Append(str("b"), object::IntObj{1});
  object::MapObj* ctx = heap.NewMap();
  ctx->Append(str("a"), inner);
  ctx->Append(str("u"), heap.NewUndefined());
  // Tag and Context are all the members need; Context is the map they read through the remote
  // object.
  auto* remote = heap.New<object::MemoizedRemoteObj>();
  remote->Tag = "imp";
  remote->Context = ctx;
  Object r(remote);
  // The list pairs the remote object with a plain int, so the collection and json members meet
  // both kinds of element.
  Object list(heap.NewList({r, Object(object::IntObj{3})}));
  object::MapObj* want = heap.NewMap();
  // The pattern leaves out "u", so it matches on "a" alone.
  want->Append(str("a"), inner);

  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  // Each callText runs as the array is built, in order, so set and unset see any change an earlier
  // case made. The expected outputs show set adding "c" inside "a" through the path "a.c", and
  // unset dropping "u". matches with the remote object as an element keeps it, while the remote
  // object used as the pattern matches nothing. marshal drops "u" and returns the JSON as a
  // string, which String() prints quoted with escaped inner quotes.
  const Case cases[] = {
      {"maps.has", callText(h, "collection/maps", "has", {r, str("a.b")}), "true"},
      {"maps.get", callText(h, "collection/maps", "get", {r, str("a.b")}), "1"},
      {"maps.set", callText(h, "collection/maps", "set", {r, str("a.c"), str("x")}),
       R"({"a": {"b": 1, "c": "x"}, "u": undefined})"},
      {"maps.unset", callText(h, "collection/maps", "unset", {r, str("u")}), R"({"a": {"b": 1}})"},
      {"maps.pick", callText(h, "collection/maps", "pick", {r, Object(heap.NewList({str("a.b")}))}),
       R"({"a": {"b": 1}})"},
      {"matches element", callText(h, "collection", "matches", {list, Object(want)}),
       R"([{"a": {"b": 1}, "u": undefined}])"},
      {"matches pattern", callText(h, "collection", "matches", {list, r}), "[]"},
      {"json.marshal", callText(h, "json", "marshal", {list}), R"("[{\"a\":{\"b\":1}},3]")"},
  };
  // Names each case so a failure shows which member produced the text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  // Nothing above changed the import's data.
  EXPECT_EQ(r.String(), R"({"a": {"b": 1}, "u": undefined})");
}

// The value of one request to a standard plugin, configured with `config`, or its error.
std::string pluginGet(const std::string& name, std::vector<sdk::GetKey> keys,
                      const util::Value& config = util::Value()) {
  // Builds the plugin and configures it before requesting one value. Each stage's error text
  // carries its own prefix, so the expected string tells which stage failed.
  util::Result<std::shared_ptr<sdk::Plugin>> p = Standard().Plugins.at(name)();
  if (!p.has_value()) return "error: " + p.error().Text();
  // Without a config argument a default-constructed util::Value is passed.
  if (util::Status st = (*p)->Configure(config); !st.has_value()) {
    return "configure error: " + st.error().Text();
  }
  sdk::GetReq req;
  // The request ids are fixed numbers; only one request is sent, so nothing depends on their
  // values.
  req.ExecId = 1;
  req.KeyId = 42;
  req.Keys = std::move(keys);
  // A span over this single request.
  util::Result<std::vector<sdk::GetResult>> r = (*p)->Get({&req, 1});
  if (!r.has_value()) return "error: " + r.error().Text();
  // Exactly one result is expected for one request; any other count is reported as "results: N".
  if (r->size() != 1) return "results: " + std::to_string(r->size());
  return (*r)[0].Value.DebugString();
}

// A key without an argument list reads an attribute, while call supplies arguments and makes the
// key a function call. The types cases show that reading "type_of" as an attribute gives
// undefined.
sdk::GetKey attr(std::string key) { return sdk::GetKey{std::move(key), std::nullopt}; }
sdk::GetKey call(std::string key, std::vector<util::Value> args) {
  return sdk::GetKey{std::move(key), std::move(args)};
}

TEST(StandardPluginsTest, Keys) {
  using util::Value;
  // A map with one key that the cases pair with calls made without config; equal expected outputs
  // show that this key does not change the result.
  const Value config = Value::Map({{Value::String("ignored"), Value::Bool(true)}});
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {pluginGet("runtime", {attr("version")}),
       Value::String(ruleward::version::VersionString()).DebugString()},
      {pluginGet("runtime", {attr("version")}, config),
       Value::String(ruleward::version::VersionString()).DebugString()},
      {pluginGet("runtime", {attr("name")}), "<undefined>"},
      {pluginGet("units", {attr("petabyte")}), "1125899906842624"},
      {pluginGet("units", {attr("byte")}, config), "1"},
      {pluginGet("units", {attr("kilobytes")}), "<undefined>"},
      {pluginGet("types", {call("type_of", {Value::Uint(5)})}), "\"int\""},
      {pluginGet("types", {call("type_of", {Value()})}), "\"null\""},
      {pluginGet("types", {call("type_of", {Value::Undefined()})}), "\"undefined\""},
      {pluginGet("types", {attr("type_of")}), "<undefined>"},
      {pluginGet("types", {call("kind_of", {Value::Int(1)})}, config),
       "error: error calling function \"kind_of\": function call unsupported"},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    // Cases carry no names, so the index identifies which one failed.
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].got, cases[i].want);
  }
}

}  // namespace
}  // namespace ruleward::imports
