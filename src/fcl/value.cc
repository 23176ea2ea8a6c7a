/*
 * Builds, reads, prints and compares configuration values kept in one variant whose index is cast
 * straight to `Kind`. The `emplace` and `get` indices 1 to 5 must therefore follow the enum order
 * BOOL, NUMBER, STRING, TUPLE, OBJECT. Printing and equality recurse through tuples and objects,
 * and printing uses `FormatNumber` for numbers.
 */
#include "fcl/value.h"

#include <charconv>
#include <cmath>

#include "util/check.h"
#include "util/quote.h"

namespace ruleward::fcl {

Value Value::Bool(bool b) {
  Value v;
  // Index 1 is `bool`; a different index here would make `kind()` report another kind.
  v.rep.emplace<1>(b);
  return v;
}

Value Value::Number(double n) {
  RW_DCHECK(std::isfinite(n), "non-finite number value");
  Value v;
  v.rep.emplace<2>(n);
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.rep.emplace<3>(std::move(s));
  return v;
}

Value Value::Tuple(std::vector<Value> elems) {
  Value v;
  v.rep.emplace<4>(std::move(elems));
  return v;
}

Value Value::Object(std::vector<Attribute> attrs) {
  Value v;
  v.rep.emplace<5>(std::move(attrs));
  return v;
}

bool Value::AsBool() const {
  RW_CHECK(IsBool(), "AsBool of a non-bool value");
  return std::get<1>(rep);
}

double Value::AsNumber() const {
  RW_CHECK(IsNumber(), "AsNumber of a non-number value");
  return std::get<2>(rep);
}

const std::string& Value::AsString() const {
  RW_CHECK(IsString(), "AsString of a non-string value");
  return std::get<3>(rep);
}

const std::vector<Value>& Value::AsTuple() const {
  RW_CHECK(IsTuple(), "AsTuple of a non-tuple value");
  return std::get<4>(rep);
}

const std::vector<Value::Attribute>& Value::AsObject() const {
  RW_CHECK(IsObject(), "AsObject of a non-object value");
  return std::get<5>(rep);
}

// This is a linear scan in source order that returns the first match; with unique names, that is
// the only match.
const Value* Value::Find(std::string_view name) const {
  if (!IsObject()) return nullptr;
  for (const Attribute& a : std::get<5>(rep)) {
    if (a.first == name) return &a.second;
  }
  return nullptr;
}

namespace {

// Writes `v` and, recursively, its elements onto `out`, separating items with ", ". An empty tuple
// prints as "[]" and an empty object as "{}".
void appendValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::NULL_:
      out += "null";
      return;
    case Value::Kind::BOOL:
      out += v.AsBool() ? "true" : "false";
      return;
    case Value::Kind::NUMBER:
      out += FormatNumber(v.AsNumber());
      return;
    case Value::Kind::STRING:
      util::AppendQuoted(out, v.AsString());
      return;
    case Value::Kind::TUPLE: {
      out += '[';
      bool first = true;
      for (const Value& e : v.AsTuple()) {
        if (!first) out += ", ";
        first = false;
        appendValue(out, e);
      }
      out += ']';
      return;
    }
    case Value::Kind::OBJECT: {
      out += '{';
      bool first = true;
      for (const auto& [name, e] : v.AsObject()) {
        if (!first) out += ", ";
        first = false;
        util::AppendQuoted(out, name);
        out += " = ";
        appendValue(out, e);
      }
      out += '}';
      return;
    }
  }
  // This is reached only if `kind()` yields a value outside the six enumerators.
  RW_UNREACHABLE();
}

}  // namespace

std::string Value::DebugString() const {
  std::string out;
  appendValue(out, *this);
  return out;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::NULL_:
      return true;
    case Value::Kind::BOOL:
      return a.AsBool() == b.AsBool();
    case Value::Kind::NUMBER:
      // This is plain double comparison, so 0 and -0 are equal.
      return a.AsNumber() == b.AsNumber();
    case Value::Kind::STRING:
      return a.AsString() == b.AsString();
    case Value::Kind::TUPLE:
      return a.AsTuple() == b.AsTuple();
    // The sizes are checked first. With unique names, finding every attribute of `a` in `b` with
    // an equal value then proves the two sets equal, whatever their order.
    case Value::Kind::OBJECT: {
      const auto& as = a.AsObject();
      if (as.size() != b.AsObject().size()) return false;
      for (const auto& [name, v] : as) {
        const Value* other = b.Find(name);
        if (other == nullptr || !(*other == v)) return false;
      }
      return true;
    }
  }
  RW_UNREACHABLE();
}

std::string_view KindName(Value::Kind k) {
  switch (k) {
    case Value::Kind::NULL_:
      return "null";
    case Value::Kind::BOOL:
      return "bool";
    case Value::Kind::NUMBER:
      return "number";
    case Value::Kind::STRING:
      return "string";
    case Value::Kind::TUPLE:
      return "tuple";
    case Value::Kind::OBJECT:
      return "object";
  }
  RW_UNREACHABLE();
}

std::string FormatNumber(double n) {
  if (n == 0) return "0";  // also -0
  // 64 bytes hold both the fixed form below 1e21 (at most 22 characters with a sign) and any
  // shortest round-trip form.
  char buf[64];
  std::to_chars_result r;
  // Integral values below 1e21 print with zero decimals, so -120.0 gives "-120". Fractions such as
  // 2.5, and 1e21 itself, take the shortest round-trip form, which gives "2.5" and "1e+21".
  if (std::trunc(n) == n && std::fabs(n) < 1e21) {
    r = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::fixed, 0);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, n);
  }
  // Reaching this check would mean `buf` was too small for the chosen form.
  RW_CHECK(r.ec == std::errc(), "number formatting failed");
  return std::string(buf, r.ptr);
}

}  // namespace ruleward::fcl
