/*
 * Evaluates constant expression trees into Values, appending every problem to the caller's
 * Diagnostics instead of failing. Evaluate enters eval, which dispatches on node kind to helpers
 * that recurse into children; variables and calls are rejected outright. A helper notices a failed
 * subexpression by comparing the diagnostic count before and after evaluating it, then returns
 * null without an error of its own, so one mistake is reported once. ExprList and ExprMap hand
 * back a tuple's or object's parts unevaluated.
 */
#include "fcl/expr.h"

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fcl/internal/line_index.h"
#include "fcl/internal/nodes.h"
#include "util/check.h"
#include "util/quote.h"

namespace ruleward::fcl {

using internal::Op;

namespace {

// Declared ahead because the helpers below recurse into eval and name kinds with kindPhrase before
// either is defined.
Value eval(const Expression& e, Diagnostics& diags);
std::string kindPhrase(Value::Kind k);

// Collects the items of an object constructor, rejecting duplicate keys. Small objects are
// searched linearly; large ones (generated JSON documents) through a hash index.
class ObjectBuilder {
 public:
  explicit ObjectBuilder(size_t n) {
    // Callers pass the item count and add runs at most once per item, so attrs never outgrows this
    // reservation and the index views stay on the stored keys.
    attrs.reserve(n);
    keys.reserve(n);
  }

  // A repeated key is reported at the new key's range, citing the first; the first value stays, so
  // {a = 1, a = 2} yields {a = 1} and one error.
  void add(std::string key, const Expression* keyExpr, Value v, Diagnostics& diags) {
    if (const Expression* prev = find(key)) {
      diags.Error("Duplicate object attribute",
                  fmt::format("An attribute named {} was already defined at {}.", util::Quote(key),
                              prev->SrcRange().String()),
                  keyExpr->SrcRange());
      return;
    }
    attrs.emplace_back(std::move(key), std::move(v));
    keys.push_back(keyExpr);
    // Lookups stay linear until the 16th key is stored; then the index is built over all keys at
    // once, and each later key is indexed as it arrives.
    if (!index.empty()) {
      index.emplace(attrs.back().first, attrs.size() - 1);
    } else if (attrs.size() == LinearLimit) {
      for (size_t i = 0; i < attrs.size(); ++i) index.emplace(attrs[i].first, i);
    }
  }

  Value take() && { return Value::Object(std::move(attrs)); }

 private:
  static constexpr size_t LinearLimit = 16;

  const Expression* find(const std::string& key) const {
    if (!index.empty()) {
      auto it = index.find(key);
      return it == index.end() ? nullptr : keys[it->second];
    }
    for (size_t i = 0; i < attrs.size(); ++i) {
      if (attrs[i].first == key) return keys[i];
    }
    return nullptr;
  }

  // Keys of `index` view the strings in `attrs`, whose capacity is reserved up front, so they
  // never move.
  std::vector<Value::Attribute> attrs;
  std::vector<const Expression*> keys;
  std::unordered_map<std::string_view, size_t> index;
};

// String literal parts are copied as written; other parts are evaluated and converted, so
// "x${true}" gives "xtrue". Null, tuple and object values are errors. A failing part is skipped so
// later parts are still checked, and any failure makes the whole result null.
Value evalTemplate(const internal::TemplateExpr& t, Diagnostics& diags) {
  std::string out;
  bool ok = true;
  for (const Expression* part : t.parts) {
    // Number, bool and null literals fall through to evaluation so they are converted and checked
    // like computed parts; a literal null still gets the null error.
    if (part->kind() == Expression::Kind::LITERAL) {
      const auto& lit = static_cast<const internal::LiteralExpr&>(*part);
      if (lit.isString()) {
        out += lit.text;
        continue;
      }
    }
    size_t before = diags.size();
    Value v = eval(*part, diags);
    // A part that already reported its own error is not reported again as a bad value.
    if (diags.size() != before) {
      ok = false;
      continue;
    }
    switch (v.kind()) {
      case Value::Kind::STRING:
        out += v.AsString();
        break;
      case Value::Kind::NUMBER:
        out += FormatNumber(v.AsNumber());
        break;
      case Value::Kind::BOOL:
        out += v.AsBool() ? "true" : "false";
        break;
      case Value::Kind::NULL_:
        diags.Error("Invalid template interpolation value",
                    "The expression result is null. Cannot include a null value in a string "
                    "template.",
                    part->SrcRange());
        ok = false;
        break;
      case Value::Kind::TUPLE:
      case Value::Kind::OBJECT:
        diags.Error("Invalid template interpolation value",
                    fmt::format("Cannot include the given value in a string template: string "
                                "required, not {}.",
                                kindPhrase(v.kind())),
                    part->SrcRange());
        ok = false;
        break;
    }
  }
  return ok ? Value::String(std::move(out)) : Value();
}

// Key and value are both evaluated before an item is skipped, so errors in either are reported.
// Number and bool keys become their text, so a key of true names the attribute "true".
Value evalObject(const internal::ObjectExpr& o, Diagnostics& diags) {
  ObjectBuilder b(o.items.size());
  for (const internal::ObjectItem& item : o.items) {
    size_t before = diags.size();
    Value key = eval(*item.key, diags);
    Value val = eval(*item.value, diags);
    if (diags.size() != before) continue;
    std::string name;
    switch (key.kind()) {
      case Value::Kind::STRING:
        name = key.AsString();
        break;
      case Value::Kind::NUMBER:
        name = FormatNumber(key.AsNumber());
        break;
      case Value::Kind::BOOL:
        name = key.AsBool() ? "true" : "false";
        break;
      case Value::Kind::NULL_:
      case Value::Kind::TUPLE:
      case Value::Kind::OBJECT:
        diags.Error("Invalid object key",
                    fmt::format("An object key must be a string, not {}.", kindPhrase(key.kind())),
                    item.key->SrcRange());
        continue;
    }
    b.add(std::move(name), item.key, std::move(val), diags);
  }
  return std::move(b).take();
}

// "a string", "an object", "null": a kind named in a sentence.
std::string kindPhrase(Value::Kind k) {
  switch (k) {
    case Value::Kind::NULL_:
      return "null";
    case Value::Kind::OBJECT:
      return "an object";
    default:
      return fmt::format("a {}", KindName(k));
  }
}

// The operand type error of an operator; `which` is "left", "right" or "unary".
void badOperand(Diagnostics& diags, std::string_view which, std::string_view want, const Value& got,
                const Range& r) {
  diags.Error("Invalid operand",
              fmt::format("Unsuitable value for {} operand: {} is required, not {}.", which, want,
                          kindPhrase(got.kind())),
              r);
}

// Only a non-finite result is rejected: 1e308 * 10 overflows to infinity and gives this error with
// a null value instead of an infinite number.
Value numberResult(double n, const Range& r, Diagnostics& diags) {
  if (!std::isfinite(n)) {
    diags.Error("Number out of range",
                "The result of this operation is too large to be represented as a 64-bit "
                "floating-point number.",
                r);
    return Value();
  }
  return Value::Number(n);
}

// A wrong operand is reported at the operand's range, not the operator's.
Value evalUnary(const internal::UnaryExpr& u, Diagnostics& diags) {
  size_t before = diags.size();
  Value x = eval(*u.operand, diags);
  if (diags.size() != before) return Value();
  if (u.op == Op::NEGATE) {
    if (!x.IsNumber()) {
      badOperand(diags, "unary", "a number", x, u.operand->SrcRange());
      return Value();
    }
    return Value::Number(-x.AsNumber());
  }
  RW_CHECK(u.op == Op::NOT, "bad unary operator");
  if (!x.IsBool()) {
    badOperand(diags, "unary", "a bool", x, u.operand->SrcRange());
    return Value();
  }
  return Value::Bool(!x.AsBool());
}

// Both sides are evaluated before any check, and && and || check both operands with no
// short-circuit. == and != accept operands of any kinds, so a kind mismatch is no error here.
Value evalBinary(const internal::BinaryExpr& b, Diagnostics& diags) {
  size_t before = diags.size();
  Value l = eval(*b.lhs, diags);
  Value r = eval(*b.rhs, diags);
  if (diags.size() != before) return Value();
  switch (b.op) {
    case Op::EQ:
      return Value::Bool(l == r);
    case Op::NE:
      return Value::Bool(!(l == r));
    case Op::AND:
    case Op::OR: {
      bool ok = true;
      if (!l.IsBool()) {
        badOperand(diags, "left", "a bool", l, b.lhs->SrcRange());
        ok = false;
      }
      if (!r.IsBool()) {
        badOperand(diags, "right", "a bool", r, b.rhs->SrcRange());
        ok = false;
      }
      if (!ok) return Value();
      return Value::Bool(b.op == Op::AND ? l.AsBool() && r.AsBool() : l.AsBool() || r.AsBool());
    }
    case Op::MUL:
    case Op::DIV:
    case Op::MOD:
    case Op::ADD:
    case Op::SUB:
    case Op::LT:
    case Op::LE:
    case Op::GT:
    case Op::GE:
      // Arithmetic and comparison operators leave the switch here and share the number check
      // below, which reports both operands if both are wrong.
      break;
    case Op::NEGATE:
    case Op::NOT:
      RW_UNREACHABLE();
  }
  bool ok = true;
  if (!l.IsNumber()) {
    badOperand(diags, "left", "a number", l, b.lhs->SrcRange());
    ok = false;
  }
  if (!r.IsNumber()) {
    badOperand(diags, "right", "a number", r, b.rhs->SrcRange());
    ok = false;
  }
  if (!ok) return Value();
  double x = l.AsNumber();
  double y = r.AsNumber();
  switch (b.op) {
    case Op::ADD:
      // Arithmetic results are located at the whole binary expression, since an overflow belongs
      // to the operation rather than to either operand.
      return numberResult(x + y, b.SrcRange(), diags);
    case Op::SUB:
      return numberResult(x - y, b.SrcRange(), diags);
    case Op::MUL:
      return numberResult(x * y, b.SrcRange(), diags);
    case Op::DIV:
    case Op::MOD:
      // Zero, including negative zero, is caught before both / and %; % uses fmod, so the result
      // takes the left sign: -7 % 3 gives -1.
      if (y == 0) {
        diags.Error("Division by zero", "The right operand of this division is zero.",
                    b.rhs->SrcRange());
        return Value();
      }
      return numberResult(b.op == Op::DIV ? x / y : std::fmod(x, y), b.SrcRange(), diags);
    case Op::LT:
      return Value::Bool(x < y);
    case Op::LE:
      return Value::Bool(x <= y);
    case Op::GT:
      return Value::Bool(x > y);
    case Op::GE:
      return Value::Bool(x >= y);
    default:
      RW_UNREACHABLE();
  }
}

Value evalConditional(const internal::ConditionalExpr& c, Diagnostics& diags) {
  // Both branches are evaluated, so a mistake in the branch not taken is still reported.
  size_t before = diags.size();
  Value cond = eval(*c.cond, diags);
  Value t = eval(*c.ifTrue, diags);
  Value f = eval(*c.ifFalse, diags);
  if (diags.size() != before) return Value();
  // The condition's type is checked only once all three parts evaluated cleanly.
  if (!cond.IsBool()) {
    diags.Error("Incorrect condition type",
                fmt::format("The condition expression must be of type bool, not {}.",
                            kindPhrase(cond.kind())),
                c.cond->SrcRange());
    return Value();
  }
  return cond.AsBool() ? std::move(t) : std::move(f);
}

Value eval(const Expression& e, Diagnostics& diags) {
  switch (e.kind()) {
    case Expression::Kind::LITERAL:
      return static_cast<const internal::LiteralExpr&>(e).value();
    case Expression::Kind::TEMPLATE:
      return evalTemplate(static_cast<const internal::TemplateExpr&>(e), diags);
    case Expression::Kind::TUPLE: {
      const auto& t = static_cast<const internal::TupleExpr&>(e);
      std::vector<Value> elems;
      elems.reserve(t.elems.size());
      // Failed elements stay in place as null: [1, x] gives a two-element tuple whose second
      // element is null, plus the variable error.
      for (const Expression* x : t.elems) elems.push_back(eval(*x, diags));
      return Value::Tuple(std::move(elems));
    }
    case Expression::Kind::OBJECT:
      return evalObject(static_cast<const internal::ObjectExpr&>(e), diags);
    case Expression::Kind::VARIABLE:
      diags.Error("Variables not allowed", "Variables may not be used here.", e.SrcRange());
      return Value();
    case Expression::Kind::CALL:
      diags.Error("Function calls not allowed", "Functions may not be called here.", e.SrcRange());
      return Value();
    case Expression::Kind::UNARY:
      return evalUnary(static_cast<const internal::UnaryExpr&>(e), diags);
    case Expression::Kind::BINARY:
      return evalBinary(static_cast<const internal::BinaryExpr&>(e), diags);
    case Expression::Kind::CONDITIONAL:
      return evalConditional(static_cast<const internal::ConditionalExpr&>(e), diags);
    case Expression::Kind::PAREN:
      return eval(*static_cast<const internal::ParenExpr&>(e).inner, diags);
  }
  RW_UNREACHABLE();
}

}  // namespace

// Each literal type maps to the matching Value; a string's text is copied into a new std::string.
Value internal::LiteralExpr::value() const {
  switch (type) {
    case Type::NULL_:
      return Value();
    case Type::BOOL:
      return Value::Bool(boolean);
    case Type::NUMBER:
      return Value::Number(number);
    case Type::STRING:
      return Value::String(std::string(text));
  }
  RW_UNREACHABLE();
}

// Byte offsets become line and column positions only here, through the owning file's line index.
Range Expression::SrcRange() const { return lines->RangeOf(start, end); }

Value Expression::Evaluate(Diagnostics& diags) const { return eval(*this, diags); }

// The kind is checked directly, so a parenthesized list such as ([1, 2]) is a PAREN node and
// rejected. Returned pointers are into the file's tree, valid while it lives.
std::vector<const Expression*> Expression::ExprList(Diagnostics& diags) const {
  std::vector<const Expression*> out;
  if (k != Kind::TUPLE) {
    diags.Error("Invalid expression", "A static list expression is required.", SrcRange());
    return out;
  }
  const auto& t = static_cast<const internal::TupleExpr&>(*this);
  out.reserve(t.elems.size());
  out.assign(t.elems.begin(), t.elems.end());
  return out;
}

// Same direct kind check as ExprList; items come back unevaluated and in source order, minus
// repeated string-literal keys.
std::vector<KeyValuePair> Expression::ExprMap(Diagnostics& diags) const {
  std::vector<KeyValuePair> out;
  if (k != Kind::OBJECT) {
    diags.Error("Invalid expression", "A static map expression is required.", SrcRange());
    return out;
  }
  const auto& o = static_cast<const internal::ObjectExpr&>(*this);
  out.reserve(o.items.size());
  // Keys written as plain names or strings are checked for repeats here, as evaluation would;
  // computed keys are checked when the caller evaluates them.
  std::unordered_map<std::string_view, const Expression*> seen;
  for (const internal::ObjectItem& i : o.items) {
    if (i.key->kind() == Kind::LITERAL) {
      const auto& key = static_cast<const internal::LiteralExpr&>(*i.key);
      if (key.isString()) {
        // Keys view literal text held in the file's nodes; the first occurrence wins and each
        // later repeat is reported at its own key.
        auto [it, added] = seen.emplace(key.text, i.key);
        if (!added) {
          diags.Error("Duplicate object attribute",
                      fmt::format("An attribute named {} was already defined at {}.",
                                  util::Quote(key.text), it->second->SrcRange().String()),
                      i.key->SrcRange());
          continue;
        }
      }
    }
    out.push_back({i.key, i.value});
  }
  return out;
}

}  // namespace ruleward::fcl
