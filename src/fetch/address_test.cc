/*
 * Tests the address layer as tables of cases, each checked in a loop that streams the failing
 * input into the message. The layer covers path cleaning, relative paths and containment, URL
 * parsing, printing and query editing. It also covers splitting a "//subdir" and a "name::" getter
 * prefix off a source, and Detect's rewriting of shorthand addresses into full ones against a
 * working directory.
 */
#include "fetch/address.h"

#include <gtest/gtest.h>

#include "fetch/path.h"
#include "fetch/url.h"

namespace ruleward::fetch {
namespace {

// CleanPath turns "" into "." and drops ".." at the root ("/../a" gives "/a"). A relative path
// keeps the ".." it cannot cancel ("a/../.." gives "..").
TEST(PathTest, CleanRelAndInside) {
  struct Case {
    std::string in, want;
  } clean[] = {
      {"", "."},  {"a//b/./c/", "a/b/c"}, {"/../a", "/a"}, {"a/../..", ".."}, {"./a/../b", "b"},
      {"/", "/"}, {"../../x", "../../x"},
  };
  for (const auto& c : clean) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;

  // RelPath gives nullopt when one side is absolute and the other relative, or when the base
  // itself climbs with "..". The case "/a/b" to "/a/bc" gives "../bc", so elements are compared,
  // not string prefixes.
  struct RelCase {
    std::string base, target;
    std::optional<std::string> want;
  } rel[] = {
      {"/a/b", "/a/b/c/d", "c/d"}, {"/a/b", "/a/x", "../x"},    {"/a", "/a", "."},
      {"/a", "b", std::nullopt},   {"../a", "b", std::nullopt}, {".", "../x", "../x"},
      {"/a/b", "/a/bc", "../bc"},
  };
  for (const auto& c : rel)
    EXPECT_EQ(RelPath(c.base, c.target), c.want) << c.base << " " << c.target;

  // acceptSame decides whether the root itself counts. Paths are cleaned before comparing, so
  // "/r/a/../../r/b" is inside while "/r/../x" is not. "/rx/a" shares the text prefix "/r" but is
  // not inside it, and a relative path is never inside an absolute root.
  struct InsideCase {
    std::string root, path;
    bool acceptSame, want;
  } inside[] = {
      {"/r", "/r/a", false, true},
      {"/r", "/r", false, false},
      {"/r", "/r", true, true},
      {"/r", "/r/../x", true, false},
      {"/r", "/rx/a", true, false},
      {"/r", "r/a", true, false},
      {"/r", "/r/a/../../r/b", false, true},
  };
  for (const auto& c : inside) {
    EXPECT_EQ(PathInside(c.root, c.path, c.acceptSame), c.want) << c.root << " " << c.path;
  }
}

// Host keeps the port but not the userinfo, and the query excludes the fragment. The file URL has
// an empty host and keeps its percent escapes in Path.
TEST(UrlTest, ParsesPartsAndPrintsBack) {
  struct Case {
    std::string in, scheme, host, path, query;
  } cases[] = {
      {"https://user@h.example:8443/a/b.zip?archive=zip&x=1#f", "https", "h.example:8443",
       "/a/b.zip", "archive=zip&x=1"},
      {"file:///abs/p%20q.ruleward", "file", "", "/abs/p%20q.ruleward", ""},
      {"HTTP://h/", "http", "h", "/", ""},
      {"relative/path", "", "", "relative/path", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    util::Result<Url> u = Url::Parse(c.in);
    ASSERT_TRUE(u.has_value()) << u.error().Text();
    EXPECT_EQ(u->Scheme, c.scheme);
    EXPECT_EQ(u->Host, c.host);
    EXPECT_EQ(u->Path, c.path);
    EXPECT_EQ(u->RawQuery, c.query);
    if (c.scheme != "http") {
      EXPECT_EQ(u->String(), c.in);
    }
  }
  EXPECT_EQ(Url::Parse("file:///abs/p%20q").value().DecodedPath(), "/abs/p q");
  // A colon in the first path segment of a scheme-less address is refused, so scp-style repository
  // addresses only work after Detect rewrites them.
  EXPECT_EQ(Url::Parse("git@host:a/b").error().Text(),
            "parse \"git@host:a/b\": first path segment in URL cannot contain colon");
  EXPECT_EQ(Url::Parse(":x").error().Text(), "parse \":x\": missing protocol scheme");
  EXPECT_FALSE(Url::Parse("http://h/\n").has_value());
}

TEST(UrlTest, QueryEditingKeepsOtherParameters) {
  // QueryGet decodes both "%2F" and "+". Deleting parameters leaves the raw text of the rest
  // ("x=a+b") untouched, and deleting the last one drops the "?" entirely. QueryAdd encodes a
  // space as "+" and "&" as "%26".
  Url u = Url::Parse("https://h/r.git?ref=v%2F1&depth=1&x=a+b").value();
  EXPECT_EQ(u.QueryGet("ref"), "v/1");
  EXPECT_EQ(u.QueryGet("x"), "a b");
  EXPECT_EQ(u.QueryGet("none"), std::nullopt);
  u.QueryDel("ref");
  u.QueryDel("depth");
  EXPECT_EQ(u.String(), "https://h/r.git?x=a+b");
  u.QueryDel("x");
  EXPECT_EQ(u.String(), "https://h/r.git");
  u.QueryAdd("versionId", "a b&c");
  EXPECT_EQ(u.String(), "https://h/r.git?versionId=a+b%26c");
}

TEST(AddressTest, SubdirAndForcedGetter) {
  struct Case {
    std::string in, source, subdir;
  } cases[] = {
      {"https://h/a.zip", "https://h/a.zip", ""},
      {"https://h/a.zip//dir/f.ruleward", "https://h/a.zip", "dir/f.ruleward"},
      {"git::https://h/r.git//sub?ref=v1", "git::https://h/r.git?ref=v1", "sub"},
      {"file:///abs//p", "file:///abs", "p"},
      {"https://h/x?u=https://o//p", "https://h/x?u=https://o//p", ""},
      {"github.com/a/b//sub", "github.com/a/b", "sub"},
  };
  for (const auto& c : cases) {
    auto [source, subdir] = SourceDirSubdir(c.in);
    EXPECT_EQ(source, c.source) << c.in;
    EXPECT_EQ(subdir, c.subdir) << c.in;
    // Joining the split parts and splitting again must give back the same pair for every case.
    EXPECT_EQ(SourceDirSubdir(JoinSubdir(source, subdir)), std::make_pair(source, subdir)) << c.in;
  }
  // JoinSubdir puts the subdir before the query, the inverse of the split above.
  EXPECT_EQ(JoinSubdir("git::https://h/r.git?ref=v1", "sub"), "git::https://h/r.git//sub?ref=v1");
  EXPECT_EQ(ForcedGetter("git::https://h/r"),
            std::make_pair(std::string("git"), std::string("https://h/r")));
  EXPECT_EQ(ForcedGetter("https://h/r"), std::make_pair(std::string(), std::string("https://h/r")));
  // A prefix containing a space is not taken as a getter name, so the whole string is returned
  // with an empty name.
  EXPECT_EQ(ForcedGetter("a b::c"), std::make_pair(std::string(), std::string("a b::c")));
}

// Every case uses "/work/dir" as the working directory. A hosted owner/repo gains ".git" and a
// "git::" prefix, and anything after owner/repo becomes the "//" subdir. A virtual-host bucket
// moves into the path. Relative paths are resolved against the working directory with ".." cleaned
// away but a "//" kept.
TEST(AddressTest, DetectNormalisesShorthand) {
  struct Case {
    std::string in, want;
  } cases[] = {
      // Full addresses pass unchanged.
      {"https://example.com/p.ruleward", "https://example.com/p.ruleward"},
      {"git::https://example.com/r.git//sub?ref=v1", "git::https://example.com/r.git//sub?ref=v1"},
      // Hosted repositories.
      {"github.com/acme/policies", "git::https://github.com/acme/policies.git"},
      {"github.com/acme/policies.git?ref=v2", "git::https://github.com/acme/policies.git?ref=v2"},
      {"github.com/acme/policies/sub/p.ruleward?ref=v2",
       "git::https://github.com/acme/policies.git//sub/p.ruleward?ref=v2"},
      {"github.com/acme/policies/sub//p.ruleward",
       "git::https://github.com/acme/policies.git//sub/p.ruleward"},
      {"gitlab.com/acme/policies", "git::https://gitlab.com/acme/policies.git"},
      // Plain repositories.
      {"git@example.com:acme/policies.git?ref=v1",
       "git::ssh://git@example.com/acme/policies.git?ref=v1"},
      // The repository hosting service.
      {"bitbucket.org/acme/policies", "git::https://bitbucket.org/acme/policies.git"},
      // Cloud storage.
      {"www.googleapis.com/storage/v1/bucket/dir/p.ruleward",
       "gcs::https://www.googleapis.com/storage/v1/bucket/dir/p.ruleward"},
      // Object storage, path style and virtual-host style.
      {"s3.amazonaws.com/bucket/p.ruleward", "s3::https://s3.amazonaws.com/bucket/p.ruleward"},
      {"bucket.s3.amazonaws.com/dir/p.ruleward",
       "s3::https://s3.amazonaws.com/bucket/dir/p.ruleward"},
      {"bucket.s3-eu-west-1.amazonaws.com/p.ruleward",
       "s3::https://s3-eu-west-1.amazonaws.com/bucket/p.ruleward"},
      {"bucket.s3.eu-west-1.amazonaws.com/p.ruleward?version=3",
       "s3::https://s3.eu-west-1.amazonaws.com/bucket/p.ruleward?version=3"},
      {"s3.eu-west-1.amazonaws.com/bucket/p", "s3::https://s3.eu-west-1.amazonaws.com/bucket/p"},
      // Local files.
      {"/abs/p.ruleward", "file:///abs/p.ruleward"},
      {"sub/p.ruleward", "file:///work/dir/sub/p.ruleward"},
      {"sub//p.ruleward", "file:///work/dir/sub//p.ruleward"},
      {"../x/p.ruleward", "file:///work/x/p.ruleward"},
  };
  for (const auto& c : cases) {
    util::Result<std::string> got = Detect(c.in, "/work/dir");
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.in;
  }

  // A relative path with an empty working directory is refused. An empty input yields a message
  // with nothing after the colon.
  struct Bad {
    std::string in, pwd, err;
  } bad[] = {
      {"github.com/acme", "/w", "github.com URLs should be github.com/username/repo"},
      {"www.googleapis.com/storage/v1/bucket", "/w", "URL is not a valid GCS URL"},
      {"a.b.c.d.e.f.amazonaws.com/k", "/w", "URL is not a valid S3 URL"},
      {"p.ruleward", "", "relative path \"p.ruleward\" needs a working directory"},
      {"", "/w", "invalid source string: "},
  };
  for (const auto& c : bad) {
    util::Result<std::string> got = Detect(c.in, c.pwd);
    ASSERT_FALSE(got.has_value()) << c.in << " gave " << *got;
    EXPECT_EQ(got.error().Text(), c.err);
  }
}

}  // namespace
}  // namespace ruleward::fetch
