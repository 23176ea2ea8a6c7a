// Getters for version-control repositories, run through the installed `git` and `hg`
// commands with argument vectors.
#include <fmt/format.h>

#include <algorithm>

#include "fetch/fetch.h"
#include "fetch/process.h"
#include "util/quote.h"

namespace ruleward::fetch {
namespace {

// Transports that name a network location or a local path. Others ("ext::" runs a command)
// are refused before the command sees them.
bool allowedScheme(std::string_view scheme) {
  return scheme == "https" || scheme == "http" || scheme == "ssh" || scheme == "git" ||
         scheme == "file";
}

// A revision is passed as an argument of its own; one that starts with "-" would read as an
// option.
util::Status checkRevision(std::string_view what, std::string_view rev) {
  // Empty revisions are refused as well. The message begins with the first word of `what`, so "git
  // ref" gives "git: invalid git ref" and then the quoted revision.
  if (rev.empty() || rev[0] == '-') {
    return util::Error(
        fmt::format("{}: invalid {} {}", what.substr(0, what.find(' ')), what, util::Quote(rev)));
  }
  return util::OkStatus();
}

class GitGetter final : public Getter {
 public:
  util::Status Get(const std::string& dst, const Url& in) const override {
    if (!allowedScheme(in.Scheme)) {
      return util::Error(fmt::format("git: unsupported URL scheme {}", util::Quote(in.Scheme)));
    }
    // The copy lets ref and depth be removed from the address given to git while the caller's Url
    // stays unchanged.
    Url u = in;
    std::optional<std::string> ref = u.QueryGet("ref");
    std::optional<std::string> depth = u.QueryGet("depth");
    // QueryGet returns an empty string for a bare "sshkey", so the parameter fails even without a
    // value.
    if (u.QueryGet("sshkey")) return util::Error("git: the sshkey parameter is not supported");
    u.QueryDel("ref");
    u.QueryDel("depth");
    if (ref) RW_RETURN_IF_ERROR(checkRevision("git ref", *ref));
    // The depth must be 1 to 9 digits and positive. Nine digits keep std::stoi within int range,
    // and "0" or "000" fail the <= 0 test.
    if (depth &&
        (depth->empty() || depth->size() > 9 ||
         !std::all_of(depth->begin(), depth->end(), [](char c) { return c >= '0' && c <= '9'; }) ||
         std::stoi(*depth) <= 0)) {
      return util::Error(fmt::format("git: invalid depth {}", util::Quote(*depth)));
    }

    // Prompts for credentials would wait forever on a build machine.
    std::vector<std::string> env = {"GIT_TERMINAL_PROMPT=0"};
    // Passing "-c protocol.ext.allow=never" on the command line also refuses the ext transport for
    // this clone.
    std::vector<std::string> clone = {"git", "-c", "protocol.ext.allow=never", "clone", "--quiet"};
    // With a depth, the ref goes to clone as --branch so the shallow history is taken at it.
    // Without a depth, the ref is checked out after a full clone.
    if (depth) {
      clone.push_back("--depth=" + *depth);
      if (ref) clone.push_back("--branch=" + *ref);
    }
    // The "--" ends the options, so an address or destination starting with "-" is not read as
    // one.
    clone.push_back("--");
    clone.push_back(u.String());
    clone.push_back(dst);
    util::Result<std::string> out = RunCommand(clone, env);
    if (!out.has_value()) return out.error().Wrap("git clone: ");
    if (ref && !depth) {
      // The "--" after the ref makes git treat it as a revision, not a path.
      out = RunCommand({"git", "-C", dst, "checkout", "--quiet", *ref, "--"}, env);
      if (!out.has_value()) return out.error().Wrap("git checkout: ");
    }
    return util::OkStatus();
  }

  // Always fails: a repository source cannot name a single file.
  util::Status GetFile(const std::string&, const Url& u) const override {
    return util::Error(fmt::format(
        "git: {}: a single file cannot be fetched from a repository; name it after \"//\"",
        u.String()));
  }
};

class HgGetter final : public Getter {
 public:
  util::Status Get(const std::string& dst, const Url& in) const override {
    // The tool is checked first, so a missing hg is reported before a bad scheme.
    if (!FindExecutable("hg").has_value()) {
      return util::Error(
          "hg: the Mercurial command \"hg\" is not installed (not found on PATH); install it to "
          "fetch hg:: sources");
    }
    if (!allowedScheme(in.Scheme)) {
      return util::Error(fmt::format("hg: unsupported URL scheme {}", util::Quote(in.Scheme)));
    }
    Url u = in;
    std::optional<std::string> rev = u.QueryGet("rev");
    // "rev" wins over "ref"; both are removed from the address either way.
    if (!rev) rev = u.QueryGet("ref");
    u.QueryDel("rev");
    u.QueryDel("ref");
    if (rev) RW_RETURN_IF_ERROR(checkRevision("hg revision", *rev));
    std::string source = u.String();
    // For file addresses, hg is given the decoded local path rather than the URL text.
    if (u.Scheme == "file") source = u.DecodedPath();
    util::Result<std::string> out =
        RunCommand({"hg", "clone", "--noninteractive", "--noupdate", "--", source, dst});
    if (!out.has_value()) return out.error().Wrap("hg clone: ");
    out = RunCommand({"hg", "update", "--noninteractive", "--clean", "-R", dst, "--rev",
                      rev.value_or("default")});
    if (!out.has_value()) return out.error().Wrap("hg update: ");
    return util::OkStatus();
  }

  util::Status GetFile(const std::string&, const Url& u) const override {
    return util::Error(fmt::format(
        "hg: {}: a single file cannot be fetched from a repository; name it after \"//\"",
        u.String()));
  }
};

}  // namespace

// Each call returns a new getter object, which has no state of its own.
std::shared_ptr<const Getter> NewGitGetter() { return std::make_shared<GitGetter>(); }
std::shared_ptr<const Getter> NewHgGetter() { return std::make_shared<HgGetter>(); }

}  // namespace ruleward::fetch
