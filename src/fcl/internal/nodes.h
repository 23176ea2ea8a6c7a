// Expression node classes shared by the native and the JSON parsers and by evaluation. Nodes
// live in their file's arena: children are plain pointers, child lists are arena arrays, and
// text points into the file's source (or, when decoding changed it, into the arena), so every
// node is trivially destructible. Each node's depth is one more than its deepest child; the
// parsers stop at `MaxNesting`.
#pragma once

#include <algorithm>
#include <span>
#include <string_view>
#include <type_traits>

#include "fcl/expr.h"

namespace ruleward::fcl::internal {

// Deepest nesting of expressions and blocks the parsers accept. Parsing and evaluation recurse
// once per level, so this bounds their stack use.
constexpr int MaxNesting = 500;

using Exprs = std::span<const Expression* const>;

inline int depthOf(const Expression* e) { return e ? e->depth() : 0; }

inline int maxDepth(Exprs v) {
  int d = 0;
  for (const Expression* e : v) d = std::max(d, depthOf(e));
  return d;
}

// A number, bool, null or string. Strings hold their decoded text.
struct LiteralExpr final : Expression {
  enum class Type : uint8_t { NULL_, BOOL, NUMBER, STRING };

  LiteralExpr(const LineIndex* li, uint32_t s, uint32_t e)
      : Expression(Kind::LITERAL, li, s, e, 1), type(Type::NULL_) {}
  LiteralExpr(const LineIndex* li, uint32_t s, uint32_t e, bool b)
      : Expression(Kind::LITERAL, li, s, e, 1), type(Type::BOOL), boolean(b) {}
  LiteralExpr(const LineIndex* li, uint32_t s, uint32_t e, double n)
      : Expression(Kind::LITERAL, li, s, e, 1), type(Type::NUMBER), number(n) {}
  LiteralExpr(const LineIndex* li, uint32_t s, uint32_t e, std::string_view t)
      : Expression(Kind::LITERAL, li, s, e, 1), type(Type::STRING), text(t) {}

  fcl::Value value() const;
  bool isString() const { return type == Type::STRING; }

  Type type;
  bool boolean = false;
  double number = 0;
  std::string_view text;
};

// Parts are string literals and interpolated expressions, in order.
struct TemplateExpr final : Expression {
  TemplateExpr(const LineIndex* li, uint32_t s, uint32_t e, Exprs p)
      : Expression(Kind::TEMPLATE, li, s, e, maxDepth(p) + 1), parts(p) {}
  Exprs parts;
};

struct TupleExpr final : Expression {
  TupleExpr(const LineIndex* li, uint32_t s, uint32_t e, Exprs el)
      : Expression(Kind::TUPLE, li, s, e, maxDepth(el) + 1), elems(el) {}
  Exprs elems;
};

struct ObjectItem {
  const Expression* key;
  const Expression* value;
};

inline int maxDepth(std::span<const ObjectItem> items) {
  int d = 0;
  for (const ObjectItem& i : items) d = std::max({d, depthOf(i.key), depthOf(i.value)});
  return d;
}

// Not final: the JSON parser's objects derive from it to double as bodies.
struct ObjectExpr : Expression {
  ObjectExpr(const LineIndex* li, uint32_t s, uint32_t e, std::span<const ObjectItem> i)
      : Expression(Kind::OBJECT, li, s, e, maxDepth(i) + 1), items(i) {}
  std::span<const ObjectItem> items;
};

// A reference to a variable; `name` is its root name, the offsets cover the whole traversal.
struct VariableExpr final : Expression {
  VariableExpr(const LineIndex* li, uint32_t s, uint32_t e, std::string_view n)
      : Expression(Kind::VARIABLE, li, s, e, 1), name(n) {}
  std::string_view name;
};

struct CallExpr final : Expression {
  CallExpr(const LineIndex* li, uint32_t s, uint32_t e, std::string_view n, Exprs a)
      : Expression(Kind::CALL, li, s, e, maxDepth(a) + 1), name(n), args(a) {}
  std::string_view name;
  Exprs args;
};

enum class Op : uint8_t {
  NEGATE,
  NOT,  // unary
  MUL,
  DIV,
  MOD,
  ADD,
  SUB,  // arithmetic
  LT,
  LE,
  GT,
  GE,
  EQ,
  NE,  // comparison
  AND,
  OR,  // logic
};

struct UnaryExpr final : Expression {
  UnaryExpr(const LineIndex* li, uint32_t s, uint32_t e, Op o, const Expression* x)
      : Expression(Kind::UNARY, li, s, e, depthOf(x) + 1), op(o), operand(x) {}
  Op op;
  const Expression* operand;
};

struct BinaryExpr final : Expression {
  BinaryExpr(const LineIndex* li, Op o, const Expression* l, const Expression* r)
      : Expression(Kind::BINARY, li, l->StartByte(), r->EndByte(),
                   std::max(depthOf(l), depthOf(r)) + 1),
        op(o),
        lhs(l),
        rhs(r) {}
  Op op;
  const Expression* lhs;
  const Expression* rhs;
};

struct ConditionalExpr final : Expression {
  ConditionalExpr(const LineIndex* li, const Expression* c, const Expression* t,
                  const Expression* f)
      : Expression(Kind::CONDITIONAL, li, c->StartByte(), f->EndByte(),
                   std::max({depthOf(c), depthOf(t), depthOf(f)}) + 1),
        cond(c),
        ifTrue(t),
        ifFalse(f) {}
  const Expression* cond;
  const Expression* ifTrue;
  const Expression* ifFalse;
};

struct ParenExpr final : Expression {
  ParenExpr(const LineIndex* li, uint32_t s, uint32_t e, const Expression* x)
      : Expression(Kind::PAREN, li, s, e, depthOf(x) + 1), inner(x) {}
  const Expression* inner;
};

static_assert(std::is_trivially_destructible_v<LiteralExpr> &&
              std::is_trivially_destructible_v<BinaryExpr> &&
              std::is_trivially_destructible_v<ObjectExpr>);

}  // namespace ruleward::fcl::internal
