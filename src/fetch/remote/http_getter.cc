// Getters over HTTP(S) with libcurl: plain URLs and the public object URLs of object storage
// and cloud storage.
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fetch/proxy_env.h"
#include "fetch/remote/internal/curl_easy.h"
#include "fetch/remote/remote.h"

namespace ruleward::fetch::remote {
namespace {

// State shared between download and writeBody: the open destination file, and the errno of the
// first failed write, which download reports instead of libcurl's generic write error.
struct Transfer {
  int fd = -1;
  int writeErrno = 0;
};

// libcurl's write callback. It writes each chunk to the file in full, retrying after EINTR and
// after short writes, because returning any count other than the chunk size aborts the transfer.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t total = size * count;
  for (size_t done = 0; done < total;) {
    ssize_t n = ::write(t->fd, data + done, total - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      t->writeErrno = errno;
      return 0;  // makes libcurl stop with a write error
    }
    done += static_cast<size_t>(n);
  }
  return total;
}

// Fetches u into dst, following up to 10 redirects over http or https only. On any failure, a
// non-2xx status included, the file is unlinked, so dst is left behind only after a full success.
util::Status download(const Url& u, const std::string& dst, const HttpOptions& opts) {
  InitCurl();
  std::string url = u.String();
  ::unlink(dst.c_str());
  Transfer t;
  // With O_CREAT, O_EXCL fails if anything is still at dst, a symbolic link included, so the body
  // always goes into a newly created file.
  t.fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (t.fd < 0) return util::Error(fmt::format("create {}: {}", dst, std::strerror(errno)));

  Easy easy;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = easy.h;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_USERAGENT, "ruleward");
  // One connection per transfer: nothing is kept alive between fetches.
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  easy.headers = curl_slist_append(easy.headers, "Connection: close");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
  // libcurl treats a zero overall timeout as no limit, and a zero connect timeout as its own
  // default.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(opts.Timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts.ConnectTimeout.count()));
  // Proxies follow the usual variables; an empty proxy turns off libcurl's own lookup, which
  // reads a different set of them.
  std::string proxy;
  // Loopback hosts never go through a proxy, so a local server is reached directly even when a
  // proxy variable is set. The https scheme reads the HTTPS pair of variables, and every other
  // scheme reads the HTTP pair.
  if (!IsLoopback(HostName(u.Host))) {
    proxy = u.Scheme == "https" ? EnvEither("HTTPS_PROXY", "https_proxy")
                                : EnvEither("HTTP_PROXY", "http_proxy");
  }
  std::string noProxy = EnvEither("NO_PROXY", "no_proxy");
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  if (!noProxy.empty()) curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(h);
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  // The file is closed before the result is judged. A close failure is reported only when the
  // transfer itself succeeded, since an earlier error explains more.
  bool closed = ::close(t.fd) == 0;
  util::Status status;
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    // A failed disk write replaces libcurl's message, which would only say that the callback
    // stopped the transfer.
    if (t.writeErrno != 0) detail = fmt::format("write {}: {}", dst, std::strerror(t.writeErrno));
    status = util::Error(fmt::format("GET {}: {}", url, detail));
  } else if (code < 200 || code > 299) {
    status = util::Error(fmt::format("GET {}: bad response code: {}", url, code));
  } else if (!closed) {
    status = util::Error(fmt::format("close {}: {}", dst, std::strerror(errno)));
  }
  // On an error the partly written body, or an error page, is removed from dst.
  if (!status) ::unlink(dst.c_str());
  return status;
}

class HttpGetter final : public Getter {
 public:
  explicit HttpGetter(HttpOptions o) : opts(o) {}

  // Only single files can be downloaded, so a directory request always fails, with a hint to fetch
  // an archive instead.
  util::Status Get(const std::string&, const Url& u) const override {
    return util::Error(fmt::format(
        "GET {}: a directory can only be fetched over HTTP as an archive (.zip, .tar.gz, ...)",
        u.String()));
  }

  util::Status GetFile(const std::string& dst, const Url& u) const override {
    if (u.Scheme != "http" && u.Scheme != "https") {
      return util::Error(fmt::format("http: unsupported URL scheme {}", u.Scheme));
    }
    return download(u, dst, opts);
  }

 private:
  HttpOptions opts;
};

// A getter whose addresses map to a public HTTP(S) URL of the object.
class ObjectGetter final : public Getter {
 public:
  using Mapper = util::Result<Url> (*)(const Url&);
  // name labels errors, and mapper turns a storage address into the public HTTP(S) URL that
  // download then fetches.
  ObjectGetter(std::string_view n, Mapper m, HttpOptions o) : name(n), mapper(m), opts(o) {}

  util::Status Get(const std::string&, const Url& u) const override {
    return util::Error(fmt::format(
        "{}: {}: a directory can only be fetched from {} as an archive (.zip, .tar.gz, ...)", name,
        u.String(), name));
  }

  util::Status GetFile(const std::string& dst, const Url& u) const override {
    // A mapping failure is returned as it is, without the name prefix that download errors get.
    RW_ASSIGN_OR_RETURN(Url object, mapper(u));
    util::Status status = download(object, dst, opts);
    if (!status) return status.error().Wrap(name + ": ");
    return status;
  }

 private:
  std::string name;
  Mapper mapper;
  HttpOptions opts;
};

}  // namespace

std::shared_ptr<const Getter> NewHttpGetter(HttpOptions opts) {
  return std::make_shared<HttpGetter>(opts);
}

// The s3 and gcs getters differ only in their label and in the function that maps an address to
// its object URL.
std::shared_ptr<const Getter> NewS3Getter(HttpOptions opts) {
  return std::make_shared<ObjectGetter>("s3", S3ObjectUrl, opts);
}

std::shared_ptr<const Getter> NewGcsGetter(HttpOptions opts) {
  return std::make_shared<ObjectGetter>("gcs", GcsObjectUrl, opts);
}

}  // namespace ruleward::fetch::remote
