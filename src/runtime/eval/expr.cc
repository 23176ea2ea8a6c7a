// Expressions: identifiers, literals, list and map literals, unary and binary operators,
// indexing, slicing and selectors.
#include <cmath>
#include <limits>

#include "fmt/format.h"
#include "lang/object/compare.h"
#include "re2/re2.h"
#include "runtime/encoding/encoding.h"
#include "runtime/eval/internal/evaluator.h"
#include "util/quote.h"
#include "util/strconv.h"
#include "util/unquote.h"

namespace ruleward::eval::internal {

namespace {

using object::Type;

std::string typeName(Object o) { return o.Type().String(); }
std::string quotedType(Object o) { return util::Quote(o.Type().String()); }

// A string cell holding `a` followed by `b`.
Object concat(object::Heap& heap, std::string_view a, std::string_view b) {
  // heap.Concat produces the joined text, and the result is wrapped in a new string cell allocated
  // on the same heap.
  return heap.New<object::StringObj>(object::StringObj{heap.Concat(a, b)});
}

// The length of a string, list, map or memoized remote object; -1 for other kinds.
int64_t lengthOf(Object o) {
  // Callers treat -1 as a rejection: the empty and not-empty operators fail on it, and slicing
  // calls this only after checking for a string or list. A string's length is its byte count, and
  // a memoized remote object reports the length of its Context map.
  switch (o.Type()) {
    case Type::STRING:
      return static_cast<int64_t>(o.StringValue().size());
    case Type::LIST:
      return static_cast<int64_t>(o.Cell<object::ListObj>()->Len());
    case Type::MAP:
      return static_cast<int64_t>(o.Cell<object::MapObj>()->Len());
    case Type::MEMOIZED_REMOTE_OBJECT:
      return static_cast<int64_t>(o.Cell<object::MemoizedRemoteObj>()->Context->Len());
    default:
      return -1;
  }
}

// A map value reached inside a memoized remote object: maps stay memoized, one level deeper.
Object descend(object::Heap& heap, const object::MemoizedRemoteObj* m, Object v) {
  // Only maps are wrapped. The new cell keeps the parent's Tag and Plugin and adds one to Depth,
  // so a map reached by two selectors below a depth-0 object comes back at depth 2. Lists and
  // scalars come back unwrapped.
  if (auto* inner = v.As<object::MapObj>()) {
    return heap.New<object::MemoizedRemoteObj>(
        object::MemoizedRemoteObj{m->Tag, m->Depth + 1, inner, m->Plugin});
  }
  return v;
}

// The value of the first entry of `m` whose key is the string `name`, or none. Small maps are
// scanned, which beats hashing the name.
Object mapGetString(const object::MapObj* m, std::string_view name) {
  const auto& elts = m->Elts();
  // Above 8 entries the lookup goes to GetString. At 8 or fewer, a linear scan compares names with
  // SameName and returns the first match, so with duplicate string keys the earliest entry wins on
  // this path. A miss returns a default Object, which callers test with IsNone.
  if (elts.size() > 8) return m->GetString(name);
  for (const object::KeyedObj& e : elts) {
    if (e.Key.IsString() && SameName(e.Key.StringValue(), name)) return e.Value;
  }
  return Object();
}

// The value of the first entry of `m` whose key has the kind and text form of `key`, or none.
// Small maps are scanned for string and int keys, whose text forms are equal exactly when
// their values are.
Object mapGet(const object::MapObj* m, Object key) {
  const auto& elts = m->Elts();
  // The scan covers only string and int keys on maps of 8 or fewer entries. An int key matches
  // only entries whose key is also an int, so on this path an entry keyed 1.0 is not found by 1.
  // Other key kinds, and every lookup in a larger map, go to Get.
  if (elts.size() <= 8) {
    if (key.IsString()) return mapGetString(m, key.StringValue());
    if (key.IsInt()) {
      for (const object::KeyedObj& e : elts) {
        if (e.Key.IsInt() && e.Key.IntValue() == key.IntValue()) return e.Value;
      }
      return Object();
    }
  }
  return m->Get(key);
}

// Membership by equality in the elements of a list: true at the first equal element, the
// undefined of the first comparison that gives undefined, else false.
Object listContains(const object::ListObj* list, Object item) {
  const size_t n = list->Len();
  // With an int item, int elements are compared directly, and only other elements go through
  // CompareEqual. In both loops the first undefined comparison ends the search. So an element that
  // compares as undefined before a matching one makes the result undefined, not true.
  if (item.IsInt()) {
    for (size_t i = 0; i < n; i++) {
      Object e = list->At(i);
      if (e.IsInt()) {
        if (e.IntValue() == item.IntValue()) return object::True;
        continue;
      }
      Object r = object::CompareEqual(e, item);
      if (r.IsUndefined()) return r;
      if (r.BoolValue()) return object::True;
    }
    return object::False;
  }
  for (size_t i = 0; i < n; i++) {
    Object r = object::CompareEqual(list->At(i), item);
    if (r.IsUndefined()) return r;
    if (r.BoolValue()) return object::True;
  }
  return object::False;
}

Object mapContains(const object::MapObj* map, Object item) {
  // FindEqual reports both a match index and an undefined result. An undefined comparison takes
  // precedence, and a negative index means no equal key was found.
  object::MapObj::EqualMatch m = map->FindEqual(item);
  if (!m.Undefined.IsNone()) return m.Undefined;
  return object::Bool(m.Index >= 0);
}

}  // namespace

// Identifiers

Evaluator::Binding Evaluator::resolveSlow(const ast::Ident* id, Scope* scope, IdentSlot& c) {
  const std::string_view name = id->Name;
  // The slot is reused only when it was filled for this same identifier node. Otherwise, or when
  // the remembered route fails, the full walk below runs and refills it.
  if (c.node == id) {
    // Check the remembered way: no scope passed binds the name, and the binding is still there.
    Scope* s = scope;
    uint32_t h = c.hops;
    // Walk the remembered number of hops outward. No scope crossed may bind the name, or a new
    // shadowing binding would be missed. Scopes with at most 8 bindings are scanned by name.
    // Larger ones are checked with IndexOf, unless they are the remembered passed scope still at
    // its remembered version.
    for (; h > 0 && s != nullptr; h--) {
      const auto& b = s->Objects();
      if (b.size() <= 8) {
        bool found = false;
        for (const auto& [n, v] : b) {
          if (SameName(n, name)) {
            found = true;
            break;
          }
        }
        // Breaking with hops left, or running out of scopes, makes the check below fail and sends
        // the lookup to the full walk.
        if (found) break;
      } else if (s != c.passed || s->Version() != c.passedVersion) {
        if (s->IndexOf(name) >= 0) break;
      }
      s = s->Outer;
    }
    if (h == 0 && s != nullptr) {
      const auto& b = s->Objects();
      // The remembered slot must still be in range and still hold the same name in the target
      // scope. On success, the slot's start, epoch and found scope are refreshed.
      if (c.slot < b.size() && SameName(b[c.slot].first, name)) {
        c.start = scope;
        c.epoch = epoch;
        c.found = s;
        return {s, c.slot};
      }
    }
  }
  // Full walk: count hops until some scope binds the name. Only the first large scope passed on
  // the way is remembered, with its version, so the next fast check can skip IndexOf on it. For
  // example, finding the name two scopes out stores hops 2 and its index there.
  uint32_t hops = 0;
  const Scope* passed = nullptr;
  uint64_t passedVersion = 0;
  for (Scope* s = scope; s != nullptr; s = s->Outer, hops++) {
    int64_t i = s->IndexOf(name);
    if (i >= 0) {
      c = IdentSlot{id, scope, epoch, s, static_cast<uint32_t>(i), hops, passed, passedVersion};
      return {s, static_cast<size_t>(i)};
    }
    if (passed == nullptr && s->Objects().size() > 8) {
      passed = s;
      passedVersion = s->Version();
    }
  }
  // An empty Binding has a null scope, which evalIdent treats as unbound.
  return {};
}

Object Evaluator::evalIdent(const ast::Ident* id, Scope* scope, bool allowModule) {
  // The name undefined is checked before any scope lookup, so no binding can shadow it. The size
  // test rejects most names before the string comparison runs.
  if (id->Name.size() == 9 && id->Name == "undefined") return undefAt(id->NamePos);
  Binding b = resolve(id, scope);
  if (b.scope == nullptr) return identUnbound(id, scope);
  Object v = b.value();
  const object::Type t = v.Type();
  // Rules, modules and plugins get special handling; every other kind is returned exactly as
  // bound.
  if (t == Type::RULE || t == Type::MODULE || t == Type::PLUGIN) {
    return identSpecial(id, scope, v, allowModule);
  }
  return v;
}

Object Evaluator::identUnbound(const ast::Ident* id, Scope* scope) {
  const std::string_view name = id->Name;
  // These builtins are reached only when no scope binds the name, so a user binding called error
  // or print takes precedence.
  if (name == "error") return errorFunc();
  if (name == "print") return printFunc();
  fail(scope, id->NamePos, fmt::format("unknown identifier accessed: {}", name));
}

Object Evaluator::identSpecial(const ast::Ident* id, Scope* scope, Object v, bool allowModule) {
  const std::string_view name = id->Name;
  switch (v.Type()) {
    case Type::RULE:
      // Naming a rule evaluates it: the identifier yields what evalRule returns for this name and
      // position, not the rule cell.
      return evalRule(v.Cell<object::RuleObj>(), name, id->NamePos, scope);
    case Type::MODULE:
      // evalSelector passes allowModule as true for the base of a selector. A bare module name
      // anywhere else fails.
      if (!allowModule) {
        fail(scope, id->NamePos,
             fmt::format("module {} cannot be accessed without a selector expression",
                         util::Quote(name)));
      }
      return v;
    // Only plugins reach this branch, and they fail whatever allowModule says.
    default:
      fail(scope, id->NamePos,
           fmt::format("plugin {} cannot be accessed without a selector expression",
                       util::Quote(name)));
  }
}

// Literals

Object Evaluator::evalBasicLit(const ast::BasicLit* lit, Scope* scope) {
  // litCache is direct-mapped: cacheIndex picks one slot per node, and each slot remembers a
  // single node. A colliding literal overwrites the slot in decodeLit, so the earlier literal
  // misses next time.
  LitSlot& c = litCache[cacheIndex(lit, litCacheSize)];
  if (c.node == lit) return c.value;
  return decodeLit(lit, scope, c);
}

Object Evaluator::decodeLit(const ast::BasicLit* lit, Scope* scope, LitSlot& c) {
  Object v;
  // litStore keeps every decoded literal, so each literal node's text is parsed at most once; the
  // slot cache only shortens the way to it. Text that fails to parse reaches failError before
  // anything is stored.
  if (auto it = litStore.find(lit); it != litStore.end()) {
    v = it->second;
  } else {
    switch (lit->Kind) {
      case token::Token::INT: {
        // Base 0 and bit size 64: text outside the int64 range makes ParseInt return an error,
        // which fails at the literal's position.
        util::Result<int64_t> r = util::ParseInt(lit->Value, 0, 64);
        if (!r.has_value()) failError(scope, lit->ValuePos, r.error());
        v = object::IntObj{*r};
        break;
      }
      case token::Token::FLOAT: {
        util::Result<double> r = util::ParseFloat(lit->Value, 64);
        if (!r.has_value()) failError(scope, lit->ValuePos, r.error());
        v = object::FloatObj{*r};
        break;
      }
      case token::Token::STRING: {
        // The unquoted text is allocated once, and every later evaluation of this literal returns
        // that same string object.
        util::Result<std::string> r = util::Unquote(lit->Value);
        if (!r.has_value()) failError(scope, lit->ValuePos, r.error());
        v = heap->NewString(*r);
        break;
      }
      default:
        fail(scope, lit->ValuePos, "unknown basic literal type: " + lit->Kind.String());
    }
    litStore.emplace(lit, v);
  }
  c.node = lit;
  c.value = v;
  return v;
}

Object Evaluator::evalListLit(const ast::ListLit* lit, Scope* scope) {
  std::vector<Object> elts;
  elts.reserve(lit->Elts.size());
  // Elements are evaluated left to right, and undefined results are kept as elements.
  for (const ast::Expr* e : lit->Elts) elts.push_back(eval(e, scope));
  return heap->NewList(std::move(elts));
}

Object Evaluator::evalMapLit(const ast::MapLit* lit, Scope* scope) {
  // The map is sized for the literal and filled with Append in source order. Each key is evaluated
  // before its value.
  object::MapObj* m = heap->NewMap(lit->Elts.size());
  for (const ast::Expr* e : lit->Elts) {
    const auto* kv = ast::As<ast::KeyValueExpr>(e);
    if (kv == nullptr) {
      // A null element has no position of its own, so it is reported at the literal's opening
      // brace.
      fail(scope, e != nullptr ? e->Pos() : lit->Lbrace,
           "unexpected AST type: " +
               ast::TypeName(e != nullptr ? e->kind() : ast::NodeKind::BadExpr));
    }
    Object k = eval(kv->Key, scope);
    Object v = eval(kv->Value, scope);
    m->Append(k, v);
  }
  return m;
}

// Unary operators

Object Evaluator::evalUnary(const ast::UnaryExpr* e, Scope* scope) {
  switch (e->Op) {
    case token::Token::SUB: {
      Object x = operand(e->X, scope);
      // Negation goes through uint64_t so it wraps instead of overflowing: negating the most
      // negative int64 gives the same value back.
      if (x.IsInt())
        return object::IntObj{static_cast<int64_t>(0 - static_cast<uint64_t>(x.IntValue()))};
      if (x.IsFloat()) return object::FloatObj{-x.FloatValue()};
      if (x.IsUndefined()) return x;
      fail(scope, e->OpPos, "unary negation requires int or float, got " + typeName(x));
    }
    case token::Token::NOT:
    // NOT and NOTSTR behave identically here.
    case token::Token::NOTSTR: {
      Object x = operand(e->X, scope);
      if (x.IsBool()) return object::Bool(!x.BoolValue());
      if (x.IsUndefined()) return x;
      fail(scope, e->OpPos, "operand needs to be boolean, got " + typeName(x));
    }
    case token::Token::ISEMPTY:
    case token::Token::ISNOTEMPTY: {
      Object x = operand(e->X, scope);
      if (x.IsUndefined()) return x;
      int64_t n = lengthOf(x);
      if (n < 0) {
        fail(scope, e->X->Pos(),
             "empty can only be called with strings, lists, or maps, got " + quotedType(x));
      }
      // An empty string under ISNOTEMPTY gives (true == false), which is false. An empty list
      // under ISEMPTY gives true.
      return object::Bool((n == 0) == (e->Op == token::Token::ISEMPTY));
    }
    case token::Token::ISDEFINED:
    case token::Token::ISNOTDEFINED: {
      Object x = operand(e->X, scope);
      // This never fails and never yields undefined. An undefined operand gives false under
      // ISDEFINED and true under ISNOTDEFINED.
      return object::Bool(x.IsUndefined() == (e->Op == token::Token::ISNOTDEFINED));
    }
    default:
      fail(scope, e->OpPos, "unsupported operator: " + e->Op.String());
  }
}

// Binary operators

Object Evaluator::arith(token::Token op, Object x, Object y, Scope* scope, const ast::Node* at) {
  // For two ints, add, subtract and multiply wrap through uint64_t, so INT64_MAX + 1 gives
  // INT64_MIN. Division and remainder truncate toward zero as in C++: -7 / 2 is -3 and -7 % 2 is
  // -1.
  if (x.IsInt() && y.IsInt()) {
    const int64_t a = x.IntValue();
    const int64_t b = y.IntValue();
    const auto ua = static_cast<uint64_t>(a);
    const auto ub = static_cast<uint64_t>(b);
    switch (op) {
      case token::Token::ADD:
        return object::IntObj{static_cast<int64_t>(ua + ub)};
      case token::Token::SUB:
        return object::IntObj{static_cast<int64_t>(ua - ub)};
      case token::Token::MUL:
        return object::IntObj{static_cast<int64_t>(ua * ub)};
      case token::Token::QUO:
        if (b == 0) fail(scope, at->Pos(), "division by zero");
        // The most negative value divided by -1 wraps to itself.
        if (b == -1) return object::IntObj{static_cast<int64_t>(0 - ua)};
        return object::IntObj{a / b};
      case token::Token::REM:
        if (b == 0) fail(scope, at->Pos(), "division by zero");
        // Any remainder by -1 is 0. Returning it directly avoids computing INT64_MIN % -1, which
        // C++ leaves undefined.
        if (b == -1) return object::IntObj{0};
        return object::IntObj{a % b};
      default:
        RW_UNREACHABLE();
    }
  }
  const Type tx = x.Type();
  const Type ty = y.Type();
  double a = 0;
  double b = 0;
  // Same-kind operands: floats go on to the float arithmetic below, strings and lists support only
  // +, and other kinds fail. An int mixed with a float is widened to double, so 3 + 0.5 gives 3.5.
  // Any other mix fails.
  if (tx == ty) {
    switch (tx) {
      case Type::FLOAT:
        a = x.FloatValue();
        b = y.FloatValue();
        break;
      case Type::STRING:
        if (op != token::Token::ADD) {
          fail(scope, at->Pos(), "unsupported operator for strings: " + op.String());
        }
        return concat(*heap, x.StringValue(), y.StringValue());
      case Type::LIST: {
        if (op != token::Token::ADD) {
          fail(scope, at->Pos(), "unsupported operator for lists: " + op.String());
        }
        auto l = x.Cell<object::ListObj>()->Elts();
        auto r = y.Cell<object::ListObj>()->Elts();
        // The heap counts the whole result before its storage is taken.
        object::ListObj* out = heap->NewList(l.size() + r.size());
        for (Object o : l) out->Append(*heap, o);
        for (Object o : r) out->Append(*heap, o);
        return out;
      }
      default:
        fail(scope, at->Pos(), "can't perform math on type " + tx.String());
    }
  } else if (tx == Type::INT && ty == Type::FLOAT) {
    a = static_cast<double>(x.IntValue());
    b = y.FloatValue();
  } else if (tx == Type::FLOAT && ty == Type::INT) {
    a = x.FloatValue();
    b = static_cast<double>(y.IntValue());
  } else {
    fail(scope, at->Pos(),
         fmt::format("math: non-number operation on different types ({}/{})", tx.String(),
                     ty.String()));
  }
  // Float division fails on a zero divisor, including -0.0 and the mixed case 1 / 0.0. Remainder
  // uses std::fmod with no zero check, so a zero divisor gives NaN. fmod keeps the dividend's
  // sign: 7.5 % 2 is 1.5 and -7.5 % 2 is -1.5.
  switch (op) {
    case token::Token::ADD:
      return object::FloatObj{a + b};
    case token::Token::SUB:
      return object::FloatObj{a - b};
    case token::Token::MUL:
      return object::FloatObj{a * b};
    case token::Token::QUO:
      if (b == 0) fail(scope, at->Pos(), "division by zero");
      return object::FloatObj{a / b};
    case token::Token::REM:
      return object::FloatObj{std::fmod(a, b)};
    default:
      RW_UNREACHABLE();
  }
}

const re2::RE2* Evaluator::regexp(std::string_view pattern, std::string& error) {
  // Compiled patterns are cached by pattern text, including ones that failed to compile, so a bad
  // pattern reports the same error without being recompiled. The returned pointer is owned by the
  // cache and is destroyed when the cache is cleared, so callers must use it right away.
  auto it = regexps.find(std::string(pattern));
  if (it == regexps.end()) {
    // Keep the cache bounded when patterns are built at run time.
    if (regexps.size() >= 1024) regexps.clear();
    re2::RE2::Options o;
    o.set_log_errors(false);
    auto re = std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), o);
    it = regexps.emplace(std::string(pattern), std::move(re)).first;
  }
  const re2::RE2* re = it->second.get();
  if (!re->ok()) {
    error = re->error();
    return nullptr;
  }
  return re;
}

Object Evaluator::evalElse(const ast::BinaryExpr* e, Scope* scope) {
  Object x = operand(e->X, scope);
  // The right side is evaluated only when the left is undefined. Any defined left value, even
  // false or null, is returned as is.
  if (!x.IsUndefined()) return x;
  return operand(e->Y, scope);
}

void Evaluator::failOperator(const ast::BinaryExpr* e, Scope* scope) {
  fail(scope, e->X->Pos(), "unsupported operator: " + e->Op.String());
}

void Evaluator::failOperand(const ast::Node* at, Scope* scope, std::string_view what, Object o) {
  fail(scope, at->Pos(), std::string(what) + typeName(o));
}

Object Evaluator::evalArith(const ast::BinaryExpr* e, Scope* scope) {
  Object x = operand(e->X, scope);
  // Undefined on either side propagates, and the right side is not evaluated when the left is
  // already undefined.
  if (x.IsUndefined()) return x;
  Object y = operand(e->Y, scope);
  if (y.IsUndefined()) return y;
  // Int fast path: +, - and * wrap as in arith, and / and % run here only for a positive divisor.
  // A zero or negative divisor goes to arith, as do non-int pairs and other operators. There, 7 /
  // -2 gives -3 and 7 / 0 fails.
  if (x.IsInt() && y.IsInt()) {
    const auto a = static_cast<uint64_t>(x.IntValue());
    const auto b = static_cast<uint64_t>(y.IntValue());
    switch (e->Op) {
      case token::Token::ADD:
        return object::IntObj{static_cast<int64_t>(a + b)};
      case token::Token::SUB:
        return object::IntObj{static_cast<int64_t>(a - b)};
      case token::Token::MUL:
        return object::IntObj{static_cast<int64_t>(a * b)};
      case token::Token::QUO:
        if (y.IntValue() > 0) return object::IntObj{x.IntValue() / y.IntValue()};
        break;
      case token::Token::REM:
        if (y.IntValue() > 0) return object::IntObj{x.IntValue() % y.IntValue()};
        break;
      default:
        break;
    }
  }
  return arith(e->Op, x, y, scope, e->X);
}

Object Evaluator::evalEquality(const ast::BinaryExpr* e, Scope* scope) {
  // Both sides are always evaluated; undefined does not end evaluation early here. Ints and
  // strings are compared directly, and other pairs go to CompareEqual. A non-bool result such as
  // undefined is returned without negation. NEQ and ISNOT flip a bool answer.
  Object x = operand(e->X, scope);
  Object y = operand(e->Y, scope);
  const bool negate = e->Op == token::Token::NEQ || e->Op == token::Token::ISNOT;
  if (x.IsInt() && y.IsInt()) return object::Bool((x.IntValue() == y.IntValue()) != negate);
  if (x.IsString() && y.IsString()) {
    return object::Bool((x.StringValue() == y.StringValue()) != negate);
  }
  Object r = object::CompareEqual(x, y);
  if (negate && r.IsBool()) return object::Bool(!r.BoolValue());
  return r;
}

Object Evaluator::evalOrder(const ast::BinaryExpr* e, Scope* scope) {
  Object x = operand(e->X, scope);
  Object y = operand(e->Y, scope);
  // Unlike arithmetic, both sides are evaluated before either is tested for undefined.
  if (x.IsUndefined()) return x;
  if (y.IsUndefined()) return y;
  int c = 0;  // -1, 0, 1; 2 for unordered (a NaN)
  if (x.IsInt() && y.IsInt()) {
    c = x.IntValue() < y.IntValue() ? -1 : (x.IntValue() > y.IntValue() ? 1 : 0);
  } else if ((x.IsInt() || x.IsFloat()) && (y.IsInt() || y.IsFloat())) {
    double a = x.IsInt() ? static_cast<double>(x.IntValue()) : x.FloatValue();
    double b = y.IsInt() ? static_cast<double>(y.IntValue()) : y.FloatValue();
    c = a < b ? -1 : (a > b ? 1 : (a == b ? 0 : 2));
  } else if (x.IsString() && y.IsString()) {
    // Strings are ordered byte by byte through string_view::compare.
    int r = x.StringValue().compare(y.StringValue());
    c = r < 0 ? -1 : (r > 0 ? 1 : 0);
  } else {
    failOrder(e, scope, x, y);
  }
  if (c == 2) return object::False;
  switch (e->Op) {
    case token::Token::LSS:
      return object::Bool(c < 0);
    case token::Token::GTR:
      return object::Bool(c > 0);
    case token::Token::LEQ:
      return object::Bool(c <= 0);
    // Any other operator, including GEQ, gets the greater-or-equal answer.
    default:
      return object::Bool(c >= 0);
  }
}

void Evaluator::failOrder(const ast::BinaryExpr* e, Scope* scope, Object x, Object y) {
  fail(scope, e->X->Pos(),
       fmt::format("ordered comparison not supported between types {} and {}", typeName(x),
                   typeName(y)));
}

Object Evaluator::evalLogic(const ast::BinaryExpr* e, Scope* scope) {
  const token::Token op = e->Op;
  Object x = operand(e->X, scope);
  // With an undefined left side, LAND returns it without evaluating the right. Other operators
  // evaluate the right, and LOR returns true if the right is true. Otherwise the undefined left is
  // returned.
  if (x.IsUndefined()) {
    if (op == token::Token::LAND) return x;
    Object y = operand(e->Y, scope);
    if (op == token::Token::LOR && y.IsBool() && y.BoolValue()) return object::True;
    return x;
  }
  // A defined left side must be a bool. LAND with false and LOR with true stop here, so the right
  // side is never evaluated or type-checked.
  if (!x.IsBool()) failOperand(e->X, scope, "left operand needs to be boolean, got ", x);
  if (op == token::Token::LAND && !x.BoolValue()) return object::False;
  if (op == token::Token::LOR && x.BoolValue()) return object::True;
  // An undefined right side is returned for every operator. Otherwise it must be a bool and LXOR
  // fails. What remains is LAND with true or LOR with false, and both return the right operand
  // itself.
  Object y = operand(e->Y, scope);
  if (y.IsUndefined()) return y;
  if (!y.IsBool()) failOperand(e->X, scope, "right operand needs to be boolean, got ", y);
  if (op == token::Token::LXOR) failOperator(e, scope);
  return y;
}

Object Evaluator::evalMembership(const ast::BinaryExpr* e, Scope* scope) {
  Object x = operand(e->X, scope);
  if (x.IsUndefined()) return x;
  Object y = operand(e->Y, scope);
  if (y.IsUndefined()) return y;
  // CONTAINS takes the container on the left and IN takes it on the right. The left side is tested
  // for undefined before the right is evaluated.
  const bool contains = e->Op == token::Token::CONTAINS;
  Object container = contains ? x : y;
  Object item = contains ? y : x;
  Object r;
  switch (container.Type()) {
    case Type::LIST:
      r = listContains(container.Cell<object::ListObj>(), item);
      break;
    case Type::MAP:
      r = mapContains(container.Cell<object::MapObj>(), item);
      break;
    case Type::MEMOIZED_REMOTE_OBJECT:
      r = mapContains(container.Cell<object::MemoizedRemoteObj>()->Context, item);
      break;
    case Type::STRING:
      if (!item.IsString()) {
        fail(scope, e->X->Pos(),
             "both operands for contains/in must be a string for strings, got " + quotedType(item));
      }
      // Substring test on bytes; an empty item is found in any string.
      r = object::Bool(container.StringValue().find(item.StringValue()) != std::string_view::npos);
      break;
    default:
      // The message names the container's type. For contains it points at the left operand, and
      // for in at the right.
      if (contains) {
        failOperand(e->X, scope, "left operand for contains must be list, map, or string got ",
                    container);
      }
      failOperand(e->Y, scope, "right operand for in must be list, map, or string, got ",
                  container);
  }
  // OpNeg flips a bool result; an undefined result from a list or map comparison passes through
  // unchanged.
  if (e->OpNeg && r.IsBool()) return object::Bool(!r.BoolValue());
  return r;
}

Object Evaluator::evalMatches(const ast::BinaryExpr* e, Scope* scope) {
  Object x = operand(e->X, scope);
  if (x.IsUndefined()) return x;
  // The left side is checked as a string before the right side is evaluated.
  if (!x.IsString()) failOperand(e->X, scope, "left operand for matches must be a string, got ", x);
  Object y = operand(e->Y, scope);
  if (y.IsUndefined()) return y;
  if (!y.IsString()) {
    failOperand(e->X, scope, "right operand for matches must be a string, got ", y);
  }
  std::string error;
  const re2::RE2* re = regexp(y.StringValue(), error);
  // An invalid pattern fails at the pattern's position with RE2's error text.
  if (re == nullptr) fail(scope, e->Y->Pos(), "invalid regular expression: " + error);
  std::string_view text = x.StringValue();
  // PartialMatch finds the pattern anywhere in the text unless the pattern anchors itself, so
  // "abc" matches "b". OpNeg inverts the answer.
  bool m = re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re);
  return object::Bool(m != e->OpNeg);
}

// Indexing, slicing, selectors

Object Evaluator::evalIndex(const ast::IndexExpr* e, Scope* scope) {
  Object x = operand(e->X, scope);
  // A null base gives undefined at the base's position, and the index expression is then not
  // evaluated.
  if (x.IsNull()) return undefAt(e->X->Pos());
  Object i = operand(e->Index, scope);
  switch (x.Type()) {
    case Type::LIST: {
      auto* list = x.Cell<object::ListObj>();
      if (!i.IsInt()) {
        fail(scope, e->X->Pos(), "indexing a list requires an int key, got " + typeName(i));
      }
      int64_t idx = i.IntValue();
      const auto n = static_cast<int64_t>(list->Len());
      // Negative indexes count from the end: -1 in a three-element list becomes 2. Anything still
      // outside 0..n-1, such as -4 or 3 here, gives undefined rather than an error.
      if (idx < 0) idx += n;
      if (idx < 0 || idx >= n) return undefAt(e->X->Pos());
      return list->At(static_cast<size_t>(idx));
    }
    case Type::MAP: {
      Object v = mapGet(x.Cell<object::MapObj>(), i);
      return v.IsNone() ? undefAt(e->X->Pos()) : v;
    }
    case Type::MEMOIZED_REMOTE_OBJECT: {
      auto* m = x.Cell<object::MemoizedRemoteObj>();
      // The key goes straight to the Context map's Get, without mapGet's small-map scan, and
      // nested maps are then wrapped by descend.
      Object v = m->Context->Get(i);
      return v.IsNone() ? undefAt(e->X->Pos()) : descend(*heap, m, v);
    }
    default:
      fail(scope, e->X->Pos(), "only a list or map can be indexed, got " + typeName(x));
  }
}

Object Evaluator::evalSlice(const ast::SliceExpr* e, Scope* scope) {
  Object x = operand(e->X, scope);
  // Bounds are evaluated and type-checked before the base is tested, so a non-int bound fails even
  // when the base is undefined or null.
  int64_t lo = 0;
  int64_t hi = -1;
  if (e->Low != nullptr) {
    Object l = eval(e->Low, scope);
    if (!l.IsInt()) fail(scope, e->Low->Pos(), "slice index must be an int, got " + typeName(l));
    lo = l.IntValue();
  }
  bool hasHigh = false;
  if (e->High != nullptr) {
    Object h = eval(e->High, scope);
    if (!h.IsInt()) fail(scope, e->High->Pos(), "slice index must be an int, got " + typeName(h));
    hi = h.IntValue();
    hasHigh = true;
  }
  if (x.IsUndefined()) return x;
  if (x.IsNull()) return undefAt(e->X->Pos());
  if (!x.IsString() && !x.IsList()) {
    fail(scope, e->X->Pos(), "only lists and strings can be sliced, got " + typeName(x));
  }
  const int64_t n = lengthOf(x);
  // Without a High bound, hi becomes the length. Negative bounds do not count from the end.
  // "hello"[1:3] gives "el", while [3:1], [-1:] and [0:9] give undefined.
  if (!hasHigh) hi = n;
  if (lo < 0 || lo > hi || hi > n) return undefAt(e->X->Pos());
  if (x.IsString()) {
    std::string_view s =
        x.StringValue().substr(static_cast<size_t>(lo), static_cast<size_t>(hi - lo));
    // The bytes of a string never change, so a slice shares them.
    return heap->New<object::StringObj>(object::StringObj{s});
  }
  return x.Cell<object::ListObj>()->Slice(*heap, static_cast<size_t>(lo), static_cast<size_t>(hi));
}

Object Evaluator::evalSelector(const ast::SelectorExpr* e, Scope* scope) {
  // When chainOf accepts the selector, evalChain produces the result and nothing below runs.
  if (Chain chain; chainOf(e, scope, chain)) return evalChain(e, chain, scope);
  Object x;
  if (const auto* id = ast::As<ast::Ident>(e->X)) {
    // An identifier base is resolved with allowModule set, so a module name is accepted here
    // instead of failing.
    x = evalIdent(id, scope, true);
  } else {
    x = operand(e->X, scope);
  }
  const std::string_view name = e->Sel->Name;
  const token::Pos selPos = e->Sel->NamePos;
  switch (x.Type()) {
    case Type::EXTERNAL: {
      // An error from Get fails at the selector. A result holding a util::Value that IsNone means
      // the field is missing and gives undefined. Any other result is converted to an object, and
      // a conversion error also fails at the selector.
      util::Result<object::HostValue> r = x.Cell<object::ExternalObj>()->External->Get(name);
      if (!r.has_value()) failError(scope, selPos, r.error());
      if (const auto* hv = std::get_if<util::Value>(&*r); hv != nullptr && hv->IsNone()) {
        return undefAt(selPos);
      }
      util::Result<Object> o = encoding::GoToObjectWithPos(*heap, *r, selPos);
      if (!o.has_value()) failError(scope, selPos, o.error());
      return *o;
    }
    case Type::MAP: {
      Object v = mapGetString(x.Cell<object::MapObj>(), name);
      return v.IsNone() ? undefAt(selPos) : v;
    }
    case Type::LIBRARY: {
      const auto& lib = x.Cell<object::LibraryObj>()->Lib;
      auto it = lib.find(name);
      // A name missing from the library gives undefined.
      return it == lib.end() ? undefAt(selPos) : Object(it->second);
    }
    case Type::MEMOIZED_REMOTE_OBJECT: {
      auto* m = x.Cell<object::MemoizedRemoteObj>();
      Object v = m->Context->GetString(name);
      return v.IsNone() ? undefAt(selPos) : descend(*heap, m, v);
    }
    case Type::MODULE: {
      auto* mod = x.Cell<object::ModuleObj>();
      // The name is looked up in the module's own scope. A rule found there is evaluated, just as
      // when it is named directly.
      Object v = mod->Scope->Lookup(name);
      if (v.IsNone()) return undefAt(selPos);
      if (auto* r = v.As<object::RuleObj>()) return evalRule(r, name, selPos, scope);
      // A module's data is its own: callers get copies they may change freely.
      if (object::IsCopyable(v)) return object::Copy(*heap, v);
      return v;
    }
    case Type::UNDEFINED:
      // An undefined base stays undefined, so selecting from a missing value gives undefined
      // instead of failing.
      return x;
    default:
      fail(scope, e->X->Pos(),
           "selectors only available for imports, maps, and modules, got " + typeName(x));
  }
}

}  // namespace ruleward::eval::internal
