// Entry point, evaluation state, node dispatch, frames and file evaluation.
#include "runtime/eval/eval.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "fmt/format.h"
#include "lang/object/heap.h"
#include "re2/re2.h"
#include "runtime/eval/internal/evaluator.h"
#include "runtime/trace/trace.h"
#include "sdk/plugin.h"
#include "util/duration.h"
#include "util/quote.h"

// The top of the main thread's stack, recorded by the C library at start-up.
extern "C" void* __libc_stack_end;

namespace ruleward::eval {

namespace {

std::atomic<uint64_t> globalExecId{0};

}  // namespace

std::string EvalError::Text() const { return internal::ErrorText(FileSet, Pos, Message); }

std::string UndefError::Text() const {
  if (FileSet == nullptr) return "undefined behavior at unknown location";
  std::string locations;
  for (size_t i = 0; i < Pos.size(); i++) {
    if (i > 0) locations += "\n";
    locations += FileSet->Position(Pos[i]).String();
  }
  return "Result value was 'undefined'.\n\n"
         "This means that undefined behavior was experienced at one or more locations\n"
         "and the result of your policy ultimately resulted in \"undefined\". This usually\n"
         "represents a policy which doesn't handle all possible cases and should be\n"
         "corrected.\n\n"
         "The locations where the undefined behavior happened are:\n\n" +
         locations;
}

std::string NoMainError::Text() const {
  if (FileSet == nullptr) return "no main at undefined location";
  token::Pos start;
  if (File != nullptr) {
    token::Pos any = File->Pos();
    if (!any.IsValid() && !File->Comments.empty()) any = File->Comments.front()->Pos();
    if (const token::File* f = FileSet->File(any)) start = f->Base();
  }
  return FileSet->Position(start).String() +
         ": No 'main' assignment found.\n\n"
         "You must assign a rule to the 'main' variable. This is the entrypoint for\n"
         "a Ruleward policy. The result of this rule determines the result of the\n"
         "entire policy.";
}

std::string TimeoutError::Text() const {
  std::string d = util::FormatDuration(Timeout);
  return fmt::format(
      "Execution of policy timed out after {0}.\n\n"
      "Policy execution is limited to {0} by the host system. Please modify the\n"
      "policy to execute within this time.\n",
      d);
}

namespace internal {

std::string ErrorText(const token::FileSet* fset, token::Pos pos, std::string_view message) {
  if (fset == nullptr) return fmt::format("At unknown location: {}", message);
  return fmt::format("{}: {}", fset->Position(pos).String(), message);
}

namespace {

constexpr std::string_view outOfMemoryMessage = "evaluation ran out of memory";

// The message for a memory limit reached: the evaluation's own limit, or the heap's when the
// evaluation has none.
std::string memoryLimitMessage(const EvalOpts& opts, const object::MemoryLimitExceeded& e) {
  return fmt::format("evaluation exceeded its memory limit of {}",
                     object::FormatBytes(opts.MemoryLimit > 0 ? opts.MemoryLimit : e.Limit()));
}

// An evaluation error at `pos`, as `Evaluator::fail` raises them.
util::Error memoryError(const EvalOpts& opts, Scope* scope, token::Pos pos, std::string message) {
  EvalError e;
  e.Message = std::move(message);
  e.Scope = scope;
  e.FileSet = opts.FileSet;
  e.Pos = pos;
  return MakeError(std::move(e));
}

// The lowest address the evaluation may use on this thread's stack, leaving room below it for
// the code that runs between two checks and for raising the error. Computed once per thread.
uintptr_t threadStackLimit() {
  thread_local uintptr_t limit = [] {
    // The main thread's stack may grow to the stack resource limit below its top. Asking the
    // thread library instead would read and parse /proc/self/maps, which costs a noticeable
    // part of a short run's start-up.
    if (getpid() == gettid()) {
      rlimit rl{};
      constexpr rlim_t maxMainStack = rlim_t{1} << 30;
      if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
          rl.rlim_cur <= maxMainStack && __libc_stack_end != nullptr) {
        const auto top = reinterpret_cast<uintptr_t>(__libc_stack_end);
        const auto size = static_cast<size_t>(rl.rlim_cur);
        const size_t reserve = std::clamp<size_t>(size / 8, size_t{128} << 10, size_t{1} << 20);
        if (size > reserve && top > size) return top - size + reserve;
      }
    }
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t{0};
    void* addr = nullptr;
    size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || addr == nullptr || size == 0) return uintptr_t{0};
    size_t reserve = std::clamp<size_t>(size / 8, size_t{128} << 10, size_t{1} << 20);
    if (reserve >= size) return uintptr_t{0};
    return reinterpret_cast<uintptr_t>(addr) + reserve;
  }();
  return limit;
}

// A one-shot timer: sets `flag` once `d` has passed, unless destroyed before.
class Timer {
 public:
  Timer(std::atomic<bool>& flag, util::Duration d) : flag(flag), delay(d) {}
  ~Timer() {
    if (!thread.joinable()) return;
    {
      std::lock_guard<std::mutex> l(mu);
      stopped = true;
    }
    cv.notify_one();
    thread.join();
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  util::Status Start() {
    try {
      thread = std::thread([this] {
        std::unique_lock<std::mutex> l(mu);
        if (!cv.wait_for(l, delay, [this] { return stopped; })) {
          flag.store(true, std::memory_order_relaxed);
        }
      });
    } catch (const std::system_error& e) {
      return util::Error(fmt::format("cannot start the time limit's timer: {}", e.what()));
    }
    return util::OkStatus();
  }

 private:
  std::atomic<bool>& flag;
  const util::Duration delay;
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;  // Guarded by mu.
  std::thread thread;
};

}  // namespace

Evaluator::Evaluator(const EvalOpts& o, uint64_t id)
    : opts(o),
      heap(o.Heap.get()),
      execId(id),
      identCache(newZeroed<IdentSlot>(identCacheSize)),
      litCache(newZeroed<LitSlot>(litCacheSize)) {}

Evaluator::~Evaluator() = default;

util::Result<bool> Evaluator::Run() {
  maxDepth = MaxDepth;
  stackLimit = threadStackLimit();
  std::unique_ptr<Timer> timer;
  if (opts.Timeout > util::Duration::zero()) {
    deadline = absl::Now() + absl::FromChrono(opts.Timeout);
    timer = std::make_unique<Timer>(timedOut, opts.Timeout);
    RW_RETURN_IF_ERROR(timer->Start());
  }

  // The heap's limit is the evaluation's own for as long as it runs.
  struct limitGuard {
    object::Heap* heap;
    size_t saved;
    ~limitGuard() { heap->SetLimit(saved); }
  } restoreLimit{heap, heap->Limit()};
  if (opts.MemoryLimit > 0) {
    size_t used = heap->BytesUsed();
    size_t limit = opts.MemoryLimit > object::Heap::NoLimit - used ? object::Heap::NoLimit
                                                                   : used + opts.MemoryLimit;
    heap->SetLimit(std::min(limit, heap->Limit()));
  }

  startTrace();
  Object mainValue;
  std::optional<util::Error> err;
  try {
    mainValue = evalFile(opts.File, opts.Scope);
  } catch (bailout& b) {
    err = std::move(b.Err);
  } catch (const object::MemoryLimitExceeded& e) {
    // Raised outside any node (binding imports and parameters, say).
    err = memoryError(opts, opts.Scope, fileStart(opts.File), memoryLimitMessage(opts, e));
  } catch (const std::bad_alloc&) {
    err = memoryError(opts, opts.Scope, fileStart(opts.File), std::string(outOfMemoryMessage));
  }
  returnObj = Object();
  finishTrace();
  if (err.has_value()) return *err;

  switch (mainValue.Type()) {
    case object::Type::ILLEGAL: {
      NoMainError e;
      e.File = opts.File;
      e.FileSet = opts.FileSet;
      return MakeError(std::move(e));
    }
    case object::Type::UNDEFINED: {
      UndefError e;
      e.FileSet = opts.FileSet;
      auto pos = mainValue.Cell<object::UndefinedObj>()->Pos;
      e.Pos.assign(pos.begin(), pos.end());
      return MakeError(std::move(e));
    }
    case object::Type::BOOL:
      return mainValue.BoolValue();
    case object::Type::INT:
      return mainValue.IntValue() == 0;
    case object::Type::FLOAT:
      return mainValue.FloatValue() == 0.0;
    case object::Type::STRING:
      return mainValue.StringValue().empty();
    case object::Type::LIST:
      return mainValue.Cell<object::ListObj>()->Len() == 0;
    case object::Type::MAP:
      return mainValue.Cell<object::MapObj>()->Len() == 0;
    default:
      return util::Error(
          fmt::format("Invalid result value for \"main\": {}", mainValue.Type().String()));
  }
}

void Evaluator::fail(Scope* scope, token::Pos pos, std::string message) {
  EvalError e;
  e.Message = std::move(message);
  e.Scope = scope;
  e.FileSet = opts.FileSet;
  e.Pos = pos;
  throw bailout{MakeError(std::move(e))};
}

void Evaluator::failError(Scope* scope, token::Pos pos, const util::Error& err) {
  fail(scope, pos, err.Text());
}

std::string Evaluator::depthMessage() const {
  return fmt::format("maximum stack depth {} reached", maxDepth);
}

void Evaluator::failDepth(Scope* scope, token::Pos pos) { fail(scope, pos, depthMessage()); }

void Evaluator::pollFailed(const ast::Node* node, Scope* scope) {
  if (timedOut.load(std::memory_order_relaxed)) {
    TimeoutError e;
    e.Timeout = opts.Timeout;
    throw bailout{MakeError(std::move(e))};
  }
  // Stop before the thread's stack runs out; nothing is left to unwind below this point but
  // the frames already open, which release themselves.
  stackLimit = 0;
  fail(scope, node != nullptr ? node->Pos() : token::NoPos,
       "evaluation ran out of stack space: calls, rules and expressions nest too deeply");
}

Object Evaluator::undefAt(token::Pos pos) {
  auto [it, inserted] = undefStore.try_emplace(static_cast<int64_t>(pos), nullptr);
  if (inserted) {
    it->second = pos.IsValid() ? heap->NewUndefined(pos) : heap->NewUndefined();
  }
  return it->second;
}

// Frames

FrameGuard::FrameGuard(Evaluator& e, Scope* outer)
    : ev(e), frame(e.enterFrame(outer)), captures(e.captures) {}

FrameGuard::~FrameGuard() {
  if (frame != nullptr) ev.exitFrame(frame, captures);
}

Scope* Evaluator::enterFrame(Scope* outer) {
  if (depth >= maxDepth) return nullptr;
  depth++;
  epoch++;
  if (!freeFrames.empty()) {
    Scope* s = freeFrames.back();
    freeFrames.pop_back();
    // A frame of the same enclosing scope (another call of the same function, say) keeps its
    // storage; any other is rebuilt in place (the heap destroys whatever scope lives there).
    if (s->Outer == outer) {
      s->Clear();
      return s;
    }
    std::destroy_at(s);
    return std::construct_at(s, outer);
  }
  return heap->NewScope(outer);
}

void Evaluator::exitFrame(Scope* frame, uint64_t capturesAtEntry) {
  depth--;
  // A frame nothing refers to any more can be reused. Large frames are kept: the identifier
  // cache recognises large scopes by address and version, so their cells must stay unique.
  if (frame->Objects().size() > 8) return;
  if (captures != capturesAtEntry && capturedFrames.contains(frame)) return;
  freeFrames.push_back(frame);
}

void Evaluator::captured(Scope* scope) {
  for (Scope* s = scope; s != nullptr; s = s->Outer) {
    if (!capturedFrames.insert(s).second) return;
    captures++;
  }
}

// Dispatch

// The one dispatch on binary operators, each operator named once: each group has a function of
// its own, so that the common cases stay small (few registers to save) and the error paths, out
// of line, cost nothing until taken. Inlined into `eval`, arithmetic and equality, the commonest
// in loops, are one range or bit test away; the other groups are a jump table away in
// `evalOtherBinary`, kept out of line so that the two tests stay ahead of any table. Every case
// is a call in tail position, so no frame is added.
inline Object Evaluator::evalBinary(const ast::BinaryExpr* e, Scope* scope) {
  switch (e->Op) {
    case token::Token::ADD:
    case token::Token::SUB:
    case token::Token::MUL:
    case token::Token::QUO:
    case token::Token::REM:
      return evalArith(e, scope);
    case token::Token::EQL:
    case token::Token::IS:
    case token::Token::NEQ:
    case token::Token::ISNOT:
      return evalEquality(e, scope);
    default:
      return evalOtherBinary(e, scope);
  }
}

Object Evaluator::evalOtherBinary(const ast::BinaryExpr* e, Scope* scope) {
  switch (e->Op) {
    case token::Token::LSS:
    case token::Token::GTR:
    case token::Token::LEQ:
    case token::Token::GEQ:
      return evalOrder(e, scope);
    case token::Token::LAND:
    case token::Token::LOR:
    case token::Token::LXOR:
      return evalLogic(e, scope);
    case token::Token::CONTAINS:
    case token::Token::IN:
      return evalMembership(e, scope);
    case token::Token::MATCHES:
      return evalMatches(e, scope);
    case token::Token::ELSE:
      return evalElse(e, scope);
    default:
      failOperator(e, scope);
  }
}

Object Evaluator::eval(const ast::Node* node, Scope* scope) {
  if (node == nullptr) return Object();
  poll(node, scope);
  // The nodes that build values, and the simple statements, evaluate under a handler that turns
  // memory running out inside them into an error at their position (the heap throws when its
  // limit is reached); memory running out elsewhere is reported at the closest such node that
  // encloses it. A handler needs a frame of its own, so it is kept off the other nodes (the
  // arithmetic of a hot loop included), which stay tail calls.
  constexpr auto guarded = []<typename N, Object (Evaluator::*Fn)(const N*, Scope*)>(
                               Evaluator * ev, const ast::Node* n, Scope* s)
                               __attribute__((noinline))
                                   ->Object {
    try {
      return (ev->*Fn)(static_cast<const N*>(n), s);
    } catch (const object::MemoryLimitExceeded& e) {
      ev->fail(s, n->Pos(), memoryLimitMessage(ev->opts, e));
    } catch (const std::bad_alloc&) {
      ev->fail(s, n->Pos(), std::string(outOfMemoryMessage));
    }
  };
#define RW_GUARDED(T, fn) guarded.template operator()<ast::T, &Evaluator::fn>(this, node, scope)
  // Every case is a call in tail position, so this stays a jump table with no frame of its own.
  switch (node->kind()) {
    case ast::NodeKind::Ident:
      return evalIdent(static_cast<const ast::Ident*>(node), scope, false);
    case ast::NodeKind::BasicLit:
      return evalBasicLit(static_cast<const ast::BasicLit*>(node), scope);
    case ast::NodeKind::FuncLit:
      return evalFuncLit(static_cast<const ast::FuncLit*>(node), scope);
    case ast::NodeKind::ListLit:
      return RW_GUARDED(ListLit, evalListLit);
    case ast::NodeKind::MapLit:
      return RW_GUARDED(MapLit, evalMapLit);
    case ast::NodeKind::QuantExpr:
      return RW_GUARDED(QuantExpr, evalQuant);
    case ast::NodeKind::CallExpr:
      return RW_GUARDED(CallExpr, evalCall);
    case ast::NodeKind::ExprStmt:
      return RW_GUARDED(ExprStmt, execExpr);
    case ast::NodeKind::AssignStmt:
      return RW_GUARDED(AssignStmt, execAssign);
    case ast::NodeKind::ReturnStmt:
      return RW_GUARDED(ReturnStmt, execReturn);
    case ast::NodeKind::UnaryExpr:
      return evalUnary(static_cast<const ast::UnaryExpr*>(node), scope);
    case ast::NodeKind::BinaryExpr:
      return evalBinary(static_cast<const ast::BinaryExpr*>(node), scope);
    case ast::NodeKind::ParenExpr:
      return eval(static_cast<const ast::ParenExpr*>(node)->X, scope);
    case ast::NodeKind::SelectorExpr:
      return evalSelector(static_cast<const ast::SelectorExpr*>(node), scope);
    case ast::NodeKind::IndexExpr:
      return evalIndex(static_cast<const ast::IndexExpr*>(node), scope);
    case ast::NodeKind::SliceExpr:
      return evalSlice(static_cast<const ast::SliceExpr*>(node), scope);
    case ast::NodeKind::RuleLit:
      return evalRuleLit(static_cast<const ast::RuleLit*>(node), scope);
    case ast::NodeKind::BlockStmt:
      return execBlock(static_cast<const ast::BlockStmt*>(node), scope);
    case ast::NodeKind::IfStmt:
      return execIf(static_cast<const ast::IfStmt*>(node), scope);
    case ast::NodeKind::ForStmt:
      return execFor(static_cast<const ast::ForStmt*>(node), scope);
    case ast::NodeKind::FuncDecl:
      return execFuncDecl(static_cast<const ast::FuncDecl*>(node), scope);
    case ast::NodeKind::BranchStmt:
      return execBranch(static_cast<const ast::BranchStmt*>(node), scope);
    case ast::NodeKind::CaseStmt:
      return execCase(static_cast<const ast::CaseStmt*>(node), scope);
    case ast::NodeKind::File:
      return evalFile(static_cast<const ast::File*>(node), scope);
    case ast::NodeKind::BadExpr:
    case ast::NodeKind::KeyValueExpr:
    case ast::NodeKind::BadStmt:
    case ast::NodeKind::EmptyStmt:
    case ast::NodeKind::CaseWhenClause:
    case ast::NodeKind::ImportSpec:
    case ast::NodeKind::ParamSpec:
    case ast::NodeKind::Comment:
    case ast::NodeKind::CommentGroup:
    case ast::NodeKind::FieldList:
      unexpected(node, scope);
  }
#undef RW_GUARDED
  RW_UNREACHABLE();
}

void Evaluator::unexpected(const ast::Node* node, Scope* scope) {
  fail(scope, node->Pos(), "unexpected AST type: " + ast::TypeName(node->kind()));
}

// Files

token::Pos Evaluator::fileStart(const ast::File* file) const {
  if (opts.FileSet == nullptr || file == nullptr) return token::NoPos;
  token::Pos any = file->Pos();
  if (!any.IsValid() && !file->Comments.empty()) any = file->Comments.front()->Pos();
  const token::File* f = opts.FileSet->File(any);
  return f != nullptr ? f->Base() : token::NoPos;
}

Object Evaluator::evalFile(const ast::File* file, Scope* scope) {
  // Host values a host placed in the top scope become policy values: plugins become plugin
  // objects; nothing else is known.
  std::vector<std::pair<std::string_view, object::RuntimeObj*>> runtime;
  for (const auto& [name, value] : scope->Objects()) {
    if (auto* rt = value.As<object::RuntimeObj>()) runtime.emplace_back(name, rt);
  }
  for (const auto& [name, rt] : runtime) {
    scope->Delete(name);
    epoch++;
    if (const auto* p = std::any_cast<std::shared_ptr<sdk::Plugin>>(&rt->Value)) {
      bind(scope, name, heap->New<object::PluginObj>(object::PluginObj{*p}));
      continue;
    }
    fail(scope, fileStart(file),
         fmt::format("internal error: runtime object {} unknown type {}", util::Quote(name),
                     rt->TypeName));
  }

  bindImports(file, scope);
  bindParams(file, scope);
  for (const ast::Stmt* stmt : file->Stmts) eval(stmt, scope);

  Object main = scope->Lookup("main");
  if (auto* r = main.As<object::RuleObj>()) return evalRule(r, "main", fileStart(file), scope);
  return main;
}

}  // namespace internal

util::Result<bool> Eval(const EvalOpts& opts) {
  RW_CHECK(opts.File != nullptr && opts.Scope != nullptr && opts.Heap != nullptr,
           "Eval needs a file, a scope and a heap");
  uint64_t id = globalExecId.fetch_add(1) + 1;
  internal::Evaluator ev(opts, id);
  util::Result<bool> r = ev.Run();
  if (trace::Trace* t = opts.Trace) {
    t->Desc = ast::Text(opts.File->Doc);
    t->Result = r.has_value() && *r;
    if (!r.has_value()) t->Err = r.error();
    if (t->Desc.empty() && t->Rules.has_value()) {
      if (auto it = t->Rules->find("main"); it != t->Rules->end()) t->Desc = it->second.Desc;
    }
  }
  return r;
}

uint64_t ExecIdOf(const object::Handler& handler) {
  const auto* ev = dynamic_cast<const internal::Evaluator*>(&handler);
  return ev != nullptr ? ev->ExecId() : 0;
}

}  // namespace ruleward::eval
