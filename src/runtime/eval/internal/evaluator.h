// The evaluator's state and its handlers, shared by the files of the evaluator: `eval.cc` (entry,
// state, dispatch, frames, files), `expr.cc`, `stmt.cc`, `rule.cc`, `builtins.cc` and
// `import.cc`. Private to `runtime/eval`.
//
// Errors: every evaluation error is thrown as a `bailout` and caught only by `Eval`. Frames are
// released by `FrameGuard` destructors on every way out, so the state stays consistent while a
// bailout unwinds (host functions that call back into the evaluator never see half-done state).
// Control flow (`return`, `break`, `continue`) uses the pending value `returnObj`, not
// exceptions.
//
// Speed. Objects are 16-byte values, so scalars never allocate. Three per-evaluation caches keep
// the hot paths free of hashing and decoding:
// - identifiers: a direct-mapped table keyed by the `Ident` node remembers how many scopes out
//   the name was found and at which binding position; a hit is re-validated against the scopes
//   it passes (see `resolve`), so it is never stale;
// - literals: each `BasicLit` is decoded once per evaluation (`litCache`, backed by `litStore`
//   so that a string literal always yields the same string cell);
// - undefined values made at a position are made once (`undefStore`).
// Frames that nothing captured (no function or rule was created in them or below them) are
// recycled when they close, so a loop that calls functions runs in constant memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"
#include "absl/time/time.h"
#include "lang/ast/ast.h"
#include "lang/object/heap.h"
#include "lang/object/object.h"
#include "lang/object/scope.h"
#include "lang/token/position.h"
#include "runtime/eval/eval.h"
#include "util/error.h"
#include "util/result.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace ruleward::eval {

// The abort carrier: thrown by any handler, caught only by `Eval`. Derives from nothing, so no
// `std::exception` handler catches it.
struct bailout {
  util::Error Err;
};

namespace internal {

using object::Object;
using object::Scope;

// The markers of a pending `break` and `continue`, recognised by identity.
Object BreakMarker();
Object ContinueMarker();

// The current stack pointer (approximately, elsewhere than on x86-64).
inline uintptr_t StackPointer() {
#if defined(__x86_64__)
  uintptr_t sp;
  asm volatile("mov %%rsp, %0" : "=r"(sp));
  return sp;
#else
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
}

// Name equality for the short identifiers of policies, without a library call.
inline bool SameName(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (a.data() == b.data()) return true;
  for (size_t i = 0; i < n; i++) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Arguments of a call, kept inline for the usual few.
using ArgVector = absl::InlinedVector<Object, 6>;

// The bounds of a `range` call, computed without overflow.
struct RangeSpec {
  int64_t Start = 0;
  int64_t Step = 1;
  uint64_t Count = 0;
  int64_t At(uint64_t i) const {
    return static_cast<int64_t>(static_cast<uint64_t>(Start) + i * static_cast<uint64_t>(Step));
  }
};

// Longest list `range` builds or counts through: beyond this it fails rather than exhausting
// memory (a list element takes 16 bytes).
inline constexpr uint64_t MaxRangeCount = 100'000'000;

// The built-in function `range` as called from policy code: `RangeOf` converts the arguments
// like `int` does and checks them. Undefined (returned as is) when a conversion gives undefined.
std::variant<RangeSpec, Object> RangeOf(object::Heap& heap, std::span<const Object> args,
                                        util::Status& err);

// True when `ext` is the built-in `range` function.
bool IsRangeBuiltin(const object::ExternalObj* ext);

class Evaluator;

// Opens a frame on `outer` for the lifetime of the guard. `Scope()` is null when the depth
// limit was reached; the caller reports that.
class FrameGuard {
 public:
  FrameGuard(Evaluator& ev, Scope* outer);
  ~FrameGuard();
  FrameGuard(const FrameGuard&) = delete;
  FrameGuard& operator=(const FrameGuard&) = delete;

  Scope* scope() const { return frame; }

 private:
  Evaluator& ev;
  Scope* frame;
  uint64_t captures;  // the evaluator's capture count when the frame opened
};

class Evaluator final : public object::Handler {
 public:
  struct IdentSlot;

  Evaluator(const EvalOpts& opts, uint64_t execId);
  ~Evaluator() override;
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  // Runs the evaluation: the file, then the decision on `main`.
  util::Result<bool> Run();

  // object::Handler
  util::Result<Object> HandleExternalObj(object::ExternalObj* ext,
                                         std::span<const Object> args) override;
  util::Result<Object> HandleFuncObj(object::FuncObj* fn, std::span<const Object> args) override;
  object::Heap& Heap() override { return *heap; }

  uint64_t ExecId() const { return execId; }

  // ---- eval.cc: dispatch, failures, frames, files

  // Evaluates any node in `scope`: the value of an expression, none for a statement or an
  // absent node.
  Object eval(const ast::Node* node, Scope* scope);

  // Evaluates an operand: as `eval`, but literals and identifiers, whose evaluation is bounded
  // and recurses only through `eval` (a rule's expression), are taken directly, without the
  // dispatch and the poll.
  Object operand(const ast::Expr* e, Scope* scope);

  // The check made at every node: the time limit and the stack. Throws when either ran out.
  void poll(const ast::Node* node, Scope* scope) {
    if (timedOut.load(std::memory_order_relaxed) || StackPointer() < stackLimit) [[unlikely]] {
      pollFailed(node, scope);
    }
  }
  [[noreturn, gnu::cold]] void pollFailed(const ast::Node* node, Scope* scope);
  [[noreturn, gnu::cold]] void unexpected(const ast::Node* node, Scope* scope);

  [[noreturn, gnu::cold]] void fail(Scope* scope, token::Pos pos, std::string message);
  [[noreturn, gnu::cold]] void failError(Scope* scope, token::Pos pos, const util::Error& err);
  [[noreturn, gnu::cold]] void failDepth(Scope* scope, token::Pos pos);
  std::string depthMessage() const;

  // Frames. `enterFrame` returns null when the depth limit is reached.
  Scope* enterFrame(Scope* outer);
  // Closes `frame`; `capturesAtEntry` is `captures` when it was opened.
  void exitFrame(Scope* frame, uint64_t capturesAtEntry);
  // Records that `scope` (and every scope around it) is referred to by a value that outlives
  // the construct that opened it, so it must never be recycled.
  void captured(Scope* scope);

  // Evaluates a file (the policy, or a module in its module scope) and returns the value of
  // its `main`, none when there is none.
  Object evalFile(const ast::File* file, Scope* scope);
  token::Pos fileStart(const ast::File* file) const;

  // An undefined value carrying `pos` (one cell per position and evaluation).
  Object undefAt(token::Pos pos);

  // ---- expr.cc

  struct LitSlot;
  Object evalIdent(const ast::Ident* id, Scope* scope, bool allowModule);
  [[gnu::noinline]] Object identUnbound(const ast::Ident* id, Scope* scope);
  [[gnu::noinline]] Object identSpecial(const ast::Ident* id, Scope* scope, Object v,
                                        bool allowModule);
  Object evalBasicLit(const ast::BasicLit* lit, Scope* scope);
  [[gnu::noinline]] Object decodeLit(const ast::BasicLit* lit, Scope* scope, LitSlot& c);
  Object evalListLit(const ast::ListLit* lit, Scope* scope);
  Object evalMapLit(const ast::MapLit* lit, Scope* scope);
  Object evalUnary(const ast::UnaryExpr* e, Scope* scope);
  // The one dispatch on binary operators (eval.cc, inlined into `eval`), its out-of-line part,
  // and the `else` operator.
  Object evalBinary(const ast::BinaryExpr* e, Scope* scope);
  [[gnu::noinline]] Object evalOtherBinary(const ast::BinaryExpr* e, Scope* scope);
  Object evalElse(const ast::BinaryExpr* e, Scope* scope);
  Object evalArith(const ast::BinaryExpr* e, Scope* scope);
  Object evalEquality(const ast::BinaryExpr* e, Scope* scope);
  Object evalOrder(const ast::BinaryExpr* e, Scope* scope);
  Object evalLogic(const ast::BinaryExpr* e, Scope* scope);
  Object evalMembership(const ast::BinaryExpr* e, Scope* scope);
  Object evalMatches(const ast::BinaryExpr* e, Scope* scope);
  [[noreturn, gnu::cold]] void failOperator(const ast::BinaryExpr* e, Scope* scope);
  [[noreturn, gnu::cold]] void failOperand(const ast::Node* at, Scope* scope, std::string_view what,
                                           Object o);
  [[noreturn, gnu::cold]] void failOrder(const ast::BinaryExpr* e, Scope* scope, Object x,
                                         Object y);
  Object evalIndex(const ast::IndexExpr* e, Scope* scope);
  Object evalSlice(const ast::SliceExpr* e, Scope* scope);
  Object evalSelector(const ast::SelectorExpr* e, Scope* scope);
  // Arithmetic of `+ - * / %` on evaluated operands; errors at the position of `at`.
  Object arith(token::Token op, Object x, Object y, Scope* scope, const ast::Node* at);

  // Where a name is bound: the scope and the position among its bindings, or a null scope.
  struct Binding {
    Scope* scope = nullptr;
    size_t slot = 0;
    Object value() const { return scope->Objects()[slot].second; }
  };
  // Where `id` is bound as seen from `scope`. See `IdentSlot`.
  Binding resolve(const ast::Ident* id, Scope* scope);
  Binding resolveSlow(const ast::Ident* id, Scope* scope, IdentSlot& c);
  // Binds a new name (or rebinds one) in `scope`.
  void bind(Scope* scope, std::string_view name, Object value) {
    scope->Set(name, value);
    epoch++;
  }

  // ---- import.cc: selector and call chains rooted at an import

  // One step of a chain: a key, and the call that applies to it (null when not called).
  struct ChainKey {
    std::string_view key;
    const ast::CallExpr* call = nullptr;
  };
  // A recognised chain such as `imp.a.b("x").c`: the name of its root, the import to ask, the
  // memoized answer it starts at (or null) and its keys in order.
  struct Chain {
    std::string_view name;
    object::PluginObj* plugin = nullptr;
    object::MemoizedRemoteObj* remote = nullptr;
    absl::InlinedVector<ChainKey, 4> keys;
  };
  // Whether `e` (a selector or call) is a chain rooted at an identifier bound to an import or
  // to a memoized import answer; fills `c` when it is. A call on the bare root fails.
  bool chainOf(const ast::Expr* e, Scope* scope, Chain& c);
  // The value of chain `c` (of expression `e`): answered from cached data when it can be,
  // otherwise by one request to the import.
  Object evalChain(const ast::Expr* e, const Chain& c, Scope* scope);

  // ---- stmt.cc

  // Runs `stmts` in order, stopping after the first that leaves a pending value. The statement
  // handlers return none.
  Object execBlock(const ast::BlockStmt* b, Scope* scope);
  Object execBranch(const ast::BranchStmt* b, Scope* scope);
  Object execReturn(const ast::ReturnStmt* r, Scope* scope);
  Object execExpr(const ast::ExprStmt* e, Scope* scope);
  Object evalFuncLit(const ast::FuncLit* lit, Scope* scope);
  void execList(ast::NodeList<ast::Stmt*> stmts, Scope* scope);
  Object execAssign(const ast::AssignStmt* s, Scope* scope);
  Object execIf(const ast::IfStmt* s, Scope* scope);
  Object execCase(const ast::CaseStmt* s, Scope* scope);
  Object execFor(const ast::ForStmt* s, Scope* scope);
  Object execFuncDecl(const ast::FuncDecl* s, Scope* scope);
  Object evalCall(const ast::CallExpr* e, Scope* scope);
  // The rest of a call once its function `fn` is evaluated.
  Object evalCallWith(const ast::CallExpr* e, Object fn, Scope* scope);
  void evalArgs(const ast::CallExpr* e, Scope* scope, ArgVector& args);
  // Invokes a policy function with evaluated arguments. Fails (returned, not thrown) when the
  // depth limit is reached or the body returns nothing; errors inside the body bail out.
  util::Result<Object> invoke(object::FuncObj* fn, std::span<const Object> args);

  // Evaluates the collection of a loop or quantifier in `scope` and calls
  // `body(key, value, isMap)` for each element (a list gives the index and the element, a map
  // the key and the value) until it returns false. The number of elements is fixed when the
  // iteration starts. `range(...)` is counted through without building its list: nobody else
  // can see that list, so this changes nothing but time and memory. Fails with "unsupported
  // type for looping: %s" at `collection`.
  // Returns true when the collection was a map.
  template <typename Body>
  bool iterate(const ast::Expr* collection, Scope* scope, Body&& body);
  // The names a loop or quantifier binds for each element.
  struct LoopNames {
    LoopNames(Evaluator& e, const ast::Ident* n1, const ast::Ident* n2)
        : ev(e), name(n1), name2(n2) {}
    // One name: a list's element or a map's key; two names: index and element, key and value.
    void bind(Scope* scope, Object key, Object value, bool isMap) {
      if (name2 == nullptr) {
        set(scope, name, slot, isMap ? key : value);
      } else {
        set(scope, name, slot, key);
        set(scope, name2, slot2, value);
      }
    }

   private:
    void set(Scope* scope, const ast::Ident* id, int64_t& slot, Object v) {
      if (slot < 0) {
        ev.bind(scope, id->Name, v);
        slot = scope->IndexOf(id->Name);
      } else {
        scope->SetAt(static_cast<size_t>(slot), v);
      }
    }
    Evaluator& ev;
    const ast::Ident* name;
    const ast::Ident* name2;
    int64_t slot = -1;
    int64_t slot2 = -1;
  };

  // ---- rule.cc

  Object evalRuleLit(const ast::RuleLit* lit, Scope* scope);
  // The value of rule `r` reached under `name` (at `pos`, for errors).
  Object evalRule(object::RuleObj* r, std::string_view name, token::Pos pos, Scope* scope);
  Object evalQuant(const ast::QuantExpr* e, Scope* scope);
  // Trace bookkeeping: a rule literal at `rulePos` was assigned to a name at `namePos`.
  void noteRuleAssigned(const object::RuleObj* r, token::Pos namePos);
  void startTrace();
  void finishTrace();
  void tracePrint(std::string_view line);

  // ---- builtins.cc

  // The `print` and `error` functions of this evaluation.
  Object printFunc();
  Object errorFunc();

  // ---- import.cc

  void bindImports(const ast::File* file, Scope* scope);
  void bindParams(const ast::File* file, Scope* scope);
  // True when `scope` or a scope around it is the scope of a module evaluated here.
  bool inModule(const Scope* scope) const;

  // ---- state

  const EvalOpts opts;
  object::Heap* const heap;
  const uint64_t execId;
  int maxDepth = 0;
  absl::Time deadline = absl::InfinitePast();
  int depth = 0;
  std::vector<std::string> moduleStack;
  absl::flat_hash_map<std::string, object::ModuleObj*> moduleObjs;
  absl::flat_hash_set<const Scope*> moduleScopes;
  // The pending control-flow value: a returned value or a break/continue marker.
  Object returnObj;

  // Set by the timer when the time limit has passed; polled at every node.
  std::atomic<bool> timedOut{false};
  // Below this stack address the evaluation stops (0: unknown).
  uintptr_t stackLimit = 0;

  // Rules whose evaluation is in progress, innermost last. A rule reached again while in
  // progress recurses into itself; each such re-entry counts as a frame.
  std::vector<const object::RuleObj*> rulesInProgress;

  // Trace bookkeeping, keyed by the position of the rule literal's `rule` keyword.
  absl::flat_hash_map<int64_t, token::Pos> ruleMap;
  struct TraceEntry {
    std::string Desc;
    std::string Ident;
    token::Position Position;
    Object Value;
  };
  absl::flat_hash_map<int64_t, size_t> traceIndex;
  std::vector<TraceEntry> traces;  // in order of first evaluation

  // ---- caches

  // Where an identifier was last found: `hops` scopes out from `start`, at position `slot` of
  // `found`'s bindings. While no frame has been opened and no name bound anywhere since (the
  // `epoch` is the same), the same start scope leads to the same binding. Otherwise the way is
  // checked again: none of the scopes passed binds the name (a large scope passed is known not
  // to while its version is `passedVersion`) and `slot` of the scope reached still binds it.
  static constexpr size_t identCacheSize = 4096;
  struct IdentSlot {
    const ast::Ident* node = nullptr;
    const Scope* start = nullptr;
    uint64_t epoch = 0;
    Scope* found = nullptr;
    uint32_t slot = 0;
    uint32_t hops = 0;
    const Scope* passed = nullptr;
    uint64_t passedVersion = 0;
  };
  // Counts frames opened and names bound during the evaluation.
  uint64_t epoch = 1;
  // The caches start as zeroed memory from calloc: an empty slot is all zero bits, and pages
  // of a large cache that no lookup touches are never faulted in, so a short evaluation pays
  // for the slots it uses, not for the whole table.
  struct freeDeleter {
    void operator()(void* p) const { std::free(p); }
  };
  template <typename T>
  using zeroedArray = std::unique_ptr<T[], freeDeleter>;
  template <typename T>
  static zeroedArray<T> newZeroed(size_t n);
  zeroedArray<IdentSlot> identCache;

  static constexpr size_t litCacheSize = 1024;
  struct LitSlot {
    const ast::BasicLit* node = nullptr;
    Object value;
  };
  zeroedArray<LitSlot> litCache;
  absl::flat_hash_map<const ast::BasicLit*, Object> litStore;
  absl::flat_hash_map<int64_t, object::UndefinedObj*> undefStore;

  // Compiled regular expressions by pattern text.
  absl::flat_hash_map<std::string, std::unique_ptr<re2::RE2>> regexps;
  const re2::RE2* regexp(std::string_view pattern, std::string& error);

  // Frames free for reuse, and frames captured by a value (never reused). `captures` counts
  // the scopes added to `capturedFrames`: a frame during whose life it did not change was not
  // captured.
  std::vector<Scope*> freeFrames;
  absl::flat_hash_set<const Scope*> capturedFrames;
  uint64_t captures = 0;

  Object printObj;
  Object errorObj;

  template <typename T>
  static size_t cacheIndex(const T* node, size_t size) {
    auto p = reinterpret_cast<uintptr_t>(node);
    return static_cast<size_t>((p >> 3) * 0x9E3779B97F4A7C15ULL >> 40) & (size - 1);
  }
};

template <typename T>
Evaluator::zeroedArray<T> Evaluator::newZeroed(size_t n) {
  // All-zero bits must be the empty value of `T` (null pointers, zero counts, none objects).
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  auto* p = static_cast<T*>(std::calloc(n, sizeof(T)));
  if (p == nullptr) throw std::bad_alloc();
  return zeroedArray<T>(p);
}

// The position of the evaluator's failures as text: "%s: %s", or "At unknown location: %s".
std::string ErrorText(const token::FileSet* fset, token::Pos pos, std::string_view message);

inline Object Evaluator::operand(const ast::Expr* e, Scope* scope) {
  if (e != nullptr) {
    if (e->kind() == ast::NodeKind::BasicLit) {
      auto* lit = static_cast<const ast::BasicLit*>(e);
      LitSlot& c = litCache[cacheIndex(lit, litCacheSize)];
      if (c.node == lit) return c.value;
    } else if (e->kind() == ast::NodeKind::Ident) {
      auto* id = static_cast<const ast::Ident*>(e);
      IdentSlot& c = identCache[cacheIndex(id, identCacheSize)];
      if (c.node == id && c.start == scope && c.epoch == epoch) {
        // A name found before from this scope: a plain value is the answer (a rule, module or
        // plugin takes the full path). The name `undefined` is never bound, so never cached.
        Object v = c.found->Objects()[c.slot].second;
        const object::Type t = v.Type();
        if (t != object::Type::RULE && t != object::Type::MODULE && t != object::Type::PLUGIN) {
          return v;
        }
      }
      return evalIdent(id, scope, false);
    }
  }
  return eval(e, scope);
}

inline Evaluator::Binding Evaluator::resolve(const ast::Ident* id, Scope* scope) {
  IdentSlot& c = identCache[cacheIndex(id, identCacheSize)];
  if (c.node == id && c.start == scope && c.epoch == epoch) return {c.found, c.slot};
  return resolveSlow(id, scope, c);
}

template <typename Body>
bool Evaluator::iterate(const ast::Expr* collection, Scope* scope, Body&& body) {
  Object coll;
  if (collection != nullptr && collection->kind() == ast::NodeKind::CallExpr) {
    poll(collection, scope);
    auto* call = static_cast<const ast::CallExpr*>(collection);
    Chain chain;
    const bool isChain = chainOf(call, scope, chain);
    Object fn = isChain ? Object() : eval(call->Fun, scope);
    auto* ext = fn.As<object::ExternalObj>();
    if (isChain) {
      coll = evalChain(call, chain, scope);
    } else if (ext != nullptr && IsRangeBuiltin(ext)) {
      ArgVector args;
      evalArgs(call, scope, args);
      util::Status err;
      std::variant<RangeSpec, Object> r = RangeOf(*heap, args, err);
      if (!err.has_value()) failError(scope, call->Fun->Pos(), err.error());
      if (const auto* spec = std::get_if<RangeSpec>(&r)) {
        for (uint64_t i = 0; i < spec->Count; i++) {
          poll(collection, scope);
          if (!body(Object(object::IntObj{static_cast<int64_t>(i)}),
                    Object(object::IntObj{spec->At(i)}), false)) {
            return false;
          }
        }
        return false;
      }
      coll = std::get<Object>(r);
      if (coll.IsUndefined() && coll.Cell<object::UndefinedObj>()->Pos.empty()) {
        coll = undefAt(call->Fun->Pos());
      }
    } else {
      coll = evalCallWith(call, fn, scope);
    }
  } else {
    coll = eval(collection, scope);
  }
  if (auto* list = coll.As<object::ListObj>()) {
    const size_t n = list->Len();
    for (size_t i = 0; i < n; i++) {
      poll(collection, scope);
      // The list may have gained storage of its own meanwhile; it never shrinks.
      if (!body(Object(object::IntObj{static_cast<int64_t>(i)}), list->At(i), false)) break;
    }
    return false;
  }
  if (auto* map = coll.As<object::MapObj>()) {
    const size_t n = map->Len();
    for (size_t i = 0; i < n && i < map->Len(); i++) {
      poll(collection, scope);
      const object::KeyedObj e = map->Elts()[i];
      if (!body(e.Key, e.Value, true)) break;
    }
    return true;
  }
  fail(scope, collection->Pos(),
       "unsupported type for looping: " +
           (coll.IsNone() ? std::string("none") : coll.Type().String()));
}

}  // namespace internal
}  // namespace ruleward::eval
