// Values of the configuration language.
//
// Constant expressions evaluate to a `Value` of one of six kinds: null, bool, number, string,
// tuple (written `[ ... ]`) and object (written `{ ... }`). Numbers are held as finite 64-bit
// floats: a literal or arithmetic result that does not fit is reported while evaluating, so a
// `Value` never holds an infinity or NaN. Objects keep their attributes in source order with
// unique names. Strings from parsed files are always valid UTF-8 (the parsers replace invalid
// bytes, which they report, by U+FFFD). A `Value` owns its contents; copying copies them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ruleward::fcl {

class Value {
 public:
  enum class Kind : uint8_t { NULL_, BOOL, NUMBER, STRING, TUPLE, OBJECT };
  using Attribute = std::pair<std::string, Value>;

  Value() = default;  // null
  static Value Null() { return Value(); }
  static Value Bool(bool b);
  static Value Number(double n);
  static Value String(std::string s);
  static Value Tuple(std::vector<Value> elems);
  // Attribute names must be unique; their order is kept.
  static Value Object(std::vector<Attribute> attrs);

  Kind kind() const { return static_cast<Kind>(rep.index()); }
  bool IsNull() const { return kind() == Kind::NULL_; }
  bool IsBool() const { return kind() == Kind::BOOL; }
  bool IsNumber() const { return kind() == Kind::NUMBER; }
  bool IsString() const { return kind() == Kind::STRING; }
  bool IsTuple() const { return kind() == Kind::TUPLE; }
  bool IsObject() const { return kind() == Kind::OBJECT; }

  // Accessors; calling one for another kind is a programming error (checked).
  bool AsBool() const;
  double AsNumber() const;
  const std::string& AsString() const;
  const std::vector<Value>& AsTuple() const;
  const std::vector<Attribute>& AsObject() const;

  // The attribute named `name` of an object, or nullptr (also for other kinds).
  const Value* Find(std::string_view name) const;

  // The value in the language's own notation, on one line: `null`, `true`, `2.5`, `"a\n"`,
  // `["a", 1]`, `{"k" = 1, "l" = [true]}`.
  std::string DebugString() const;

  // Structural equality: numbers by value, objects by their set of attributes (order ignored).
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, double, std::string, std::vector<Value>,
               std::vector<Attribute>>
      rep;
};

// "null", "bool", "number", "string", "tuple" or "object".
std::string_view KindName(Value::Kind k);

// A number as text: integral values below 1e21 in magnitude in plain digits ("3", "-120"),
// others in the shortest form that reads back as the same double ("2.5", "1e+21").
std::string FormatNumber(double n);

}  // namespace ruleward::fcl
