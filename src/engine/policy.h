// `Policy`: a prepared policy held by the engine: its parsed file, enforcement level, configured
// parameters and per-policy import configurations, with a readiness protocol that lets one caller
// prepare the policy while others evaluate it.
//
// A policy is either being prepared (not ready: one caller holds the preparation lock, which is
// `readyLock` plus `rwmutex` exclusively) or shared (ready: any number of callers hold `rwmutex`
// shared). `Lock` takes whichever applies; `SetReady` turns the preparation lock into a shared
// one, `ResetReady` the other way round. The setters are plain stores for the holder of the
// preparation lock.
//
// Lock order: `readyLock` before `rwmutex`. `ready` is read without locks and read again under
// `readyLock`.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "lang/ast/ast.h"
#include "lang/token/position.h"
#include "util/json.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward {

// An enforcement level: "advisory", "soft-mandatory" or "hard-mandatory". A failing advisory
// policy does not fail an evaluation.
using Level = std::string;
inline constexpr std::string_view LevelAdvisory = "advisory";
inline constexpr std::string_view LevelSoftMandatory = "soft-mandatory";
inline constexpr std::string_view LevelHardMandatory = "hard-mandatory";

// The import configuration one policy asks for, with its structural hash (0 until computed).
struct PolicyImport {
  util::Value Config;
  uint64_t Hash = 0;
};

class Policy {
 public:
  Policy() = default;
  Policy(const Policy&) = delete;
  Policy& operator=(const Policy&) = delete;

  const std::string& Name() const { return name; }
  void SetName(std::string n) { name = std::move(n); }
  const ruleward::Level& Level() const { return level; }
  void SetLevel(ruleward::Level l) { level = std::move(l); }
  const std::map<std::string, util::Value>& Params() const { return params; }
  void SetParams(std::map<std::string, util::Value> p) { params = std::move(p); }
  const ast::File* File() const { return file.get(); }
  const token::FileSet* FileSet() const { return fileSet.get(); }
  void SetPolicy(std::shared_ptr<const ast::File> f, std::shared_ptr<const token::FileSet> fs) {
    file = std::move(f);
    fileSet = std::move(fs);
  }
  // The text of the file's leading comment group; empty without a file or comment.
  std::string Doc() const;
  // Records the configuration this policy wants for import `importName`.
  void SetImport(const std::string& importName, util::Value config);
  // The per-policy import configurations.
  const std::map<std::string, PolicyImport, std::less<>>& Imports() const { return imports; }

  bool Ready() const { return ready.load() == readyReady; }
  // Marks the prepared policy ready and downgrades the caller's preparation lock to a shared
  // one. Fails, leaving the policy not ready and the caller holding the preparation lock, with
  // "policy file must be set to set policy ready", the semantic checks' error, or "unable to set
  // policy ready, incorrect source state" (the policy is ready already). An empty level becomes
  // "advisory".
  util::Status SetReady();
  // For a holder of the shared lock: makes the policy not ready again and gives the caller the
  // preparation lock. Does nothing when the policy is not ready.
  void ResetReady();
  void Lock();
  void Unlock();

  // {"enforcement_level": ..., "name": ...}
  util::Result<std::string> MarshalJSON() const;
  void WriteJSON(util::JSONWriter& w) const;

 private:
  static constexpr uint32_t readyNotReady = 0;
  static constexpr uint32_t readyReady = 1;

  std::shared_mutex rwmutex;
  std::atomic<uint32_t> ready{readyNotReady};
  std::mutex readyLock;

  // Written only under the preparation lock.
  std::map<std::string, PolicyImport, std::less<>> imports;
  std::string name;
  ruleward::Level level;
  std::map<std::string, util::Value> params;
  std::shared_ptr<const ast::File> file;
  std::shared_ptr<const token::FileSet> fileSet;
};

}  // namespace ruleward
