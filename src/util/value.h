// Host values: the dynamically typed values exchanged with imports, configuration, plugins and
// the JSON reader and writer.
//
// A `Value` is 16 bytes: a kind tag and either an inline scalar or a pointer to an immutable,
// reference-counted cell (string, list, map or record). Copying a `Value` copies the scalar or
// bumps the cell's count, so values are cheap to pass around; cells never change once built.
// Counts are atomic, so values may be shared between threads freely.
//
// Destroying a value never recurses on the C++ stack: a cell whose last reference goes away
// hands its children to an explicit work list, so arbitrarily deep lists and maps are safe.
// (Equality and `DebugString` do recurse, one frame per level of nesting.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruleward::util {

class Value {
 public:
  enum class Kind : uint8_t {
    None,             // absent ("nil"); JSON null reads as None
    NullMarker,       // the request model's explicit null
    UndefinedMarker,  // the request model's undefined
    Bool,
    Int,
    Uint,
    Float,
    String,
    List,
    Map,     // entries with scalar keys, in the order given
    Record,  // named fields, in declaration order
  };

  Value() noexcept : kind_(Kind::None), u_{} {}
  Value(const Value& other) noexcept : kind_(other.kind_), u_(other.u_) { retain(); }
  Value(Value&& other) noexcept : kind_(other.kind_), u_(other.u_) { other.kind_ = Kind::None; }
  Value& operator=(const Value& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  ~Value() { release(); }

  static Value Null();
  static Value Undefined();
  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value Uint(uint64_t u);
  static Value Float(double d);
  static Value String(std::string s);
  static Value List(std::vector<Value> items);
  // Keys are scalars (JSON maps have string keys); entries keep the given order.
  static Value Map(std::vector<std::pair<Value, Value>> entries);
  static Value Record(std::vector<std::pair<std::string, Value>> fields);

  Kind kind() const { return kind_; }
  bool IsNone() const { return kind_ == Kind::None; }
  bool IsNullMarker() const { return kind_ == Kind::NullMarker; }
  bool IsUndefinedMarker() const { return kind_ == Kind::UndefinedMarker; }
  bool IsBool() const { return kind_ == Kind::Bool; }
  bool IsInt() const { return kind_ == Kind::Int; }
  bool IsUint() const { return kind_ == Kind::Uint; }
  bool IsFloat() const { return kind_ == Kind::Float; }
  bool IsString() const { return kind_ == Kind::String; }
  bool IsList() const { return kind_ == Kind::List; }
  bool IsMap() const { return kind_ == Kind::Map; }
  bool IsRecord() const { return kind_ == Kind::Record; }

  // Accessors; asking for the wrong kind is a programming error (checked, aborts).
  bool AsBool() const;
  int64_t AsInt() const;
  uint64_t AsUint() const;
  double AsFloat() const;
  const std::string& AsString() const;
  const std::vector<Value>& AsList() const;
  const std::vector<std::pair<Value, Value>>& AsMap() const;
  const std::vector<std::pair<std::string, Value>>& AsRecord() const;

  // Map/Record lookup by string key (a linear scan); nullptr if absent or not a map/record.
  // In a map only entries with a `String` key match.
  const Value* Find(std::string_view key) const;

  // Structural equality: kinds must match (Int 1 is not Uint 1 nor Float 1.0), floats compare
  // with `==` (so NaN is unequal to itself), lists element by element, maps as unordered sets
  // of entries, records field by field in order.
  friend bool operator==(const Value& a, const Value& b);

  // A compact, JSON-like rendering for tests and debugging: None `nil`, markers `<null>` and
  // `<undefined>`, unsigned `5u`, floats always with a point or exponent (`2.0`), strings
  // quoted, maps `{k: v, ...}` in stored order, records `Record{name: v, ...}`.
  std::string DebugString() const;

 private:
  struct Cell;
  struct StringCell;
  struct ListCell;
  struct MapCell;
  struct RecordCell;

  bool hasCell() const { return kind_ >= Kind::String; }
  void retain() const noexcept;
  void release() noexcept;
  static void destroyCell(Kind kind, Cell* cell) noexcept;

  Kind kind_;
  union Payload {
    bool b;
    int64_t i;
    uint64_t u;
    double d;
    Cell* cell;
  } u_;
};

// The name of a kind in messages: "nil", "null", "undefined", "bool", "int", "uint", "float",
// "string", "list", "map", "record".
std::string_view KindName(Value::Kind kind);

// Prints `DebugString()`; lets test frameworks show values in failure messages.
void PrintTo(const Value& v, std::ostream* os);

}  // namespace ruleward::util
