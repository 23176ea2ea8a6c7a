/*
 * Answers batches of key-path requests against a tree of namespaces. `Plugin::Get` passes each
 * request to `get`. `get` takes its starting namespace from `namespaceFor`: either the root
 * itself, or a per-evaluation namespace kept in `namespaceMap`. When the request carries context,
 * it first rebuilds a receiver through `New`. It then walks the keys through framework maps,
 * string-keyed host maps and namespaces, calling functions through `invoke`, and flattens the
 * final value with `normalizeResult` and `ToHostValue`. Stored namespaces are removed by a sweeper
 * thread that starts with the first store and is woken through `sweepChanges` and `sweepCv`; the
 * destructor stops and joins it.
 */
#include "sdk/framework/framework.h"

#include <algorithm>
#include <cctype>

#include "fmt/format.h"
#include "sdk/convert.h"
#include "util/check.h"
#include "util/quote.h"

namespace ruleward::framework {
namespace {

// The key path up to and including key `last`, joined by ".".
std::string pathTo(const sdk::GetReq& req, size_t last) {
  std::string out;
  // The bound on `Keys.size()` means an index past the end gives the whole path. For example, keys
  // a, b, c with `last` 1 give "a.b".
  for (size_t i = 0; i <= last && i < req.Keys.size(); ++i) {
    if (i > 0) out += '.';
    out += req.Keys[i].Key;
  }
  return out;
}

std::string wholePath(const sdk::GetReq& req) {
  // An empty key list gives an empty string; otherwise the path runs to the last key.
  return req.Keys.empty() ? std::string() : pathTo(req, req.Keys.size() - 1);
}

// A host map whose keys are all strings: the shape the walk descends into.
bool isStringMap(const util::Value& v) {
  // A non-map gives false. An empty map passes, because `all_of` over no entries is true.
  if (!v.IsMap()) return false;
  return std::all_of(v.AsMap().begin(), v.AsMap().end(),
                     [](const auto& kv) { return kv.first.IsString(); });
}

// A record field name in lower snake case: the first letter lowered, every further upper-case
// letter starting a new word.
std::string recordKey(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // The cast to unsigned char keeps `isupper` and `tolower` defined for bytes above 127.
    // Non-letters pass through unchanged.
    unsigned char c = static_cast<unsigned char>(name[i]);
    // Every capital after the first gets its own underscore, so a run of capitals splits letter by
    // letter. For example, "HTTPCode" gives "h", "_t", "_t", "_p", "_c", then "ode", which is
    // "h_t_t_p_code".
    if (std::isupper(c) != 0) {
      if (i > 0) out += '_';
      out += static_cast<char>(std::tolower(c));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Each key becomes a host string and each value is flattened through `ToHostValue`, keeping the
// entry order. The first conversion error is returned instead of the map.
util::Result<util::Value> normalizeMap(const ValueMap& m) {
  std::vector<std::pair<util::Value, util::Value>> out;
  out.reserve(m.size());
  for (const auto& [k, e] : m) {
    RW_ASSIGN_OR_RETURN(util::Value n, ToHostValue(e));
    out.emplace_back(util::Value::String(k), std::move(n));
  }
  return util::Value::Map(std::move(out));
}

// Flattens element by element, in order; the first element that fails to convert fails the whole
// list.
util::Result<util::Value> normalizeList(const ValueList& l) {
  std::vector<util::Value> out;
  out.reserve(l.size());
  for (const Value& e : l) {
    RW_ASSIGN_OR_RETURN(util::Value n, ToHostValue(e));
    out.push_back(std::move(n));
  }
  return util::Value::List(std::move(out));
}

}  // namespace

util::Result<util::Value> ToHostValue(const Value& v) {
  // A host value, including none, is returned unchanged, so nothing stays none.
  if (const util::Value* h = v.Host()) return *h;
  if (Namespace* ns = v.Namespace()) {
    // The map form is tried before the list form, so a namespace offering both is shown as a map.
    if (auto* m = dynamic_cast<framework::Map*>(ns)) {
      RW_ASSIGN_OR_RETURN(ValueMap entries, m->AsMap());
      return normalizeMap(entries);
    }
    if (auto* l = dynamic_cast<framework::List*>(ns)) {
      RW_ASSIGN_OR_RETURN(ValueList items, l->AsList());
      return normalizeList(items);
    }
    return util::Value();
  }
  if (const ValueMap* m = v.Map()) return normalizeMap(*m);
  if (const ValueList* l = v.List()) return normalizeList(*l);
  const framework::Struct* s = v.Struct();
  RW_CHECK(s != nullptr, "value of no known kind");
  std::vector<std::pair<std::string, util::Value>> fields;
  for (const framework::Struct::Field& f : s->Fields) {
    // An explicit tag wins over the derived name. An empty key, from an empty tag or an empty
    // name, drops the field. `Embedded` is not consulted here, so an embedded `Struct` becomes a
    // nested record under its own key through the recursion below.
    if (f.Internal) continue;
    std::string key = f.Tag.has_value() ? *f.Tag : recordKey(f.Name);
    if (key.empty()) continue;
    RW_ASSIGN_OR_RETURN(util::Value n, ToHostValue(f.Value));
    fields.emplace_back(std::move(key), std::move(n));
  }
  return util::Value::Record(std::move(fields));
}

namespace {

// The final value of a walk: a value offering a map form is replaced by it, then one offering a
// list form; then everything is made plain.
util::Result<util::Value> normalizeResult(Value v) {
  if (Namespace* ns = v.Namespace()) {
    if (auto* m = dynamic_cast<framework::Map*>(ns)) {
      RW_ASSIGN_OR_RETURN(ValueMap entries, m->AsMap());
      v = Value::FromMap(std::move(entries));
    }
  }
  if (Namespace* ns = v.Namespace()) {
    if (auto* l = dynamic_cast<framework::List*>(ns)) {
      RW_ASSIGN_OR_RETURN(ValueList items, l->AsList());
      v = Value::FromList(std::move(items));
    }
  }
  return ToHostValue(v);
}

// Checks, in order, that a function was offered, that it has code, and that the argument count
// matches. Each argument already assignable to its parameter type is passed unchanged; any other
// goes through `sdk::Convert`, so an Int 5 for a string parameter arrives as "5". Conversion
// errors name the target type. Arguments reach `Fn` in parameter order.
util::Result<Value> invoke(std::optional<Func> fn, const std::vector<util::Value>& args) {
  if (!fn.has_value()) return util::Error("function call unsupported");
  if (!fn->Fn) return util::Error("internal error: plugin didn't return function for key");
  // For example, calling a two-parameter function with one argument gives "expected 2 arguments,
  // got 1".
  if (args.size() != fn->Params.size()) {
    return util::Error(
        fmt::format("expected {} arguments, got {}", fn->Params.size(), args.size()));
  }
  std::vector<util::Value> converted;
  converted.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    const sdk::HostType& t = *fn->Params[i];
    if (sdk::Assignable(args[i], t)) {
      converted.push_back(args[i]);
      continue;
    }
    util::Result<util::Value> c = sdk::Convert(args[i], t);
    if (!c) {
      return std::move(c).error().Wrap(fmt::format("error converting argument to {}: ", t.Name()));
    }
    converted.push_back(std::move(*c));
  }
  return fn->Fn(converted);
}

}  // namespace

Value Value::FromList(ValueList items) {
  Value v;
  // The list is held through a shared pointer to const, so copies of the returned `Value` share
  // one immutable list.
  v.rep = std::make_shared<const ValueList>(std::move(items));
  return v;
}

Value Value::FromMap(ValueMap entries) {
  Value v;
  v.rep = std::make_shared<const ValueMap>(std::move(entries));
  return v;
}

// Each accessor returns the pointee of its own alternative, or null when the variant holds another
// one. The pointer is borrowed from the shared pointer inside this `Value`.
framework::Namespace* Value::Namespace() const {
  const auto* p = std::get_if<std::shared_ptr<framework::Namespace>>(&rep);
  return p != nullptr ? p->get() : nullptr;
}

const ValueList* Value::List() const {
  const auto* p = std::get_if<std::shared_ptr<const ValueList>>(&rep);
  return p != nullptr ? p->get() : nullptr;
}

const ValueMap* Value::Map() const {
  const auto* p = std::get_if<std::shared_ptr<const ValueMap>>(&rep);
  return p != nullptr ? p->get() : nullptr;
}

const framework::Struct* Value::Struct() const {
  const auto* p = std::get_if<std::shared_ptr<const framework::Struct>>(&rep);
  return p != nullptr ? p->get() : nullptr;
}

// `ValueMap` is a vector, so a repeated key yields two entries. A lookup that gives nothing is
// stored as nothing rather than skipped.
util::Result<ValueMap> MapFromKeys(framework::Namespace& ns, std::span<const std::string> keys) {
  ValueMap out;
  out.reserve(keys.size());
  for (const std::string& k : keys) {
    RW_ASSIGN_OR_RETURN(Value v, ns.Get(k));
    out.emplace_back(k, std::move(v));
  }
  return out;
}

// Both casts are tried, and a root may pass both. `namespaceFor` then uses it as the one shared
// namespace and never asks the creator. A root that is neither is accepted here and rejected by
// `Configure`.
Plugin::Plugin(std::shared_ptr<framework::Root> root) : Root(std::move(root)) {
  RW_CHECK(Root != nullptr, "framework plugin without root");
  rootNamespace = dynamic_cast<framework::Namespace*>(Root.get());
  creator = dynamic_cast<NamespaceCreator*>(Root.get());
}

// `stopping` is set under `sweepMu` so the sweeper cannot test the flag and then sleep through the
// notification. The join happens before the members are destroyed, so the thread never sees a
// destroyed map or mutex.
Plugin::~Plugin() {
  {
    std::lock_guard<std::mutex> lk(sweepMu);
    stopping = true;
  }
  sweepCv.notify_all();
  if (sweepThread.joinable()) sweepThread.join();
}

util::Status Plugin::Configure(const util::Value& config) {
  // The root's own `Configure` is reached only when the root can serve requests.
  if (rootNamespace == nullptr && creator == nullptr) {
    return util::Error(
        "invalid plugin implementation, please report a bug to the developer of this plugin");
  }
  return Root->Configure(config);
}

size_t Plugin::NamespaceCount() const {
  std::shared_lock<std::shared_mutex> lk(namespaceLock);
  return namespaceMap.size();
}

std::shared_ptr<framework::Namespace> Plugin::namespaceFor(const sdk::GetReq& req) {
  // The aliasing constructor shares ownership of `Root` while pointing at its `Namespace` part, so
  // callers keep the root alive.
  if (rootNamespace != nullptr) return {Root, rootNamespace};
  // Read once; both lookups below record this reading as the entry's last use.
  int64_t now = absl::ToUnixNanos(absl::Now());
  {
    std::shared_lock<std::shared_mutex> lk(namespaceLock);
    if (auto it = namespaceMap.find(req.ExecId); it != namespaceMap.end()) {
      it->second->lastUsed.store(now, std::memory_order_relaxed);
      return it->second->ns;
    }
  }
  RW_CHECK(creator != nullptr, "Root must be NamespaceCreator if not Namespace");
  std::shared_ptr<framework::Namespace> ns;
  {
    std::unique_lock<std::shared_mutex> lk(namespaceLock);
    // A second lookup is needed under the exclusive lock because another thread may have stored a
    // namespace for this evaluation between the two locks. Without it, one evaluation could get
    // two namespaces.
    if (auto it = namespaceMap.find(req.ExecId); it != namespaceMap.end()) {
      it->second->lastUsed.store(now, std::memory_order_relaxed);
      return it->second->ns;
    }
    ns = creator->Namespace();
    // The zero time means no deadline. Such an entry is kept by idle time and recorded with an
    // infinite deadline, which is the marker `sweep` tests.
    bool noDeadline = sdk::IsZeroTime(req.ExecDeadline);
    // A namespace that would be dropped at once serves this request only.
    if (noDeadline ? idleTTL <= util::Duration::zero() : req.ExecDeadline <= absl::Now()) {
      return ns;
    }
    auto e = std::make_unique<entry>();
    e->ns = ns;
    e->deadline = noDeadline ? absl::InfiniteFuture() : req.ExecDeadline;
    e->lastUsed.store(now, std::memory_order_relaxed);
    namespaceMap.emplace(req.ExecId, std::move(e));
  }
  // Called after `namespaceLock` is released, keeping the lock order. The sweeper then recomputes
  // its next wake-up including the new entry.
  wakeSweeper();
  return ns;
}

// Bumping `sweepChanges` lets a sweeper that is between sweeps notice the store even if the
// notification comes before it waits. The thread is started lazily on the first store and never
// once stopping has begun.
void Plugin::wakeSweeper() {
  {
    std::lock_guard<std::mutex> lk(sweepMu);
    ++sweepChanges;
    if (!stopping && !sweepThread.joinable()) sweepThread = std::thread([this] { sweeper(); });
  }
  sweepCv.notify_all();
}

// An entry is due at its deadline or, when the deadline is infinite, at last use plus the idle
// time. For example, with 500 ms idle and last use at t=1000 ms, it is due at 1500 ms. Removed
// namespaces are moved into `dropped` so their destructors run after the lock is released.
absl::Time Plugin::sweep() {
  std::vector<std::shared_ptr<framework::Namespace>> dropped;  // released without the lock
  absl::Time next = absl::InfiniteFuture();
  std::unique_lock<std::shared_mutex> lk(namespaceLock);
  absl::Time now = absl::Now();
  absl::Duration ttl = absl::FromChrono(idleTTL);
  for (auto it = namespaceMap.begin(); it != namespaceMap.end();) {
    const entry& e = *it->second;
    absl::Time due = e.deadline != absl::InfiniteFuture()
                         ? e.deadline
                         : absl::FromUnixNanos(e.lastUsed.load(std::memory_order_relaxed)) + ttl;
    if (due <= now) {
      dropped.push_back(std::move(it->second->ns));
      // Erasing invalidates only the erased iterator, so it is advanced first.
      namespaceMap.erase(it++);
    } else {
      next = std::min(next, due);
      ++it;
    }
  }
  lk.unlock();
  return next;
}

// Takes a snapshot of `sweepChanges`, sweeps without holding `sweepMu`, then sleeps until the next
// due time or a change. If a store happened during the sweep, the count differs and the loop
// sweeps again at once instead of sleeping on a stale time.
void Plugin::sweeper() {
  std::unique_lock<std::mutex> lk(sweepMu);
  while (!stopping) {
    uint64_t seen = sweepChanges;
    lk.unlock();
    absl::Time next = sweep();
    lk.lock();
    if (stopping) break;
    if (sweepChanges != seen) continue;
    auto woken = [&] { return stopping || sweepChanges != seen; };
    if (next == absl::InfiniteFuture()) {
      // Nothing is kept: sleeps until a store or shutdown.
      sweepCv.wait(lk, woken);
    } else {
      // Waits are capped so that a far deadline never overflows the clock arithmetic.
      absl::Duration wait = std::clamp(next - absl::Now(), absl::ZeroDuration(), absl::Hours(1));
      sweepCv.wait_for(lk, absl::ToChronoNanoseconds(wait), woken);
    }
  }
}

util::Result<std::vector<sdk::GetResult>> Plugin::Get(std::span<const sdk::GetReq> reqs) {
  std::vector<sdk::GetResult> out;
  out.reserve(reqs.size());
  // Requests run in sequence on the calling thread; when one fails, the results already gathered
  // are discarded.
  for (const sdk::GetReq& req : reqs) {
    RW_ASSIGN_OR_RETURN(sdk::GetResult r, get(req));
    out.push_back(std::move(r));
  }
  return out;
}

util::Result<sdk::GetResult> Plugin::get(const sdk::GetReq& req) {
  std::shared_ptr<framework::Namespace> ns = namespaceFor(req);
  // Whether the selected namespace offers `New` decides both whether context is accepted and
  // whether the result can be marked callable.
  auto* newer = dynamic_cast<framework::New*>(ns.get());

  sdk::GetResult result;
  result.KeyId = req.KeyId;
  result.Keys = req.GetKeys();

  Value cur = ns;
  std::shared_ptr<framework::Namespace> receiver;
  bool withContext = !req.Context.IsNone();
  if (withContext) {
    if (newer == nullptr) {
      return util::Error("sdk.GetReq.Context present but plugin does not support framework.New");
    }
    util::Result<std::shared_ptr<framework::Namespace>> made = newer->Instantiate(req.Context);
    if (!made) return std::move(made).error().Wrap("error instantiating namespace: ");
    // A null receiver means no object. The walk yields undefined unless some key is a call, which
    // fails with the path up to the first call. For example, keys a, f(), g() fail naming "a.f".
    if (*made == nullptr) {
      for (size_t i = 0; i < req.Keys.size(); ++i) {
        if (req.Keys[i].Call()) {
          return util::Error(fmt::format("attempting to call function {} on undefined receiver",
                                         util::Quote(pathTo(req, i))));
        }
      }
      result.Value = sdk::Undefined();
      return result;
    }
    receiver = *made;
    cur = receiver;
  }

  for (size_t i = 0; i < req.Keys.size(); ++i) {
    const sdk::GetKey& key = req.Keys[i];
    if (key.Call()) {
      // Only a namespace offering `Call` can take a call; framework maps, host values and records
      // fail here.
      auto* calls = dynamic_cast<framework::Call*>(cur.Namespace());
      if (calls == nullptr) {
        return util::Error(
            fmt::format("key {} doesn't support function calls", util::Quote(pathTo(req, i))));
      }
      util::Result<Value> r = invoke(calls->Func(key.Key), *key.Args);
      if (!r) {
        return std::move(r).error().Wrap(
            fmt::format("error calling function {}: ", util::Quote(key.Key)));
      }
      cur = std::move(*r);
      continue;
    }
    // Searched linearly, first match wins. A stored nothing becomes null while a missing key
    // becomes undefined, so "a.b" reads null and "a.zz" reads undefined.
    if (const ValueMap* m = cur.Map()) {
      auto it =
          std::find_if(m->begin(), m->end(), [&](const auto& kv) { return kv.first == key.Key; });
      if (it == m->end()) {
        cur = sdk::Undefined();
      } else {
        // The entry is copied before `cur` is assigned, because the assignment may free the map
        // that `it` points into.
        Value next = it->second;  // `cur` owns the map
        cur = next.IsNothing() ? Value(sdk::Null()) : std::move(next);
      }
      continue;
    }
    // Only string-keyed host maps are descended. Scalars, lists and other host maps fall through
    // to the last branch.
    if (const util::Value* h = cur.Host(); h != nullptr && isStringMap(*h)) {
      const util::Value* e = h->Find(key.Key);
      if (e == nullptr) {
        cur = sdk::Undefined();
      } else {
        util::Value next = *e;
        cur = next.IsNone() ? sdk::Null() : std::move(next);
      }
      continue;
    }
    if (Namespace* n = cur.Namespace()) {
      util::Result<Value> r = n->Get(key.Key);
      if (!r) {
        return std::move(r).error().Wrap(
            fmt::format("error retrieving key {}: ", util::Quote(pathTo(req, i))));
      }
      cur = std::move(*r);
      // A missing key ends the walk with nothing, which later reads as undefined, so "nope.a" is
      // undefined rather than an error.
      if (cur.IsNothing()) break;
      continue;
    }
    // Anything else cannot be descended, so for example "s.t" below the scalar 5 reads undefined.
    cur = Value();
    break;
  }

  util::Result<util::Value> value = normalizeResult(std::move(cur));
  if (!value) {
    return std::move(value).error().Wrap(
        fmt::format("error retrieving key {}: ", util::Quote(wholePath(req))));
  }
  // None becomes undefined, so a missing key and a namespace without a data form both read as
  // undefined, while a stored nothing stays null.
  result.Value = value->IsNone() ? sdk::Undefined() : std::move(*value);
  // For example, a counter flattened to {"n": 0} is callable, but the Int returned by a call on it
  // is not.
  result.Callable = newer != nullptr && isStringMap(result.Value);

  // The receiver is flattened after the walk, so changes made by calls show in the returned
  // context. For example, state n=4 followed by inc() comes back as {"n": 5}.
  if (withContext) {
    std::string prefix = fmt::format("error marshaling receiver after retrieving key {}: ",
                                     util::Quote(wholePath(req)));
    util::Result<util::Value> state = normalizeResult(Value(receiver));
    if (!state) return std::move(state).error().Wrap(prefix);
    if (!isStringMap(*state)) return util::Error(prefix + "receiver is no longer an object");
    result.Context = std::move(*state);
  }
  return result;
}

}  // namespace ruleward::framework
