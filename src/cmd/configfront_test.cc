/*
 * Exercises the configuration front against real files written into a temporary directory. It
 * covers the extension check, FCL and JSON loading with the exact report entries each leaves, the
 * legacy shape test, diagnostic splitting and texts, import validation, and installation into the
 * source cache. ConfigFrontTest gives each test one directory, one mock UI and one report.
 * InstallTest drives Install through the program's UI stack, with a manifest that persists across
 * the calls of a test, so a later Install sees the records an earlier one made.
 */
#include "cmd/configfront.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "util/read_file.h"
#include "util/testing/result_matchers.h"
#include "util/testing/temp_dir.h"

namespace ruleward::cmd {
namespace {

namespace fs = std::filesystem;
using ::ruleward::util::testing::IsOk;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Truncates before writing, so one file name can be reused for successive cases and each case sees
// only its own text.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Copied verbatim so the summary entry can be compared whole rather than by prefix.
const std::string warningsSummary =
    "Configuration warnings detected.\n\nRuleward detected issues with your configuration that "
    "may be deprecated or\ncause other issues when using the runtime. Please review the "
    "warnings above\nand make any corrections if need be.";

class ConfigFrontTest : public testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& text) {
    std::string p = dir.Path() + "/" + name;
    writeFile(p, text);
    return p;
  }

  // Each test gets a fresh directory, so a directory load sees only the files that test wrote.
  util::testing::TempDir dir{"configfront"};
  cli::MockUi ui;
  // LoadConfig only appends to this, so tests that load several times clear it between loads.
  std::vector<ErrorReport> report;
};

// "a.fcl/b" fails too, because only the last path element is examined and "b" has no extension.
// The empty report shows the check happens before any reading.
TEST_F(ConfigFrontTest, RejectsOtherExtensionsBeforeReading) {
  for (std::string name : {"ruleward.yaml", "conf", "a.fcl/b"}) {
    util::Result<config::Config> c = LoadConfig(ui, name, dir.Path(), &report);
    ASSERT_FALSE(c.has_value()) << name;
    EXPECT_EQ(c.error().Text(),
              "invalid configuration file name \"" + name +
                  "\", all configuration files must either have a .fcl or .json extension");
    EXPECT_TRUE(report.empty());
  }
}

TEST_F(ConfigFrontTest, LoadsNamedFileAndDirectory) {
  std::string named = file("named.fcl", "global \"a\" { value = 1 }\n");
  util::Result<config::Config> c = LoadConfig(ui, named, "", &report);
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ(c->Globals.count("a"), 1u);
  EXPECT_TRUE(report.empty());

  // The directory holds named.fcl and an override file, which replaces the value.
  file("x_override.fcl", "global \"a\" { value = 2 }\n");
  c = LoadConfig(ui, "", dir.Path(), nullptr);
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ(c->Globals.at("a").Value, util::Value::Float(2));
}

TEST_F(ConfigFrontTest, WarningsOnlyLoadWithListThenSummary) {
  // A scoped param name such as "pol/x" draws a deprecation warning but no error, so the load
  // succeeds.
  std::string p = file("w.fcl", "param \"pol/x\" { value = 1 }\n");
  util::Result<config::Config> c = LoadConfig(ui, p, "", &report);
  ASSERT_THAT(c, IsOk());
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0].Category, "message");
  // Warnings travel as an "err" message entry: the type names the stream, not the severity.
  EXPECT_EQ(report[0].Type, "err");
  EXPECT_THAT(report[0].Message, StartsWith("1 warning occurred:\n\t* " + p + ":1,"));
  EXPECT_THAT(report[0].Message, HasSubstr("Deprecation warning: scoped \"param\" block; "));
  EXPECT_THAT(report[0].Message, EndsWith("\n\n"));
  EXPECT_EQ(report[1], (ErrorReport{"summary", warningsSummary, "warn"}));
}

TEST_F(ConfigFrontTest, ErrorAndWarningGiveCollectiveTextFromTheFirst) {
  struct Case {
    std::string text, first;
  } cases[] = {
      // Block types are checked before any block is decoded: the error comes first.
      {"param \"pol/x\" { value = 1 }\npolcy \"p\" {}\n", "Unsupported block type"},
      {"polcy \"p\" {}\nparam \"pol/x\" { value = 1 }\n", "Unsupported block type"},
  };
  for (const Case& tc : cases) {
    report.clear();
    std::string p = file("ew.fcl", tc.text);
    // Each text is tried both as a named file and as the only file of the directory, and both
    // routes must give the same single message.
    for (std::string name : {p, std::string()}) {
      report.clear();
      util::Result<config::Config> c = LoadConfig(ui, name, dir.Path(), &report);
      ASSERT_FALSE(c.has_value());
      EXPECT_EQ(c.error().Text(), "could not read configuration file");
      ASSERT_EQ(report.size(), 1u) << tc.text;
      EXPECT_EQ(report[0].Category, "message");
      EXPECT_EQ(report[0].Type, "err");
      EXPECT_THAT(report[0].Message, StartsWith(p + ":"));
      EXPECT_THAT(report[0].Message, HasSubstr(tc.first));
      // One error and one warning, so the collective text names the first and counts one other;
      // the message never holds a list.
      EXPECT_THAT(report[0].Message, EndsWith(", and 1 other diagnostic(s)"));
    }
  }
}

TEST_F(ConfigFrontTest, JSONFallsBackToLegacyOnlyForLegacyShapes) {
  // Mocks and globals only: the block form rejects it, the legacy form reads it.
  std::string legacy =
      file("legacy.json", R"({"mock": {"m": {"a": 1}}, "global": {"g": "x"}})");
  // A legacy shape with block-loader errors makes LoadConfig use the legacy reader. The single
  // summary entry is its note, and no error message remains.
  util::Result<config::Config> c = LoadConfig(ui, legacy, "", &report);
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ(c->Mocks.count("m"), 1u);
  EXPECT_EQ(c->Globals.at("g").Value, util::Value::String("x"));
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].Category, "summary");
  EXPECT_THAT(report[0].Message, StartsWith("Legacy configuration detected.\n"));

  // A policy key makes it the block form: its errors are reported, no legacy note.
  report.clear();
  // The misspelled attribute stops it loading in block form, and the policy key makes DetectLegacy
  // false, so the error list is reported alone.
  std::string modern = file("modern.json", R"({"policy": {"p": {"sorce": "./p.ruleward"}}})");
  c = LoadConfig(ui, modern, "", &report);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().Text(), "could not read configuration file");
  ASSERT_EQ(report.size(), 1u);
  EXPECT_THAT(report[0].Message, HasSubstr(" occurred:\n\t* " + modern + ":"));
  EXPECT_THAT(report[0].Message, HasSubstr("sorce"));

  // Legacy-shaped but not readable as legacy either: errors plus the legacy note.
  report.clear();
  // A number where a mock object is expected fails both readers: the error list comes first, then
  // the note that legacy errors are no longer shown.
  std::string bad = file("bad.json", R"({"mock": {"m": 3}})");
  c = LoadConfig(ui, bad, "", &report);
  ASSERT_FALSE(c.has_value());
  ASSERT_EQ(report.size(), 2u);
  EXPECT_THAT(report[0].Message, HasSubstr("error"));
  EXPECT_EQ(report[1].Category, "summary");
  EXPECT_THAT(report[1].Message, StartsWith("Note that Ruleward will not display"));

  // Valid block-form JSON loads without notes.
  report.clear();
  // Block-form JSON with no diagnostics returns before any legacy check is made.
  std::string good = file("good.json", R"({"global": {"g": {"value": 1}}})");
  c = LoadConfig(ui, good, "", &report);
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ(c->Globals.at("g").Value, util::Value::Float(1));
  EXPECT_TRUE(report.empty());
}

TEST_F(ConfigFrontTest, DetectLegacy) {
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {R"({"mock": {}, "global": {}})", true},
      {R"({})", true},
      {R"({"test": {"main": true}})", true},
      {R"({"test": []})", true},
      {R"({"test": {"rules": {"main": true}}})", false},
      {R"({"policy": {}})", false},
      {R"({"module": {}, "mock": {}})", false},
      {R"({"import": {}})", false},
      {R"([1])", false},
      {R"({"mock": )", false},
  };
  for (const Case& tc : cases) {
    // Every case reuses d.json, rewritten each time. The truncated object and the array are not
    // legacy, and neither is the file that does not exist.
    EXPECT_EQ(DetectLegacy(file("d.json", tc.text)), tc.want) << tc.text;
  }
  EXPECT_FALSE(DetectLegacy(dir.Path() + "/missing.json"));
}

// Builds a range in c.fcl. As the expected texts below show, a range within one line prints as
// LINE,COL-COL and a longer one as LINE,COL-LINE,COL.
fcl::Range rangeAt(int line, int startCol, int endLine, int endCol) {
  fcl::Range r;
  r.Filename = fcl::InternFilename("c.fcl");
  r.Start.Line = line;
  r.Start.Column = startCol;
  r.End.Line = endLine;
  r.End.Column = endCol;
  return r;
}

TEST(ConfigErrWarnTest, SplitsBySeverityInOrder) {
  fcl::Diagnostics d;
  // Warnings and errors are interleaved to show that each list keeps its own order.
  d.Warning("W1", "first warning.", rangeAt(1, 1, 1, 5));
  d.Error("E1", "first error.", rangeAt(2, 3, 4, 2));
  d.Warning("W2", "second warning.", rangeAt(5, 1, 5, 2));
  d.Error("E2", "second error.", rangeAt(6, 1, 6, 2));
  ErrWarn s = ConfigErrWarn(d);
  EXPECT_EQ(s.Warnings.Text(),
            "2 warnings occurred:\n\t* c.fcl:1,1-5: W1; first warning.\n\t"
            "* c.fcl:5,1-2: W2; second warning.\n\n");
  EXPECT_EQ(s.Errors.Text(),
            "2 errors occurred:\n\t* c.fcl:2,3-4,2: E1; first error.\n\t"
            "* c.fcl:6,1-2: E2; second error.\n\n");

  EXPECT_EQ(DiagnosticsText(fcl::Diagnostics()), "no diagnostics");
  fcl::Diagnostics one;
  one.Error("E1", "first error.", rangeAt(2, 3, 2, 9));
  EXPECT_EQ(DiagnosticsText(one), "c.fcl:2,3-9: E1; first error.");
  // The collective text starts from the first diagnostic, here a warning, and counts the other
  // three.
  EXPECT_EQ(DiagnosticsText(d), "c.fcl:1,1-5: W1; first warning., and 3 other diagnostic(s)");
}

TEST(ConfigErrWarnTest, ErrorsAsLists) {
  ErrWarn plain = ConfigErrWarn(util::Error("boom"));
  EXPECT_TRUE(plain.Warnings.empty());
  EXPECT_EQ(plain.Errors.Text(), "1 error occurred:\n\t* boom\n\n");

  util::MultiError list;
  list.Append(util::Error("a"));
  list.Append(util::Error("b"));
  // A MultiError passed as an error contributes its two items, not one nested entry.
  ErrWarn fromList = ConfigErrWarn(list.ErrorOrNone().error());
  EXPECT_TRUE(fromList.Warnings.empty());
  EXPECT_EQ(fromList.Errors.Text(), "2 errors occurred:\n\t* a\n\t* b\n\n");
}

TEST_F(ConfigFrontTest, ValidateConfig) {
  struct Case {
    std::string text;
    bool ok;
    std::string errorStart;  // of what is written through Ui.Error; empty: nothing
  } cases[] = {
      {"import \"plugin\" \"time\" {}\n", true, ""},
      {"import \"plugin\" \"time\" {\n  args = [\"a\"]\n}\n", true, "1 warning occurred:\n\t* "},
      {"import \"plugin\" \"mine\" {}\n", false, "1 error occurred:\n\t* "},
      {"import \"static\" \"time\" {\n  source = \"./t.json\"\n  format = \"json\"\n}\n"
       "import \"plugin\" \"mine\" {}\n",
       false, "2 errors occurred:\n\t* "},
  };
  for (const Case& tc : cases) {
    // A fresh MockUi per case makes ErrorText hold only what ValidateConfig wrote. Only "time" is
    // registered, so a plugin import named "mine" is an error.
    cli::MockUi out;
    util::Result<config::Config> c = LoadConfig(out, file("v.fcl", tc.text), "", &report);
    ASSERT_THAT(c, IsOk()) << tc.text;
    EXPECT_EQ(ValidateConfig(out, *c, {"time"}), tc.ok) << tc.text;
    if (tc.errorStart.empty()) {
      EXPECT_EQ(out.ErrorText(), "") << tc.text;
    } else {
      EXPECT_THAT(out.ErrorText(), StartsWith(tc.errorStart)) << tc.text;
    }
    // Warnings and errors both go through Error, so nothing is ever written as output.
    EXPECT_EQ(out.OutputText(), "");
  }
}

// Install through the program's interface stack with colour off, so the output is plain text.
class InstallTest : public testing::Test {
 protected:
  // Colour is disabled on the ColorizeUi layer, so the [reset] and [bold] tags in Install's lines
  // leave no trace in the captured text.
  InstallTest() { colorize->Colorize.Disable = true; }

  InstallerOpts opts(const cache::Sources& sources, bool trace) {
    InstallerOpts o;
    o.Manifest = manifest;
    o.Sources = sources;
    o.TargetDir = work.Path() + "/.ruleward/modules";
    fs::create_directories(o.TargetDir);  // as the cache makes it
    o.WorkDir = work.Path();
    o.SingleKey = "Module";
    o.PluralKey = "modules";
    o.Trace = trace;
    return o;
  }

  std::string write(const std::string& name, const std::string& text) {
    std::string p = work.Path() + "/" + name;
    writeFile(p, text);
    return p;
  }

  util::testing::TempDir work{"install"};
  // The mock sits under ColorizeUi and ConcurrentUi; tests swap a fresh mock into colorize->Ui to
  // capture each Install call separately.
  std::shared_ptr<cli::MockUi> mock = std::make_shared<cli::MockUi>();
  std::shared_ptr<cli::ColorizeUi> colorize = std::make_shared<cli::ColorizeUi>(mock);
  cli::Meta meta{std::make_shared<cli::ConcurrentUi>(colorize)};
  // One manifest outlives all the Install calls of a test, so later calls compare against the
  // records earlier ones made.
  std::shared_ptr<cache::Manifest> manifest = cache::NewManifest();
};

TEST_F(InstallTest, TraceNewModuleThenUnchanged) {
  std::string m = write("m.ruleward", "x = 1\n");
  cache::Sources sources = {{"m", {"m", "./m.ruleward", ".ruleward"}}};
  ASSERT_THAT(Install(meta, opts(sources, true)), IsOk());
  EXPECT_EQ(mock->OutputText(),
            "Installing modules...\n  - Module m marked as added\nModule installation complete\n"
            "\n");
  // For a "./" source the record points at the source file itself rather than at a copy.
  EXPECT_EQ(manifest->Get("m")->Dest, m);

  mock = std::make_shared<cli::MockUi>();
  colorize->Ui = mock;
  ASSERT_THAT(Install(meta, opts(sources, true)), IsOk());
  EXPECT_EQ(mock->OutputText(), "No modules changed since last install\n\n");

  // Without trace nothing is printed either way.
  mock = std::make_shared<cli::MockUi>();
  colorize->Ui = mock;
  sources["n"] = {"n", "./m.ruleward", ".ruleward"};
  // Adding n is a change, but without trace the install runs silently and still records n.
  ASSERT_THAT(Install(meta, opts(sources, false)), IsOk());
  EXPECT_EQ(mock->OutputText(), "");
  EXPECT_TRUE(manifest->Get("n").has_value());
}

TEST_F(InstallTest, FailurePrintsUnlessQuiet) {
  cache::Sources sources = {{"m", {"m", "./missing.ruleward", ".ruleward"}}};
  // The source file does not exist, so the installer fails. Without Quiet, the failure line and a
  // blank line go to output and the cause goes to the error stream.
  util::Status st = Install(meta, opts(sources, false));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(mock->OutputText(), "Module installation failed\n\n");
  EXPECT_EQ(mock->ErrorText(), st.error().Text() + "\n");
  EXPECT_THAT(st.error().Text(), StartsWith("m installation failed: "));

  mock = std::make_shared<cli::MockUi>();
  colorize->Ui = mock;
  InstallerOpts quiet = opts(sources, true);
  quiet.Quiet = true;
  // Quiet wins over trace: the failure is returned, but neither stream receives anything.
  EXPECT_FALSE(Install(meta, quiet).has_value());
  EXPECT_EQ(mock->OutputText(), "");
  EXPECT_EQ(mock->ErrorText(), "");
}

TEST_F(InstallTest, LocalSourcesAreRefreshedEveryRun) {
  // "./p.ruleward" is a link whose target moves between runs: the record follows it.
  std::string a = write("a.ruleward", "a = 1\n");
  std::string b = write("b.ruleward", "b = 1\n");
  fs::create_symlink("a.ruleward", work.Path() + "/p.ruleward");
  // "c.ruleward" (no "./") is copied into the cache: the copy follows edits.
  write("c.ruleward", "v = 1\n");
  cache::Sources sources = {{"p", {"p", "./p.ruleward", ".ruleward"}},
                            {"c", {"c", "c.ruleward", ".ruleward"}}};
  ASSERT_THAT(Install(meta, opts(sources, true)), IsOk());
  EXPECT_EQ(manifest->Get("p")->Dest, a);
  std::string copy = manifest->Get("c")->Dest;
  EXPECT_THAT(util::ReadFile(copy), util::testing::IsOkAndHolds(std::string("v = 1\n")));

  fs::remove(work.Path() + "/p.ruleward");
  fs::create_symlink("b.ruleward", work.Path() + "/p.ruleward");
  write("c.ruleward", "v = 2\n");
  mock = std::make_shared<cli::MockUi>();
  colorize->Ui = mock;
  // No change is reported, yet p's record follows the link to b, and c's copy keeps its path while
  // taking the new text.
  ASSERT_THAT(Install(meta, opts(sources, true)), IsOk());
  EXPECT_EQ(mock->OutputText(), "No modules changed since last install\n\n");
  EXPECT_EQ(manifest->Get("p")->Dest, b);
  EXPECT_EQ(manifest->Get("c")->Dest, copy);
  EXPECT_THAT(util::ReadFile(copy), util::testing::IsOkAndHolds(std::string("v = 2\n")));

  // The refreshed records are written to the section's manifest file too.
  util::Result<std::shared_ptr<cache::Manifest>> onDisk =
      cache::ReadManifestSnapshotForDir(work.Path() + "/.ruleward/modules");
  ASSERT_THAT(onDisk, IsOk());
  // The manifest file in the section directory also holds the refreshed record, not only the
  // in-memory manifest.
  EXPECT_EQ((*onDisk)->Get("p")->Dest, b);
}

TEST_F(InstallTest, ExecutableCopies) {
  std::string plugin = write("plug", "#!/bin/sh\n");
  // The plugin starts without any execute bit, so an executable copy can only have gained it from
  // the installer.
  fs::permissions(plugin, fs::perms::owner_read | fs::perms::owner_write);
  for (bool executable : {false, true}) {
    // A fresh manifest makes plug a new source in each round, so each round installs a copy to
    // inspect.
    manifest = cache::NewManifest();
    InstallerOpts o = opts({{"plug", {"plug", plugin, ""}}}, false);
    o.TargetDir = work.Path() + "/.ruleward/plugins";
    o.Executable = executable;
    ASSERT_THAT(Install(meta, o), IsOk());
    fs::perms p = fs::status(manifest->Get("plug")->Dest).permissions();
    // The owner's execute bit must be present exactly when Executable was set.
    EXPECT_EQ((p & fs::perms::owner_exec) != fs::perms::none, executable);
  }
}

}  // namespace
}  // namespace ruleward::cmd
