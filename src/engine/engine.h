// The policy engine, `Ruleward`: the object through which the commands evaluate policies.
//
// It holds the import table that policies may use, a table of named policies (`Policy`, with a
// readiness protocol that lets one caller prepare a policy while others evaluate it) and a
// background reaper that closes plugin instances left idle (running from the first import of a
// plugin until `Close`). `Eval` runs a list of prepared
// policies through the evaluator, each with its own global scope, importer and parameters, and
// folds the outcomes into one `EvalResult` by each policy's enforcement level.
//
// Typical use: `New(config)`; per policy `Policy(id)` (returned locked for preparation), set its
// level, file and parameters, `SetReady`, and `Unlock` when the run ends; `Eval(policies, opts)`;
// finally `Close` (or destroy the engine).
//
// Ownership: the engine owns its import table (closing every entry it removes and, on `Close`,
// all of them) and its policies, which it shares with callers. Results share the policies and
// keep their evaluations' objects alive.
//
// Threading: every operation may be called from several threads. Evaluations of different
// policies may run at the same time; they share the import instances and nothing else.
// Locks, in order: `policiesLock` before a policy's own locks; `importsLock` (shared, held by
// imports in progress and the reaper's scan) before the locks of the imports themselves;
// `compileLock` only serialises `Compile`. `policiesLock` is never held while waiting for a
// policy, except by `InvalidatePolicy`.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/import.h"
#include "engine/policy.h"
#include "engine/result.h"
#include "lang/ast/ast.h"
#include "lang/object/heap.h"
#include "lang/object/object.h"
#include "lang/parser/parser.h"
#include "lang/token/position.h"
#include "runtime/importer/importer.h"
#include "sdk/framework/framework.h"
#include "util/duration.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward {

// The default idle time after which the reaper closes a plugin instance.
inline constexpr util::Duration ImportReapTTL = std::chrono::seconds(60);

// Makes the policy object of a global value in an evaluation's heap.
using DataObjectFunc =
    std::function<util::Result<object::Object>(object::Heap&, const framework::Value&)>;

// The engine's configuration.
struct Config {
  // Time limit of one policy's evaluation; 0 means none.
  util::Duration EvalTimeout{0};
  // Every import the policies may name.
  std::map<std::string, std::shared_ptr<importer::Import>> Imports;
  // Idle time after which plugin instances are closed; 0 selects `ImportReapTTL`.
  util::Duration ImportReapTTL{0};
  // Makes the object of a global value (`EvalOpts::Data`) in an evaluation's heap; its error
  // fails the evaluation. The import assembly passes static data's `imports::static_::NewObject`,
  // which serves maps and records as lazily read imports; unset, a value is converted as plain
  // data (`framework::ToHostValue`, then `encoding::GoToObject`). Taken by `New` only.
  DataObjectFunc DataObject;
};

// What the caller passes to `Eval`.
struct EvalOpts {
  // Global values placed in every policy's top scope; maps become lazily read imports.
  std::map<std::string, framework::Value> Data;
  // Parameter values; a key "policy/name" applies to one policy only.
  std::map<std::string, util::Value> Params;
  // Keep evaluating after a failing policy that is not advisory.
  bool EvalAll = false;
  // Collect a trace of every policy.
  bool Trace = false;
};

// A parsed and checked policy file.
struct Compiled {
  std::shared_ptr<ast::File> File;
  std::shared_ptr<token::FileSet> FileSet;
};

class Ruleward {
 public:
  // An engine without configuration: no imports, a time limit of one second per policy.
  static std::unique_ptr<Ruleward> New();
  // An engine with `config`'s imports and time limit.
  static std::unique_ptr<Ruleward> New(Config config);
  ~Ruleward();
  Ruleward(const Ruleward&) = delete;
  Ruleward& operator=(const Ruleward&) = delete;

  // Replaces the import table: entries missing from `config` are closed and removed, entries
  // equal to the current ones are kept, the others closed and replaced. A close error is
  // returned at once, the remaining entries left as they are. The time limits do not change.
  util::Status SetConfig(Config config);

  // Stops the reaper and closes every import (close errors are ignored). The engine is not used
  // afterwards. Always succeeds.
  util::Status Close();

  // Parses `src` (or the file `filename` when `src` holds no text or stream) into a new file set
  // and runs the semantic checks. Returns the parse error or the checks' error unchanged.
  util::Result<Compiled> Compile(std::string_view filename, parser::Source src = {});

  // The policy named `id`, created on first use, returned locked: shared when it is ready, else
  // with the preparation lock (which the caller that creates a policy gets, unless another
  // caller asking for the same new id at the same moment locks it first).
  std::shared_ptr<ruleward::Policy> Policy(std::string_view id);
  // The ids of the policies, in no particular order.
  std::vector<std::string> Policies();
  // Waits until nobody holds the policy, then forgets it.
  void InvalidatePolicy(std::string_view id);

  // Evaluates `policies` in order (the caller holds them locked and ready). Never fails as a
  // call: failures are in the result. Without `opts` every policy is evaluated.
  EvalResult Eval(std::span<const std::shared_ptr<ruleward::Policy>> policies,
                  const EvalOpts* opts = nullptr);

  util::Duration EvalTimeout() const { return evalTimeout; }
  util::Duration ReapTTL() const { return importReapTTL; }

 private:
  friend class rulewardImporter;

  Ruleward() = default;
  void startReaper();
  void reaper();
  // Closes the idle instances of the plugin imports once.
  void reapImports();

  std::shared_mutex importsLock;
  std::map<std::string, std::shared_ptr<importer::Import>> imports;  // Guarded by importsLock.
  util::Duration importReapTTL = ImportReapTTL;
  util::Duration evalTimeout = std::chrono::seconds(1);
  DataObjectFunc dataObject;

  std::shared_mutex policiesLock;
  std::map<std::string, std::shared_ptr<ruleward::Policy>, std::less<>>
      policies;  // Guarded by policiesLock.

  std::mutex compileLock;

  // The reaper runs from the first import of a plugin to `Close`.
  std::mutex reaperMu;
  std::condition_variable reaperCv;
  bool cancelled = false;  // Guarded by reaperMu.
  bool closed = false;     // Guarded by reaperMu.
  std::thread reaperThread;
};

}  // namespace ruleward
