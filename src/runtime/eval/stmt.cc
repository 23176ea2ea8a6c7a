// Statements, calls and function invocation.
#include <string>

#include "fmt/format.h"
#include "lang/object/compare.h"
#include "runtime/encoding/encoding.h"
#include "runtime/eval/internal/evaluator.h"
#include "util/quote.h"

namespace ruleward::eval::internal {

namespace {

using object::Type;

// The loop markers live for the whole process; nothing but their identity matters.
object::RuntimeObj breakCell{std::any(), "break"};
// Loop control travels in returnObj as one of these two markers, recognised by identity in
// execFor.
object::RuntimeObj continueCell{std::any(), "continue"};

constexpr std::string_view noReturnMessage =
    "No return statement found in the function!\n\n"
    "A return statement is required to return a result from a function.";

// Maps a compound assignment token to its arithmetic operator; ILLEGAL means the token has none.
token::Token arithOf(token::Token assign) {
  switch (assign) {
    case token::Token::ADD_ASSIGN:
      return token::Token::ADD;
    case token::Token::SUB_ASSIGN:
      return token::Token::SUB;
    case token::Token::MUL_ASSIGN:
      return token::Token::MUL;
    case token::Token::QUO_ASSIGN:
      return token::Token::QUO;
    case token::Token::REM_ASSIGN:
      return token::Token::REM;
    default:
      return token::Token::ILLEGAL;
  }
}

}  // namespace

Object BreakMarker() { return &breakCell; }
Object ContinueMarker() { return &continueCell; }

// The block's statements share the enclosing scope; no frame is made, and a pending result stays
// in returnObj.
Object Evaluator::execBlock(const ast::BlockStmt* b, Scope* scope) {
  execList(b->List, scope);
  return Object();
}

// Break and continue set returnObj so every execList up to the enclosing loop stops at once;
// execFor then consumes the marker.
Object Evaluator::execBranch(const ast::BranchStmt* s, Scope* scope) {
  if (s->Tok == token::Token::BREAK) {
    returnObj = BreakMarker();
  } else if (s->Tok == token::Token::CONTINUE) {
    returnObj = ContinueMarker();
  } else {
    fail(scope, s->TokPos, "unexpected BranchStmt token: " + s->Tok.String());
  }
  return Object();
}

// The result is left pending in returnObj; execList stops and invoke hands it to the caller.
Object Evaluator::execReturn(const ast::ReturnStmt* r, Scope* scope) {
  returnObj = operand(r->Result, scope);
  return Object();
}

Object Evaluator::execExpr(const ast::ExprStmt* e, Scope* scope) {
  eval(e->X, scope);
  // An expression statement never leaves a pending result, whatever evaluating it left in
  // returnObj.
  returnObj = Object();
  return Object();
}

Object Evaluator::evalFuncLit(const ast::FuncLit* lit, Scope* scope) {
  auto* fn = heap->New<object::FuncObj>();
  if (lit->Params != nullptr) fn->Params = lit->Params->List;
  if (lit->Body != nullptr) fn->Body = lit->Body->List;
  fn->Scope = scope;
  captured(scope);
  return fn;
}

void Evaluator::execList(ast::NodeList<ast::Stmt*> stmts, Scope* scope) {
  for (const ast::Stmt* s : stmts) {
    eval(s, scope);
    // Any pending return, break or continue ends the list; the caller decides whether to consume
    // it.
    if (!returnObj.IsNone()) return;
  }
}

Object Evaluator::execAssign(const ast::AssignStmt* s, Scope* scope) {
  token::Token op = token::Token::ILLEGAL;
  if (s->Tok != token::Token::ASSIGN) {
    op = arithOf(s->Tok);
    if (op == token::Token::ILLEGAL) {
      fail(scope, s->Lhs->Pos(), "unsupported assignment token: " + s->Tok.String());
    }
  }
  // The value: the right side, or for `x op= y` the arithmetic of `x op y`, evaluated like the
  // binary expression (an undefined left side is the value, the right side unevaluated).
  auto value = [&](auto&& target) -> Object {
    if (op == token::Token::ILLEGAL) return this->operand(s->Rhs, scope);
    Object x = target();
    if (x.IsUndefined()) return x;
    Object y = this->operand(s->Rhs, scope);
    if (y.IsUndefined()) return y;
    return arith(op, x, y, scope, s->Lhs);
  };

  switch (s->Lhs->kind()) {
    case ast::NodeKind::Ident: {
      auto* id = static_cast<const ast::Ident*>(s->Lhs);
      Binding b = resolve(id, scope);
      if (b.scope != nullptr) {
        // Only a declared function, which has a Name, is protected; a variable holding a function
        // literal can be reassigned.
        if (auto* fn = b.value().As<object::FuncObj>(); fn != nullptr && fn->Name != nullptr) {
          fail(scope, id->NamePos,
               fmt::format("cannot assign {}, function declaration cannot be assigned",
                           util::Quote(id->Name)));
        }
      }
      const uint64_t before = epoch;
      Object v;
      if (op != token::Token::ILLEGAL && b.scope != nullptr && b.value().IsInt() &&
          id->Name != "undefined") [[likely]] {
        // The common `total += i`: an integer read straight from its binding, and integer
        // arithmetic without leaving this function when the right side is an integer too.
        const Object x = b.value();
        const Object y = operand(s->Rhs, scope);
        if (y.IsUndefined()) {
          v = y;
        } else if (y.IsInt() && op != token::Token::QUO && op != token::Token::REM) {
          // Done in uint64_t so overflow wraps instead of being undefined behaviour: for example
          // INT64_MAX + 1 stores INT64_MIN. Division and remainder go through arith.
          const auto ua = static_cast<uint64_t>(x.IntValue());
          const auto ub = static_cast<uint64_t>(y.IntValue());
          const uint64_t r = op == token::Token::ADD   ? ua + ub
                             : op == token::Token::SUB ? ua - ub
                                                       : ua * ub;
          v = object::IntObj{static_cast<int64_t>(r)};
        } else {
          v = arith(op, x, y, scope, s->Lhs);
        }
      } else {
        v = value([&] { return evalIdent(id, scope, false); });
      }
      // Evaluating the value may have bound the name; store where it is bound now.
      if (epoch != before || b.scope == nullptr) b = resolve(id, scope);
      if (b.scope != nullptr) {
        b.scope->SetAt(b.slot, v);
      } else {
        // An unbound name is created in the current scope, not an enclosing one.
        bind(scope, id->Name, v);
      }
      // Records the variable's name position for the rule's trace entry.
      if (auto* r = v.As<object::RuleObj>()) noteRuleAssigned(r, id->NamePos);
      return Object();
    }
    case ast::NodeKind::IndexExpr: {
      auto* ix = static_cast<const ast::IndexExpr*>(s->Lhs);
      // The new value is computed before the container and index are evaluated; for op= the
      // current element is read through the whole index expression, and an undefined element
      // becomes the stored value.
      Object v = value([&] { return eval(ix, scope); });
      Object x = operand(ix->X, scope);
      if (x.IsNull()) fail(scope, ix->X->Pos(), "index assignment attempt on a null object");
      Object i = operand(ix->Index, scope);
      switch (x.Type()) {
        case Type::MEMOIZED_REMOTE_OBJECT:
          x.Cell<object::MemoizedRemoteObj>()->Context->Set(i, v);
          break;
        case Type::MAP:
          x.Cell<object::MapObj>()->Set(i, v);
          break;
        case Type::LIST: {
          auto* list = x.Cell<object::ListObj>();
          if (!i.IsInt()) {
            fail(scope, ix->X->Pos(),
                 "indexing a list requires an int key, got " + i.Type().String());
          }
          const int64_t given = i.IntValue();
          const auto n = static_cast<int64_t>(list->Len());
          // Positive indexes must be below the length; negative ones count from the end, e.g. with
          // 3 elements -1 is index 2 and -4 becomes -1 and fails.
          if (given >= n) {
            fail(scope, ix->X->Pos(),
                 fmt::format("index out of range on assignment ({} >= {})", given, n));
          }
          int64_t idx = given;
          if (idx < 0) idx += n;
          if (idx < 0) {
            fail(scope, ix->X->Pos(),
                 fmt::format("negative index out of range on assignment (value of {} cannot be "
                             "lower than length of list ({}) * -1)",
                             given, n));
          }
          list->Set(static_cast<size_t>(idx), v);
          break;
        }
        default:
          fail(scope, ix->X->Pos(),
               "index assignment only valid for lists or maps, got " + x.Type().String());
      }
      // The trace position is the container expression's, since there is no name.
      if (auto* r = v.As<object::RuleObj>()) noteRuleAssigned(r, ix->X->Pos());
      return Object();
    }
    default:
      fail(scope, s->Lhs->Pos(),
           "unsupported left-hand side of assignment: " + ast::TypeName(s->Lhs->kind()));
  }
}

Object Evaluator::execIf(const ast::IfStmt* s, Scope* scope) {
  Object cond = eval(s->Cond, scope);
  // Only a boolean is accepted; undefined too ends evaluation here.
  if (!cond.IsBool()) {
    fail(scope, s->Cond->Pos(),
         "if condition must result in a boolean, got " +
             (cond.IsNone() ? std::string("none") : cond.Type().String()));
  }
  if (cond.BoolValue()) {
    if (s->Body != nullptr) execList(s->Body->List, scope);
  } else if (s->Else != nullptr) {
    // The else part is evaluated as a whole node and its result passed on.
    return eval(s->Else, scope);
  }
  return Object();
}

Object Evaluator::execCase(const ast::CaseStmt* s, Scope* scope) {
  // With no subject, clause expressions are compared against true, so each clause acts as a
  // condition.
  Object subject = s->Expr != nullptr ? eval(s->Expr, scope) : object::True;
  if (s->Block == nullptr) return Object();
  for (const ast::Stmt* st : s->Block->List) {
    const auto* clause = ast::As<ast::CaseWhenClause>(st);
    if (clause == nullptr) fail(scope, st->Pos(), "case statement condition is invalid");
    // A clause without expressions runs as soon as it is reached, so clauses after it are never
    // tried.
    if (clause->Expr.empty()) {
      execList(clause->List, scope);
      return Object();
    }
    for (const ast::Expr* e : clause->Expr) {
      Object v = eval(e, scope);
      // A comparison that is not a boolean true counts as no match; clause expressions are
      // evaluated in order only until one matches.
      Object r = object::CompareEqual(subject, v);
      if (r.IsBool() && r.BoolValue()) {
        execList(clause->List, scope);
        return Object();
      }
    }
  }
  return Object();
}

Object Evaluator::execFor(const ast::ForStmt* s, Scope* scope) {
  FrameGuard frame(*this, scope);
  Scope* loop = frame.scope();
  if (loop == nullptr) failDepth(scope, s->For);
  LoopNames names(*this, s->Name, s->Name2);
  // An absent body is an empty list, so the loop still iterates the collection.
  const ast::NodeList<ast::Stmt*> body =
      s->Body != nullptr ? s->Body->List : ast::NodeList<ast::Stmt*>();
  iterate(s->Expr, loop, [&](Object key, Object value, bool isMap) {
    names.bind(loop, key, value, isMap);
    execList(body, loop);
    if (returnObj.IsNone()) return true;
    if (returnObj.Identical(BreakMarker())) {
      returnObj = Object();
      return false;
    }
    if (returnObj.Identical(ContinueMarker())) {
      returnObj = Object();
      return true;
    }
    return false;  // a return: ends the loop and stays pending
  });
  return Object();
}

Object Evaluator::execFuncDecl(const ast::FuncDecl* s, Scope* scope) {
  // A name already found from this scope, whatever its value, blocks the declaration.
  if (!scope->Lookup(s->Name->Name).IsNone()) {
    fail(scope, s->Func,
         fmt::format("cannot declare function {}, ident already in use",
                     util::Quote(s->Name->Name)));
  }
  auto* fn = heap->New<object::FuncObj>();
  fn->Name = s->Name;
  if (s->Params != nullptr) fn->Params = s->Params->List;
  if (s->Body != nullptr) fn->Body = s->Body->List;
  fn->Scope = scope;
  captured(scope);
  bind(scope, s->Name->Name, fn);
  return Object();
}

// Calls

void Evaluator::evalArgs(const ast::CallExpr* e, Scope* scope, ArgVector& args) {
  // Arguments are evaluated left to right into args.
  args.reserve(e->Args.size());
  for (const ast::Expr* a : e->Args) args.push_back(operand(a, scope));
}

Object Evaluator::evalCall(const ast::CallExpr* e, Scope* scope) {
  // The common call of a function by its name: the name is not an import, so there is no
  // chain to look for.
  if (e->Fun->kind() == ast::NodeKind::Ident) {
    const auto* id = static_cast<const ast::Ident*>(e->Fun);
    if (id->Name != "undefined") {
      const Binding b = resolve(id, scope);
      if (b.scope != nullptr) {
        const Object fn = b.value();
        // Skips chainOf for the common direct call; any other bound value falls through to the
        // general path.
        if (fn.As<object::FuncObj>() != nullptr) return evalCallWith(e, fn, scope);
      }
    }
  }
  Chain chain;
  if (chainOf(e, scope, chain)) return evalChain(e, chain, scope);
  // Neither a plain function name nor a chain: the callee expression is evaluated like any other
  // value.
  return evalCallWith(e, eval(e->Fun, scope), scope);
}

Object Evaluator::evalCallWith(const ast::CallExpr* e, Object fn, Scope* scope) {
  if (auto* f = fn.As<object::FuncObj>()) {
    // The argument count is checked before any argument is evaluated, so a wrong count fails
    // without side effects of the arguments.
    if (f->Params.size() != e->Args.size()) {
      fail(scope, e->Fun->Pos(),
           fmt::format("invalid number of arguments, expected {}, got {}", f->Params.size(),
                       e->Args.size()));
    }
    ArgVector args;
    evalArgs(e, scope, args);
    util::Result<Object> r = invoke(f, args);
    // Errors from the body, a missing return or the depth limit are reported at the call's
    // position.
    if (!r.has_value()) failError(scope, e->Fun->Pos(), r.error());
    return *r;
  }
  if (auto* x = fn.As<object::ExternalObj>()) {
    ArgVector args;
    evalArgs(e, scope, args);
    util::Result<Object> r = HandleExternalObj(x, args);
    if (!r.has_value()) failError(scope, e->Fun->Pos(), r.error());
    Object v = *r;
    // An undefined result without a position is given the call's position.
    if (v.IsUndefined() && v.Cell<object::UndefinedObj>()->Pos.empty())
      return undefAt(e->Fun->Pos());
    return v;
  }
  fail(scope, e->Fun->Pos(),
       "attempting to call non-function: " +
           (fn.IsNone() ? std::string("none") : fn.Type().String()));
}

util::Result<Object> Evaluator::invoke(object::FuncObj* fn, std::span<const Object> args) {
  // The frame is made from the function's captured scope rather than the caller's, so the body
  // sees the names visible where it was declared.
  FrameGuard frame(*this, fn->Scope);
  Scope* s = frame.scope();
  if (s == nullptr) return util::Error(depthMessage());
  // Entering the frame moved the identifier cache on, and nothing is looked up before the
  // body runs, so the parameters are bound without moving it again.
  for (size_t i = 0; i < fn->Params.size() && i < args.size(); i++) {
    // The loop stops at the shorter of parameters and arguments; evalCallWith and HandleFuncObj
    // check the counts match before calling.
    s->Set(fn->Params[i]->Name, args[i]);
  }
  for (const ast::Stmt* st : fn->Body) {
    eval(st, s);
    // The first statement leaving a pending result ends the call, and returnObj is cleared so the
    // caller's statements continue.
    if (!returnObj.IsNone()) {
      Object v = returnObj;
      returnObj = Object();
      // What a module's function returns is the caller's own copy.
      if (object::IsCopyable(v) && !moduleScopes.empty() && inModule(fn->Scope)) {
        // Copied only when module scopes exist and inModule holds for the function's scope.
        v = object::Copy(*heap, v);
      }
      return v;
    }
  }
  // Running off the end of the body is an error, not an implicit undefined or null.
  return util::Error(std::string(noReturnMessage));
}

// For callers outside the syntax tree: a count mismatch is returned as an error instead of failing
// at a position.
util::Result<Object> Evaluator::HandleFuncObj(object::FuncObj* fn, std::span<const Object> args) {
  if (fn->Params.size() != args.size()) {
    return util::Error(fmt::format("invalid number of arguments, expected {}, got {}",
                                   fn->Params.size(), args.size()));
  }
  return invoke(fn, args);
}

util::Result<Object> Evaluator::HandleExternalObj(object::ExternalObj* ext,
                                                  std::span<const Object> args) {
  util::Result<object::HostValue> r = ext->External->Call(args, *this);
  if (!r.has_value()) return r.error();
  if (const Object* o = std::get_if<Object>(&*r)) return *o;
  // A host value that is not already an Object is converted onto the heap with no position.
  return encoding::GoToObjectWithPos(*heap, *r, token::NoPos);
}

}  // namespace ruleward::eval::internal
