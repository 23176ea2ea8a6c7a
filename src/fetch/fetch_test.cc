/*
 * Exercises Fetch end to end against a local HTTP test server, temporary directories, archives
 * built on the spot with libarchive and a real git repository. Each fixture gives a test a fresh
 * temporary directory. Tests check successful downloads, that every failure removes the
 * destination and proxy selection. They also check unpacking by extension or parameter, that
 * archive entries stay inside the destination and git refs and subdirectories. The rest covers
 * literal command arguments, object-store URLs and local files.
 */
#include "fetch/fetch.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fetch/fs.h"
#include "fetch/process.h"
#include "fetch/testing/http_server.h"
#include "util/testing/golden.h"
#include "util/testing/temp_dir.h"

namespace ruleward::fetch {
namespace {

namespace fs = std::filesystem;
using testing::HttpServer;

using util::testing::ReadText;
using util::testing::WriteText;

// One entry of a test archive: 'f' file (data), 'd' directory, 'l' symbolic link (data is
// the target), 'h' hard link (data is the linked name), 'c' character device.
struct Entry {
  std::string name;
  char type = 'f';
  std::string data;
};

enum class Format { TarGz, Zip, Gz };

// The raw format stores only the data of one entry, so Gz archives take exactly one entry. A
// hard-link entry is written with size 0 and no data, because only 'f' entries write data.
void writeArchive(const std::string& path, const std::vector<Entry>& entries, Format format) {
  archive* a = archive_write_new();
  switch (format) {
    case Format::TarGz:
      archive_write_add_filter_gzip(a);
      archive_write_set_format_pax_restricted(a);
      break;
    case Format::Zip:
      archive_write_set_format_zip(a);
      break;
    case Format::Gz:
      archive_write_add_filter_gzip(a);
      archive_write_set_format_raw(a);
      break;
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const Entry& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    switch (e.type) {
      case 'f':
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_perm(en, 0644);
        archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
        break;
      case 'd':
        archive_entry_set_filetype(en, AE_IFDIR);
        archive_entry_set_perm(en, 0755);
        break;
      case 'l':
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_perm(en, 0777);
        archive_entry_set_symlink(en, e.data.c_str());
        break;
      case 'h':
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_perm(en, 0644);
        archive_entry_set_hardlink(en, e.data.c_str());
        archive_entry_set_size(en, 0);
        break;
      case 'c':
        archive_entry_set_filetype(en, AE_IFCHR);
        archive_entry_set_perm(en, 0644);
        archive_entry_set_rdev(en, makedev(1, 3));
        break;
    }
    ASSERT_EQ(archive_write_header(a, en), ARCHIVE_OK) << archive_error_string(a);
    if (e.type == 'f' && !e.data.empty()) {
      ASSERT_EQ(archive_write_data(a, e.data.data(), e.data.size()),
                static_cast<la_ssize_t>(e.data.size()));
    }
    archive_entry_free(en);
  }
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
}

// The bytes are read back and the file removed, so the server holds the archive in memory and
// nothing extra is left in dir.
std::string archiveBytes(const std::vector<Entry>& entries, Format format, const std::string& dir) {
  std::string path = dir + "/bytes.tmp";
  writeArchive(path, entries, format);
  std::string data = ReadText(path);
  fs::remove(path);
  return data;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : key(name) {
    // The previous value is kept so the destructor can restore it, or unset the variable when
    // there was none.
    if (const char* old = std::getenv(name)) saved = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved) {
      ::setenv(key.c_str(), saved->c_str(), 1);
    } else {
      ::unsetenv(key.c_str());
    }
  }

 private:
  std::string key;
  std::optional<std::string> saved;
};

class FetchTest : public ::testing::Test {
 protected:
  // tmp is declared before dir, so it is constructed first and dir can take its path; reordering
  // these members would read an unconstructed object.
  util::testing::TempDir tmp{"fetch-test"};
  std::string dir = tmp.Path();
};

TEST_F(FetchTest, HttpDownloadsOneFileOverAFreshConnection) {
  HttpServer server;
  server.Serve("/p.ruleward", "main = true\n");
  std::string dst = dir + "/p.ruleward";
  ASSERT_TRUE(Fetch(server.Url("/p.ruleward"), dst, Mode::File));
  EXPECT_EQ(ReadText(dst), "main = true\n");
  ASSERT_EQ(server.TotalRequests(), 1);
  // The single request must carry "Connection: close", matching the one-connection-per-transfer
  // behaviour of the HTTP getter.
  EXPECT_NE(server.RequestTexts()[0].find("Connection: close"), std::string::npos);
}

TEST_F(FetchTest, FailedDownloadsLeaveNoFileBehind) {
  HttpServer server;
  HttpServer::Response truncated;
  truncated.Body = std::string(10000, 'x');
  truncated.Truncate = true;
  server.Serve("/truncated", truncated);
  HttpServer::Response hang;
  hang.Hang = true;
  server.Serve("/hang", hang);
  HttpServer::Response broken;
  broken.Status = 500;
  broken.Body = "oops";
  server.Serve("/broken", broken);

  // A copy of the defaults with only "http" replaced. The 300 ms limit makes the hanging response
  // fail quickly, while every other scheme keeps its default getter.
  Getters getters = DefaultGetters();
  HttpOptions quick;
  quick.Timeout = std::chrono::milliseconds(300);
  getters["http"] = NewHttpGetter(quick);

  struct Case {
    std::string path, wantText;
  } cases[] = {
      {"/missing", "bad response code: 404"},
      {"/broken", "bad response code: 500"},
      {"/truncated", "GET " + server.Url("/truncated") + ": transfer closed"},
      {"/hang", "timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string dst = dir + "/out";
    // Writing "old" first shows that failure removes a destination that existed before the call,
    // not just one the fetch created.
    WriteText(dst, "old");  // a failed fetch removes the destination too
    util::Status st = Fetch(server.Url(c.path), dst, Mode::File, getters);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Text().find(c.wantText), std::string::npos) << st.error().Text();
    EXPECT_FALSE(fs::exists(dst));
  }
}

TEST_F(FetchTest, HttpUsesProxyFromEnvironmentExceptForLoopback) {
  HttpServer proxy;
  proxy.Serve("http://policies.example.invalid/p.ruleward", "via proxy");
  // Both spellings are set and both NO_PROXY spellings emptied, so inherited environment values
  // cannot change which proxy is used. The proxy serves the absolute URL as its request target.
  // The ".invalid" host cannot be resolved, so success proves the request went through the proxy.
  ScopedEnv http("http_proxy", proxy.Url(""));
  ScopedEnv upper("HTTP_PROXY", proxy.Url(""));
  ScopedEnv none("NO_PROXY", "");
  ScopedEnv noneLower("no_proxy", "");

  std::string dst = dir + "/p";
  util::Status st = Fetch("http://policies.example.invalid/p.ruleward", dst, Mode::File);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(ReadText(dst), "via proxy");

  // A loopback server is reached directly even with a proxy configured.
  HttpServer direct;
  direct.Serve("/q", "direct");
  ASSERT_TRUE(Fetch(direct.Url("/q"), dst, Mode::File));
  EXPECT_EQ(ReadText(dst), "direct");
  // The loopback fetch must not add a request at the proxy, so the count stays at the single
  // proxied request.
  EXPECT_EQ(proxy.TotalRequests(), 1);
}

TEST_F(FetchTest, ArchivesAreUnpackedByExtensionOrParameter) {
  HttpServer server;
  std::vector<Entry> tree = {{"top.ruleward", 'f', "top"},
                             {"sub", 'd', ""},
                             {"sub/q.ruleward", 'f', "q"},
                             {"sub/link.ruleward", 'l', "q.ruleward"}};
  // Only the tar tree gets a hard link. "/download" has no extension, so only "?archive=zip" makes
  // it unpack, and "/fake.tar.gz" is plain text that libarchive rejects.
  std::vector<Entry> tarTree = tree;  // zip has no hard links
  tarTree.push_back({"hard.ruleward", 'h', "sub/q.ruleward"});
  server.Serve("/bundle.tar.gz", archiveBytes(tarTree, Format::TarGz, dir));
  server.Serve("/bundle.zip", archiveBytes(tree, Format::Zip, dir));
  server.Serve("/download", archiveBytes(tree, Format::Zip, dir));
  server.Serve("/p.ruleward.gz", archiveBytes({{"data", 'f', "gunzipped"}}, Format::Gz, dir));
  server.Serve("/one.tgz", archiveBytes({{"only.ruleward", 'f', "only"}}, Format::TarGz, dir));
  server.Serve("/fake.tar.gz", "not compressed");

  for (const std::string& src : {server.Url("/bundle.tar.gz"), server.Url("/bundle.zip"),
                                 server.Url("/download?archive=zip")}) {
    SCOPED_TRACE(src);
    std::string out = dir + "/tree";
    ASSERT_TRUE(Fetch(src, out, Mode::Dir));
    EXPECT_EQ(ReadText(out + "/top.ruleward"), "top");
    EXPECT_EQ(ReadText(out + "/sub/link.ruleward"), "q");
    if (src.ends_with(".tar.gz")) {
      EXPECT_EQ(ReadText(out + "/hard.ruleward"), "q");
    }
    fs::remove_all(out);
    // With a subdirectory only that directory arrives.
    ASSERT_TRUE(Fetch(src.find('?') != std::string::npos ? server.Url("/download//sub?archive=zip")
                                                         : src + "//sub",
                      out, Mode::Dir));
    EXPECT_EQ(ReadText(out + "/q.ruleward"), "q");
    EXPECT_FALSE(fs::exists(out + "/top.ruleward"));
    fs::remove_all(out);
  }

  std::string file = dir + "/file";
  ASSERT_TRUE(Fetch(server.Url("/p.ruleward.gz"), file, Mode::File));
  EXPECT_EQ(ReadText(file), "gunzipped");
  // A tree archive holding exactly one regular file can be fetched in file mode and yields that
  // file.
  ASSERT_TRUE(Fetch(server.Url("/one.tgz"), file, Mode::File));
  EXPECT_EQ(ReadText(file), "only");

  struct Bad {
    std::string src;
    Mode mode;
    std::string err;
  } bad[] = {
      {server.Url("/bundle.tar.gz"), Mode::File,
       "tar.gz: the archive holds 3 files, but a single file was asked for"},
      {server.Url("/fake.tar.gz"), Mode::Dir, "tar.gz: Unrecognized archive format"},
      {server.Url("/p.ruleward.gz"), Mode::Dir,
       "gz: a single compressed file cannot be unpacked into a directory"},
      {server.Url("/download?archive=rar"), Mode::Dir, "unknown archive format \"rar\""},
      {server.Url("/bundle.zip//../.."), Mode::Dir,
       "source \"" + server.Url("/bundle.zip//../..") +
           "\": subdirectory \"../..\" lies outside the fetched tree"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.src);
    std::string out = dir + "/bad";
    util::Status st = Fetch(c.src, out, c.mode);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.err);
    EXPECT_FALSE(fs::exists(out));
  }
}

// Unpack is called directly. dst sits two levels below dir, so an escaping "../evil" would land in
// x/y/evil, and both that spot and x/evil are checked. In "link out through another link", b
// points to "." and a to "b/..", which resolves through b to the parent. "secret" must be
// unchanged, showing the hard link wrote nothing through it.
TEST_F(FetchTest, ArchiveEntriesNeverLandOutsideTheDestination) {
  std::string outside = dir + "/outside";
  fs::create_directories(outside);
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    Format format;
    std::string err;
  } cases[] = {
      {"dot-dot",
       {{"ok", 'f', "x"}, {"../evil", 'f', "x"}},
       Format::TarGz,
       "tar.gz: archive entry \"../evil\" would be written outside the destination"},
      {"nested dot-dot",
       {{"a/../../evil", 'f', "x"}},
       Format::TarGz,
       "tar.gz: archive entry \"a/../../evil\" would be written outside the destination"},
      {"absolute",
       {{outside + "/evil", 'f', "x"}},
       Format::TarGz,
       "tar.gz: archive entry \"" + outside + "/evil\" would be written outside the destination"},
      {"zip dot-dot",
       {{"../evil", 'f', "x"}},
       Format::Zip,
       "zip: archive entry \"../evil\" would be written outside the destination"},
      {"link out by name",
       {{"esc", 'l', "../outside"}, {"esc/evil", 'f', "x"}},
       Format::TarGz,
       "tar.gz: archive entry \"esc\" links outside the destination"},
      {"absolute link",
       {{"esc", 'l', outside}, {"esc/evil", 'f', "x"}},
       Format::TarGz,
       "tar.gz: archive entry \"esc\" links outside the destination"},
      {"link out through another link",
       {{"b", 'l', "."}, {"a", 'l', "b/.."}},
       Format::TarGz,
       "tar.gz: archive entry \"a\" links outside the destination"},
      {"hard link out",
       {{"h", 'h', "../outside/secret"}},
       Format::TarGz,
       "tar.gz: archive entry \"h\" would be written outside the destination"},
      {"device",
       {{"dev", 'c', ""}},
       Format::TarGz,
       "tar.gz: archive entry \"dev\" is not a file, directory or link"},
  };
  // The secret file is written once before all cases and checked after each one.
  WriteText(outside + "/secret", "secret");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string archive = dir + "/a";
    writeArchive(archive, c.entries, c.format);
    std::string dst = dir + "/x/y/dst";
    util::Status st = Unpack(c.format == Format::Zip ? "zip" : "tar.gz", archive, dst, Mode::Dir);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.err);
    EXPECT_FALSE(fs::exists(dst));
    EXPECT_FALSE(fs::exists(dir + "/x/y/evil"));
    EXPECT_FALSE(fs::exists(dir + "/x/evil"));
    EXPECT_FALSE(fs::exists(outside + "/evil"));
    EXPECT_EQ(ReadText(outside + "/secret"), "secret");
  }
}

class GitFetchTest : public FetchTest {
 protected:
  // The "-c" identity settings let commits succeed without any user git configuration, and "-C"
  // runs every command in repo.
  void git(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {
        "git", "-C", repo, "-c", "user.name=t", "-c", "user.email=t@example.com"};
    argv.insert(argv.end(), args.begin(), args.end());
    util::Result<std::string> out = RunCommand(argv);
    ASSERT_TRUE(out.has_value()) << out.error().Text();
  }

  // The first commit is tagged v1 and the second changes sub/p.ruleward to v2, so main's head
  // reads "v2" and the tag reads "v1".
  void SetUp() override {
    FetchTest::SetUp();
    repo = dir + "/repo";
    fs::create_directories(repo);
    git({"init", "--quiet", "--initial-branch=main"});
    WriteText(repo + "/sub/p.ruleward", "v1");
    WriteText(repo + "/top.ruleward", "top");
    git({"add", "."});
    git({"commit", "--quiet", "-m", "one"});
    git({"tag", "v1"});
    WriteText(repo + "/sub/p.ruleward", "v2");
    git({"commit", "--quiet", "-am", "two"});
  }

  std::string repo;
};

TEST_F(GitFetchTest, ClonesAtRefAndTakesSubdirectory) {
  struct Case {
    std::string query, want;
  } cases[] = {{"", "v2"}, {"?ref=v1", "v1"}, {"?ref=v1&depth=1", "v1"}, {"?ref=main", "v2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::string out = dir + "/out";
    util::Status st = Fetch("git::file://" + repo + "//sub" + c.query, out, Mode::Dir);
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(ReadText(out + "/p.ruleward"), c.want);
    EXPECT_FALSE(fs::exists(out + "/top.ruleward"));
    fs::remove_all(out);
  }
}

// The "ext" transport would run a shell command, and a ref starting with "--" could be read as a
// git option. Both are refused, and the marker file must never appear. "%20" is decoded in the
// reported ref.
TEST_F(GitFetchTest, RefusesWhatCouldRunCommandsOrIsNotARepositoryTree) {
  std::string marker = dir + "/marker";
  struct Case {
    std::string src;
    Mode mode;
    std::string err;
  } cases[] = {
      {"git::ext::sh -c touch% " + marker, Mode::Dir, "git: unsupported URL scheme \"ext\""},
      {"git::file://" + repo + "?ref=--upload-pack=touch%20" + marker, Mode::Dir,
       "git: invalid git ref \"--upload-pack=touch " + marker + "\""},
      {"git::file://" + repo, Mode::File,
       "git: file://" + repo +
           ": a single file cannot be fetched from a repository; name it after \"//\""},
      {"git::file://" + repo + "?depth=x", Mode::Dir, "git: invalid depth \"x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    util::Status st = Fetch(c.src, dir + "/out", c.mode);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.err);
  }
  // An unknown ref only fails at checkout, after cloning, and the partial destination is still
  // removed.
  util::Status st = Fetch("git::file://" + repo + "?ref=nosuchref", dir + "/out", Mode::Dir);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("git checkout: git exited with status "))
      << st.error().Text();
  EXPECT_FALSE(fs::exists(dir + "/out"));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(FetchTest, HgWithoutTheCommandSaysSo) {
  // PATH points at the empty temporary directory, so no hg can be found and the error names the
  // missing command.
  ScopedEnv path("PATH", dir);
  util::Status st = Fetch("hg::https://hg.example/repo//p.ruleward", dir + "/out", Mode::Dir);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "hg: the Mercurial command \"hg\" is not installed (not found on PATH); install it "
            "to fetch hg:: sources");
}

// Arguments reach echo without a shell, so ";" and "$(...)" print literally. On failure the error
// carries the exit status followed by the command's stderr.
TEST_F(FetchTest, CommandsTakeArgumentsLiterally) {
  std::string marker = dir + "/marker";
  util::Result<std::string> out = RunCommand({"echo", "a; touch " + marker, "$(touch x)"});
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(*out, "a; touch " + marker + " $(touch x)\n");
  EXPECT_FALSE(fs::exists(marker));
  out = RunCommand({"sh", "-c", "echo oops >&2; exit 3"});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().Text(), "sh exited with status 3: oops");
  EXPECT_EQ(RunCommand({"no-such-command-here"}).error().Text(),
            "no-such-command-here: command not found on PATH");
}

// "version" is passed on as "versionId", and other parameters such as "region" are dropped. A
// googleapis address moves to storage.googleapis.com, while another host only loses "/storage/v1".
// A bucket without an object is refused.
TEST(ObjectUrlTest, PublicObjectUrls) {
  struct Case {
    std::string in, s3, gcs;
  } cases[] = {
      {"https://s3.amazonaws.com/bucket/dir/p.ruleward?version=7",
       "https://s3.amazonaws.com/bucket/dir/p.ruleward?versionId=7", ""},
      {"https://s3-eu-west-1.amazonaws.com/bucket/p?region=eu-west-1",
       "https://s3-eu-west-1.amazonaws.com/bucket/p", ""},
      {"https://www.googleapis.com/storage/v1/bucket/dir/p.ruleward", "",
       "https://storage.googleapis.com/bucket/dir/p.ruleward"},
      {"http://127.0.0.1:9/storage/v1/bucket/p", "", "http://127.0.0.1:9/bucket/p"},
  };
  for (const auto& c : cases) {
    Url u = Url::Parse(c.in).value();
    if (!c.s3.empty()) {
      EXPECT_EQ(S3ObjectUrl(u).value().String(), c.s3);
    }
    if (!c.gcs.empty()) {
      EXPECT_EQ(GcsObjectUrl(u).value().String(), c.gcs);
    }
  }
  EXPECT_EQ(S3ObjectUrl(Url::Parse("https://s3.amazonaws.com/b/k?aws_access_key_id=A").value())
                .error()
                .Text(),
            "s3: aws_access_key_id: credentials are not supported; only public objects can be "
            "fetched");
  EXPECT_FALSE(
      GcsObjectUrl(Url::Parse("https://www.googleapis.com/storage/v1/bucket").value()).has_value());
}

TEST_F(FetchTest, ObjectStoresDownloadOverHttp) {
  HttpServer server;
  server.Serve("/bucket/p.ruleward", "object");
  server.Serve("/bucket/bundle.zip", archiveBytes({{"d/q.ruleward", 'f', "q"}}, Format::Zip, dir));
  std::string out = dir + "/out";
  ASSERT_TRUE(Fetch("s3::" + server.Url("/bucket/p.ruleward"), out, Mode::File));
  EXPECT_EQ(ReadText(out), "object");
  ASSERT_TRUE(Fetch("gcs::" + server.Url("/storage/v1/bucket/p.ruleward"), out, Mode::File));
  EXPECT_EQ(ReadText(out), "object");
  // Both addresses reach the same object, because the gcs prefix "/storage/v1" is dropped, so the
  // server sees two requests for "/bucket/p.ruleward".
  EXPECT_EQ(server.Requests("/bucket/p.ruleward"), 2);
  ASSERT_TRUE(Fetch("s3::" + server.Url("/bucket/bundle.zip//d"), out + "-dir", Mode::Dir));
  EXPECT_EQ(ReadText(out + "-dir/q.ruleward"), "q");
  // Without an archive extension an object store cannot supply a directory.
  util::Status st = Fetch("s3::" + server.Url("/bucket/dir"), out, Mode::Dir);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "s3: " + server.Url("/bucket/dir") +
                                   ": a directory can only be fetched from s3 as an archive "
                                   "(.zip, .tar.gz, ...)");
}

// The link's relative target points out of the source tree. The "//sub" fetch copies the tree
// rather than linking to it, so the result is no symbolic link and the link is copied unchanged.
// "elsewhere" keeping its single entry shows nothing was written next to the link's target.
TEST_F(FetchTest, LocalFilesAndAddressErrors) {
  WriteText(dir + "/src/sub/p.ruleward", "local");
  WriteText(dir + "/elsewhere/x", "x");
  fs::create_symlink("../../elsewhere/x", dir + "/src/sub/link");
  std::string out = dir + "/out";
  ASSERT_TRUE(Fetch("file://" + dir + "/src/sub/p.ruleward", out, Mode::File));
  EXPECT_EQ(ReadText(out), "local");
  ASSERT_TRUE(Fetch("file://" + dir + "/src//sub", out + "-dir", Mode::Dir));
  EXPECT_EQ(ReadText(out + "-dir/p.ruleward"), "local");
  EXPECT_FALSE(fs::is_symlink(out + "-dir"));
  // Links in a copied tree are copied as links, in their place.
  EXPECT_EQ(fs::read_symlink(out + "-dir/link"), "../../elsewhere/x");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/elsewhere"), fs::directory_iterator()), 1);

  struct Bad {
    std::string src;
    Mode mode;
    std::string err;
  } bad[] = {
      {"ftp://h/p", Mode::File, "download not supported for scheme \"ftp\""},
      {"p.ruleward", Mode::File, "invalid source \"p.ruleward\": the address has no scheme"},
      {"file://" + dir + "/src//sub", Mode::File,
       "source \"file://" + dir + "/src//sub\": a subdirectory can only be fetched as a directory"},
      {"file://" + dir + "/src//nope", Mode::Dir,
       "source \"file://" + dir + "/src//nope\": subdirectory \"nope\" not found"},
      {"file://" + dir + "/missing", Mode::File,
       "file: open " + dir + "/missing: No such file or directory"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.src);
    util::Status st = Fetch(c.src, dir + "/bad", c.mode);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.err);
  }
}

}  // namespace
}  // namespace ruleward::fetch
