// External plugins through the engine's door: launch, handshake, connection, the plugin
// service, liveness and shutdown, against a C++ plugin on the plugin SDK and a Python plugin
// on stubs generated from the same schemas; and every failure of the launch protocol against
// plugins that get it wrong.
#include "sdk/pluginhost/pluginhost.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/wait.h"

extern char** environ;

namespace ruleward::sdk::pluginhost {
namespace {

using util::Value;

// Runs the build's C++ test plugin with no arguments; TcpListener adds "tcp" to the same binary to
// make it listen on TCP instead.
LaunchConfig CppPlugin() {
  LaunchConfig c;
  c.Path = TEST_PLUGIN;
  return c;
}

// Runs the Python plugin through the interpreter, with PYTHONPATH pointing at the generated stubs.
// Configured entries are overridden by the host's own environment (see EnvironmentOrder), so this
// PYTHONPATH holds only when the host sets none.
LaunchConfig PythonPlugin() {
  LaunchConfig c;
  c.Path = "/usr/bin/python3";
  c.Args = {PYTHON_TEST_PLUGIN};
  c.Env = {std::string("PYTHONPATH=") + PYTHON_STUBS_DIR};
  return c;
}

using util::testing::ProcessRunning;

// Polls every 10 ms and returns true as soon as the process is gone. It returns false only if the
// process is still running after `limit`.
bool EndsWithin(int pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (ProcessRunning(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// ExecId is fixed at 1 unless a test overrides it. The tests match answers by KeyId, not by
// position, so each request in a batch gets its own KeyId.
GetReq Req(uint64_t keyId, std::vector<GetKey> keys) {
  GetReq r;
  r.ExecId = 1;
  r.KeyId = keyId;
  r.Keys = std::move(keys);
  return r;
}

// An attribute step has no argument list. A call step always has one, even an empty one: request
// 10 in AnswersABatch calls "echo" with no arguments and gets an empty list back.
GetKey Attr(std::string k) { return GetKey{std::move(k), std::nullopt}; }
GetKey Call(std::string k, std::vector<Value> args) {
  return GetKey{std::move(k), std::move(args)};
}

// `proc` is declared first, so it is destroyed last. The plugin instance therefore goes away while
// its process still runs.
struct Launched {
  std::unique_ptr<PluginProcess> proc;
  std::unique_ptr<sdk::Plugin> plugin;
};

// The parameter is a factory, so every test below runs once against each plugin.
class PluginClientTest : public testing::TestWithParam<LaunchConfig (*)()> {
 protected:
  // A launched plugin with one configured instance.
  Launched launch(const Value& config = Value()) {
    // Uses EXPECT rather than ASSERT because this helper returns a value. On failure it returns
    // what it has so far, and callers then check that `plugin` is non-null. The `error()` calls in
    // the messages are evaluated only when the expectation fails.
    Launched l;
    auto proc = NewPluginProcess(GetParam()());
    EXPECT_TRUE(proc.has_value()) << proc.error().Text();
    if (!proc) return l;
    l.proc = std::move(*proc);
    // "import" is the only name Dispense accepts (see Errors).
    auto plugin = l.proc->Dispense("import");
    EXPECT_TRUE(plugin.has_value()) << plugin.error().Text();
    if (!plugin) return l;
    l.plugin = std::move(*plugin);
    util::Status st = l.plugin->Configure(config);
    EXPECT_TRUE(st.has_value()) << st.error().Text();
    return l;
  }
};

TEST_P(PluginClientTest, AnswersABatch) {
  // The configured name ends up in the greeting: "name" = "tests" gives "hello, tests".
  Launched l = launch(Value::Map({{Value::String("name"), Value::String("tests")}}));
  ASSERT_NE(l.plugin, nullptr);
  // Covers every value kind, including Undefined, an empty string and an empty list inside a map,
  // so a round trip through "echo" checks the encoding of each one.
  const Value echoed = Value::List({Value::Bool(false), Value::Int(-3), Value::Float(0.5),
                                    Value::String(""), Value::Null(), Value::Undefined(),
                                    Value::Map({{Value::String("k"), Value::List({})}})});
  // Requests 4 and 5 tell a key that holds null apart from a missing key, one level down; request
  // 7 checks a missing key at the top level. Request 8 works out as 1 + 2 + 39 = 42.
  std::vector<GetReq> reqs = {
      Req(1, {Attr("greeting")}),
      Req(2, {Attr("numbers")}),
      Req(3, {Attr("nested"), Attr("inner"), Attr("value")}),
      Req(4, {Attr("nested"), Attr("nothing")}),
      Req(5, {Attr("nested"), Attr("missing")}),
      Req(6, {Attr("null")}),
      Req(7, {Attr("no_such_key")}),
      Req(8, {Call("add", {Value::Int(1), Value::Int(2), Value::Int(39)})}),
      Req(9, {Call("echo", echoed.AsList())}),
      Req(10, {Call("echo", {})}),
  };
  auto got = l.plugin->Get(reqs);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  const Value want[] = {
      Value::String("hello, tests"),
      Value::List({Value::Int(1), Value::Int(2), Value::Int(3)}),
      Value::Int(42),
      Value::Null(),
      Value::Undefined(),
      Value::Null(),
      Value::Undefined(),
      Value::Int(42),
      echoed,
      Value::List({}),
  };
  // Exactly one answer per request. Each KeyId must fall in 1..10 before it is used as an index
  // into `want` and `reqs`.
  ASSERT_EQ(got->size(), reqs.size());
  for (const GetResult& res : *got) {
    ASSERT_GE(res.KeyId, 1u);
    ASSERT_LE(res.KeyId, reqs.size());
    SCOPED_TRACE(res.KeyId);
    EXPECT_EQ(res.Value, want[res.KeyId - 1]);
    // The plugin sends back the key path it answered.
    EXPECT_EQ(res.Keys, reqs[res.KeyId - 1].GetKeys());
    EXPECT_FALSE(res.Callable);
    EXPECT_TRUE(res.Context.IsNone());
  }
}

// The counter keeps no state in the instance. A request with no context gets count 0 and marks the
// result callable, with no context returned. A request carrying count 4 gets 5 back, both as the
// value and as the new context.
TEST_P(PluginClientTest, CallableResultsAndContexts) {
  Launched l = launch();
  ASSERT_NE(l.plugin, nullptr);
  GetReq fresh = Req(42, {Attr("counter")});
  GetReq again = Req(42, {Attr("counter")});
  again.Context = Value::Map({{Value::String("count"), Value::Int(4)}});
  auto got = l.plugin->Get(std::vector<GetReq>{fresh});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  const Value zero = Value::Map({{Value::String("count"), Value::Int(0)}});
  EXPECT_EQ((*got)[0].Value, zero);
  EXPECT_TRUE((*got)[0].Callable);
  EXPECT_TRUE((*got)[0].Context.IsNone());

  got = l.plugin->Get(std::vector<GetReq>{again});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  const Value five = Value::Map({{Value::String("count"), Value::Int(5)}});
  EXPECT_EQ((*got)[0].Value, five);
  EXPECT_EQ((*got)[0].Context, five);
}

// Request 1 has no deadline and an ExecId of 77. The plugin reports -62135596800 for the missing
// deadline.
TEST_P(PluginClientTest, EvaluationIdsAndDeadlines) {
  Launched l = launch();
  ASSERT_NE(l.plugin, nullptr);
  GetReq none = Req(1, {Attr("exec")});
  none.ExecId = 77;
  GetReq timed = Req(2, {Attr("exec")});
  // Only whole seconds travel: 1800000000 s plus 999 ms comes back as 1800000000.
  timed.ExecDeadline = absl::FromUnixSeconds(1800000000) + absl::Milliseconds(999);
  auto got = l.plugin->Get(std::vector<GetReq>{none, timed});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  ASSERT_EQ(got->size(), 2u);
  for (const GetResult& r : *got) {
    if (r.KeyId == 1) {
      EXPECT_EQ(r.Value, Value::Map({{Value::String("exec_id"), Value::Int(77)},
                                     {Value::String("deadline"), Value::Int(-62135596800)}}));
    } else {
      EXPECT_EQ(r.Value, Value::Map({{Value::String("exec_id"), Value::Int(1)},
                                     {Value::String("deadline"), Value::Int(1800000000)}}));
    }
  }
}

// One failing key fails the whole batch, even though request 1 on its own would succeed. The
// plugin's own error text shows up after "desc = ".
TEST_P(PluginClientTest, Errors) {
  Launched l = launch();
  ASSERT_NE(l.plugin, nullptr);
  auto failed =
      l.plugin->Get(std::vector<GetReq>{Req(1, {Attr("greeting")}), Req(2, {Attr("fail")})});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "rpc error: code = Unknown desc = lookup failed");
  auto badArgs = l.plugin->Get(std::vector<GetReq>{Req(1, {Call("add", {Value::String("x")})})});
  ASSERT_FALSE(badArgs.has_value());
  EXPECT_EQ(badArgs.error().Text(),
            "rpc error: code = Unknown desc = add: arguments must be integers");

  // A second instance of the same process is used, so refusing its configuration leaves `l.plugin`
  // untouched.
  auto other = l.proc->Dispense("import");
  ASSERT_TRUE(other.has_value());
  util::Status st = (*other)->Configure(Value::Map({{Value::String("fail"), Value::Bool(true)}}));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "rpc error: code = Unknown desc = configuration refused");

  // An unknown type is rejected on the host side without a remote call, so this message has no
  // "rpc error" prefix.
  auto unknown = l.proc->Dispense("exporter");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Text(), "unknown plugin type: exporter");
}

// Two instances in one process keep separate configurations, so each greets with its own name.
TEST_P(PluginClientTest, InstancesInOneProcess) {
  Launched l = launch(Value::Map({{Value::String("name"), Value::String("one")}}));
  ASSERT_NE(l.plugin, nullptr);
  auto second = l.proc->Dispense("import");
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE((*second)
                  ->Configure(Value::Map({{Value::String("name"), Value::String("two")}}))
                  .has_value());
  std::vector<GetReq> greet = {Req(1, {Attr("greeting")})};
  EXPECT_EQ((*l.plugin->Get(greet))[0].Value, Value::String("hello, one"));
  EXPECT_EQ((*(*second)->Get(greet))[0].Value, Value::String("hello, two"));

  // Close is reached through the `sdk::Closer` interface that the client also implements.
  auto* closer = dynamic_cast<sdk::Closer*>(second->get());
  ASSERT_NE(closer, nullptr);
  ASSERT_TRUE(closer->Close().has_value());
  auto gone = (*second)->Get(greet);
  ASSERT_FALSE(gone.has_value());
  // The plugin gave this second instance the id 2. Once it is closed, its calls fail, but the
  // first instance keeps working.
  EXPECT_EQ(gone.error().Text(), "rpc error: code = Unknown desc = unknown instance ID given: 2");
  EXPECT_EQ((*l.plugin->Get(greet))[0].Value, Value::String("hello, one"));
}

// Eight threads each make 40 calls on the same instance, 320 batches in all. Each "add" result is
// unique to its caller: thread 3, call 7 expects 3007. This shows that answers don't cross between
// concurrent calls.
TEST_P(PluginClientTest, ConcurrentCallsOnOneInstance) {
  Launched l = launch();
  ASSERT_NE(l.plugin, nullptr);
  constexpr int threads = 8;
  constexpr int calls = 40;
  // The counter is atomic because every thread writes to it.
  std::atomic<int> wrong{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < calls; ++i) {
        std::vector<GetReq> reqs = {Req(1, {Call("add", {Value::Int(t * 1000), Value::Int(i)})}),
                                    Req(2, {Attr("numbers")})};
        auto got = l.plugin->Get(reqs);
        if (!got || got->size() != 2) {
          ++wrong;
          continue;
        }
        for (const GetResult& r : *got) {
          if (r.KeyId == 1 && r.Value != Value::Int(t * 1000 + i)) ++wrong;
        }
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_P(PluginClientTest, GracefulKill) {
  Launched l = launch();
  ASSERT_NE(l.plugin, nullptr);
  // A health check through the live connection.
  EXPECT_TRUE(l.proc->Ping().has_value());
  int pid = l.proc->Pid();
  ASSERT_GT(pid, 0);
  auto start = std::chrono::steady_clock::now();
  // Kill asks the plugin to shut down and waits up to two seconds before sending a kill signal.
  l.proc->Kill();
  // The plugin shut down when asked, within the grace period: no kill signal.
  EXPECT_FALSE(l.proc->Killed());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(ProcessRunning(pid));
  // After Kill the client no longer holds a process, so it reports pid 0.
  EXPECT_EQ(l.proc->Pid(), 0);
}

TEST_P(PluginClientTest, CrashMidRequest) {
  Launched l = launch();
  ASSERT_NE(l.plugin, nullptr);
  int pid = l.proc->Pid();
  // The "crash" key makes the plugin die while answering. The call then fails with the transport's
  // Unavailable error; an `rfind` at position 0 checks that prefix.
  auto got = l.plugin->Get(std::vector<GetReq>{Req(1, {Attr("crash")})});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text().rfind("rpc error: code = Unavailable desc = ", 0), 0u)
      << got.error().Text();
  EXPECT_TRUE(EndsWithin(pid, std::chrono::seconds(5)));
  // The process is gone, so a health check can't succeed.
  EXPECT_FALSE(l.proc->Ping().has_value());
}

TEST_P(PluginClientTest, KillEndsAHangingRequest) {
  Launched l = launch();
  ASSERT_NE(l.plugin, nullptr);
  int pid = l.proc->Pid();
  std::string err;
  std::thread caller([&] {
    auto got = l.plugin->Get(std::vector<GetReq>{Req(1, {Attr("hang")})});
    err = got.has_value() ? "answered" : got.error().Text();
  });
  // Gives the hanging request time to reach the plugin before Kill starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  l.proc->Kill();
  auto took = std::chrono::steady_clock::now() - start;
  caller.join();
  // The plugin accepted the shutdown but could not finish its request: killed after the grace.
  EXPECT_TRUE(l.proc->Killed());
  // The lower bound sits slightly under the two-second grace period, so the timing shows that Kill
  // waited out the grace before sending the signal.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(6));
  // `err` is written by the caller thread and read only after `join`. The pending call fails once
  // the process is killed.
  EXPECT_EQ(err.rfind("rpc error: code = Unavailable desc = ", 0), 0u) << err;
  EXPECT_FALSE(ProcessRunning(pid));
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginClientTest, testing::Values(&CppPlugin, &PythonPlugin),
                         [](const testing::TestParamInfo<LaunchConfig (*)()>& p) {
                           // Names the instantiations, giving test names such as
                           // Plugins/PluginClientTest.AnswersABatch/Cpp.
                           return p.param == &CppPlugin ? std::string("Cpp")
                                                        : std::string("Python");
                         });

TEST(PluginLaunchTest, TcpListener) {
  LaunchConfig c = CppPlugin();
  // With "tcp" the plugin announces a TCP address, so the host resolves it to an ipv4:/ipv6:
  // target instead of unix:.
  c.Args = {"tcp"};
  auto proc = NewPluginProcess(c);
  ASSERT_TRUE(proc.has_value());
  auto plugin = (*proc)->Dispense("import");
  ASSERT_TRUE(plugin.has_value()) << plugin.error().Text();
  ASSERT_TRUE((*plugin)->Configure(Value()).has_value());
  auto got = (*plugin)->Get(std::vector<GetReq>{Req(1, {Attr("greeting")})});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // With an empty configuration the greeting is "hello, world".
  EXPECT_EQ((*got)[0].Value, Value::String("hello, world"));
}

TEST(PluginLaunchTest, EnvironmentOrder) {
  // The configured entries come first, the host's override them, the handshake's come last.
  setenv("RULEWARD_TEST_FROM_HOST", "host", 1);
  LaunchConfig c;
  // The shell prints the variables it sees as its only output line and keeps running. That line
  // has fewer than four "|" fields, so Connect rejects it and quotes it back, which exposes the
  // child's environment.
  c.Path = "/bin/sh";
  c.Args = {"-c",
            "echo \"$RULEWARD_TEST_FROM_HOST,$RULEWARD_TEST_CONFIGURED,$PLUGIN_MIN_PORT,"
            "$PLUGIN_MAX_PORT,$PLUGIN_PROTOCOL_VERSIONS,${#RULEWARD_PLUGIN_MAGIC_COOKIE}\"; "
            "exec sleep 5"};
  c.Env = {"RULEWARD_TEST_FROM_HOST=configured", "RULEWARD_TEST_CONFIGURED=yes",
           "PLUGIN_MIN_PORT=1"};
  auto proc = NewPluginProcess(c);
  ASSERT_TRUE(proc.has_value());
  util::Status st = (*proc)->Connect();
  ASSERT_FALSE(st.has_value());
  // Expected values: the host's value beats the configured one; PLUGIN_MIN_PORT=1 is replaced by
  // the handshake's 10000; the cookie is 64 characters long.
  EXPECT_EQ(
      st.error().Text().rfind("Unrecognized remote plugin message: host,yes,10000,25000,3,64\n", 0),
      0u)
      << st.error().Text();
  unsetenv("RULEWARD_TEST_FROM_HOST");
}

// Each case runs the misbehaving plugin with one mode argument and checks either the whole error
// or only its start.
TEST(PluginLaunchTest, Failures) {
  struct Case {
    std::vector<std::string> args;
    std::string err;     // the whole message, or
    std::string prefix;  // its beginning
  };
  const std::string misbehaving = MISBEHAVING_PLUGIN;
  const Case cases[] = {
      {{"exit"}, "plugin exited before we could connect", ""},
      {{"silent"}, "timeout while waiting for plugin to start", ""},
      {{"garbage"},
       "",
       "Unrecognized remote plugin message: hello there\nThe plugin did not announce itself as "
       "expected. Common causes: "},
      {{"close-stdout"},
       "",
       "Unrecognized remote plugin message: \nFailed to read any lines from plugin's stdout\n"
       "The plugin did not announce itself"},
      {{"core-version"},
       "Incompatible core API version with plugin. Plugin version: 2, Core version: 1\n\n"
       "To fix this, the plugin usually only needs to be recompiled.\n"
       "Please report this to the plugin author.",
       ""},
      {{"core-text"},
       "Error parsing core protocol version: strconv.Atoi: parsing \"one\": invalid syntax",
       ""},
      {{"app-version"},
       "Incompatible API version with plugin. Plugin version: 2, Client versions: [3]",
       ""},
      {{"app-text"},
       "Error parsing protocol version \"three\": strconv.Atoi: parsing \"three\": invalid syntax",
       ""},
      {{"network"}, "Unknown address type: udp", ""},
      {{"netrpc"}, "Unsupported plugin protocol \"netrpc\". Supported: [grpc]", ""},
      {{"bad-cert"}, "", "error parsing server cert: "},
      {{"no-listener"}, "error connecting to plugin at unix:/nonexistent-dir/plugin.sock", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.args[0]);
    LaunchConfig c;
    c.Path = misbehaving;
    c.Args = tc.args;
    // The short start timeout keeps the "silent" case, which never prints, under the five-second
    // bound below.
    c.StartTimeout = absl::Milliseconds(500);
    auto proc = NewPluginProcess(c);
    ASSERT_TRUE(proc.has_value());
    auto start = std::chrono::steady_clock::now();
    util::Status st = (*proc)->Connect();
    ASSERT_FALSE(st.has_value());
    if (!tc.err.empty()) {
      EXPECT_EQ(st.error().Text(), tc.err);
    } else {
      EXPECT_EQ(st.error().Text().rfind(tc.prefix, 0), 0u) << st.error().Text();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A failed launch leaves nothing running; a failed connection keeps the process for the
    // next attempt. Either way asking again fails the same way, and a kill ends everything.
    if (tc.args[0] == "no-listener") {
      // Only "no-listener" gets past the handshake. A failed connection keeps the process, so its
      // pid stays set; every other case ends the process during launch and records no pid.
      EXPECT_GT((*proc)->Pid(), 0);
    } else {
      EXPECT_EQ((*proc)->Pid(), 0);
    }
    // Asking again must fail the same way; the first 20 characters of the two errors are compared.
    auto ping = (*proc)->Ping();
    ASSERT_FALSE(ping.has_value());
    EXPECT_EQ(ping.error().Text().substr(0, 20), st.error().Text().substr(0, 20));
    (*proc)->Kill();
    EXPECT_EQ((*proc)->Pid(), 0);
  }

  LaunchConfig missing;
  // A path containing "/" is started as given. The start error lowercases the system message,
  // giving "no such file or directory".
  missing.Path = "/nonexistent/plugin";
  auto proc = NewPluginProcess(missing);
  ASSERT_TRUE(proc.has_value());
  util::Status st = (*proc)->Connect();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "fork/exec /nonexistent/plugin: no such file or directory");
}

TEST(PluginLaunchTest, DiagnosisDescribesTheExecutable) {
  LaunchConfig c;
  c.Path = MISBEHAVING_PLUGIN;
  c.Args = {"garbage"};
  auto proc = NewPluginProcess(c);
  ASSERT_TRUE(proc.has_value());
  util::Status st = (*proc)->Connect();
  ASSERT_FALSE(st.has_value());
  const std::string& text = st.error().Text();
  // The diagnosis appended to an unrecognized handshake names the resolved executable, its mode
  // and its binary format. The format check expects the test binary to be built as 64-bit x86-64.
  std::string want = std::string("\nExecutable: ") + MISBEHAVING_PLUGIN + " (mode -rwx";
  EXPECT_NE(text.find(want), std::string::npos) << text;
  EXPECT_NE(text.find(", ELF 64-bit x86-64)"), std::string::npos) << text;
}

// Run as its own process by PluginsDieWithTheirHost: launches a plugin, prints its process id
// and waits to be killed.
TEST(PluginLaunchTest, HostChild) {
  // Skipped in a normal run. PluginsDieWithTheirHost sets the variable when it starts this test as
  // a child.
  if (getenv("RULEWARD_TEST_HOST_CHILD") == nullptr) GTEST_SKIP() << "runs as a child only";
  auto proc = NewPluginProcess(CppPlugin());
  ASSERT_TRUE(proc.has_value());
  ASSERT_TRUE((*proc)->Connect().has_value());
  // This line is the one the parent looks for. The flush sends it through the pipe right away.
  std::printf("pid %d\n", (*proc)->Pid());
  std::fflush(stdout);
  // Keeps the host alive with its plugin until the parent kills it.
  std::this_thread::sleep_for(std::chrono::seconds(30));
}

// Runs this same test binary as a separate host process, filtered to HostChild, with its standard
// output on a pipe. The host is then killed without any chance to clean up, and its plugin must
// still end.
TEST(PluginLaunchTest, PluginsDieWithTheirHost) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=PluginLaunchTest.HostChild"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The flag comes first, followed by this process's own environment.
  std::vector<std::string> env = {"RULEWARD_TEST_HOST_CHILD=1"};
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t host;
  ASSERT_EQ(posix_spawn(&host, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end lets `fgets` reach end of file if the child dies without
  // printing.
  close(out[1]);

  FILE* f = fdopen(out[0], "r");
  int pluginPid = 0;
  char line[256];
  // gtest's own output lines don't match "pid %d" and leave `pluginPid` at 0, so reading goes on
  // until the pid line or end of output.
  while (pluginPid == 0 && std::fgets(line, sizeof line, f) != nullptr) {
    std::sscanf(line, "pid %d", &pluginPid);
  }
  std::fclose(f);
  ASSERT_GT(pluginPid, 0);
  ASSERT_TRUE(ProcessRunning(pluginPid));
  kill(host, SIGKILL);
  // Reaps the killed host.
  waitpid(host, nullptr, 0);
  EXPECT_TRUE(EndsWithin(pluginPid, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace ruleward::sdk::pluginhost
