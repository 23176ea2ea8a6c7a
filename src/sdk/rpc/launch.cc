#include "sdk/rpc/launch.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fmt/format.h"
#include "grpcpp/channel.h"
#include "grpcpp/client_context.h"
#include "grpcpp/create_channel.h"
#include "grpcpp/security/credentials.h"
#include "grpcpp/support/channel_arguments.h"
#include "sdk/proto/controller.grpc.pb.h"
#include "sdk/proto/health.grpc.pb.h"
#include "sdk/rpc/client.h"
#include "sdk/rpc/handshake.h"
#include "sdk/rpc/status.h"
#include "util/base64.h"
#include "util/process.h"
#include "util/quote.h"
#include "util/strconv.h"

namespace ruleward::sdk::rpc {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr auto killGrace = std::chrono::seconds(2);
// How long a process that has ended may take to finish writing what it printed, and how long a
// process that closed its output may take to end, before the two are told apart.
constexpr auto settleTime = std::chrono::milliseconds(250);

std::string errnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

// The environment of the child: later entries of a name replace earlier ones, and the result
// keeps the order of the entries that survive.
std::vector<std::string> childEnv(const ClientConfig& config) {
  std::vector<std::string> all = config.Cmd.Env;
  std::vector<std::string> inherited = util::Environ();
  all.insert(all.end(), inherited.begin(), inherited.end());
  all.push_back(fmt::format("{}={}", MagicCookieKey, MagicCookieValue));
  all.push_back(fmt::format("PLUGIN_MIN_PORT={}", config.MinPort));
  all.push_back(fmt::format("PLUGIN_MAX_PORT={}", config.MaxPort));
  all.push_back(fmt::format("PLUGIN_PROTOCOL_VERSIONS={}", ProtocolVersion));
  return util::MergeEnv(all);
}

std::string trimSpace(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> splitN(const std::string& s, char sep, size_t n) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() + 1 < n) {
    size_t p = s.find(sep, start);
    if (p == std::string::npos) break;
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
  out.push_back(s.substr(start));
  return out;
}

// A decimal integer as a handshake field: the parse error names the conversion as "Atoi".
util::Result<int64_t> atoi(const std::string& s) {
  auto v = util::ParseInt(s, 10, 64);
  if (v) return *v;
  std::string text = v.error().Text();
  constexpr std::string_view from = "strconv.ParseInt";
  if (text.starts_with(from)) text = "strconv.Atoi" + text.substr(from.size());
  return util::Error(text);
}

std::string fileModeString(mode_t m) {
  std::string s;
  s += S_ISDIR(m) ? 'd' : S_ISLNK(m) ? 'L' : S_ISFIFO(m) ? 'p' : S_ISSOCK(m) ? 'S' : '-';
  const char* rwx = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) s += (m & (0400 >> i)) ? rwx[i] : '-';
  return s;
}

std::string executableFormat(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "unreadable (" + errnoText(errno) + ")";
  unsigned char h[20] = {};
  ssize_t n = read(fd, h, sizeof h);
  close(fd);
  if (n >= 2 && h[0] == '#' && h[1] == '!') return "script";
  if (n < 20 || h[0] != 0x7f || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') {
    return "unknown format";
  }
  int bits = h[4] == 2 ? 64 : 32;
  // e_machine is at offset 18, in the file's byte order.
  unsigned machine = h[5] == 2 ? (h[18] << 8 | h[19]) : (h[19] << 8 | h[18]);
  std::string arch;
  switch (machine) {
    case 3:
      arch = "386";
      break;
    case 40:
      arch = "arm";
      break;
    case 62:
      arch = "x86-64";
      break;
    case 183:
      arch = "arm64";
      break;
    case 243:
      arch = "riscv";
      break;
    default:
      arch = fmt::format("machine {}", machine);
  }
  return fmt::format("ELF {}-bit {}", bits, arch);
}

// Where `path` is found: as given when it has a "/", else the first match on PATH.
std::string resolveExecutable(const std::string& path) {
  if (path.find('/') != std::string::npos) return path;
  const char* env = getenv("PATH");
  std::string_view dirs = env != nullptr ? env : "";
  while (true) {
    size_t p = dirs.find(':');
    std::string dir(dirs.substr(0, p));
    std::string cand = (dir.empty() ? "." : dir) + "/" + path;
    if (access(cand.c_str(), F_OK) == 0) return cand;
    if (p == std::string_view::npos) break;
    dirs.remove_prefix(p + 1);
  }
  return "";
}

std::string diagnosis(const std::string& path) {
  std::string out =
      "\nThe plugin did not announce itself as expected. Common causes: it was built for another "
      "operating system or architecture, it needs dynamic libraries that are missing, it lacks "
      "execute permission, or it does not speak this program's plugin handshake.";
  std::string resolved = resolveExecutable(path);
  struct stat st;
  if (!resolved.empty() && stat(resolved.c_str(), &st) == 0) {
    out +=
        fmt::format("\nExecutable: {} (mode {}, owner {}, group {}, {})", resolved,
                    fileModeString(st.st_mode), st.st_uid, st.st_gid, executableFormat(resolved));
  }
  return out;
}

std::string hostPort(const std::string& host, const std::string& port) {
  return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

// The gRPC target of a TCP address, resolved like a dialer would.
util::Result<std::string> resolveTCP(const std::string& addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) {
    return util::Error(fmt::format("address {}: missing port in address", addr));
  }
  std::string host = addr.substr(0, colon);
  std::string port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return util::Error(fmt::format("lookup {}: {}", addr, gai_strerror(rc)));
  char name[NI_MAXHOST];
  char serv[NI_MAXSERV];
  rc = getnameinfo(res->ai_addr, res->ai_addrlen, name, sizeof name, serv, sizeof serv,
                   NI_NUMERICHOST | NI_NUMERICSERV);
  bool v6 = res->ai_family == AF_INET6;
  freeaddrinfo(res);
  if (rc != 0) return util::Error(fmt::format("lookup {}: {}", addr, gai_strerror(rc)));
  return std::string(v6 ? "ipv6:" : "ipv4:") + hostPort(name, serv);
}

// The error number behind an error of util/process.h.
int sysErrno(const util::Error& err) {
  const auto* cause = err.As<util::SystemError>();
  return cause != nullptr ? cause->Errno : EIO;
}

// Checks the core and application protocol versions of a handshake.
util::Status checkVersions(const std::string& coreField, const std::string& versionField) {
  auto core = atoi(coreField);
  if (!core) return util::Error("Error parsing core protocol version: " + core.error().Text());
  if (*core != CoreProtocolVersion) {
    return util::Error(fmt::format(
        "Incompatible core API version with plugin. Plugin version: {}, Core version: {}\n\n"
        "To fix this, the plugin usually only needs to be recompiled.\n"
        "Please report this to the plugin author.",
        coreField, CoreProtocolVersion));
  }
  auto version = atoi(versionField);
  if (!version) {
    return util::Error(fmt::format("Error parsing protocol version {}: {}",
                                   util::Quote(versionField), version.error().Text()));
  }
  if (*version != ProtocolVersion) {
    return util::Error(fmt::format(
        "Incompatible API version with plugin. Plugin version: {}, Client versions: [{}]", *version,
        ProtocolVersion));
  }
  return util::OkStatus();
}

// The gRPC target of an announced network and address.
util::Result<std::string> announcedTarget(const std::string& network, const std::string& addr) {
  if (network == "tcp") return resolveTCP(addr);
  if (network == "unix") return "unix:" + addr;
  return util::Error(fmt::format("Unknown address type: {}", network));
}

// The gRPC target announced by the handshake line of the plugin at `path` ("core version|app
// version|network|address|protocol|server certificate"; `noLines` when there was no line).
util::Result<std::string> parseHandshake(std::string_view line, bool noLines,
                                         const std::string& path) {
  std::string trimmed = trimSpace(line);
  std::vector<std::string> parts = splitN(trimmed, '|', 6);
  if (noLines || parts.size() < 4) {
    std::string msg = "Unrecognized remote plugin message: " + trimmed;
    if (noLines) msg += "\nFailed to read any lines from plugin's stdout";
    msg += diagnosis(path);
    return util::Error(msg);
  }
  RW_RETURN_IF_ERROR(checkVersions(parts[0], parts[1]));
  RW_ASSIGN_OR_RETURN(std::string addr, announcedTarget(parts[2], parts[3]));

  std::string protocol = parts.size() > 4 ? parts[4] : "netrpc";
  if (protocol != "grpc") {
    return util::Error(
        fmt::format("Unsupported plugin protocol {}. Supported: [grpc]", util::Quote(protocol)));
  }
  if (parts.size() > 5 && parts[5].size() > 50) {
    // A server certificate. This host never enables transport security, so the certificate is
    // only checked for being readable and otherwise left unused.
    auto der = util::Base64Decode(parts[5], util::Base64RawStd);
    if (!der) return der.error().Wrap("error parsing server cert: ");
  }
  return addr;
}

}  // namespace

// A started child process with its helper threads.
struct Client::Process {
  pid_t pid = 0;
  util::Fd outFd;       // read end of the child's standard output
  util::Fd errFd;       // read end of the child's standard error
  util::Pipe stopPipe;  // written to when the readers are to stop
  std::thread outReader;
  std::thread errReader;
  std::thread waiter;

  std::mutex m;
  std::condition_variable cv;
  // Guarded by m.
  std::deque<std::string> lines;  // handshake lines not yet taken
  bool outEOF = false;
  bool exited = false;
  bool handshakeDone = false;  // later lines are dropped

  // Starts `cmd` with environment `env`, its standard output and error on pipes that helper
  // threads read, and a helper thread that waits for its end. Fails with "pipe: %s", the
  // start error "fork/exec %s: %s", or, for a name not found on PATH,
  // "exec: %q: executable file not found in $PATH".
  static util::Result<std::shared_ptr<Process>> spawn(const Command& cmd,
                                                      std::vector<std::string> env) {
    auto pipeError = [](const util::Error& e) {
      return util::Error("pipe: " + errnoText(sysErrno(e)));
    };
    util::Result<util::Pipe> out = util::MakePipe();
    if (!out) return pipeError(out.error());
    util::Result<util::Pipe> err = util::MakePipe();
    if (!err) return pipeError(err.error());
    util::Result<util::Pipe> stopPipe = util::MakePipe();
    if (!stopPipe) return pipeError(stopPipe.error());

    util::SpawnOptions opts;
    opts.Program = cmd.Path;
    opts.Argv.push_back(cmd.Path);
    opts.Argv.insert(opts.Argv.end(), cmd.Args.begin(), cmd.Args.end());
    opts.Env = std::move(env);
    // Every descriptor of ours is close-on-exec, so the child holds nothing else of this
    // process.
    opts.Stdout = out->Write.Get();
    opts.Stderr = err->Write.Get();
    opts.DefaultSignals = true;
    util::Result<pid_t> pid = util::Spawn(opts);
    if (!pid) {
      int e = sysErrno(pid.error());
      if (cmd.Path.find('/') == std::string::npos && e == ENOENT) {
        return util::Error(
            fmt::format("exec: {}: executable file not found in $PATH", util::Quote(cmd.Path)));
      }
      return util::Error(fmt::format("fork/exec {}: {}", cmd.Path, errnoText(e)));
    }

    out->Write.Reset();
    err->Write.Reset();

    auto p = std::make_shared<Process>();
    p->pid = *pid;
    p->outFd = std::move(out->Read);
    p->errFd = std::move(err->Read);
    p->stopPipe = std::move(*stopPipe);
    Process* raw = p.get();
    p->errReader = std::thread([raw] { raw->readLoop(raw->errFd.Get(), false); });
    p->waiter = std::thread([raw] { raw->waitLoop(); });
    p->outReader = std::thread([raw] { raw->readLoop(raw->outFd.Get(), true); });
    return p;
  }

  // Waits up to `timeout` for the first line of standard output, the end of the process or the
  // end of its output, and drops every later line. Returns the line, or nothing when the output
  // ended without one while the process went on. Fails with "timeout while waiting for plugin
  // to start" or "plugin exited before we could connect".
  util::Result<std::optional<std::string>> handshakeLine(absl::Duration timeout) {
    std::unique_lock lk(m);
    auto deadline =
        SteadyClock::now() + std::chrono::nanoseconds(absl::ToInt64Nanoseconds(timeout));
    if (!cv.wait_until(lk, deadline, [&] { return !lines.empty() || exited || outEOF; })) {
      return util::Error("timeout while waiting for plugin to start");
    }
    if (lines.empty() && exited) {
      // A line printed just before the end may still be in the pipe.
      cv.wait_for(lk, settleTime, [&] { return !lines.empty() || outEOF; });
      if (lines.empty()) return util::Error("plugin exited before we could connect");
    } else if (lines.empty()) {
      // The output ended; tell a process that is ending from one that closed its output.
      cv.wait_for(lk, settleTime, [&] { return !lines.empty() || exited; });
      if (lines.empty() && exited) return util::Error("plugin exited before we could connect");
    }
    std::optional<std::string> line;
    if (!lines.empty()) line = std::move(lines.front());
    lines.clear();
    handshakeDone = true;
    return line;
  }

  void readLoop(int fd, bool isStdout) {
    std::string buf;
    char chunk[4096];
    while (true) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe.Read.Get(), POLLIN, 0}};
      int n = poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      ssize_t r = read(fd, chunk, sizeof chunk);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      if (!isStdout) continue;  // standard error is discarded
      buf.append(chunk, static_cast<size_t>(r));
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        pushLine(buf.substr(0, nl));
        buf.erase(0, nl + 1);
      }
    }
    if (isStdout) {
      if (!buf.empty()) pushLine(buf);
      std::lock_guard lk(m);
      outEOF = true;
      cv.notify_all();
    }
  }

  void pushLine(std::string line) {
    std::lock_guard lk(m);
    if (handshakeDone) return;
    lines.push_back(std::move(line));
    cv.notify_all();
  }

  void waitLoop() {
    (void)util::Wait(pid);  // only the end matters
    std::lock_guard lk(m);
    exited = true;
    cv.notify_all();
  }

  bool hasExited() {
    std::lock_guard lk(m);
    return exited;
  }

  // Waits for the process to end, up to `timeout`; true when it has.
  bool waitExit(std::chrono::milliseconds timeout) {
    std::unique_lock lk(m);
    return cv.wait_for(lk, timeout, [&] { return exited; });
  }

  // Kills the process if it still runs (true when the signal was sent), waits for it and stops
  // the helper threads.
  bool stop() {
    bool signalled = false;
    if (!hasExited()) {
      signalled = ::kill(pid, SIGKILL) == 0;
      std::unique_lock lk(m);
      cv.wait(lk, [&] { return exited; });
    }
    // The readers see the end of the output at once unless something else (a grandchild)
    // holds the pipes open; give them a moment, then tell them to stop.
    {
      std::unique_lock lk(m);
      cv.wait_for(lk, settleTime, [&] { return outEOF; });
    }
    char c = 0;
    (void)!write(stopPipe.Write.Get(), &c, 1);
    if (outReader.joinable()) outReader.join();
    if (errReader.joinable()) errReader.join();
    if (waiter.joinable()) waiter.join();
    return signalled;
  }
};

Connection::Connection(std::shared_ptr<grpc::Channel> channel) : ch(std::move(channel)) {}

Connection::~Connection() = default;

util::Result<std::unique_ptr<sdk::Plugin>> Connection::Dispense(std::string_view name) {
  if (name != ImportPluginName) {
    return util::Error(fmt::format("unknown plugin type: {}", name));
  }
  return std::unique_ptr<sdk::Plugin>(std::make_unique<PluginGRPCClient>(ch));
}

util::Status Connection::Ping() {
  auto stub = grpc::health::v1::Health::NewStub(ch);
  grpc::health::v1::HealthCheckRequest req;
  req.set_service(std::string(HealthServiceName));
  grpc::health::v1::HealthCheckResponse resp;
  grpc::ClientContext ctx;
  grpc::Status st = stub->Check(&ctx, req, &resp);
  if (!st.ok()) return FromStatus(st);
  return util::OkStatus();
}

util::Status Connection::Close() {
  auto stub = plugin::GRPCController::NewStub(ch);
  grpc::ClientContext ctx;
  // A plugin that does not answer in time is killed by the caller anyway.
  ctx.set_deadline(std::chrono::system_clock::now() + killGrace);
  plugin::Empty req;
  plugin::Empty resp;
  (void)stub->Shutdown(&ctx, req, &resp);  // the outcome does not matter
  ch.reset();
  return util::OkStatus();
}

Client::Client(ClientConfig config) : config(std::move(config)) {}

Client::~Client() { Kill(); }

util::Status Client::launch() {
  RW_ASSIGN_OR_RETURN(std::shared_ptr<Process> p, Process::spawn(config.Cmd, childEnv(config)));
  util::Result<std::string> addr = [&]() -> util::Result<std::string> {
    RW_ASSIGN_OR_RETURN(std::optional<std::string> line, p->handshakeLine(config.StartTimeout));
    return parseHandshake(line.value_or(""), !line.has_value(), config.Cmd.Path);
  }();
  if (!addr) {
    p->stop();
    return addr.error();
  }
  proc = std::move(p);
  target = std::move(*addr);
  return util::OkStatus();
}

util::Result<std::shared_ptr<Connection>> Client::Connect() {
  std::lock_guard lk(mu);
  if (conn != nullptr) return conn;
  if (target.empty()) RW_RETURN_IF_ERROR(launch());

  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(MaxMessageSize);
  args.SetMaxSendMessageSize(MaxMessageSize);
  auto channel = grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
  // Connect now, failing on the first failed attempt rather than retrying in the background.
  auto deadline = std::chrono::system_clock::now() +
                  std::chrono::nanoseconds(absl::ToInt64Nanoseconds(config.StartTimeout));
  grpc_connectivity_state state = channel->GetState(true);
  while (state != GRPC_CHANNEL_READY) {
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN ||
        !channel->WaitForStateChange(state, deadline)) {
      return util::Error(fmt::format("error connecting to plugin at {}", target));
    }
    state = channel->GetState(true);
  }
  conn = std::make_shared<Connection>(std::move(channel));
  return conn;
}

void Client::Kill() {
  std::lock_guard lk(mu);
  killLocked();
}

void Client::killLocked() {
  if (proc == nullptr) return;
  bool graceful = false;
  if (conn != nullptr) {
    graceful = conn->Close().has_value();
    conn.reset();
  }
  if (graceful) proc->waitExit(std::chrono::duration_cast<std::chrono::milliseconds>(killGrace));
  if (proc->stop()) killed = true;
  proc.reset();
  target.clear();
}

bool Client::Killed() {
  std::lock_guard lk(mu);
  return killed;
}

int Client::Pid() {
  std::lock_guard lk(mu);
  return proc != nullptr ? proc->pid : 0;
}

}  // namespace ruleward::sdk::rpc
