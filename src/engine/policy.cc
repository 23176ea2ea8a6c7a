#include "engine/policy.h"

#include "engine/hash.h"
#include "lang/semantic/semantic.h"

namespace ruleward {

std::string Policy::Doc() const {
  if (file == nullptr) return "";
  return ast::Text(file->Doc);
}

void Policy::SetImport(const std::string& importName, util::Value config) {
  imports.insert_or_assign(importName, PolicyImport{std::move(config), 0});
}

util::Status Policy::SetReady() {
  if (file == nullptr) return util::Error("policy file must be set to set policy ready");
  semantic::CheckOpts opts;
  opts.File = file.get();
  opts.FileSet = fileSet.get();
  RW_RETURN_IF_ERROR(semantic::Check(opts));
  if (level.empty()) level = std::string(LevelAdvisory);
  for (auto& [importName, imp] : imports) {
    if (imp.Hash == 0) imp.Hash = HashConfig(imp.Config);
  }
  uint32_t expected = readyNotReady;
  if (!ready.compare_exchange_strong(expected, readyReady)) {
    return util::Error("unable to set policy ready, incorrect source state");
  }
  // Downgrade the preparation lock to a shared one.
  rwmutex.unlock();
  rwmutex.lock_shared();
  readyLock.unlock();
  return util::OkStatus();
}

void Policy::ResetReady() {
  if (!Ready()) return;
  // The shared lock goes first, so that readyLock is always taken before rwmutex (and two
  // callers resetting at once cannot deadlock); the caller ends with the preparation lock
  // whatever happened in between.
  rwmutex.unlock_shared();
  readyLock.lock();
  rwmutex.lock();
  ready.store(readyNotReady);
}

void Policy::Lock() {
  if (ready.load() == readyReady) {
    rwmutex.lock_shared();
    return;
  }
  readyLock.lock();
  if (ready.load() != readyReady) {
    rwmutex.lock();
    return;
  }
  readyLock.unlock();
  rwmutex.lock_shared();
}

void Policy::Unlock() {
  if (ready.load() == readyReady) {
    rwmutex.unlock_shared();
    return;
  }
  rwmutex.unlock();
  readyLock.unlock();
}

void Policy::WriteJSON(util::JSONWriter& w) const {
  w.BeginObject();
  w.Key("enforcement_level");
  w.String(level);
  w.Key("name");
  w.String(name);
  w.EndObject();
}

util::Result<std::string> Policy::MarshalJSON() const {
  std::string out;
  util::JSONWriter w(out);
  WriteJSON(w);
  return out;
}

}  // namespace ruleward
