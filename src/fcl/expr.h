// Expressions of the configuration language.
//
// An `Expression` is a node of a parsed file (native syntax or JSON form), owned by the
// `fcl::File` it came from and valid as long as that file lives. Nodes keep byte offsets and
// expand them into a `Range` only when asked (`SrcRange`). Expressions are constant:
// evaluating one never reads variables or calls functions. A reference to a variable (`x`,
// `var.x`) evaluates with the error "Variables not allowed" / "Variables may not be used here.",
// a call with "Function calls not allowed" / "Functions may not be called here.". Parsed files
// are read-only, so expressions may be evaluated from several threads at once.
#pragma once

#include <cstdint>
#include <vector>

#include "fcl/diagnostic.h"
#include "fcl/range.h"
#include "fcl/value.h"

namespace ruleward::fcl {

namespace internal {
class LineIndex;
}  // namespace internal

class Expression;

// One item of a static map expression; `Key` evaluates to the item's name.
struct KeyValuePair {
  const Expression* Key = nullptr;
  const Expression* Value = nullptr;
};

class Expression {
 public:
  // The node kinds. JSON strings, numbers, booleans and nulls are literals, JSON arrays are
  // tuples and JSON objects are objects.
  enum class Kind : uint8_t {
    LITERAL,      // a number, bool, null or string without interpolation
    TEMPLATE,     // a string with `${ ... }` interpolations, or a heredoc
    TUPLE,        // [a, b]
    OBJECT,       // {k = v}
    VARIABLE,     // x, x.y, x[0]: not allowed in a constant expression
    CALL,         // f(x): not allowed in a constant expression
    UNARY,        // -x, !x
    BINARY,       // a + b, a == b, a && b, ...
    CONDITIONAL,  // c ? a : b
    PAREN,        // (x)
  };

  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  Kind kind() const { return k; }
  // From the first to just after the last character of the expression.
  Range SrcRange() const;

  // Evaluates the expression. Problems (a variable or call, an operand of the wrong type, an
  // arithmetic overflow, a duplicate object key, ...) are appended to `diags` as errors, and
  // the result is then null or partial; callers check `diags.HasErrors()`.
  fcl::Value Evaluate(Diagnostics& diags) const;

  // The element expressions of a static list (a tuple written `[ ... ]`, or a JSON array), in
  // order. Any other expression gives the error "Invalid expression" / "A static list
  // expression is required." and an empty result.
  std::vector<const Expression*> ExprList(Diagnostics& diags) const;

  // The items of a static map (an object written `{ ... }`, or a JSON object), in order. Keys
  // are expressions too: a bare identifier key evaluates to its name. A repeated literal key is
  // the error "Duplicate object attribute" and its item is left out. Any other expression gives
  // the error "Invalid expression" / "A static map expression is required." and an empty result.
  std::vector<KeyValuePair> ExprMap(Diagnostics& diags) const;

  // Nesting depth of the tree below this node (1 for a leaf); the parsers keep it bounded, so
  // recursive passes over expressions cannot exhaust the stack.
  int depth() const { return nesting; }

  // Byte offsets of the first character and just after the last.
  uint32_t StartByte() const { return start; }
  uint32_t EndByte() const { return end; }

 protected:
  // Nodes live in their file's arena and are never destroyed one by one.
  Expression(Kind kind, const internal::LineIndex* index, uint32_t startByte, uint32_t endByte,
             int depth)
      : k(kind),
        nesting(static_cast<uint16_t>(depth)),
        start(startByte),
        end(endByte),
        lines(index) {}
  ~Expression() = default;

 private:
  Kind k;
  uint16_t nesting;
  uint32_t start;
  uint32_t end;
  const internal::LineIndex* lines;
};

}  // namespace ruleward::fcl
