/*
 * Runs the "apply" command: it parses flags and environment parameters, finds the working
 * directory and its cache, loads and validates the configuration, installs modules, plugins,
 * static imports and policies into the cache, builds the import table and the engine, evaluates
 * the policies and prints the outcome as text or JSON. Every step reads and fills one `run` value,
 * so the steps must run in the order `Run` calls them. Each step returns an exit code to stop
 * early or nothing to go on. The exit code is the highest code any policy calls for. An
 * `InterruptKillsChildren` guard is alive only during evaluation, so that an interrupt also kills
 * the plugin processes.
 */
#include "cmd/apply.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "cmd/cli/kv_flag.h"
#include "engine/engine.h"
#include "engine/features.h"
#include "fmt/format.h"
#include "imports/imports.h"
#include "imports/standard.h"
#include "imports/static/static.h"
#include "lang/object/json.h"
#include "lang/parser/parser.h"
#include "runtime/cache/cache.h"
#include "runtime/eval/eval.h"
#include "runtime/format/rule_trace.h"
#include "util/duration.h"
#include "util/json.h"
#include "util/quote.h"
#include "util/read_file.h"
#include "util/wordwrap.h"

namespace ruleward::cmd {
namespace {

// Returned by Help and printed by the flag set's usage hook, which is set in registerFlags.
constexpr std::string_view helpText =
    "Usage: ruleward apply [options] POLICY\n"
    "\n"
    "  Execute the policy file specified by POLICY.\n"
    "\n"
    "  This runs the policy and outputs whether the policy passed or failed.\n"
    "  The exit code also reflects the status of the policy: 0 = pass, 1 = fail,\n"
    "  2 = undefined (fail, but result was undefined), 3 = error.\n"
    "\n"
    "  A configuration file is typically specified with -config to define the\n"
    "  available imports, mock data, and global values. This is used to simulate\n"
    "  a policy embedded within a host system.\n"
    "\n"
    "Options:\n"
    "\n"
    "  -color                 Enable or disable colorized output. Enabled by\n"
    "                         default if running interactively.\n"
    "\n"
    "  -config FILE           Set the configuration file. Default:\n"
    "                         ruleward.[fcl|json].\n"
    "\n"
    "  -feature 'NAME=VALUE'  Enable or disable a feature.\n"
    "                         This flag can be set multiple times. VALUE must be\n"
    "                         one of 1, t, T, TRUE, true, True, 0, f, F, FALSE\n"
    "                         false or False.\n"
    "\n"
    "  -global 'VAR=VALUE'    Set a global value.\n"
    "                         This flag can be set multiple times.\n"
    "\n"
    "  -json                  Enable JSON output. Using this mode, all other\n"
    "                         output will be suppressed and the full detail\n"
    "                         of the apply will be output in a\n"
    "                         machine-readable format. Enabling this implies\n"
    "                         -trace.\n"
    "\n"
    "  -json-rule RULE        Enable JSON output, outputting only the value\n"
    "                         of the specified rule. When running against a\n"
    "                         policy set, the policy must be supplied to\n"
    "                         enable per-rule filtering. Implies -json.\n"
    "\n"
    "  -param 'VAR=VALUE'     Set a parameter value.\n"
    "                         This flag can be set multiple times.\n"
    "\n"
    "  -prompt                Prompt for any required parameters not yet set.\n"
    "                         Enabled by default if running interactively.\n"
    "                         Not allowed in JSON output.\n"
    "\n"
    "  -timeout               Allows users to specify a timeout after which\n"
    "                         the apply command will stop running. There\n"
    "                         is no timeout if not provided. The timeout\n"
    "                         needs to be specified as a Duration type,\n"
    "                         eg: 100ms, 5s etc.\n"
    "\n"
    "  -trace                 Always display the trace output.";

// The bracketed tags are colour markers that ColorizeOutput renders; outputLog prints this before
// the traces when -trace is given or some policy failed.
constexpr std::string_view traceBanner =
    "[reset][bold]Execution trace.[reset] The information below will show the values of all\n"
    "the rules evaluated. Note that some rules may be missing if\n"
    "short-circuit logic was taken.\n"
    "\n"
    "Note that for collection types and long strings, output may be\n"
    "truncated; re-run \"ruleward apply\" with the -json flag to see the\n"
    "full contents of these values.";

// Filled by fmt::format in outputLog with the policy name, then the error text.
constexpr std::string_view runtimeErrorText =
    "{} - Runtime error while running the policy:\n\n{}\n\n"
    "A runtime error is a non-recoverable error due to some unexpected or invalid\n"
    "condition. When a runtime error is experienced, the result of the policy is\n"
    "\"false\".";

// The last element of a path, as a file name: trailing slashes are dropped; "" gives ".".
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop stops at one character, so "///" shrinks to "/" and is returned as it is, while
  // "a/b/" becomes "a/b" and then "b".
  if (path.empty()) return ".";
  if (path == "/") return "/";
  // With no slash the whole path is the name: "p.ruleward" stays "p.ruleward", and
  // "dir/p.ruleward" gives "p.ruleward".
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The JSON writer options of the command's indented output.
util::JSONWriteOptions indented() {
  util::JSONWriteOptions o;
  // Two-space indentation, shared by every JSON output of the command.
  o.indent = "  ";
  return o;
}

// The exit code an evaluation error calls for.
int errorExitCode(const util::Error& err) {
  // The error kinds are tried in this order, and any other kind gives otherErrorExitCode.
  if (err.As<eval::EvalError>() != nullptr) return ApplyCommand::evalErrorExitCode;
  if (err.As<eval::UndefError>() != nullptr) return ApplyCommand::undefinedExitCode;
  return ApplyCommand::otherErrorExitCode;
}

// The write end of the pipe an interrupt is reported on while an `InterruptKillsChildren`
// lives; -1 otherwise.
volatile sig_atomic_t interruptFd = -1;

// Runs in signal context, so it only writes one byte; the watcher thread does the killing. The
// signal pipe is non-blocking, so a full pipe cannot stall the handler, and the write's result is
// ignored.
extern "C" void onInterrupt(int) {
  // Read into a local once, so that the test and the write use the same descriptor.
  int fd = interruptFd;
  if (fd >= 0) {
    char c = 0;
    (void)!::write(fd, &c, 1);
  }
}

// Kills every child process of this one: during an evaluation, the plugin programs.
void killChildren() {
  // The error_code overload makes a missing /proc an empty loop instead of an exception.
  std::error_code ec;
  // On Linux each thread of this process has a "children" file listing the processes that thread
  // started, so all tasks are scanned.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    // Reads whitespace-separated PIDs until the stream fails; SIGKILL cannot be caught, so a
    // plugin hung in a call still dies.
    for (pid_t pid; in >> pid;) ::kill(pid, SIGKILL);
  }
}

// While it lives, an interrupt (SIGINT) kills the process's children, the plugin programs an
// evaluation started, which may be busy or hung in a call and so would not notice that this
// process has gone, and then ends the process as the interrupt would have. Without it a plugin
// stuck in a call outlives the run.
class InterruptKillsChildren {
 public:
  // Each failed setup step returns early and leaves the guard inert (`installed` false, no
  // watcher), so interrupts keep their previous behaviour.
  InterruptKillsChildren() {
    // A program started with interrupts ignored (in the background) keeps ignoring them.
    struct sigaction current {};
    // A null new action only queries the current disposition of SIGINT.
    if (::sigaction(SIGINT, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    // O_CLOEXEC keeps plugin processes from inheriting the pipes; O_NONBLOCK keeps the handler's
    // write from blocking.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (::pipe2(stopPipe, O_CLOEXEC) != 0) {
      // Undoes the first pipe so the destructor finds nothing half set up.
      closePipe(signalPipe);
      return;
    }
    // Set before the handler is installed, so an interrupt that arrives right away already finds
    // the pipe.
    interruptFd = signalPipe[1];
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    // No extra signals are blocked during the handler, and sa_flags stays zero, so there is no
    // SA_RESTART; this is why watch retries poll on EINTR.
    sigemptyset(&sa.sa_mask);
    // The old action is saved in `previous` so that the destructor can restore it.
    installed = ::sigaction(SIGINT, &sa, &previous) == 0;
    // Started last, when both pipes exist; the thread holds `this`, which is why copying is
    // deleted.
    watcher = std::thread([this] { watch(); });
  }
  ~InterruptKillsChildren() {
    // The watcher is joinable only if the constructor got all the way through; the byte on the
    // stop pipe wakes its poll so the join returns.
    if (watcher.joinable()) {
      char c = 0;
      (void)!::write(stopPipe[1], &c, 1);
      watcher.join();
    }
    // The old handler comes back before `interruptFd` is reset and the pipes are closed, so the
    // handler never writes to a closed or reused descriptor.
    if (installed) ::sigaction(SIGINT, &previous, nullptr);
    interruptFd = -1;
    closePipe(signalPipe);
    closePipe(stopPipe);
  }
  InterruptKillsChildren(const InterruptKillsChildren&) = delete;
  InterruptKillsChildren& operator=(const InterruptKillsChildren&) = delete;

 private:
  // Each slot is set to -1 after closing, so the constructor's cleanup and the destructor can both
  // call this without closing a descriptor twice.
  static void closePipe(int (&fds)[2]) {
    for (int& fd : fds) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }

  void watch() {
    // Waits with no timeout on the signal pipe (slot 0) and the stop pipe (slot 1).
    pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    // A signal landing on this thread interrupts poll with EINTR; the loop polls again.
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    // No event on the signal pipe means the destructor woke the thread through the stop pipe.
    if (fds[0].revents == 0) return;  // stopped
    // Children die first, then the default disposition is restored and SIGINT is raised again, so
    // the parent sees a death by signal; `_exit(130)` (128 + 2) is the fallback.
    killChildren();
    // End as an uncaught interrupt ends a program, so that the caller sees it.
    ::signal(SIGINT, SIG_DFL);
    ::kill(::getpid(), SIGINT);
    ::_exit(128 + SIGINT);
  }

  // Slot 0 is polled by the watcher; slot 1 is written by the handler through `interruptFd`.
  int signalPipe[2] = {-1, -1};
  // Written only by the destructor, to stop the watcher.
  int stopPipe[2] = {-1, -1};
  // True only when sigaction succeeded, so `previous` holds something to restore.
  bool installed = false;
  struct sigaction previous {};
  std::thread watcher;
};

}  // namespace

std::string ApplyCommand::Help() { return std::string(helpText); }

std::string ApplyCommand::Synopsis() { return "Execute a policy and output the result"; }

namespace {

// The names under which plugins are registered: configured plugins of these names need no source.
std::vector<std::string> registeredNames(const PluginRegistry& registry) {
  std::vector<std::string> names;
  // Only the names are kept; the factories are ignored here.
  for (const auto& [name, factory] : registry.Get()) names.push_back(name);
  return names;
}

}  // namespace

// A run goes through the steps below in order; each returns the exit code that ends the run
// early, or nothing to go on.
int ApplyCommand::Run(const std::vector<std::string>& args) {
  // `run` carries every value the steps share; `start` also feeds the reported duration.
  run r;
  r.start = std::chrono::steady_clock::now();
  cli::FlagSet flags = FlagSet("apply");
  // Flags are bound to `r`'s fields before parsing, so parseFlags writes straight into them.
  registerFlags(flags, r);
  if (std::optional<int> code = readEnvParams(r)) return *code;
  if (std::optional<int> code = parseFlags(flags, args, r)) return *code;
  if (std::optional<int> code = findWorkDir(r)) return *code;
  if (std::optional<int> code = openCache(r)) return *code;
  if (std::optional<int> code = loadConfiguration(r)) return *code;
  if (std::optional<int> code = loadRegistryAndFeatures(r)) return *code;
  // Validation needs the plugin names, so it must follow loadRegistryAndFeatures.
  if (std::optional<int> code = validateConfig(r, registeredNames(*r.registry))) return *code;
  // install fills `r.sources`, which assembleImports and buildPolicies read.
  if (std::optional<int> code = install(r)) return *code;
  if (std::optional<int> code = assembleImports(r)) return *code;
  // The engine is closed when `r` goes, on every path from here on.
  if (std::optional<int> code = prepareEngineAndPolicies(r)) return *code;
  EvalResult result;
  if (std::optional<int> code = evaluate(r, result)) return *code;
  return output(r, result);
}

void ApplyCommand::registerFlags(cli::FlagSet& flags, run& r) {
  // The per-flag usage strings stay empty because the usage hook prints the whole help text.
  flags.StringVar(&r.configFile, "config", "", "");
  flags.Var(&r.globalFlags, "global", "");
  flags.BoolVar(&r.json, "json", false, "");
  flags.StringVar(&r.jsonRule, "json-rule", "", "");
  flags.Var(&r.paramFlags, "param", "");
  flags.Var(&r.featureFlags, "feature", "");
  // Prompting defaults to on when standard output (descriptor 1) is a terminal.
  flags.BoolVar(&r.prompt, "prompt", cli::IsTerminal(1), "");
  flags.BoolVar(&r.trace, "trace", false, "");
  flags.DurationVar(&r.timeout, "timeout", util::Duration(0), "");
  flags.SetUsage([this] { Ui->Error(Help()); });
}

std::optional<int> ApplyCommand::readEnvParams(run& r) {
  // Parameters from the environment come first; command-line values override them.
  if (util::Status st = r.paramFlags.FromEnv("RULEWARD_PARAM_"); !st) {
    Ui->Error(st.error().Text());
    // Fails in plain text: flags are not parsed yet, so JSON mode is not known.
    return failureExitCode;
  }
  return std::nullopt;
}

std::optional<int> ApplyCommand::parseFlags(cli::FlagSet& flags,
                                            const std::vector<std::string>& args, run& r) {
  if (!flags.Parse(args).has_value()) return failureExitCode;  // the flag set has printed why
  // -json-rule implies -json, as the help text says.
  if (!r.jsonRule.empty()) r.json = true;
  // Only the first positional argument is used as the policy; any further ones are ignored.
  if (flags.NArg() > 0) r.policyArg = flags.Arg(0);
  return std::nullopt;
}

int ApplyCommand::fatal(const run& r, const std::string& message) {
  // In JSON mode this gives an error object carrying the warnings gathered in `r.report`.
  return outputError(message, r.report, r.json, failureExitCode);
}

std::optional<int> ApplyCommand::findWorkDir(run& r) {
  std::error_code ec;
  std::filesystem::path wd = std::filesystem::current_path(ec);
  if (ec) return fatal(r, "Fatal: " + ec.message());
  r.workDir = wd.string();
  return std::nullopt;
}

std::optional<int> ApplyCommand::openCache(run& r) {
  // The cache lives in "<workDir>/.ruleward", with one subdirectory per kind of source.
  util::Result<cache::Cache> c =
      cache::New({cache::WithDir((std::filesystem::path(r.workDir) / ".ruleward").string()),
                  cache::WithPolicies("policies"), cache::WithModules("modules"),
                  cache::WithPlugins("plugins"), cache::WithStaticImports("statics")});
  if (!c) return fatal(r, c.error().Text());
  r.cache = std::move(*c);
  return std::nullopt;
}

std::optional<int> ApplyCommand::loadConfiguration(run& r) {
  // Load messages are gathered in `r.report` in every mode; text mode prints them at once, JSON
  // mode passes them on as warnings later.
  util::Result<config::Config> cfg = loadConfig(r.configFile, r.workDir, r.report);
  if (!r.json) {
    for (const ErrorReport& e : r.report) {
      if (e.Type == "warn") Ui->Warn(e.Message);
      if (e.Type == "err") Ui->Error(e.Message);
    }
  }
  if (!cfg) return fatal(r, "Fatal: " + cfg.error().Text());
  r.cfg = std::move(*cfg);
  return std::nullopt;
}

std::optional<int> ApplyCommand::loadRegistryAndFeatures(run& r) {
  // The registry starts with the standard imports; features may then register plugins of their
  // own.
  r.registry = std::make_unique<PluginRegistry>();
  // The standard imports are registered before features load, so feature plugins join them.
  r.registry->Register(imports::Standard().Plugins);
  if (util::Status st = loadFeatures(r.cfg, r.featureFlags.Values(), r.opts, *r.registry); !st) {
    return fatal(r, "failed to load features. err: " + st.error().Text());
  }
  return std::nullopt;
}

std::optional<int> ApplyCommand::assembleImports(run& r) {
  // Modules and policies share this one file set, so that positions in either are right.
  r.fileSet = std::make_shared<token::FileSet>();
  util::Result<std::map<std::string, std::shared_ptr<importer::Import>>> imports =
      buildImports(r.cfg, r.sources, r.registry->Get(), r.fileSet);
  if (!imports) return fatal(r, imports.error().Text());
  r.imports = std::move(*imports);
  return std::nullopt;
}

std::optional<int> ApplyCommand::prepareEngineAndPolicies(run& r) {
  Config engineConfig;
  // The imports move into the engine's config; `r.imports` is left empty afterwards.
  engineConfig.Imports = std::move(r.imports);
  // Global maps and records are served as lazily read imports, as static data is.
  engineConfig.DataObject = imports::static_::NewObject;
  // A zero or negative timeout leaves EvalTimeout unset, which means no timeout.
  if (r.timeout > util::Duration::zero()) engineConfig.EvalTimeout = r.timeout;
  r.engine = Ruleward::New(std::move(engineConfig));

  std::vector<config::Policy> toRun;
  if (r.policyArg.has_value()) {
    // A policy named on the command line replaces the configured ones.
    config::Policy p;
    // "policies/a.ruleward" becomes "a.ruleward"; it has an extension, so buildPolicies reads the
    // path as given.
    p.Name = baseName(*r.policyArg);
    p.Source = *r.policyArg;
    toRun.push_back(std::move(p));
  } else {
    // Configured policies are taken in the iteration order of `cfg.Policies`.
    for (const auto& [name, p] : r.cfg.Policies) toRun.push_back(p);
  }

  util::Result<std::vector<std::shared_ptr<Policy>>> policies =
      buildPolicies(toRun, r.sources, r.fileSet, *r.engine);
  if (!policies) return fatal(r, policies.error().Text());
  r.policies = std::move(*policies);
  return std::nullopt;
}

std::optional<int> ApplyCommand::evaluate(run& r, EvalResult& result) {
  for (const auto& [name, g] : r.cfg.Globals) r.opts.Data[name] = g.Value;
  // Command-line globals come after the configured ones, so they win for the same name.
  for (const auto& [name, v] : r.globalFlags.Values()) r.opts.Data[name] = v;

  std::map<std::string, util::Value> params;
  if (std::optional<int> code =
          buildParams(r.cfg, r.paramFlags.Values(), r.prompt, r.json, r.policies, params)) {
    return code;
  }

  r.opts.Params = std::move(params);
  // Tracing is always on, because both the text output and the JSON output read the traces.
  r.opts.Trace = true;
  {
    // Alive only around Eval, so interrupts outside evaluation behave as usual.
    InterruptKillsChildren interrupts;
    result = r.engine->Eval(r.policies, &r.opts);
  }
  // Measured from the start of Run, so config loading and installation count too; in milliseconds.
  result.Duration = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - r.start)
                        .count();
  return std::nullopt;
}

int ApplyCommand::output(const run& r, EvalResult& result) {
  if (!r.json) return outputLog(result, r.trace);
  for (const ErrorReport& e : r.report) {
    // Only reports of category "message" become warnings in the JSON result.
    if (e.Category == "message") result.Warnings.push_back(e.Message);
  }
  return outputJSONAndExit(result, r.jsonRule);
}

// The configuration front: files and legacy fallback, import validation and installation
// into the source cache (configfront.h).

util::Result<config::Config> ApplyCommand::loadConfig(const std::string& name,
                                                      const std::string& dir,
                                                      std::vector<ErrorReport>& report) {
  return LoadConfig(*Ui, name, dir, &report);
}

util::Status ApplyCommand::loadFeatures(const config::Config& cfg,
                                        const std::map<std::string, bool>& flags, EvalOpts& opts,
                                        PluginRegistry& registry) {
  std::map<std::string, bool> all;
  // Configured features come first; insert_or_assign lets each -feature flag override the same
  // name.
  if (cfg.Ruleward.has_value() && cfg.Ruleward->Features.has_value()) all = *cfg.Ruleward->Features;
  for (const auto& [name, on] : flags) all.insert_or_assign(name, on);
  features::New(all, false);
  // Features get the registry and the evaluation options, so they can register plugins and change
  // how the evaluation runs.
  return features::Load({{std::string(features::RegistryOpt), &registry},
                         {std::string(features::EvalOptsOpt), &opts}});
}

std::optional<int> ApplyCommand::validateConfig(run& r, const std::vector<std::string>& plugins) {
  if (!r.json) {
    // ValidateConfig prints its own findings; false ends the run with failureExitCode.
    if (!ValidateConfig(*Ui, r.cfg, plugins)) return failureExitCode;
    return std::nullopt;
  }
  // In JSON mode errors are fatal, and warnings are kept in the report for the JSON output.
  ErrWarn split = ConfigErrWarn(r.cfg.ValidateImports(plugins));
  if (!split.Errors.empty()) return fatal(r, split.Errors.Text());
  if (!split.Warnings.empty()) {
    r.report.push_back({std::string(ReportMessage), split.Warnings.Text(), std::string(ReportErr)});
  }
  return std::nullopt;
}

std::optional<int> ApplyCommand::install(run& r) {
  const cache::Cache* c = &r.cache;

  // One entry per kind of source; `installed` points at the map in `r.sources` that this kind
  // fills.
  struct section {
    cache::Sources sources;
    std::shared_ptr<cache::Manifest> manifest;
    std::string dir, single, plural;
    bool executable;
    std::map<std::string, std::string, std::less<>>* installed;
  };
  // The configured sources below are assigned by index, so this order (modules, plugins, statics,
  // policies) must match them.
  section sections[] = {
      {{}, c->ModulesManifest, c->ModulesDir, "Module", "modules", false, &r.sources.Modules},
      {{}, c->PluginsManifest, c->PluginsDir, "Plugin", "plugins", true, &r.sources.Plugins},
      {{},
       c->StaticsManifest,
       c->StaticsDir,
       "Static import",
       "static imports",
       false,
       &r.sources.Statics},
      {{}, c->PoliciesManifest, c->PoliciesDir, "Policy", "policies", false, &r.sources.Policies},
  };
  ConfigSources configured = SourcesOf(r.cfg, "");
  sections[0].sources = std::move(configured.Modules);
  sections[1].sources = std::move(configured.Plugins);
  sections[2].sources = std::move(configured.Statics);
  sections[3].sources = std::move(configured.Policies);

  for (section& s : sections) {
    InstallerOpts opts;
    opts.Manifest = s.manifest;
    opts.Sources = s.sources;
    opts.TargetDir = s.dir;
    opts.WorkDir = r.workDir;
    opts.SingleKey = s.single;
    opts.PluralKey = s.plural;
    // Install tracing only in text mode; in JSON mode the installer is quiet.
    opts.Trace = r.trace && !r.json;
    opts.Quiet = r.json;
    // Only plugins are installed executable, as they run as programs.
    opts.Executable = s.executable;
    // The first kind that fails ends the run; later kinds are not installed.
    if (util::Status st = Install(*this, opts); !st) {
      // Text output has printed the failure already.
      if (r.json) return fatal(r, InstallFailureText(s.single, st.error()));
      return failureExitCode;
    }
    // Only sources that have a manifest record after installing get an entry, mapping each name to
    // its installed file.
    for (const auto& [name, src] : s.sources) {
      if (std::optional<cache::Record> rec = s.manifest->Get(name))
        (*s.installed)[name] = rec->Dest;
    }
  }
  return std::nullopt;
}

namespace {

// A manifest with a record per installed source, naming its file.
std::shared_ptr<cache::Manifest> manifestOf(
    const std::map<std::string, std::string, std::less<>>& installedFiles) {
  // Holds only Key and Dest per record, which is enough to locate the installed files.
  std::shared_ptr<cache::Manifest> m = cache::NewManifest();
  for (const auto& [name, file] : installedFiles) {
    cache::Record rec;
    rec.Key = name;
    rec.Dest = file;
    m->Set(name, std::move(rec));
  }
  return m;
}

}  // namespace

util::Result<std::map<std::string, std::shared_ptr<importer::Import>>> ApplyCommand::buildImports(
    const config::Config& cfg, const installed& sources, const PluginFactories& plugins,
    const std::shared_ptr<token::FileSet>& fileSet) {
  std::shared_ptr<cache::Manifest> pluginsManifest = manifestOf(sources.Plugins);
  util::Result<std::map<std::string, Plugin>> built =
      imports::BuildPlugins(cfg, plugins, pluginsManifest.get());
  // Plugin, static and table errors get the "Fatal: " prefix; module errors other than merge
  // errors pass through unchanged.
  if (!built) return built.error().Wrap("Fatal: ");
  util::Result<std::map<std::string, std::shared_ptr<Module>>> modules =
      imports::BuildModules(cfg, *manifestOf(sources.Modules), fileSet);
  if (!modules) {
    // Only a module merge error gets the extra line about mocks conflicting with modules.
    if (modules.error().As<imports::ModuleMergeError>() == nullptr) return modules.error();
    return util::Error(
        modules.error().Text() + "\nFatal: some mocks conflict with configured modules",
        modules.error().Cause());
  }
  std::shared_ptr<cache::Manifest> staticsManifest = manifestOf(sources.Statics);
  util::Result<std::map<std::string, std::shared_ptr<StaticImport>>> statics =
      imports::BuildStaticImports(cfg.StaticImports, staticsManifest.get(), "");
  if (!statics) return statics.error().Wrap("Fatal: ");
  util::Result<std::map<std::string, std::shared_ptr<importer::Import>>> table =
      imports::BuildImports(*built, *modules, *statics);
  if (!table) return table.error().Wrap("Fatal: ");
  return table;
}

util::Result<std::vector<std::shared_ptr<Policy>>> ApplyCommand::buildPolicies(
    const std::vector<config::Policy>& configured, const installed& sources,
    const std::shared_ptr<token::FileSet>& fileSet, Ruleward& engine) {
  std::vector<std::shared_ptr<Policy>> out;
  // Every policy taken from the engine is unlocked when preparation ends, also on failure.
  struct unlocker {
    std::vector<std::shared_ptr<Policy>>& held;
    ~unlocker() {
      for (auto& p : held) p->Unlock();
    }
  } unlock{out};

  for (const config::Policy& cp : configured) {
    std::string fileName = cp.Name;
    std::string source = cp.Source;
    // Only the base name is checked, so a dot in a directory (as in "dir.v2/a") is not an
    // extension.
    bool hasExtension = baseName(cp.Name).find('.') != std::string::npos;
    if (!hasExtension) {
      // A name with no extension that the cache installed is read from its installed file and
      // named "<name>.ruleward"; otherwise the source path is read as given.
      if (auto it = sources.Policies.find(cp.Name); it != sources.Policies.end()) {
        fileName = cp.Name + ".ruleward";
        source = it->second;
      }
    }
    util::Result<std::string> text = util::ReadFile(source);
    if (!text) return util::Error("Error reading policy: " + text.error().Text());
    // Parsed into the shared file set, so positions in policies and modules stay distinct.
    parser::FileResult parsed = parser::ParseFile(*fileSet, fileName, std::move(*text));
    if (!parsed.Err) return util::Error("Error parsing policy: " + parsed.Err.error().Text());

    std::map<std::string, util::Value> params;
    if (cp.Params.has_value()) params = *cp.Params;
    // The engine hands back one policy per file name, so a repeated name returns the one already
    // prepared.
    std::shared_ptr<Policy> p = engine.Policy(fileName);
    // Read before the push, so a repeat is still unlocked by `unlock` and kept in the output.
    bool ready = p->Ready();
    out.push_back(p);
    if (ready) continue;  // the same file named twice: prepared already
    p->SetLevel(cp.EnforcementLevel);
    p->SetPolicy(std::shared_ptr<const ast::File>(std::move(parsed.File)), fileSet);
    p->SetParams(std::move(params));
    if (util::Status st = p->SetReady(); !st) {
      return util::Error("Error configuring policy " + st.error().Text());
    }
  }
  // A sorted copy: `out` stays as it is for the unlocker, and the stable sort keeps repeats in
  // input order ("b","a","b" gives "a","b","b").
  std::vector<std::shared_ptr<Policy>> sorted = out;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a->Name() < b->Name(); });
  return sorted;
}

std::optional<int> ApplyCommand::buildParams(const config::Config& cfg,
                                             const std::map<std::string, util::Value>& flags,
                                             bool prompt, bool json,
                                             const std::vector<std::shared_ptr<Policy>>& policies,
                                             std::map<std::string, util::Value>& params) {
  for (const auto& [name, p] : cfg.Params) params[name] = p.Value;
  // Command-line parameters override configured ones of the same name.
  for (const auto& [name, v] : flags) params[name] = v;
  for (const ParamSchema& schema : ParamSchemas(policies)) {
    // Prompts only for a required parameter that has no value yet, with prompting on and outside
    // JSON mode.
    if (params.count(schema.Name) != 0 || !schema.Required || !prompt || json) continue;
    util::Value v;
    if (std::optional<int> code = promptParam(schema, v)) return code;
    params[schema.Name] = std::move(v);
  }
  return std::nullopt;
}

std::optional<int> ApplyCommand::promptParam(const ParamSchema& schema, util::Value& value) {
  ColorizeOutput(fmt::format(
      "[reset][bold]{}: requires value for parameter {}[reset]\n  {}\n\n  Values can be "
      "strings, floats, or JSON array or object values. To force\n  strings, use quotes.\n",
      schema.Position.String(), schema.Name, schema.Description));
  std::string answer;
  // Asks up to three times and stops at the first non-empty answer.
  for (int i = 0; i < 3 && answer.empty(); ++i) {
    util::Result<std::string> a = Ui->Ask("  Enter a value:");
    if (!a) {
      Ui->Error("Error prompting for value: " + a.error().Text());
      return failureExitCode;
    }
    answer = std::move(*a);
  }
  Ui->Output("");
  if (answer.empty()) {
    Ui->Error(fmt::format("{}: parameter {} required but no value provided",
                          schema.Position.String(), util::Quote(schema.Name)));
    return failureExitCode;
  }
  // The answer is turned into a value by cli::ValueOrJSON; a parse error ends the run.
  util::Result<util::Value> v = cli::ValueOrJSON(answer);
  if (!v) {
    Ui->Error("Error parsing value: " + v.error().Text());
    return failureExitCode;
  }
  value = std::move(*v);
  return std::nullopt;
}

int ApplyCommand::outputLog(const EvalResult& result, bool showTrace) {
  // A policy counts as failed when its trace holds an error or a false result; untraced policies
  // are skipped.
  bool failed = std::any_of(result.Policies.begin(), result.Policies.end(), [](const auto& p) {
    return p.Trace != nullptr && (p.Trace->Err.has_value() || !p.Trace->Result);
  });
  if (showTrace || failed) {
    ColorizeOutput(traceBanner);
    if (!showTrace) ColorizeOutput("\nThe trace is displayed due to a failed policy.");
    Ui->Output("");
  }

  int code = 0;
  bool show = showTrace;
  for (const EvalPolicyResult& p : result.Policies) {
    const std::string& name = p.Policy->Name();
    const trace::Trace* t = p.Trace.get();
    if (t == nullptr) continue;
    if (t->Err.has_value()) {
      int errCode = errorExitCode(*t->Err);
      if (errCode == evalErrorExitCode) {
        Ui->Error(fmt::format(runtimeErrorText, name, t->Err->Text()));
      } else if (errCode == undefinedExitCode) {
        Ui->Error(fmt::format("{} - {}", name, t->Err->Text()));
      } else {
        Ui->Error(fmt::format("{} - Unexpected error while running the policy:\n\n{}", name,
                              t->Err->Text()));
      }
      // The exit code is the highest any policy called for, so an error code outranks a plain
      // failure.
      code = std::max(code, errCode);
      show = true;
    } else if (t->Result) {
      ColorizeOutput(fmt::format("[reset][bold][green]Pass [reset][bold]- {}", name));
    } else {
      ColorizeOutput(fmt::format("[reset][bold][yellow]Fail [reset][bold]- {}", name));
      code = std::max(code, failureExitCode);
      show = true;
    }
    // Details follow only when tracing was asked for or a failure or error was seen.
    if (!show) continue;
    Ui->Output("");
    if (!t->Desc.empty()) {
      ColorizeOutput("[reset][bold]Description:[reset]");
      // Wrapped at 78 columns; the loop prints each line with a two-space indent.
      std::string wrapped = util::WrapString(t->Desc, 78);
      for (size_t s = 0;;) {
        size_t nl = wrapped.find('\n', s);
        // When no newline is left, npos as the length takes the rest of the string.
        Ui->Output("  " + wrapped.substr(s, nl == std::string::npos ? nl : nl - s));
        if (nl == std::string::npos) break;
        s = nl + 1;
      }
      Ui->Output("");
    }
    // Renders the policy's printed messages, its result and its rule values, with positions from
    // its file set.
    format::RuleTrace report;
    report.FileSet = p.Policy->FileSet();
    report.Messages = t->Print;
    report.EvalResult = t->Result;
    if (t->Rules.has_value()) report.Rules = *t->Rules;
    report.Color = Colorize();
    Ui->Output(report.String());
  }
  return code;
}

int ApplyCommand::outputError(const std::string& message, const std::vector<ErrorReport>& report,
                              bool json, int code) {
  if (!json) {
    Ui->Error(message);
    return code;
  }
  ErrorResult r;
  r.Error = message;
  for (const ErrorReport& e : report) {
    if (e.Category == "message") r.Warnings.push_back(e.Message);
  }
  return outputJSONError(r, code);
}

int ApplyCommand::outputJSONError(const ErrorResult& result, int code) {
  std::string out;
  util::JSONWriter w(out, indented());
  w.BeginObject();
  w.Key("error");
  w.String(result.Error);
  w.Key("warnings");
  if (result.Warnings.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const std::string& s : result.Warnings) w.String(s);
    w.EndArray();
  }
  w.EndObject();
  Ui->Output(out);
  return code;
}

int ApplyCommand::outputJSONAndExit(const EvalResult& result, const std::string& rule) {
  // Single-rule output needs at most one policy; with more, the whole result is written even if a
  // rule was named.
  if (result.Policies.size() < 2 && !rule.empty()) return outputJSONAndExitSingle(result, rule);
  return outputJSONAndExitFull(result);
}

int ApplyCommand::outputJSONAndExitFull(const EvalResult& result) {
  std::string out;
  util::JSONWriter w(out, indented());
  if (util::Status st = result.WriteJSON(w); !st) {
    Ui->Error("error converting evaluation result to JSON: " + st.error().Text());
    return otherErrorExitCode;
  }
  Ui->Output(out);
  return determineExitCodeForJSON(result);
}

int ApplyCommand::outputJSONAndExitSingle(const EvalResult& result, const std::string& rule) {
  // Without any policy there is no rule to show.
  if (result.Policies.empty() || result.Policies[0].Trace == nullptr ||
      !result.Policies[0].Trace->Rules.has_value()) {
    return determineExitCodeForJSON(result);
  }
  const trace::RuleMap& rules = *result.Policies[0].Trace->Rules;
  auto it = rules.find(rule);
  // An unknown rule name prints nothing, as above.
  if (it == rules.end()) return determineExitCodeForJSON(result);
  const trace::Rule& r = it->second;
  // A value with no JSON form is an error with the rule's position and type.
  if (!object::HasJSON(r.Value)) {
    Ui->Error(fmt::format("({}) rule {}: cannot convert value of rule (type {}) to JSON",
                          r.Position.String(), util::Quote(rule), r.Value.Type().String()));
    return otherErrorExitCode;
  }
  std::string out;
  util::JSONWriter w(out, indented());
  if (util::Status st = object::WriteJSON(w, r.Value); !st) {
    Ui->Error(fmt::format("({}) rule {}: error converting value of rule to JSON: {}",
                          r.Position.String(), util::Quote(rule), st.error().Text()));
    return otherErrorExitCode;
  }
  Ui->Output(out);
  return determineExitCodeForJSON(result);
}

int ApplyCommand::determineExitCodeForJSON(const EvalResult& result) {
  int code = 0;
  for (const EvalPolicyResult& p : result.Policies) {
    // A false result gives at least failureExitCode; trace errors may raise the code through
    // errorExitCode.
    if (!p.Result) code = std::max(code, failureExitCode);
    if (p.Trace != nullptr && p.Trace->Err.has_value()) {
      code = std::max(code, errorExitCode(*p.Trace->Err));
    }
  }
  return code;
}

}  // namespace ruleward::cmd
