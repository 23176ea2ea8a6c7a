// Expression node classes shared by the native and the JSON parsers and by evaluation. Each
// node's depth is one more than its deepest child; the parsers stop at `MaxNesting`.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fcl/expr.h"

namespace ruleward::fcl::internal {

// Deepest nesting of expressions and blocks the parsers accept. Parsing, evaluation and the
// destruction of trees recurse once per level, so this bounds their stack use.
constexpr int MaxNesting = 500;

using ExprPtr = std::unique_ptr<Expression>;

inline int depthOf(const ExprPtr& e) { return e ? e->depth() : 0; }

inline int maxDepth(const std::vector<ExprPtr>& v) {
  int d = 0;
  for (const ExprPtr& e : v) d = std::max(d, depthOf(e));
  return d;
}

struct LiteralExpr final : Expression {
  LiteralExpr(const Range& r, fcl::Value v) : Expression(Kind::LITERAL, r, 1), val(std::move(v)) {}
  fcl::Value val;
};

// Parts are string literals and interpolated expressions, in order.
struct TemplateExpr final : Expression {
  TemplateExpr(const Range& r, std::vector<ExprPtr> p)
      : Expression(Kind::TEMPLATE, r, maxDepth(p) + 1), parts(std::move(p)) {}
  std::vector<ExprPtr> parts;
};

struct TupleExpr final : Expression {
  TupleExpr(const Range& r, std::vector<ExprPtr> e)
      : Expression(Kind::TUPLE, r, maxDepth(e) + 1), elems(std::move(e)) {}
  std::vector<ExprPtr> elems;
};

struct ObjectItem {
  ExprPtr key;
  ExprPtr value;
};

inline int maxDepth(const std::vector<ObjectItem>& items) {
  int d = 0;
  for (const ObjectItem& i : items) d = std::max({d, depthOf(i.key), depthOf(i.value)});
  return d;
}

// Not final: the JSON parser's objects derive from it to double as bodies.
struct ObjectExpr : Expression {
  ObjectExpr(const Range& r, std::vector<ObjectItem> i)
      : Expression(Kind::OBJECT, r, maxDepth(i) + 1), items(std::move(i)) {}
  std::vector<ObjectItem> items;
};

// A reference to a variable; `name` is its root name, the range covers the whole traversal.
struct VariableExpr final : Expression {
  VariableExpr(const Range& r, std::string n)
      : Expression(Kind::VARIABLE, r, 1), name(std::move(n)) {}
  std::string name;
};

struct CallExpr final : Expression {
  CallExpr(const Range& r, std::string n, std::vector<ExprPtr> a)
      : Expression(Kind::CALL, r, maxDepth(a) + 1), name(std::move(n)), args(std::move(a)) {}
  std::string name;
  std::vector<ExprPtr> args;
};

enum class Op : uint8_t {
  NEGATE, NOT,                                  // unary
  MUL, DIV, MOD, ADD, SUB,                      // arithmetic
  LT, LE, GT, GE, EQ, NE,                       // comparison
  AND, OR,                                      // logic
};

struct UnaryExpr final : Expression {
  UnaryExpr(const Range& r, Op o, ExprPtr x)
      : Expression(Kind::UNARY, r, depthOf(x) + 1), op(o), operand(std::move(x)) {}
  Op op;
  ExprPtr operand;
};

struct BinaryExpr final : Expression {
  BinaryExpr(const Range& r, Op o, ExprPtr l, ExprPtr rr)
      : Expression(Kind::BINARY, r, std::max(depthOf(l), depthOf(rr)) + 1),
        op(o),
        lhs(std::move(l)),
        rhs(std::move(rr)) {}
  Op op;
  ExprPtr lhs;
  ExprPtr rhs;
};

struct ConditionalExpr final : Expression {
  ConditionalExpr(const Range& r, ExprPtr c, ExprPtr t, ExprPtr f)
      : Expression(Kind::CONDITIONAL, r, std::max({depthOf(c), depthOf(t), depthOf(f)}) + 1),
        cond(std::move(c)),
        ifTrue(std::move(t)),
        ifFalse(std::move(f)) {}
  ExprPtr cond;
  ExprPtr ifTrue;
  ExprPtr ifFalse;
};

struct ParenExpr final : Expression {
  ParenExpr(const Range& r, ExprPtr x) : Expression(Kind::PAREN, r, depthOf(x) + 1), inner(std::move(x)) {}
  ExprPtr inner;
};

}  // namespace ruleward::fcl::internal
