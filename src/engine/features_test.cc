/*
 * Checks the flag table, feature loading and the plugin registry the gridsmith feature writes
 * into. Each flag case is traced through `New` and `IsActive`, and each load case through the
 * registry contents and `EvalAll`. Both the missing-option and wrong-type failure paths are
 * covered, as is the stop at the first failing feature.
 */
#include "engine/features.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/registry.h"
#include "util/testing/result_matchers.h"

namespace ruleward::features {
namespace {

using ::ruleward::util::testing::HasError;
using ::ruleward::util::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The flag table is process-wide: each test starts from an empty one.
class FeaturesTest : public ::testing::Test {
 protected:
  void SetUp() override { New({}, false); }
  // Clearing again after each test also leaves the table empty for tests outside this fixture.
  void TearDown() override { New({}, false); }

  std::vector<std::string> registered(const PluginRegistry& r) {
    std::vector<std::string> names;
    // The expected lists below are in sorted order, which relies on `Get` yielding its entries in
    // key order.
    for (const auto& [name, f] : r.Get()) names.push_back(name);
    return names;
  }
};

TEST_F(FeaturesTest, FlagTable) {
  struct Case {
    const char* name;
    std::map<std::string, bool> flags;
    bool allowUnknown;
    bool gridsmith, applyAll, other;
  };
  // "unknown dropped" keeps apply-all but not "other", since `allowUnknown` is false. "unknown
  // allowed" stores "other", which `IsActive` then reports as on.
  const Case cases[] = {
      {"no flags", {}, false, false, false, false},
      {"both on", {{"gridsmith", true}, {"apply-all", true}}, false, true, true, false},
      {"false stays off", {{"gridsmith", false}}, false, false, false, false},
      {"unknown dropped", {{"other", true}, {"apply-all", true}}, false, false, true, false},
      {"unknown allowed", {{"other", true}}, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    New(c.flags, c.allowUnknown);
    EXPECT_EQ(IsActive(Gridsmith), c.gridsmith);
    EXPECT_EQ(IsActive(ApplyAll), c.applyAll);
    EXPECT_EQ(IsActive("other"), c.other);
  }
  // The set orders its names, so "apply-all" comes first although it was inserted second.
  EXPECT_THAT(KnownFlags(), ElementsAre("apply-all", "gridsmith"));
}

TEST_F(FeaturesTest, NewReplacesTheWholeTable) {
  New({{"gridsmith", true}}, false);
  // The second call replaces the table rather than merging, so gridsmith reads as off.
  New({{"apply-all", true}}, false);
  EXPECT_FALSE(IsActive(Gridsmith));
  EXPECT_TRUE(IsActive(ApplyAll));
}

TEST_F(FeaturesTest, NoFlagsLoadsNothing) {
  PluginRegistry registry;
  EvalOpts opts;
  ASSERT_THAT(Load({{"registry", &registry}, {"evalOpts", &opts}}), IsOk());
  EXPECT_THAT(registered(registry), IsEmpty());
  EXPECT_FALSE(opts.EvalAll);
  // Nothing active: options are not even looked at.
  EXPECT_THAT(Load({}), IsOk());
}

TEST_F(FeaturesTest, GridsmithRegistersItsNineImports) {
  New({{"gridsmith", true}}, false);
  // The registry starts with an unrelated "time" entry and a placeholder under "gsplan". After
  // loading it holds ten names: the nine imports plus the untouched "time".
  PluginRegistry registry(
      PluginFactories{{"gsplan", UnavailablePlugin("old")}, {"time", UnavailablePlugin("time")}});
  EvalOpts opts;
  ASSERT_THAT(Load({{"registry", &registry}, {"evalOpts", &opts}}), IsOk());
  EXPECT_THAT(registered(registry),
              ElementsAre("gsconfig", "gsconfig/v1", "gsconfig/v2", "gsplan", "gsplan/v1",
                          "gsplan/v2", "gsstate", "gsstate/v1", "gsstate/v2", "time"));
  EXPECT_FALSE(opts.EvalAll);
  // The feature's entries replaced the one already registered under "gsplan": each makes a
  // fresh import of its own, which needs its document before it answers anything.
  PluginFactories got = registry.Get();
  for (const char* name : {"gsplan", "gsplan/v1", "gsplan/v2", "gsconfig", "gsconfig/v1",
                           "gsconfig/v2", "gsstate", "gsstate/v1", "gsstate/v2"}) {
    SCOPED_TRACE(name);
    // Building the plugin must succeed, which shows each name resolves to a real import in this
    // build rather than the unavailable placeholder.
    util::Result<std::shared_ptr<sdk::Plugin>> p = got.at(name)();
    ASSERT_THAT(p, IsOk());
    // Plan imports ask for `plan_path` and the config and state imports for `path`, hence the two
    // expected messages.
    bool plan = std::string_view(name).starts_with("gsplan");
    EXPECT_THAT((*p)->Configure(util::Value()),
                HasError(plan ? "invalid configuration: plan_path is required"
                              : "invalid configuration: path is required"));
  }
}

TEST_F(FeaturesTest, ApplyAllSetsEvalAll) {
  New({{"apply-all", true}}, false);
  PluginRegistry registry;
  EvalOpts opts;
  ASSERT_THAT(Load({{"registry", &registry}, {"evalOpts", &opts}}), IsOk());
  EXPECT_TRUE(opts.EvalAll);
  EXPECT_THAT(registered(registry), IsEmpty());
}

TEST_F(FeaturesTest, InvalidOpts) {
  PluginRegistry registry;
  EvalOpts opts;
  struct Case {
    const char* name;
    std::map<std::string, bool> flags;
    Opts opts;
  };
  // The cases cover a missing option, a plain int where a pointer is expected, and a pointer of
  // the wrong type. All of them end in the same error.
  const Case cases[] = {
      {"gridsmith without registry", {{"gridsmith", true}}, {{"evalOpts", &opts}}},
      {"gridsmith with a registry by value", {{"gridsmith", true}}, {{"registry", 1}}},
      {"apply-all without evalOpts", {{"apply-all", true}}, {{"registry", &registry}}},
      {"apply-all with the wrong pointer", {{"apply-all", true}}, {{"evalOpts", &registry}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    New(c.flags, false);
    util::Status st = Load(c.opts);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "invalid feature opts");
  }
}

TEST_F(FeaturesTest, FirstFailureStopsLaterFeatures) {
  // gridsmith comes first; its failure leaves apply-all unloaded.
  New({{"gridsmith", true}, {"apply-all", true}}, false);
  EvalOpts opts;
  // The `evalOpts` option is present, yet gridsmith fails on the missing registry first, so
  // apply-all never runs.
  EXPECT_THAT(Load({{"evalOpts", &opts}}), HasError("invalid feature opts"));
  EXPECT_FALSE(opts.EvalAll);
}

TEST(PluginRegistryTest, RegisterUnregisterGet) {
  PluginRegistry r(PluginFactories{{"a", UnavailablePlugin("a")}});
  EXPECT_TRUE(r.IsRegistered("a"));
  EXPECT_FALSE(r.IsRegistered("b"));
  // Registering "a" again overwrites it. The error text of the factory named "a2" confirms the
  // replacement.
  r.Register({{"b", UnavailablePlugin("b")}, {"a", UnavailablePlugin("a2")}});
  PluginFactories got = r.Get();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_THAT(got.at("a")(), HasError("import \"a2\""));
  // Unregistering a name that is not present is ignored.
  r.Unregister({"a", "missing"});
  EXPECT_FALSE(r.IsRegistered("a"));
  EXPECT_TRUE(r.IsRegistered("b"));
  // `Get` is a copy: later changes leave it alone.
  r.Unregister({"b"});
  EXPECT_EQ(got.size(), 2u);
  EXPECT_FALSE(r.IsRegistered("b"));
}

}  // namespace
}  // namespace ruleward::features
