// The namespace framework: imports written as trees of namespaces instead of against the raw
// request interface of `sdk::Plugin`.
//
// A namespace answers the lookup of one key (`Namespace::Get`). It may offer more through the
// capability interfaces below, found with `dynamic_cast`: functions by name (`Call`), a whole
// map form (`Map`), a whole list form (`List`), or the rebuilding of an object from saved state
// (`New`), which makes object results callable. The capabilities derive virtually from
// `Namespace`, so one class may offer several and implements `Get` once.
//
// `framework::Plugin` turns such a tree into an `sdk::Plugin`: it walks each request's key path
// through the namespaces, calls functions with arguments converted to their declared parameter
// types, normalises the final value into plain host values, and, when the root is a
// `NamespaceCreator`, keeps one namespace per evaluation (`GetReq::ExecId`).
//
// Values handed between namespaces are `framework::Value`s: a host value, a namespace, a list or
// string-keyed map whose elements may themselves be namespaces, or a host record (`Struct`).
//
// Threading: `framework::Plugin::Get` may be called from several threads at once. A root that
// is itself a `Namespace` serves every evaluation and must tolerate concurrent calls; the
// namespaces a `NamespaceCreator` hands out are used by one evaluation each (still possibly
// from concurrent batches of that evaluation, which the evaluator does not send).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/time/time.h"
#include "sdk/host_type.h"
#include "sdk/plugin.h"
#include "util/duration.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward::framework {

class Namespace;
class Struct;
class Value;

// A list whose elements may be namespaces.
using ValueList = std::vector<Value>;
// A map with string keys whose values may be namespaces; entries keep the given order.
using ValueMap = std::vector<std::pair<std::string, Value>>;

// What namespaces hand out. "Nothing" (the default, or a `util::Value` of kind None) means that
// the key does not exist.
class Value {
 public:
  Value() = default;
  Value(util::Value v) : rep(std::move(v)) {}  // NOLINT(google-explicit-constructor): on purpose
  // A null pointer is nothing.
  template <typename T>
  requires std::is_base_of_v<framework::Namespace, T> Value(
      std::shared_ptr<T> ns) {  // NOLINT(google-explicit-constructor): on purpose
    if (ns != nullptr) rep = std::shared_ptr<framework::Namespace>(std::move(ns));
  }
  Value(std::shared_ptr<const framework::Struct> s) {  // NOLINT(google-explicit-constructor)
    if (s != nullptr) rep = std::move(s);
  }
  static Value FromList(ValueList items);
  static Value FromMap(ValueMap entries);

  bool IsNothing() const {
    const util::Value* v = std::get_if<util::Value>(&rep);
    return v != nullptr && v->IsNone();
  }
  // The alternative held, or null.
  const util::Value* Host() const { return std::get_if<util::Value>(&rep); }
  framework::Namespace* Namespace() const;
  const std::shared_ptr<framework::Namespace>* NamespacePtr() const {
    return std::get_if<std::shared_ptr<framework::Namespace>>(&rep);
  }
  const ValueList* List() const;
  const ValueMap* Map() const;
  const framework::Struct* Struct() const;
  const std::shared_ptr<const framework::Struct>* StructPtr() const {
    return std::get_if<std::shared_ptr<const framework::Struct>>(&rep);
  }

 private:
  std::variant<util::Value, std::shared_ptr<framework::Namespace>, std::shared_ptr<const ValueList>,
               std::shared_ptr<const ValueMap>, std::shared_ptr<const framework::Struct>>
      rep;
};

// ---------------------------------------------------------------------------------------------
// Namespace capabilities

// Attribute lookup. A result of nothing means that the key does not exist; an error is
// reported with the key path ("error retrieving key %q: %s").
class Namespace {
 public:
  virtual ~Namespace() = default;
  virtual util::Result<Value> Get(std::string_view key) = 0;
};

// The top object of an import: configured once with the import's configuration (a map with
// string keys, or none). It must also be a `Namespace` or a `NamespaceCreator`.
class Root {
 public:
  virtual ~Root() = default;
  virtual util::Status Configure(const util::Value& config) = 0;
};

// A root that hands out a fresh namespace per evaluation, for imports that keep state for the
// length of one evaluation (the time import's "now" is one reading per evaluation).
class NamespaceCreator : public virtual Root {
 public:
  virtual std::shared_ptr<framework::Namespace> Namespace() = 0;
};

// A function a namespace hands out: a fixed list of parameter types and the code. Arguments
// arrive converted to the declared types (a list of host values for `HostType::Any`).
struct Func {
  std::vector<sdk::HostTypePtr> Params;
  std::function<util::Result<Value>(std::span<const util::Value> args)> Fn;
};

// A namespace with functions. `Func` returns nothing when the key names no function (the call
// then fails with "function call unsupported"); a `framework::Func` without `Fn` is a fault of
// the import ("internal error: plugin didn't return function for key").
class Call : public virtual Namespace {
 public:
  virtual std::optional<framework::Func> Func(std::string_view key) = 0;
};

// A namespace that can present itself whole as a map.
class Map : public virtual Namespace {
 public:
  virtual util::Result<ValueMap> AsMap() = 0;
};

// A namespace that can present itself whole as a list.
class List : public virtual Namespace {
 public:
  virtual util::Result<ValueList> AsList() = 0;
};

// A namespace that rebuilds an object from the state an earlier result left with the caller
// (`GetReq::Context`, a map with string keys). Returning null means there is no such object.
// Map-shaped results of a namespace tree whose namespace offers `New` are marked callable.
class New : public virtual Namespace {
 public:
  virtual util::Result<std::shared_ptr<framework::Namespace>> Instantiate(
      const util::Value& state) = 0;
};

// For each key in order, `ns.Get(key)` stored under the key; the first error instead of the
// map. Namespaces use it to implement `Map`.
util::Result<ValueMap> MapFromKeys(framework::Namespace& ns, std::span<const std::string> keys);

// The plain host value of `v`: a namespace offering `Map` or `List` is replaced by that form, a
// list or map of framework values becomes a host list or map, a record a host record (see
// `Struct`), all the way down. Nothing, and a namespace offering neither form (it has no data to
// show), give none. The errors of `AsMap` and `AsList` are returned.
util::Result<util::Value> ToHostValue(const Value& v);

// ---------------------------------------------------------------------------------------------
// Host records

// A host record exposed field by field, like a struct of the host language: each field has a
// name, optionally a `ruleward` tag, and may be internal (never shown) or embedded (its value
// a `Struct` whose fields may be merged in). Record values are immutable once shared.
//
// As a result value, a record becomes a host `Record` whose keys are the tag values (a field
// with an empty tag is left out) or the field names in lower snake case ("FooBar" gives
// "foo_bar", "ID" gives "i_d"). Static data (imports/static) exposes records as namespaces
// with their own key rules.
class Struct {
 public:
  struct Field {
    std::string Name;
    std::optional<std::string> Tag;  // the `ruleward` tag's value, when the field has one
    bool Internal = false;
    bool Embedded = false;
    framework::Value Value;
  };

  Struct() = default;
  explicit Struct(std::vector<Field> fields) : Fields(std::move(fields)) {}
  virtual ~Struct() = default;

  std::vector<Field> Fields;
};

// ---------------------------------------------------------------------------------------------
// The plugin

// How long the namespace of an evaluation without a deadline is kept after its last use: the
// engine's default idle time for import instances.
inline constexpr util::Duration DefaultIdleTTL = std::chrono::seconds(60);

class Plugin final : public sdk::Plugin {
 public:
  // `root` must also be a `Namespace` or a `NamespaceCreator` (checked by `Configure`).
  explicit Plugin(std::shared_ptr<framework::Root> root);
  ~Plugin() override;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // `Root.Configure(config)`; fails with "invalid plugin implementation, please report a bug
  // to the developer of this plugin" when the root is neither a `Namespace` nor a
  // `NamespaceCreator`.
  util::Status Configure(const util::Value& config) override;

  // One result per request, in request order; the first failing request fails the batch.
  // Messages: "sdk.GetReq.Context present but plugin does not support framework.New",
  // "error instantiating namespace: %s", "attempting to call function %q on undefined
  // receiver", "key %q doesn't support function calls", "error calling function %q: %s",
  // "error retrieving key %q: %s" and "error marshaling receiver after retrieving key %q: %s"
  // (key paths joined by ".").
  util::Result<std::vector<sdk::GetResult>> Get(std::span<const sdk::GetReq> reqs) override;

  // Per-evaluation namespaces of a `NamespaceCreator` root live until the evaluation's
  // deadline. An evaluation without a deadline keeps its namespace until it has not been used
  // for this long (so that values such as the time of the evaluation stay put for the whole
  // evaluation); the engine sets its own idle time for import instances. Set before use.
  void SetIdleTTL(util::Duration ttl) { idleTTL = ttl; }

  // The number of per-evaluation namespaces currently kept.
  size_t NamespaceCount() const;

  const std::shared_ptr<framework::Root> Root;

 private:
  struct entry {
    std::shared_ptr<framework::Namespace> ns;
    // Dropped at `deadline`, or, when it is infinite, once `lastUsed` (Unix nanoseconds) is
    // older than the idle time.
    absl::Time deadline;
    std::atomic<int64_t> lastUsed;
  };

  std::shared_ptr<framework::Namespace> namespaceFor(const sdk::GetReq& req);
  util::Result<sdk::GetResult> get(const sdk::GetReq& req);
  // Removes the entries that are due and returns the time of the next removal (infinite when
  // nothing is kept).
  absl::Time sweep();
  void sweeper();
  void wakeSweeper();

  framework::Namespace* rootNamespace = nullptr;  // `Root` as a namespace, if it is one
  NamespaceCreator* creator = nullptr;            // `Root` as a creator, if it is one
  util::Duration idleTTL = DefaultIdleTTL;

  mutable std::shared_mutex namespaceLock;
  absl::flat_hash_map<uint64_t, std::unique_ptr<entry>> namespaceMap;  // Guarded by namespaceLock.

  // The sweeper thread removes namespaces when they are due. It starts with the first stored
  // namespace and stops with the plugin. Lock order: namespaceLock is never taken while
  // sweepMu is held.
  std::mutex sweepMu;
  std::condition_variable sweepCv;
  uint64_t sweepChanges = 0;  // Guarded by sweepMu; counts stores, so the sweeper misses none.
  bool stopping = false;      // Guarded by sweepMu.
  std::thread sweepThread;    // Guarded by sweepMu.
};

}  // namespace ruleward::framework
