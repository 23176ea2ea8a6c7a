/*
 * Tests for the gridsmith plan loader. They decode plan and schema documents and check the exact
 * error texts of version validation. They also check how expressions and other records are
 * decoded, how action lists are classified, how `DecodeConfig` matches keys and converts values,
 * how versions are parsed and compared, and the address helpers of common.h. Most tests are case
 * tables run in a loop, with `SCOPED_TRACE` naming the failing case.
 */
#include "plugins/gridsmith/plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugins/gridsmith/common.h"
#include "util/testing/result_matchers.h"

namespace ruleward::gridsmith {
namespace {

using util::testing::IsOk;

// Matches any result-like argument that has `has_value()` and `error().Text()`, so it serves both
// `util::Result` and `util::Status`. A success never matches. Otherwise the full error text must
// equal `text` exactly, and on a mismatch the actual text is printed so the difference is visible.
MATCHER_P(ErrorTextIs, text, "is an error whose text is " + ::testing::PrintToString(text)) {
  if (arg.has_value()) {
    *result_listener << "which is a success";
    return false;
  }
  *result_listener << "whose text is " << ::testing::PrintToString(arg.error().Text());
  return arg.error().Text() == std::string(text);
}

TEST(DecodePlanTest, VersionValidation) {
  struct Case {
    const char* name;
    const char* json;
    // A null pointer here marks a case that must load.
    const char* err;  // null: loads
  } cases[] = {
      {"1.2 loads", R"({"format_version": "1.2"})", nullptr},
      {"0.1 loads", R"({"format_version": "0.1"})", nullptr},
      {"2.0 is too new", R"({"format_version": "2.0"})",
       R"(unsupported plan format version: "2.0" does not satisfy ">= 0.1, < 2.0")"},
      {"0.0.9 is too old", R"({"format_version": "0.0.9"})",
       R"(unsupported plan format version: "0.0.9" does not satisfy ">= 0.1, < 2.0")"},
      {"missing", R"({"gridsmith_version": "1.0.0"})",
       "unexpected plan input, format version is missing"},
      {"not a version", R"({"format_version": "one"})",
       R"(invalid format version "one": malformed version: one)"},
      {"null document", "null", "plan is nil"},
      {"prior state without version", R"({"format_version": "1.0", "prior_state": {}})",
       "unexpected state input, format version is missing"},
      {"prior state too new",
       R"({"format_version": "1.0", "prior_state": {"format_version": "3.1"}})",
       R"(unsupported state format version: "3.1" does not satisfy ">= 0.1, < 2.0")"},
      {"prior state with a bad version",
       R"({"format_version": "1.0", "prior_state": {"format_version": "1.x"}})",
       R"(invalid format version "1.x": malformed version: 1.x)"},
      // The first plan of a workspace has no prior state.
      {"prior state null", R"({"format_version": "1.0", "prior_state": null})", nullptr},
      {"prior state absent", R"({"format_version": "1.0"})", nullptr},
      {"not JSON", R"({"format_version": )", "invalid JSON at offset 19: unexpected end of input"},
      {"string for a string list", R"({"format_version": "1.0", "resource_changes": "x"})",
       "cannot decode a JSON string as an array"},
      {"number for a string", R"({"format_version": 1.0})",
       "cannot decode a JSON number as a string"},
  };
  for (const Case& c : cases) {
    // Without the trace, a failure inside the loop would not show which case produced it.
    SCOPED_TRACE(c.name);
    util::Result<std::shared_ptr<const Plan>> p = DecodePlan(c.json);
    if (c.err == nullptr) {
      EXPECT_THAT(p, IsOk());
    } else {
      EXPECT_THAT(p, ErrorTextIs(c.err));
    }
  }
}

// An empty format version string gets the same "missing" error as an absent key, because an absent
// key also leaves the field empty.
TEST(DecodeSchemasTest, VersionValidation) {
  struct Case {
    const char* json;
    const char* err;
  } cases[] = {
      {R"({"format_version": "1.0", "provider_schemas": {}})", nullptr},
      {"null", "provider schema data is nil"},
      {"{}", "unexpected provider schema data, format version is missing"},
      {R"({"format_version": "2.1"})",
       R"(unsupported provider schema format version: "2.1" does not satisfy ">= 0.1, < 2.0")"},
      {R"({"format_version": ""})", "unexpected provider schema data, format version is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    util::Result<std::shared_ptr<const ProviderSchemas>> s = DecodeSchemas(c.json);
    if (c.err == nullptr) {
      EXPECT_THAT(s, IsOk());
    } else {
      EXPECT_THAT(s, ErrorTextIs(c.err));
    }
  }
}

// The load error carries the path exactly as given, resolved against the working directory.
TEST(DecodePlanTest, StateNilAndLoadErrors) {
  EXPECT_THAT(ValidateState(nullptr), ErrorTextIs("state is nil"));
  EXPECT_THAT(LoadPlanFromJSON("testdata/gridsmith/no-such-file.json"),
              ErrorTextIs("open testdata/gridsmith/no-such-file.json: no such file or directory"));
}

// A non-empty reference list makes the constant unknown and drops its value, while an empty list
// keeps it; for example "empty refs" keeps 5 as the float 5. JSON numbers decode as floats, so 1
// prints as 1.0. A list of objects becomes nested blocks, and a JSON null leaves the expression
// not present.
TEST(DecodePlanTest, Expressions) {
  util::Result<std::shared_ptr<const Plan>> p = DecodePlan(R"({
    "format_version": "1.1",
    "configuration": {"root_module": {"resources": [{
      "address": "example_net.main",
      "expressions": {
        "both": {"constant_value": "x", "references": ["var.a", "var.b"]},
        "constant": {"constant_value": {"k": [1, true]}},
        "empty refs": {"constant_value": 5, "references": []},
        "block": [{"inner": {"constant_value": "v"}}],
        "null": null
      }
    }]}}
  })");
  ASSERT_THAT(p, IsOk());
  // `at(0)` on the resource vector fails loudly rather than reading past an empty list.
  const ExpressionMap& e = (*p)->Config->RootModule->Resources.at(0).Expressions;

  const Expression& both = e.at("both");
  EXPECT_TRUE(both.Present);
  EXPECT_TRUE(both.UnknownConstant);
  EXPECT_TRUE(both.ConstantValue.IsNone());
  EXPECT_EQ(both.References, (std::vector<std::string>{"var.a", "var.b"}));

  const Expression& constant = e.at("constant");
  EXPECT_FALSE(constant.UnknownConstant);
  EXPECT_EQ(constant.ConstantValue.DebugString(), R"({"k": [1.0, true]})");

  EXPECT_FALSE(e.at("empty refs").UnknownConstant);
  EXPECT_EQ(e.at("empty refs").ConstantValue, util::Value::Float(5));

  const Expression& block = e.at("block");
  ASSERT_TRUE(block.IsBlocks);
  ASSERT_EQ(block.NestedBlocks.size(), 1u);
  ASSERT_EQ(block.NestedBlocks[0].Attributes.size(), 1u);
  EXPECT_EQ(block.NestedBlocks[0].Attributes.at("inner").ConstantValue, util::Value::String("v"));

  EXPECT_FALSE(e.at("null").Present);
  // A non-present expression renders as an empty map. The unknown "both" keeps only its references
  // because its constant is none, and a block renders back as its list of attribute maps.
  EXPECT_EQ(ExpressionValue(e.at("null")).DebugString(), "{}");
  EXPECT_EQ(ExpressionValue(both).DebugString(), R"({"references": ["var.a", "var.b"]})");
  EXPECT_EQ(ExpressionValue(block).DebugString(), R"([{"inner": {"constant_value": "v"}}])");
}

// Unknown keys, both at the top level and inside a change ("extra"), are ignored without error. A
// JSON null for `after` decodes to none, while `after_unknown: true` stays a boolean.
TEST(DecodePlanTest, RecordsAndIgnoredKeys) {
  util::Result<std::shared_ptr<const Plan>> p = DecodePlan(R"({
    "format_version": "1.0", "unknown_key": {"a": [1, {"b": null}]},
    "resource_changes": [{
      "address": "compute_instance.a[\"k\"]", "index": "k", "mode": "managed", "deposed": "d1",
      "change": {"actions": ["delete", "create"], "before": {"n": 1}, "after": null,
                 "after_unknown": true, "importing": {"id": "i-1"}, "extra": 1}
    }],
    "planned_values": {"root_module": {"resources": [{"schema_version": 3, "values": {}}],
                       "child_modules": [{"address": "module.a", "child_modules": [{}]}]}}
  })");
  ASSERT_THAT(p, IsOk());
  const ResourceChange& rc = (*p)->ResourceChanges.at(0);
  EXPECT_EQ(rc.Index, util::Value::String("k"));
  EXPECT_EQ(rc.Deposed, "d1");
  ASSERT_TRUE(rc.Change.has_value());
  // The pair ["delete", "create"] classifies as a replace that deletes first.
  EXPECT_EQ(ClassifyActions(rc.Change->Actions), ActionKind::DeleteThenCreate);
  EXPECT_EQ(rc.Change->Before.DebugString(), R"({"n": 1.0})");
  EXPECT_TRUE(rc.Change->After.IsNone());
  EXPECT_EQ(rc.Change->AfterUnknown, util::Value::Bool(true));
  EXPECT_EQ(rc.Change->Importing->ID, "i-1");
  const StateModule& root = *(*p)->PlannedValues->RootModule;
  EXPECT_EQ(root.Resources.at(0).SchemaVersion, 3u);
  EXPECT_EQ(root.ChildModules.at(0).Address, "module.a");
  // An empty object `{}` in `child_modules` still produces a child module record.
  EXPECT_EQ(root.ChildModules.at(0).ChildModules.size(), 1u);
  // `schema_version` decodes as unsigned, so a negative number fails the whole document.
  EXPECT_THAT(DecodePlan(R"({"format_version": "1.0", "planned_values": {"root_module":
                             {"resources": [{"schema_version": -1}]}}})"),
              ErrorTextIs("cannot decode the number -1 as an unsigned integer"));
}

// Only the listed single actions and the two delete/create orders get their own kind. A repeated
// action such as ["create", "create"] and an empty list both fall to `Other`.
TEST(ActionsTest, Classify) {
  struct Case {
    std::vector<std::string> actions;
    ActionKind want;
  } cases[] = {
      {{"no-op"}, ActionKind::NoOp},
      {{"create"}, ActionKind::Create},
      {{"read"}, ActionKind::Read},
      {{"update"}, ActionKind::Update},
      {{"delete"}, ActionKind::Delete},
      {{"delete", "create"}, ActionKind::DeleteThenCreate},
      {{"create", "delete"}, ActionKind::CreateThenDelete},
      {{"create", "create"}, ActionKind::Other},
      {{}, ActionKind::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyActions(c.actions), c.want);
  }
  EXPECT_TRUE(IsReplace(ActionKind::CreateThenDelete));
  EXPECT_FALSE(IsReplace(ActionKind::Delete));
}

// The first field has a configured key, so only "plan_path" fills it. The second field has none,
// so its name matches in any case, which is why "PATH" fills `path`.
TEST(DecodeConfigTest, KeysAndWeakValues) {
  std::string plan, path;
  const ConfigField fields[] = {{"plan_path", "PlanPath", &plan}, {"", "Path", &path}};
  auto cfg = [](const char* key, util::Value v) {
    return util::Value::Map({{util::Value::String(key), std::move(v)}});
  };
  EXPECT_THAT(DecodeConfig(cfg("plan_path", util::Value::String("p.json")), fields), IsOk());
  EXPECT_EQ(plan, "p.json");
  EXPECT_THAT(DecodeConfig(cfg("PATH", util::Value::Float(12)), fields), IsOk());
  // The weak conversion renders the float 12 as "12", with no fractional part.
  EXPECT_EQ(path, "12");
  EXPECT_THAT(DecodeConfig(cfg("plan_paht", util::Value::String("x")), fields),
              ErrorTextIs(R"(unknown configuration key "plan_paht")"));
  // A field with a configured key is not matched by its name.
  EXPECT_THAT(DecodeConfig(cfg("PlanPath", util::Value::String("x")), fields),
              ErrorTextIs(R"(unknown configuration key "PlanPath")"));
  // A list cannot be converted to a string, and the error names the key as given in the input.
  EXPECT_THAT(DecodeConfig(cfg("path", util::Value::List({})), fields),
              ErrorTextIs(R"("path": expected type 'string', got unconvertible type 'list')"));
  // A none input is accepted and assigns nothing.
  EXPECT_THAT(DecodeConfig(util::Value(), fields), IsOk());
}

// Parsing accepts a leading "v", a prerelease and build metadata. It rejects an empty string, an
// empty segment and a fourth segment.
TEST(VersionTest, ParseAndCompare) {
  EXPECT_THAT(ParseVersion("1.2"), IsOk());
  EXPECT_THAT(ParseVersion("v0.13.4-beta1+x"), IsOk());
  EXPECT_THAT(ParseVersion(""), ErrorTextIs("malformed version: "));
  EXPECT_THAT(ParseVersion("1..2"), ErrorTextIs("malformed version: 1..2"));
  EXPECT_THAT(ParseVersion("1.2.3.4"), ErrorTextIs("malformed version: 1.2.3.4"));
  struct Case {
    const char* version;
    bool atLeast013;
  } cases[] = {{"0.12.31", false},    {"0.13.0", true}, {"0.13", true},
               {"0.13.0-rc1", false}, {"1.9.0", true},  {"0.9.9", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    util::Result<bool> r = AtLeast013(c.version);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(*r, c.atLeast013);
  }
  // A version that does not parse is an error, not a false.
  EXPECT_THAT(AtLeast013("dev"), ErrorTextIs("malformed version: dev"));
}

// `StripIndex` drops every bracketed index, including quoted keys that contain dots or escaped
// quotes. `AddressToPath` keeps only the names that follow "module." segments, with their index,
// so an address without a module prefix such as `a.b["x.y"].c` gives an empty path.
TEST(AddressTest, SplitStripAndPaths) {
  struct Case {
    const char* address;
    const char* stripped;
    std::vector<std::string> path;
  } cases[] = {
      {"module.a[0].x.y[1]", "module.a.x.y", {"a[0]"}},
      {"module.a[0].b.c[1]", "module.a.b.c", {"a[0]"}},
      {R"(a.b["x.y"].c)", "a.b.c", {}},
      {R"(module.net["eu.west"].module.app.server.web)",
       "module.net.module.app.server.web",
       {R"(net["eu.west"])", "app"}},
      {R"(module.k["a\"].b"].x)", "module.k.x", {R"(k["a\"].b"])"}},
      {"module.a.module.b", "module.a.module.b", {"a", "b"}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(StripIndex(c.address), c.stripped);
    EXPECT_EQ(AddressToPath(c.address), c.path);
  }
  EXPECT_EQ(ModuleAddress({"a", "b"}), "module.a.module.b");
  EXPECT_EQ(ModuleAddress({}), "");
  EXPECT_EQ(CollectionKey({"a"}, "v"), "module.a:v");
  EXPECT_EQ(ResourceAddress({"net", "app"}, "server.web"), "module.net.module.app.server.web");

  std::string out;
  // A float index is written without its fraction: 2.7 becomes [2]. A string index is quoted with
  // its inner quote escaped. Each call appends to `out`.
  EXPECT_THAT(AppendIndex(out, util::Value::Float(2.7)), IsOk());
  EXPECT_THAT(AppendIndex(out, util::Value::String("a\"b")), IsOk());
  EXPECT_EQ(out, R"([2]["a\"b"])");
  // A boolean index is rejected with an error that names its type.
  EXPECT_THAT(AppendIndex(out, util::Value::Bool(true)),
              ErrorTextIs("invalid type for index bool"));
}

}  // namespace
}  // namespace ruleward::gridsmith
