/*
 * Exercises the source cache against real temporary directories, a local HTTP server and a git
 * repository built by the test itself. The CacheTest fixture's `open` builds a fresh Cache over
 * the same work directory, as the next command run would, and `install` runs one FileInstaller for
 * the policies kind through the cache's shared manifest. Successive blocks within one test
 * therefore see the manifest file that earlier blocks wrote. Manifest tests cover comparison, the
 * file format, reading edge cases and whole-file replacement under concurrent reads. Installer
 * tests cover local resolution, fetch-once reuse, execute bits, failures, limits on removing stale
 * files, key-digest names and repository addresses.
 */
#include "runtime/cache/cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <istream>
#include <sstream>
#include <thread>

#include "fetch/fs.h"
#include "fetch/process.h"
#include "fetch/testing/http_server.h"
#include "util/testing/golden.h"
#include "util/testing/result_matchers.h"
#include "util/testing/temp_dir.h"

namespace ruleward::cache {
namespace {

using ::ruleward::util::testing::IsOk;

namespace fs = std::filesystem;
using fetch::testing::HttpServer;

using util::testing::HasError;
using util::testing::ReadText;
using util::testing::WriteText;

// Lists one directory's entry names without recursing, sorted so that comparisons do not depend on
// the order in which directory_iterator yields them.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads an installed item whole through its handler. A failing Open records a test failure with
// the error text and returns "", so the caller's comparison fails instead of dereferencing an
// empty result.
std::string readHandler(const Handler& h) {
  util::Result<std::unique_ptr<std::istream>> in = h.Open();
  EXPECT_TRUE(in.has_value()) << in.error().Text();
  if (!in.has_value()) return "";
  std::stringstream s;
  s << (*in)->rdbuf();
  return s.str();
}

class CacheTest : public ::testing::Test {
 protected:
  // The work directory must exist before any cache is built, because relative addresses such as
  // "../shared/lib.ruleward" resolve against it.
  void SetUp() override { fs::create_directories(work); }

  // A fresh cache over the same directory, as the next command run would build it.
  Cache open() {
    // Only the policies and modules kinds are configured, so PluginsManifest and StaticsManifest
    // stay null. A failure is reported before value() is taken.
    util::Result<Cache> c =
        New({WithDir(work + "/.ruleward"), WithPolicies("policies"), WithModules("modules")});
    EXPECT_TRUE(c.has_value()) << c.error().Text();
    return std::move(c).value();
  }

  // Runs with no Chroot, the default getters and names taken from keys. The manifest is the
  // cache's shared one, so the records written are afterwards visible through
  // `c.PoliciesManifest`.
  util::Result<std::vector<std::unique_ptr<Handler>>> install(const Cache& c, Sources sources) {
    FileInstaller inst = NewFileInstaller({.Manifest = c.PoliciesManifest,
                                           .TargetDir = c.PoliciesDir,
                                           .WorkDir = work,
                                           .Sources = std::move(sources)});
    return inst.Install();
  }

  // `dir` and `work` are initialized from `tmp` in declaration order, so `tmp` must stay declared
  // first.
  util::testing::TempDir tmp{"cache-test"};
  std::string dir = tmp.Path();
  std::string work = dir + "/work";
};

// Builds Sources keyed by configured name, each entry with the ".ruleward" extension; a repeated
// name keeps its last address.
Sources policies(std::initializer_list<std::pair<std::string, std::string>> items) {
  Sources s;
  for (const auto& [name, address] : items) s[name] = {name, address, ".ruleward"};
  return s;
}

TEST(ManifestTest, CompareToSources) {
  Manifest m;
  // Records read as {key, source, sourceSum, dest}; local records carry an empty sum.
  m.Set("a", {"a", "./a.ruleward", "", "/w/a.ruleward"});
  m.Set("b", {"b", "./b.ruleward", "", "/w/b.ruleward"});
  m.Set("c", {"c", "./c.ruleward", "", "/w/c.ruleward"});
  EXPECT_EQ(CompareManifestToSources(
                m, policies({{"a", "./a.ruleward"}, {"b", "./b.ruleward"}, {"c", "./c.ruleward"}})),
            std::vector<ChangeSet>{});
  // Against records a, b and c, the configuration d, a, b(new address) yields b changed (another
  // address), c removed (not configured) and d added (no record). Unchanged a is absent, and the
  // result is name-sorted although d was listed first.
  std::vector<ChangeSet> want = {
      {"b", InstallOp::CHANGED}, {"c", InstallOp::REMOVED}, {"d", InstallOp::ADDED}};
  EXPECT_EQ(
      CompareManifestToSources(
          m, policies({{"d", "./d.ruleward"}, {"a", "./a.ruleward"}, {"b", "./new.ruleward"}})),
      want);
  EXPECT_EQ(InstallOp(InstallOp::ADDED).String(), "added");
  EXPECT_EQ(InstallOp(InstallOp::CHANGED).String(), "changed");
  EXPECT_EQ(InstallOp(InstallOp::REMOVED).String(), "removed");
}

TEST(ManifestTest, AddressesPathsAndDigests) {
  // Only the four prefixes make a local source; ".p", "..." and "" do not.
  for (std::string_view a : {"./p.ruleward", "../p.ruleward", ".\\p.ruleward", "..\\p"}) {
    EXPECT_TRUE(IsLocalSourceAddr(a)) << a;
  }
  for (std::string_view a : {"p.ruleward", "/abs/p", ".p", "https://h/p", "...", ""}) {
    EXPECT_FALSE(IsLocalSourceAddr(a)) << a;
  }
  // File sources: local ones and whatever the fetcher reads from this machine's files.
  for (std::string_view a : {"./p.ruleward", "../p", "p.ruleward", "dir/p.ruleward", "/abs/p",
                             "file:///abs/p"}) {
    EXPECT_TRUE(IsFileSourceAddr(a)) << a;
  }
  // Remote forms, the github.com shorthand included, are not file sources.
  for (std::string_view a : {"https://h/p.ruleward", "git::https://h/r.git//p.ruleward",
                             "s3::https://s3.amazonaws.com/b/p", "github.com/o/r//p.ruleward"}) {
    EXPECT_FALSE(IsFileSourceAddr(a)) << a;
  }
  // PathInRoot works on text alone: "/w/../x" climbs out of "/w" and is rejected, and a relative
  // "x" against the absolute root "/w" is rejected too.
  EXPECT_TRUE(PathInRoot("/w", "/w/a/b", false));
  EXPECT_FALSE(PathInRoot("/w", "/w", false));
  EXPECT_TRUE(PathInRoot("/w", "/w", true));
  EXPECT_FALSE(PathInRoot("/w", "/w/../x", true));
  EXPECT_FALSE(PathInRoot("/w", "x", true));
  // The expected value is the standard SHA-256 of "abc" in lower-case hexadecimal.
  EXPECT_EQ(SourceDigest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(CacheTest, ManifestFileFormatAndReading) {
  Manifest m;
  // The records are set in the order b, a, yet the file lists them sorted by key, tab-indented,
  // with an empty sourceSum still written out.
  m.Set("b.ruleward", {"b.ruleward", "https://h/b.ruleward", "12ab", "/c/b-12ab.ruleward"});
  m.Set("a", {"a", "./a.ruleward", "", "/w/a.ruleward"});
  ASSERT_TRUE(m.WriteManifestSnapshotToDir(dir));
  EXPECT_EQ(ReadText(dir + "/manifest.json"),
            "{\n"
            "\t\"records\": [\n"
            "\t\t{\n"
            "\t\t\t\"key\": \"a\",\n"
            "\t\t\t\"source\": \"./a.ruleward\",\n"
            "\t\t\t\"sourceSum\": \"\",\n"
            "\t\t\t\"dest\": \"/w/a.ruleward\"\n"
            "\t\t},\n"
            "\t\t{\n"
            "\t\t\t\"key\": \"b.ruleward\",\n"
            "\t\t\t\"source\": \"https://h/b.ruleward\",\n"
            "\t\t\t\"sourceSum\": \"12ab\",\n"
            "\t\t\t\"dest\": \"/c/b-12ab.ruleward\"\n"
            "\t\t}\n"
            "\t]\n"
            "}\n");
  // After the write, the directory holds only manifest.json beside the fixture's work folder: no
  // temporary file is left behind.
  EXPECT_EQ(listDir(dir), (std::vector<std::string>{"manifest.json", "work"}));
  util::Result<std::shared_ptr<Manifest>> back = ReadManifestSnapshotForDir(dir);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  // Round trip: the records read back equal the records written.
  EXPECT_EQ((*back)->ToManifestSnapshot().Records, m.ToManifestSnapshot().Records);

  // A missing file, an empty file and null records all read as an empty manifest. Duplicate keys,
  // truncated JSON and a records map each fail with the exact text given.
  struct Case {
    std::string name;
    std::optional<std::string> content;  // nullopt: no file
    std::string err;                     // empty: reads as an empty manifest
  } cases[] = {
      {"missing", std::nullopt, ""},
      {"empty", "", ""},
      {"null records", "{\"records\": null}", ""},
      {"duplicate",
       "{\"records\": [{\"key\": \"p\", \"dest\": \"/1\"}, {\"key\": \"p\", \"dest\": \"/2\"}]}",
       "snapshot file contains two records for path p"},
      {"invalid", "{\"records\": [", "invalid JSON at offset 13: unexpected end of input"},
      {"bad shape", "{\"records\": {}}", "invalid manifest: \"records\" is a map, not a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string d = dir + "/" + c.name;
    fs::create_directories(d);
    if (c.content) WriteText(d + "/manifest.json", *c.content);
    util::Result<std::shared_ptr<Manifest>> r = ReadManifestSnapshotForDir(d);
    if (c.err.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_TRUE((*r)->ToManifestSnapshot().Records.empty());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), c.err);
    }
  }
  // A manifest that exists but cannot be read is an error, not an empty manifest.
  fs::create_directories(dir + "/unreadable/manifest.json");
  // A directory in place of manifest.json exists but cannot be read, so reading fails with "read
  // <path>: is a directory".
  EXPECT_THAT(ReadManifestSnapshotForDir(dir + "/unreadable"),
              HasError("read " + dir + "/unreadable/manifest.json: is a directory"));

  // A sub-manifest finds a key by what follows "<prefix>/". "b.ruleward" therefore does not show
  // up as "ruleward" under "b", while "test/p/case/m" shows up as "m" under "test/p/case".
  auto sub = m.SubManifest("b");
  EXPECT_FALSE(sub->Get("ruleward").has_value());
  Manifest cases2;
  cases2.Set("test/p/case/m", {"test/p/case/m", "./m.ruleward", "", "/w/m.ruleward"});
  cases2.Set("test/p/other/m", {"test/p/other/m", "./o.ruleward", "", "/w/o.ruleward"});
  EXPECT_EQ(cases2.SubManifest("test/p/case")->Get("m")->Dest, "/w/m.ruleward");
}

// A writer thread rewrites a 200-record manifest 100 times while this thread keeps reading. Every
// read must parse and hold all 200 records; a reader that saw a partly written file would fail
// here.
TEST_F(CacheTest, ManifestIsReplacedWholeNeverTruncated) {
  Manifest big;
  for (int i = 0; i < 200; ++i) {
    std::string key = "policy-" + std::to_string(i);
    big.Set(key, {key, "https://example.com/" + key, std::string(64, 'a'), "/c/" + key});
  }
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(big.WriteManifestSnapshotToDir(dir));
    done = true;
  });
  // This write gives the reader a complete file whichever thread runs first.
  ASSERT_TRUE(big.WriteManifestSnapshotToDir(dir));
  int reads = 0;
  // The loop reads at least once even when the writer finishes before it starts.
  while (!done || reads == 0) {
    util::Result<std::shared_ptr<Manifest>> r = ReadManifestSnapshotForDir(dir);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    ASSERT_EQ((*r)->ToManifestSnapshot().Records.size(), 200u);
    ++reads;
  }
  writer.join();

  // A write that cannot be completed leaves the old file and no temporary file.
  fs::remove(dir + "/manifest.json");
  // A non-empty directory in place of manifest.json makes the final replacement fail. The write
  // must then report "write <path>: ..." and leave no temporary file beside it.
  fs::create_directories(dir + "/manifest.json/blocker");
  util::Status st = big.WriteManifestSnapshotToDir(dir);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("write " + dir + "/manifest.json: "))
      << st.error().Text();
  EXPECT_EQ(listDir(dir), (std::vector<std::string>{"manifest.json", "work"}));
}

TEST_F(CacheTest, NewCreatesKindDirectoriesAndReadsManifests) {
  Cache c = open();
  EXPECT_EQ(c.Dir, work + "/.ruleward");
  EXPECT_EQ(c.PoliciesDir, work + "/.ruleward/policies");
  EXPECT_TRUE(fs::is_directory(c.ModulesDir));
  ASSERT_NE(c.PoliciesManifest, nullptr);
  EXPECT_EQ(c.PluginsManifest, nullptr);

  // A regular file where the cache root should be makes directory creation fail. The message
  // includes its leading and trailing newline.
  WriteText(dir + "/file", "x");
  util::Result<Cache> bad = New({WithDir(dir + "/file"), WithPolicies("policies")});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "\nError creating cache directory: " + dir + "/file\n");

  // A broken statics manifest fails New with the reader's error unchanged.
  WriteText(work + "/.ruleward/statics/manifest.json", "[");
  bad = New({WithDir(work + "/.ruleward"), WithStaticImports("statics")});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "invalid JSON at offset 1: unexpected end of input");
}

TEST_F(CacheTest, LocalSourcesResolveWithoutCopies) {
  WriteText(work + "/p.ruleward", "main = true");
  WriteText(dir + "/shared/lib.ruleward", "lib");
  // The link points outside the work directory; the recorded dest is the link's target, not the
  // link itself.
  fs::create_symlink(dir + "/shared/lib.ruleward", work + "/link.ruleward");
  Cache c = open();
  auto handlers = install(c, policies({{"p.ruleward", "./p.ruleward"},
                                       {"lib", "./link.ruleward"},
                                       {"up", "../shared/lib.ruleward"}}));
  ASSERT_TRUE(handlers.has_value()) << handlers.error().Text();
  EXPECT_EQ(c.PoliciesManifest->Get("p.ruleward"),
            (Record{"p.ruleward", "./p.ruleward", "", work + "/p.ruleward"}));
  EXPECT_EQ(c.PoliciesManifest->Get("lib")->Dest, dir + "/shared/lib.ruleward");
  EXPECT_EQ(c.PoliciesManifest->Get("up")->Dest, dir + "/shared/lib.ruleward");
  // Nothing is copied: the kind's directory holds only the manifest.
  EXPECT_EQ(listDir(c.PoliciesDir), std::vector<std::string>{"manifest.json"});
  ASSERT_EQ(handlers->size(), 3u);
  // Handlers come in name order, "lib", "p.ruleward", "up", so index 1 is "p.ruleward".
  EXPECT_EQ((*handlers)[1]->Name(), "p.ruleward");
  EXPECT_EQ(readHandler(*(*handlers)[1]), "main = true");
  // A record yields its own handler, named after its key.
  EXPECT_EQ(c.PoliciesManifest->Get("lib")->Handler()->Name(), "lib");

  // A working directory given relative to the process's resolves from there.
  std::string rel = fs::relative(work, fs::current_path()).string();
  // A fresh manifest keeps this run from touching the shared one. "./p.ruleward" must still
  // resolve although WorkDir is relative.
  FileInstaller relInst = NewFileInstaller({.Manifest = NewManifest(),
                                            .TargetDir = c.PoliciesDir,
                                            .WorkDir = rel,
                                            .Sources = policies({{"p", "./p.ruleward"}})});
  ASSERT_THAT(relInst.Install(), IsOk());

  // A missing file reports its resolved path. With Chroot at work, "../" paths, absolute paths and
  // "x/../.." paths are all rejected as invalid paths.
  struct Bad {
    std::string address, chroot, err;
  } bad[] = {
      {"./missing.ruleward", "",
       "m installation failed: resolve " + work + "/missing.ruleward: No such file or directory"},
      {"../shared/lib.ruleward", work,
       "m installation failed: invalid source: error processing invalid path "
       "\"../shared/lib.ruleward\""},
      // Other paths are fetched as files, within the same limit.
      {dir + "/shared/lib.ruleward", work,
       "m installation failed: invalid source: error processing invalid path \"" + dir +
           "/shared/lib.ruleward\""},
      {"x/../../shared/lib.ruleward", work,
       "m installation failed: invalid source: error processing invalid path "
       "\"x/../../shared/lib.ruleward\""},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.address + " in " + b.chroot);
    FileInstaller inst = NewFileInstaller({.Manifest = NewManifest(),
                                           .TargetDir = c.ModulesDir,
                                           .WorkDir = work,
                                           .Chroot = b.chroot,
                                           .Sources = policies({{"m", b.address}})});
    auto r = inst.Install();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), b.err);
    // The error carries an ErrInstallationFailed cause whose Name is the failing key.
    const auto* cause = r.error().As<ErrInstallationFailed>();
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->Name, "m");
    // A failed run writes no manifest file.
    EXPECT_FALSE(fs::exists(c.ModulesDir + "/manifest.json"));
  }
}

TEST_F(CacheTest, RemoteSourcesAreFetchedOnceAndReusedUntilChanged) {
  HttpServer server;
  server.Serve("/foo.ruleward", "foo v1");
  server.Serve("/foo2.ruleward", "foo v2");
  std::string a = server.Url("/foo.ruleward");
  // Two keys share one address, so one request must serve both.
  Sources sources = policies({{"foo.ruleward", a}, {"same", a}});

  {
    Cache c = open();
    // Against the fresh manifest both keys count as added.
    EXPECT_EQ(CompareManifestToSources(*c.PoliciesManifest, sources).size(), 2u);
    auto handlers = install(c, sources);
    ASSERT_TRUE(handlers.has_value()) << handlers.error().Text();
    // The installed name is the key without its extension ("foo"), a dash, the digest of the
    // address, then the source's extension.
    std::string dest = c.PoliciesDir + "/foo-" + SourceDigest(a) + ".ruleward";
    EXPECT_EQ(c.PoliciesManifest->Get("foo.ruleward"),
              (Record{"foo.ruleward", a, SourceDigest(a), dest}));
    EXPECT_EQ(ReadText(dest), "foo v1");
    EXPECT_EQ(ReadText(c.PoliciesManifest->Get("same")->Dest), "foo v1");
    EXPECT_EQ(server.Requests("/foo.ruleward"), 1);  // one fetch for both keys
  }

  // The next run reads the manifest back: nothing changed, and installing fetches nothing.
  {
    Cache c = open();
    // The second open reads the manifest file written above. Nothing has changed, so installing
    // makes no request and the total stays 1.
    EXPECT_TRUE(CompareManifestToSources(*c.PoliciesManifest, sources).empty());
    auto handlers = install(c, sources);
    ASSERT_TRUE(handlers.has_value()) << handlers.error().Text();
    EXPECT_EQ(readHandler(*(*handlers)[0]), "foo v1");
    EXPECT_EQ(server.TotalRequests(), 1);
  }

  // A record whose digest no longer matches its address is fetched again.
  {
    Cache c = open();
    // Changing only SourceSum makes the record stale although its address still matches, so
    // Install fetches again and the total reaches 2.
    Record r = *c.PoliciesManifest->Get("same");
    r.SourceSum = SourceDigest("something else");
    c.PoliciesManifest->Set("same", r);
    ASSERT_THAT(install(c, sources), IsOk());
    EXPECT_EQ(server.TotalRequests(), 2);
  }

  // A changed address replaces the installed file.
  {
    Cache c = open();
    std::string oldDest = c.PoliciesManifest->Get("foo.ruleward")->Dest;
    std::string b = server.Url("/foo2.ruleward");
    // Only "foo.ruleward" stays configured, at a new address; "same" is reported as removed.
    Sources changed = policies({{"foo.ruleward", b}});
    EXPECT_EQ(CompareManifestToSources(*c.PoliciesManifest, changed),
              (std::vector<ChangeSet>{{"foo.ruleward", InstallOp::CHANGED},
                                      {"same", InstallOp::REMOVED}}));
    ASSERT_THAT(install(c, changed), IsOk());
    // The old file lay inside the policies directory, so replacing the record removes it.
    EXPECT_FALSE(fs::exists(oldDest));
    EXPECT_EQ(ReadText(c.PoliciesManifest->Get("foo.ruleward")->Dest), "foo v2");
  }
}

TEST_F(CacheTest, ExecutableInstallsGetTheOwnersExecuteBit) {
  HttpServer server;
  server.Serve("/plugin", "#!/bin/sh\n");
  std::string a = server.Url("/plugin");
  for (bool executable : {false, true}) {
    Cache c = open();
    // Without a prior record, each iteration fetches and installs the plugin anew.
    c.PoliciesManifest = NewManifest();  // a fresh section: the file is fetched every time
    FileInstaller inst = NewFileInstaller({.Manifest = c.PoliciesManifest,
                                           .TargetDir = c.PoliciesDir,
                                           .WorkDir = work,
                                           .Sources = {{"plugin", {"plugin", a, ""}}},
                                           .Executable = executable});
    ASSERT_THAT(inst.Install(), IsOk());
    // Only the owner's execute bit is checked; the other permission bits are not asserted.
    fs::perms p = fs::status(c.PoliciesManifest->Get("plugin")->Dest).permissions();
    EXPECT_EQ((p & fs::perms::owner_exec) != fs::perms::none, executable);
  }
}

TEST_F(CacheTest, FailedFetchLeavesNoFileAndNoManifest) {
  HttpServer server;
  HttpServer::Response truncated;
  // The server cuts this body short, so the fetch fails part-way through the transfer.
  truncated.Body = std::string(100000, 'x');
  truncated.Truncate = true;
  server.Serve("/big.ruleward", truncated);
  server.Serve("/ok.ruleward", "ok");
  Cache c = open();
  // In name order "a" installs first and then "b" fails, which stops the run.
  auto r =
      install(c, policies({{"a", server.Url("/ok.ruleward")}, {"b", server.Url("/big.ruleward")}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("b installation failed: GET " +
                                           server.Url("/big.ruleward") + ": "))
      << r.error().Text();
  // "a" was installed before "b" failed; "b" left nothing, and the manifest file is unwritten.
  EXPECT_EQ(
      listDir(c.PoliciesDir),
      std::vector<std::string>{"a-" + SourceDigest(server.Url("/ok.ruleward")) + ".ruleward"});
  // The in-memory manifest keeps "a"'s record even though the manifest file was not written.
  EXPECT_TRUE(c.PoliciesManifest->Get("a").has_value());
}

TEST_F(CacheTest, ReplacedFilesAreRemovedOnlyInsideTheKindDirectory) {
  HttpServer server;
  server.Serve("/new.ruleward", "new");
  std::string victim = dir + "/victim";
  WriteText(victim + "/precious", "keep me");
  Cache c = open();
  // A file inside the directory, which may be removed, and a symlink from inside the directory up
  // to the temporary root.
  WriteText(c.PoliciesDir + "/stale-file.ruleward", "stale");
  fs::create_symlink(dir, c.PoliciesDir + "/escape");

  // Only the first dest lies inside the policies directory. The others sit outside it, climb out
  // by "..", pass through the "escape" link, or are the directory itself; each must be kept and
  // reported by a warning.
  struct Case {
    std::string dest;
    bool removed;
  } cases[] = {
      {c.PoliciesDir + "/stale-file.ruleward", true},
      {victim, false},
      {c.PoliciesDir + "/../../../victim", false},
      {c.PoliciesDir + "/escape/victim", false},
      {c.PoliciesDir, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.dest);
    // Each iteration plants a remote record for "p" at that dest. The configured address differs,
    // so Install replaces the record and considers removing the old dest.
    c.PoliciesManifest->Set(
        "p", {"p", "https://old.example/p", SourceDigest("https://old.example/p"), tc.dest});
    FileInstaller inst =
        NewFileInstaller({.Manifest = c.PoliciesManifest,
                          .TargetDir = c.PoliciesDir,
                          .WorkDir = work,
                          .Sources = policies({{"p", server.Url("/new.ruleward")}})});
    ASSERT_THAT(inst.Install(), IsOk());
    EXPECT_EQ(fs::exists(tc.dest), !tc.removed);
    if (tc.removed) {
      EXPECT_TRUE(inst.Warnings().empty());
    } else {
      EXPECT_EQ(inst.Warnings(),
                std::vector<std::string>{"not removing " + tc.dest +
                                         " (the earlier installation of \"p\"): it lies outside "
                                         "the cache directory " +
                                         c.PoliciesDir});
    }
    // Whatever the case, the file beside the planted dests survives.
    EXPECT_EQ(ReadText(victim + "/precious"), "keep me");
    EXPECT_EQ(ReadText(c.PoliciesManifest->Get("p")->Dest), "new");
  }

  // A local source's file is the user's own: it is never removed when replaced.
  WriteText(work + "/mine.ruleward", "mine");
  // The old record is local; replacing it with a remote source must not delete the user's file.
  c.PoliciesManifest->Set("p", {"p", "./mine.ruleward", "", work + "/mine.ruleward"});
  ASSERT_THAT(install(c, policies({{"p", server.Url("/new.ruleward")}})), IsOk());
  EXPECT_TRUE(fs::exists(work + "/mine.ruleward"));

  // Nor does a configured name place an installed file outside the directory.
  auto r = install(c, policies({{"../../escaped", server.Url("/new.ruleward")}}));
  // The key "../../escaped" would name a file outside the directory, so installation refuses it.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(),
            "../../escaped installation failed: invalid name \"../../escaped\": "
            "its file would lie outside " +
                c.PoliciesDir);
}

// Keys that hold paths (a test case's "<case path>/<block name>") name their installed files
// by a digest of the whole key, so that absolute keys and keys climbing out with ".." still
// install inside the kind's directory, and two keys ending alike get files of their own.
TEST_F(CacheTest, KeyDigestNamesKeepFilesInsideTheDirectory) {
  HttpServer server;
  server.Serve("/m.ruleward", "module");
  std::string a = server.Url("/m.ruleward");
  // The element is the key's last "/" element without its extension, with other separators and ":"
  // turned into "_". For example, "odd\\name:x.y" gives "odd_name_x", and a final ".." comes out
  // as "_".
  struct Case {
    std::string key;
    std::string element;  // the readable part of the file name
  } cases[] = {
      {"/abs/policies/test/p/case/mod", "mod"},    {"../../other/test/p/case/mod", "mod"},
      {"../../other/test/q/case/mod", "mod"},      {"test/p/case/collection/lists", "lists"},
      {"test/p/case/odd\\name:x.y", "odd_name_x"}, {"test/p/case/..", "_"},
  };
  Cache c = open();
  Sources sources;
  // All six keys share one address, so one fetch serves every key.
  for (const Case& tc : cases) sources[tc.key] = {tc.key, a, ".ruleward"};
  FileInstaller inst = NewFileInstaller({.Manifest = c.ModulesManifest,
                                         .TargetDir = c.ModulesDir,
                                         .WorkDir = work,
                                         .Sources = sources,
                                         .KeyDigestNames = true});
  ASSERT_THAT(inst.Install(), IsOk());
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.key);
    std::optional<Record> r = c.ModulesManifest->Get(tc.key);
    ASSERT_TRUE(r.has_value());
    // The file name carries the digest of the key, while SourceSum stays the digest of the
    // address. Keys ending alike, such as the "mod" keys, therefore get distinct files.
    EXPECT_EQ(*r,
              (Record{tc.key, a, SourceDigest(a),
                      c.ModulesDir + "/" + tc.element + "-" + SourceDigest(tc.key) + ".ruleward"}));
    EXPECT_EQ(ReadText(r->Dest), "module");
  }
  // Six files plus the manifest: no two keys collided.
  EXPECT_EQ(listDir(c.ModulesDir).size(), std::size(cases) + 1);  // and the manifest

  // Named after the key as before, the same keys would leave the directory.
  Cache plain = open();
  // Without KeyDigestNames, the key itself names the file, and the climbing key is refused.
  plain.ModulesManifest = NewManifest();
  auto r = NewFileInstaller({.Manifest = plain.ModulesManifest,
                             .TargetDir = plain.ModulesDir,
                             .WorkDir = work,
                             .Sources = {{cases[1].key, {cases[1].key, a, ".ruleward"}}}})
               .Install();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(),
            "../../other/test/p/case/mod installation failed: invalid name "
            "\"../../other/test/p/case/mod\": its file would lie outside " +
                plain.ModulesDir);
}

TEST_F(CacheTest, AddressesFromRepositoriesAndSubdirectories) {
  std::string repo = dir + "/repo";
  fs::create_directories(repo);
  // Runs git in the repository with a fixed identity, so commits succeed without any user
  // configuration.
  auto git = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {
        "git", "-C", repo, "-c", "user.name=t", "-c", "user.email=t@example.com"};
    argv.insert(argv.end(), args.begin(), args.end());
    util::Result<std::string> out = fetch::RunCommand(argv);
    ASSERT_TRUE(out.has_value()) << out.error().Text();
  };
  git({"init", "--quiet", "--initial-branch=main"});
  WriteText(repo + "/policies/p.ruleward", "v1");
  WriteText(dir + "/secret", "secret");
  // A committed symlink inside the repository that points at the "secret" file outside it.
  fs::create_symlink(dir + "/secret", repo + "/policies/leak.ruleward");
  git({"add", "."});
  git({"commit", "--quiet", "-m", "one"});
  // Tag v1 holds "v1"; the next commit on main changes the file to "v2".
  git({"tag", "v1"});
  WriteText(repo + "/policies/p.ruleward", "v2");
  git({"commit", "--quiet", "-am", "two"});
  WriteText(work + "/sub/plain.ruleward", "plain");

  std::string repoAddr = "git::file://" + repo;
  Cache c = open();
  // "//" separates the repository from a path inside it, and "?ref=v1" selects the tag; without a
  // ref the head's "v2" is read.
  auto handlers = install(c, policies({{"p.ruleward", repoAddr + "//policies/p.ruleward?ref=v1"},
                                       {"head.ruleward", repoAddr + "//policies/p.ruleward"},
                                       {"plain.ruleward", "sub/plain.ruleward"}}));
  ASSERT_TRUE(handlers.has_value()) << handlers.error().Text();
  EXPECT_EQ(ReadText(c.PoliciesManifest->Get("p.ruleward")->Dest), "v1");
  EXPECT_EQ(ReadText(c.PoliciesManifest->Get("head.ruleward")->Dest), "v2");
  Record plain = *c.PoliciesManifest->Get("plain.ruleward");
  EXPECT_EQ(ReadText(plain.Dest), "plain");
  // A bare relative path is a file source but not a local one, so it is copied in under the digest
  // of its address.
  EXPECT_EQ(plain.Dest,
            c.PoliciesDir + "/plain-" + SourceDigest("sub/plain.ruleward") + ".ruleward");

  // Covers a shorthand address (rejected with the full form suggested), a link leaving the fetched
  // tree, a missing file, and a subdirectory climbing out with "../..".
  struct Bad {
    std::string address, err;
  } bad[] = {
      {"github.com/acme/policies//p.ruleward",
       "k installation failed: source \"github.com/acme/policies\" is a shorthand address; write "
       "it in full as \"git::https://github.com/acme/policies.git//p.ruleward\""},
      {repoAddr + "//policies/leak.ruleward", "k installation failed: \"leak.ruleward\" in " +
                                                  repoAddr +
                                                  "//policies links outside the fetched tree"},
      {repoAddr + "//policies/none.ruleward",
       "k installation failed: \"none.ruleward\" not found in " + repoAddr + "//policies"},
      {repoAddr + "//../../secret",
       "k installation failed: source \"" + repoAddr +
           "//../..\": subdirectory \"../..\" lies outside the fetched tree"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.address);
    auto r = install(c, policies({{"k", b.address}}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), b.err);
  }
  // After all the failures, no "k-" file exists and no installed file holds the secret, so the
  // link's target was never copied.
  for (const std::string& name : listDir(c.PoliciesDir)) {
    EXPECT_FALSE(name.starts_with("k-")) << name;
    // Only regular files are read.
    if (!fs::is_regular_file(c.PoliciesDir + "/" + name)) continue;
    EXPECT_EQ(ReadText(c.PoliciesDir + "/" + name).find("secret"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace ruleward::cache
