// `Type`: the kind of a runtime `Object`, with its text name and the three kind predicates.
// Immutable and safe to use from any thread.
#pragma once

#include <string>

namespace ruleward::object {

// `Type` is a small class over the integer kind, so that values outside the table stay
// representable (they print as "type(N)"). The lower-case values are range markers that no
// object ever has; the predicates are defined by them.
class Type {
 public:
  enum Value : int {
    ILLEGAL = 0,
    UNDEFINED = 1,
    NULL_ = 2,  // prints as "null"
    comparable_beg = 3,
    BOOL = 4,
    ordered_beg = 5,
    INT = 6,
    FLOAT = 7,
    STRING = 8,
    ordered_end = 9,
    comparable_end = 10,
    collection_beg = 11,
    LIST = 12,
    MAP = 13,
    MEMOIZED_REMOTE_OBJECT = 14,
    collection_end = 15,
    RULE = 16,
    FUNC = 17,
    EXTERNAL = 18,
    RUNTIME = 19,
    MODULE = 20,
    PLUGIN = 21,
    LIBRARY = 22,
  };

  constexpr Type(Value v) : value(v) {}  // NOLINT(google-explicit-constructor): on purpose
  constexpr explicit Type(int v) : value(static_cast<Value>(v)) {}
  constexpr operator Value() const { return value; }  // `switch (type)` works

  // The text name ("int", "memoized_remote_object", ...); "type(N)" for markers and values
  // outside the table.
  std::string String() const;

  // Bool, int, float, string (and the marker value 9).
  constexpr bool IsComparable() const { return value > comparable_beg && value < comparable_end; }
  // Int, float and string.
  constexpr bool IsOrdered() const { return value > ordered_beg && value < ordered_end; }
  // List, map and memoized remote object.
  constexpr bool IsCollection() const { return value > collection_beg && value < collection_end; }

 private:
  Value value;
};

}  // namespace ruleward::object
