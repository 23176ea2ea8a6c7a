/*
 * Implements the engine declared in engine.h: configuring and closing the import table, compiling
 * sources, the table of named policies, the idle-instance reaper and evaluation. `Eval` gives each
 * policy a fresh heap and scope filled from the caller's data. It adds a `rulewardImporter` that
 * resolves import names against the shared table, and a parameter set in which the policy's own
 * values win. It then folds each outcome with `internal::FoldPolicyResult`, which also decides
 * whether to go on. The reaper thread is started by the importer on the first plugin import and
 * stopped by `Close`, which the destructor also calls; imports hold `importsLock` shared while
 * `SetConfig` and `Close` take it exclusively.
 */
#include "engine/engine.h"

#include <algorithm>
#include <chrono>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "engine/internal/fold.h"
#include "engine/parameters.h"
#include "fmt/format.h"
#include "lang/object/heap.h"
#include "lang/semantic/semantic.h"
#include "runtime/encoding/encoding.h"
#include "runtime/eval/eval.h"
#include "util/check.h"
#include "util/quote.h"

namespace ruleward {

// Resolves the imports of one policy's evaluation against the engine's table.
class rulewardImporter final : public importer::Importer {
 public:
  // Keeps references only, so the importer must not outlive the engine or the policy; `Eval` makes
  // it a local of each loop iteration for that reason.
  rulewardImporter(Ruleward& engine, const ruleward::Policy& policy)
      : engine(engine), policy(policy) {}

  // Resolves `name` in order: an exact table entry, or else a static import named by the part
  // before the first slash, with the rest split on '/' into a path ("data/a/b" gives import
  // "data", path {"a", "b"}). Static imports are then initialised at that path, plugins with the
  // policy's own import configuration, and anything else through `Init`.
  util::Result<std::shared_ptr<importer::ImportInstance>> Import(std::string_view name) override {
    // Held for the whole import, so that the table is not replaced or closed under it.
    std::shared_lock<std::shared_mutex> lk(engine.importsLock);
    auto notAvailable = [&] {
      return util::Error(fmt::format("Import {} is not available", util::Quote(name)));
    };
    std::vector<std::string> path;
    auto it = engine.imports.find(std::string(name));
    if (it == engine.imports.end()) {
      // "base/a/b" selects inside the static data of import "base".
      size_t slash = name.find('/');
      if (slash == std::string_view::npos) return notAvailable();
      it = engine.imports.find(std::string(name.substr(0, slash)));
      // Only a static base may take a path; "lib/x" under a library import is reported with the
      // whole name as unavailable, not as a missing path.
      if (it == engine.imports.end() || it->second->Kind() != importer::ImportKindStatic) {
        return notAvailable();
      }
      std::string_view rest = name.substr(slash + 1);
      // Empty components are kept: "a//b" gives {"a", "", "b"}, and a trailing slash adds a final
      // empty component.
      for (size_t s; (s = rest.find('/')) != std::string_view::npos;) {
        path.emplace_back(rest.substr(0, s));
        rest.remove_prefix(s + 1);
      }
      path.emplace_back(rest);
    }

    importer::Import& imp = *it->second;
    // An exact match of a static import arrives here with an empty path; a null instance from
    // `InitPath` means the path is not in the data and is reported with its components rejoined by
    // '/'.
    if (auto* data = dynamic_cast<StaticImport*>(&imp)) {
      RW_ASSIGN_OR_RETURN(std::shared_ptr<importer::ImportInstance> inst, data->InitPath(path));
      if (inst == nullptr) {
        std::string joined;
        for (const std::string& p : path) joined += (joined.empty() ? "" : "/") + p;
        return util::Error(fmt::format("path {} not found in import {}", util::Quote(joined),
                                       util::Quote(it->first)));
      }
      return inst;
    }
    if (auto* plugin = dynamic_cast<PluginImport*>(&imp)) {
      // Only imported plugins have instances to close when idle.
      engine.startReaper();
      // The policy's own configuration for this import and its hash select the instance; without
      // one the plugin is asked with a null configuration and hash 0.
      auto own = policy.Imports().find(name);
      if (own != policy.Imports().end())
        return plugin->ImportWith(&own->second.Config, own->second.Hash);
      return plugin->ImportWith(nullptr, 0);
    }
    return imp.Init();
  }

 private:
  Ruleward& engine;
  const ruleward::Policy& policy;
};

namespace {

// A global value as plain data, for an engine configured without a conversion of its own.
util::Result<object::Object> plainDataObject(object::Heap& heap, const framework::Value& v) {
  // A conversion error is returned as is and ends `Eval` the same way as an error of a configured
  // conversion.
  RW_ASSIGN_OR_RETURN(util::Value host, framework::ToHostValue(v));
  return encoding::GoToObject(heap, host);
}

}  // namespace

namespace internal {

// Returns whether `Eval` goes on to the next policy. A true result with an error makes the run
// false and stops it whatever `evalAll` and the level are. A false advisory result is ignored. Any
// other false result makes the run false, replaces the run's error only when it carries one, and
// continues only with `evalAll`; a later failure without error thus keeps an earlier error.
bool FoldPolicyResult(EvalResult& result, const EvalPolicyResult& p, bool evalAll) {
  if (p.Result) {
    if (!p.Error.has_value()) return true;
    result.Result = false;
    result.Error = util::Error("Ruleward resulted in true but raised an error: " + p.Error->Text());
    return false;
  }
  // A result without a policy is never treated as advisory.
  if (p.Policy != nullptr && p.Policy->Level() == LevelAdvisory) return true;
  result.Result = false;
  if (p.Error.has_value()) result.Error = p.Error;
  return evalAll;
}

}  // namespace internal

std::unique_ptr<Ruleward> Ruleward::New() { return std::unique_ptr<Ruleward>(new Ruleward()); }

std::unique_ptr<Ruleward> Ruleward::New(Config config) {
  std::unique_ptr<Ruleward> r(new Ruleward());
  // A TTL of zero or below selects the default, while the time limit is copied as given, so a zero
  // limit means none here, unlike `New()`, which keeps one second.
  r->importReapTTL =
      config.ImportReapTTL > util::Duration::zero() ? config.ImportReapTTL : ImportReapTTL;
  r->evalTimeout = config.EvalTimeout;
  // Moved out before `config` itself is moved into `SetConfig`, which uses only the imports.
  r->dataObject = std::move(config.DataObject);
  util::Status st = r->SetConfig(std::move(config));
  // The new engine's table is empty, so `SetConfig` has nothing to close and cannot fail here.
  RW_CHECK(st.has_value(), "configuring a new engine failed");
  return r;
}

// `Close` returns at once when already closed, so an explicit `Close` before destruction does no
// second round of closing.
Ruleward::~Ruleward() { (void)Close(); }  // Close always succeeds.

util::Status Ruleward::SetConfig(Config config) {
  std::unique_lock<std::shared_mutex> lk(importsLock);
  // First pass drops names absent from `config`. Each entry is erased before it is closed, so
  // after a close error it is already out of the table and the later entries are left untouched.
  for (auto it = imports.begin(); it != imports.end();) {
    if (config.Imports.count(it->first) != 0) {
      ++it;
      continue;
    }
    std::shared_ptr<importer::Import> gone = it->second;
    it = imports.erase(it);
    RW_RETURN_IF_ERROR(gone->Close());
  }
  for (auto& [name, imp] : config.Imports) {
    auto it = imports.find(name);
    if (it != imports.end()) {
      // An equal entry keeps the old object; the one in `config` is not adopted, so the engine
      // never closes it.
      if (ImportsEqual(*it->second, *imp)) continue;
      RW_RETURN_IF_ERROR(it->second->Close());
      imports.erase(it);
    }
    imports.emplace(name, imp);
  }
  return util::OkStatus();
}

util::Status Ruleward::Close() {
  {
    // The flags are set under `reaperMu` so a concurrent `startReaper` sees `closed` and starts no
    // thread afterwards; a repeated `Close` returns here.
    std::lock_guard<std::mutex> lk(reaperMu);
    if (closed) return util::OkStatus();
    closed = true;
    cancelled = true;
  }
  reaperCv.notify_all();
  // Joined without holding `reaperMu`, which the reaper must take to wake and leave its loop.
  if (reaperThread.joinable()) reaperThread.join();
  std::unique_lock<std::shared_mutex> lk(importsLock);
  // The entries stay in the table; a later `Close` returns early on `closed` and does not close
  // them again.
  for (auto& [name, imp] : imports) (void)imp->Close();  // close failures do not stop Close
  return util::OkStatus();
}

void Ruleward::startReaper() {
  // Started by the first import of a plugin, so a run that imports none never pays for the
  // thread.
  std::lock_guard<std::mutex> lk(reaperMu);
  if (closed || reaperThread.joinable()) return;
  // The thread captures `this`; `Close`, which the destructor runs, joins it before the engine is
  // destroyed.
  reaperThread = std::thread([this] { reaper(); });
}

void Ruleward::reaper() {
  std::unique_lock<std::mutex> lk(reaperMu);
  while (!cancelled) {
    // Waits one TTL; a true return means `cancelled` was set. The mutex is released during the
    // reap so `Close` is not held up while instances close.
    if (reaperCv.wait_for(lk, importReapTTL, [this] { return cancelled; })) break;
    lk.unlock();
    reapImports();
    lk.lock();
  }
}

void Ruleward::reapImports() {
  // Now minus one TTL in whole Unix seconds, rounded down: at 1000.7 s with a 60 s TTL the cutoff
  // is 940.
  int64_t cutoff = absl::ToUnixSeconds(absl::Now() - absl::FromChrono(importReapTTL));
  std::vector<std::pair<std::shared_ptr<PluginImport>, uint64_t>> due;
  {
    // Shared, so the scan can run beside imports in progress but not beside `SetConfig` or
    // `Close`.
    std::shared_lock<std::shared_mutex> lk(importsLock);
    for (auto& [name, imp] : imports) {
      // Only plugin imports have instances to reap; the shared pointers copied into `due` keep
      // each plugin alive even if `SetConfig` drops it before the reap.
      auto plugin = std::dynamic_pointer_cast<PluginImport>(imp);
      if (plugin == nullptr) continue;
      for (uint64_t hash : plugin->IdleInstances(cutoff)) due.emplace_back(plugin, hash);
    }
  }
  // Instances are closed without holding the table's lock.
  for (auto& [plugin, hash] : due) plugin->ReapInstance(hash);
}

util::Result<Compiled> Ruleward::Compile(std::string_view filename, parser::Source src) {
  std::lock_guard<std::mutex> lk(compileLock);
  // A new file set per call, returned with the file so positions in later errors resolve against
  // it.
  auto fset = std::make_shared<token::FileSet>();
  parser::FileResult parsed = parser::ParseFile(*fset, filename, std::move(src));
  RW_RETURN_IF_ERROR(parsed.Err);
  semantic::CheckOpts opts;
  opts.File = parsed.File.get();
  opts.FileSet = fset.get();
  RW_RETURN_IF_ERROR(semantic::Check(opts));
  return Compiled{std::shared_ptr<ast::File>(std::move(parsed.File)), std::move(fset)};
}

std::shared_ptr<ruleward::Policy> Ruleward::Policy(std::string_view id) {
  std::shared_ptr<ruleward::Policy> p;
  {
    std::shared_lock<std::shared_mutex> lk(policiesLock);
    // An existing policy is found under the shared lock; creation re-checks under the exclusive
    // lock because another caller may have created the id between the two locks.
    if (auto it = policies.find(id); it != policies.end()) p = it->second;
  }
  if (p == nullptr) {
    std::unique_lock<std::shared_mutex> lk(policiesLock);
    auto it = policies.find(id);
    if (it == policies.end()) {
      auto created = std::make_shared<ruleward::Policy>();
      created->SetName(std::string(id));
      it = policies.emplace(std::string(id), std::move(created)).first;
    }
    p = it->second;
  }
  // Locked without holding policiesLock: a new policy is not ready, so its first caller gets
  // the preparation lock (a caller that loses a race for a new id waits for the winner).
  p->Lock();
  return p;
}

std::vector<std::string> Ruleward::Policies() {
  std::shared_lock<std::shared_mutex> lk(policiesLock);
  std::vector<std::string> ids;
  ids.reserve(policies.size());
  for (const auto& [id, p] : policies) ids.push_back(id);
  return ids;
}

void Ruleward::InvalidatePolicy(std::string_view id) {
  std::unique_lock<std::shared_mutex> lk(policiesLock);
  auto it = policies.find(id);
  if (it == policies.end()) return;
  // `Lock` returns only when no holder is left. It is held with `policiesLock` exclusive, so every
  // `Policy` and `Policies` call waits meanwhile. Callers that still keep the shared pointer
  // afterwards own a policy the engine no longer knows.
  it->second->Lock();  // waits for every holder
  it->second->Unlock();
  policies.erase(it);
}

EvalResult Ruleward::Eval(std::span<const std::shared_ptr<ruleward::Policy>> list,
                          const EvalOpts* opts) {
  EvalResult result;
  result.Policies.reserve(list.size());
  for (const std::shared_ptr<ruleward::Policy>& policy : list) {
    RW_CHECK(policy != nullptr && policy->File() != nullptr, "Eval of a policy without file");
    auto start = std::chrono::steady_clock::now();

    // A fresh heap and global scope per policy, so values set by one evaluation are never seen by
    // the next; the heap goes into the result to keep its objects alive.
    auto heap = std::make_shared<object::Heap>();
    object::Scope* scope = heap->NewScope(eval::Universe(*heap));
    if (opts != nullptr) {
      for (const auto& [key, value] : opts->Data) {
        util::Result<object::Object> o =
            dataObject ? dataObject(*heap, value) : plainDataObject(*heap, value);
        if (!o) {
          // A conversion error ends the whole call: no result is added for this policy, later ones
          // are not evaluated, and results of earlier policies stay.
          result.Error = util::Error(fmt::format("couldn't convert data {} to Ruleward object: {}",
                                                 util::Quote(key), o.error().Text()));
          return result;
        }
        scope->Set(heap->Intern(key), *o);
      }
    }

    rulewardImporter imp(*this, *policy);
    std::shared_ptr<trace::Trace> tr;
    if (opts != nullptr && opts->Trace) {
      tr = std::make_shared<trace::Trace>();
      tr->Heap = heap;
    }

    // The policy's own parameters win over the caller's, plain and scoped to the policy alike.
    ScopedParameterizer params;
    params.Path = policy->Name();
    // The caller's parameters come first. Each of the policy's own values then overwrites the
    // plain key and every scoped key the caller set for one of the policy's scopes. Own p=3 with
    // caller p=1 and "pol/p"=2 gives p=3 and "pol/p"=3, so the scoped lookup cannot pick up 2.
    // Scoped keys the caller did not set are not added.
    if (opts != nullptr) params.Data.insert(opts->Params.begin(), opts->Params.end());
    std::vector<std::string> scopes = ScopedParameterizer::PolicyScopes(policy->Name());
    for (const auto& [name, value] : policy->Params()) {
      params.Data.insert_or_assign(name, value);
      for (const std::string& prefix : scopes) {
        if (auto it = params.Data.find(prefix + "/" + name); it != params.Data.end()) {
          it->second = value;
        }
      }
    }

    eval::EvalOpts eo;
    eo.File = policy->File();
    eo.FileSet = policy->FileSet();
    eo.Scope = scope;
    eo.Heap = heap;
    eo.Importer = &imp;
    eo.Params = &params;
    eo.Timeout = evalTimeout;
    eo.Trace = tr.get();
    util::Result<bool> r = eval::Eval(eo);

    EvalPolicyResult pr;
    pr.Policy = policy;
    if (r.has_value()) {
      pr.Result = *r;
    } else {
      pr.Error = r.error();
    }
    // Whole milliseconds of steady time, covering data conversion and evaluation, so a timed-out
    // policy shows at least the time limit.
    pr.Duration = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
    pr.Trace = std::move(tr);
    pr.Heap = std::move(heap);
    result.Policies.push_back(std::move(pr));
    // Without options every policy is evaluated, as if `EvalAll` were set.
    if (!internal::FoldPolicyResult(result, result.Policies.back(),
                                    opts == nullptr || opts->EvalAll)) {
      break;
    }
  }
  return result;
}

}  // namespace ruleward
