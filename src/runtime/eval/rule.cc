// Rules (lazy, evaluated at most once, recorded in the trace) and quantifier expressions.
#include <algorithm>

#include "fmt/format.h"
#include "runtime/eval/internal/evaluator.h"
#include "runtime/trace/trace.h"

namespace ruleward::eval::internal {

namespace {

using object::Type;

// Marks a rule as being evaluated for the guard's lifetime. A rule reached again while its
// evaluation is in progress is recursing into itself: each such re-entry counts as a frame, so
// that a rule defined by itself ends with the depth error instead of exhausting the stack.
class RuleGuard {
 public:
  // Only re-entry counts against maxDepth, one frame per nested re-entry, so a rule used by many
  // others adds no depth.
  RuleGuard(Evaluator& e, const object::RuleObj* r, token::Pos pos, Scope* scope) : ev(e) {
    reentered = std::find(ev.rulesInProgress.begin(), ev.rulesInProgress.end(), r) !=
                ev.rulesInProgress.end();
    if (reentered) {
      if (ev.depth >= ev.maxDepth) ev.failDepth(scope, pos);
      ev.depth++;
    }
    // Pushed every time, so the destructor's pop_back removes this guard's own entry while guards
    // nest.
    ev.rulesInProgress.push_back(r);
  }
  ~RuleGuard() {
    ev.rulesInProgress.pop_back();
    if (reentered) ev.depth--;
  }
  RuleGuard(const RuleGuard&) = delete;
  RuleGuard& operator=(const RuleGuard&) = delete;

 private:
  Evaluator& ev;
  bool reentered = false;
};

}  // namespace

// Nothing is evaluated here; evalRule later runs the body in the scope recorded now.
Object Evaluator::evalRuleLit(const ast::RuleLit* lit, Scope* scope) {
  auto* r = heap->New<object::RuleObj>();
  r->Scope = scope;
  r->Rule = lit;
  captured(scope);
  return r;
}

// Kept only while tracing, keyed by the position of the literal's rule keyword; a later assignment
// of the same literal replaces the name position.
void Evaluator::noteRuleAssigned(const object::RuleObj* r, token::Pos namePos) {
  if (opts.Trace == nullptr) return;
  ruleMap[static_cast<int64_t>(r->Rule->Rule)] = namePos;
}

Object Evaluator::evalRule(object::RuleObj* r, std::string_view name, token::Pos pos,
                           Scope* scope) {
  // A computed value is kept, so each rule object evaluates its expression at most once.
  if (!r->Value.IsNone()) return r->Value;
  RuleGuard guard(*this, r, pos, scope);
  const ast::RuleLit* lit = r->Rule;

  if (lit->When != nullptr) {
    if (r->WhenValue.IsNone()) r->WhenValue = eval(lit->When, r->Scope);
    Object w = r->WhenValue;
    if (w.IsBool()) {
      if (!w.BoolValue()) {
        // The rule holds vacuously; its expression is never evaluated and it is not traced.
        r->Value = object::True;
        return r->Value;
      }
    } else if (w.IsUndefined()) {
      // Returned without setting Value or tracing, so later calls return the cached undefined
      // predicate again.
      return w;
    } else {
      fail(r->Scope, lit->When->Pos(), "rule predicate evaluated to a non-boolean value");
    }
  }

  size_t entry = SIZE_MAX;
  if (opts.Trace != nullptr) {
    const auto key = static_cast<int64_t>(lit->Rule);
    // The entry is added before the expression runs, so rules evaluated inside it get later slots,
    // which decides which rule finishTrace keeps for a name. Rule objects of one literal share the
    // entry, and the last to finish sets its value.
    auto [it, inserted] = traceIndex.try_emplace(key, traces.size());
    if (inserted) {
      TraceEntry e;
      e.Desc = ast::Text(lit->Doc);
      e.Ident = std::string(name);
      token::Pos where = lit->Rule;
      // The name position from noteRuleAssigned wins over the literal's own.
      if (auto m = ruleMap.find(key); m != ruleMap.end()) where = m->second;
      if (opts.FileSet != nullptr) e.Position = opts.FileSet->Position(where);
      traces.push_back(std::move(e));
    }
    entry = it->second;
  }

  Object v = eval(lit->Expr, r->Scope);
  // Null, functions, rules and other types end evaluation at the rule's expression.
  switch (v.Type()) {
    case Type::BOOL:
    case Type::STRING:
    case Type::INT:
    case Type::FLOAT:
    case Type::LIST:
    case Type::MAP:
    case Type::UNDEFINED:
      break;
    default:
      fail(r->Scope, lit->Expr->Pos(),
           "rule evaluated to a value of invalid type " +
               (v.IsNone() ? std::string("none") : v.Type().String()));
  }
  r->Value = v;
  if (entry != SIZE_MAX) traces[entry].Value = v;
  return v;
}

void Evaluator::tracePrint(std::string_view line) {
  if (opts.Trace == nullptr) return;
  opts.Trace->Print.append(line);
  opts.Trace->Print.push_back('\n');
}

// Resets the trace left by any previous evaluation, keeping only this evaluation's heap.
void Evaluator::startTrace() {
  trace::Trace* t = opts.Trace;
  if (t == nullptr) return;
  *t = trace::Trace();
  t->Heap = opts.Heap;
}

void Evaluator::finishTrace() {
  trace::Trace* t = opts.Trace;
  if (t == nullptr) return;
  trace::RuleMap rules;
  // Descriptions and positions are moved out, so traces is spent after this call.
  for (TraceEntry& e : traces) {
    // Two rules first evaluated under the same name: the one evaluated first is kept.
    rules.try_emplace(e.Ident,
                      trace::Rule{std::move(e.Desc), e.Ident, std::move(e.Position), e.Value});
  }
  t->Rules = std::move(rules);
}

// Quantifiers

Object Evaluator::evalQuant(const ast::QuantExpr* e, Scope* scope) {
  // The bound names live in a new frame and vanish after the expression; a null frame means the
  // depth limit.
  FrameGuard frame(*this, scope);
  Scope* q = frame.scope();
  if (q == nullptr) failDepth(scope, e->OpPos);
  LoopNames names(*this, e->Name, e->Name2);

  // The body's value as a boolean: 1 true, 0 false, -1 undefined (in `body`).
  Object body;
  // Any other body value ends evaluation at the body.
  auto test = [&](Object key, Object value, bool isMap) -> int {
    names.bind(q, key, value, isMap);
    body = eval(e->Body, q);
    if (body.IsBool()) return body.BoolValue() ? 1 : 0;
    if (body.IsUndefined()) return -1;
    fail(q, e->Body->Pos(), "body of quantifier expression must result in bool");
  };

  switch (e->Op) {
    case token::Token::ALL: {
      // Starts true, so all over an empty collection is true; the first false or undefined body
      // stops and is the result, e.g. values 1, 2, 3 with a body testing value < 2 give false at
      // 2, never testing 3.
      Object result = object::True;
      iterate(e->Expr, q, [&](Object k, Object v, bool isMap) {
        switch (test(k, v, isMap)) {
          case 1:
            return true;
          case 0:
            result = object::False;
            return false;
          default:
            result = body;
            return false;
        }
      });
      return result;
    }
    case token::Token::ANY: {
      bool found = false;
      // Undefined does not stop any: a later true still wins, otherwise the last undefined body
      // replaces false; empty gives false.
      Object undefined;
      iterate(e->Expr, q, [&](Object k, Object v, bool isMap) {
        switch (test(k, v, isMap)) {
          case 1:
            found = true;
            return false;
          case 0:
            return true;
          default:
            undefined = body;
            return true;
        }
      });
      if (found) return object::True;
      return undefined.IsNone() ? object::False : undefined;
    }
    case token::Token::FILTER: {
      object::ListObj* list = nullptr;
      object::MapObj* map = nullptr;
      Object result;
      // iterate reports a map collection, so nothing kept from a map still gives an empty map, not
      // a list.
      bool isMapColl = iterate(e->Expr, q, [&](Object k, Object v, bool isMap) {
        switch (test(k, v, isMap)) {
          case 1:
            if (isMap) {
              if (map == nullptr) map = heap->NewMap();
              map->Append(k, v);
            } else {
              if (list == nullptr) list = heap->NewList();
              list->Append(*heap, v);
            }
            return true;
          case 0:
            return true;
          default:
            result = body;
            return false;
        }
      });
      // An undefined body discards what was kept.
      if (!result.IsNone()) return result;
      if (isMapColl) return map != nullptr ? Object(map) : Object(heap->NewMap());
      return list != nullptr ? Object(list) : Object(heap->NewList());
    }
    case token::Token::MAP: {
      // The body is not tested: each value, undefined included, is collected in order, into a list
      // even for maps.
      std::vector<Object> out;
      iterate(e->Expr, q, [&](Object k, Object v, bool isMap) {
        names.bind(q, k, v, isMap);
        out.push_back(eval(e->Body, q));
        return true;
      });
      return heap->NewList(std::move(out));
    }
    default:
      fail(scope, e->OpPos, "unsupported operator: " + e->Op.String());
  }
}

}  // namespace ruleward::eval::internal
