/*
 * Tests the wire encoding in both directions. It covers the exact text form `ToValue` produces,
 * round trips with no target type, decoding into declared types, and decoding errors including
 * malformed messages. It also checks that `sdk::Convert` agrees with a real encode/decode through
 * a message. Small builders create wire messages by hand, so inputs can include forms `ToValue`
 * never produces, such as a string where a number is wanted or a payload that does not match the
 * type.
 */
#include "sdk/encoding/encoding.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sdk/convert.h"
#include "sdk/proto/plugin.pb.h"

namespace ruleward::sdk::encoding {
namespace {

using util::Value;

// Records a test failure on a bad status but still returns the message, so the calling case
// carries on.
wire::Value Wire(const Value& v) {
  wire::Value w;
  util::Status st = ToValue(v, &w);
  EXPECT_TRUE(st.has_value());
  return w;
}

wire::Value IntW(int64_t i) {
  wire::Value w;
  w.set_type(wire::Value::INT);
  w.set_value_int(i);
  return w;
}

wire::Value StrW(std::string s) {
  wire::Value w;
  w.set_type(wire::Value::STRING);
  w.set_value_string(std::move(s));
  return w;
}

wire::Value ListW(std::vector<wire::Value> elems) {
  wire::Value w;
  w.set_type(wire::Value::LIST);
  auto* l = w.mutable_value_list();
  for (auto& e : elems) *l->add_elems() = std::move(e);
  return w;
}

// Adds one KV entry per pair in the order given, so a case controls which key is met first.
wire::Value MapW(std::vector<std::pair<wire::Value, wire::Value>> elems) {
  wire::Value w;
  w.set_type(wire::Value::MAP);
  auto* m = w.mutable_value_map();
  for (auto& [k, v] : elems) {
    auto* kv = m->add_elems();
    *kv->mutable_key() = std::move(k);
    *kv->mutable_value() = std::move(v);
  }
  return w;
}

TEST(EncodingTest, ToValueWireForms) {
  struct Case {
    Value in;
    std::string text;
  };
  const Case cases[] = {
      {Value(), "type:NULL"},
      {Value::Null(), "type:NULL"},
      {Value::Undefined(), "type:UNDEFINED"},
      {Value::Bool(false), "type:BOOL value_bool:false"},
      {Value::Int(0), "type:INT value_int:0"},
      {Value::Uint(std::numeric_limits<uint64_t>::max()), "type:INT value_int:-1"},
      {Value::Float(1.5), "type:FLOAT value_float:1.5"},
      {Value::Float(1e21), "type:FLOAT value_float:1e+21"},
      {Value::String(""), "type:STRING value_string:\"\""},
      {Value::List({}), "type:LIST value_list:{}"},
      {Value::List({Value::Int(1), Value::String("a")}),
       "type:LIST value_list:{elems:{type:INT value_int:1} elems:{type:STRING "
       "value_string:\"a\"}}"},
      {Value::Map({{Value::Int(1), Value::Null()}}),
       "type:MAP value_map:{elems:{key:{type:INT value_int:1} value:{type:NULL}}}"},
      {Value::Record({{"name", Value::Bool(true)}}),
       "type:MAP value_map:{elems:{key:{type:STRING value_string:\"name\"} "
       "value:{type:BOOL value_bool:true}}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.DebugString());
    // Each value is encoded and compared by its compact text form, which shows both the type and
    // which payload member is set.
    wire::Value w = Wire(c.in);
    EXPECT_EQ(TextForm(w), c.text);
  }
  // The kind of a default-valued scalar survives serialisation.
  wire::Value back;
  // The payload sits in a oneof, so even a false bool or a zero int keeps its member set after
  // serialising and parsing. The decode check depends on that, since an unset member is reported
  // as "missing payload".
  ASSERT_TRUE(back.ParseFromString(Wire(Value::Bool(false)).SerializeAsString()));
  EXPECT_EQ(back.value_case(), wire::Value::kValueBool);
  ASSERT_TRUE(back.ParseFromString(Wire(Value::Int(0)).SerializeAsString()));
  EXPECT_EQ(back.value_case(), wire::Value::kValueInt);
}

TEST(EncodingTest, RoundTripWithoutTarget) {
  const Value cases[] = {
      Value::Null(),
      Value::Undefined(),
      Value::Bool(true),
      Value::Int(-7),
      Value::Float(-0.25),
      Value::String("héllo"),
      Value::List({Value::Int(1), Value::Int(2)}),
      Value::List({Value::Int(1), Value::String("x"), Value::Undefined(), Value::List({})}),
      Value::Map({{Value::String("a"), Value::Map({{Value::Bool(true), Value::Null()}})},
                  {Value::Int(3), Value::List({Value::Float(2)})}}),
  };
  // Equality holds because these cases use only kinds the wire can express: no absent values,
  // unsigned integers or records.
  for (const Value& v : cases) {
    SCOPED_TRACE(v.DebugString());
    auto back = FromValue(Wire(v));
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(*back, v);
  }
  // Absent values and unsigned integers come back as what the wire can say.
  EXPECT_EQ(*FromValue(Wire(Value())), Value::Null());
  EXPECT_EQ(*FromValue(Wire(Value::Uint(5))), Value::Int(5));
  EXPECT_EQ(*FromValue(Wire(Value::Record({{"n", Value::Int(1)}}))),
            Value::Map({{Value::String("n"), Value::Int(1)}}));
}

TEST(EncodingTest, DecodeIntoTarget) {
  struct Case {
    wire::Value in;
    HostTypePtr type;
    Value want;
  };
  // A FLOAT 0.1 decoded into a 32-bit float comes back rounded to float precision, the same as
  // parsing "0.1" for that type.
  wire::Value f;
  f.set_type(wire::Value::FLOAT);
  f.set_value_float(0.1);
  // String integers take their base from the prefix: "0x10" is 16, "0o17" and "010" are octal (15
  // and 8), and "0b101" is 5. 65537 into a 16-bit unsigned keeps its low 16 bits, which gives 1.
  const Case cases[] = {
      {IntW(42), HostType::String(), Value::String("42")},
      {StrW("0x10"), HostType::Int(), Value::Int(16)},
      {StrW("0o17"), HostType::Int(), Value::Int(15)},
      {StrW("010"), HostType::Int(), Value::Int(8)},
      {StrW("0b101"), HostType::Uint(), Value::Uint(5)},
      {IntW(300), HostType::Int(8), Value::Int(44)},
      {IntW(-1), HostType::Int(16), Value::Int(-1)},
      {IntW(65537), HostType::Uint(16), Value::Uint(1)},
      {IntW(3), HostType::Float(), Value::Float(3.0)},
      {f, HostType::Float(32), Value::Float(static_cast<float>(0.1))},
      {StrW("0.1"), HostType::Float(32), Value::Float(static_cast<float>(0.1))},
      {StrW("2.5"), HostType::Float(), Value::Float(2.5)},
      {ListW({IntW(1), StrW("2")}), HostType::List(HostType::Int()),
       Value::List({Value::Int(1), Value::Int(2)})},
      {MapW({{StrW("a"), IntW(1)}}), HostType::Map(HostType::String(), HostType::String()),
       Value::Map({{Value::String("a"), Value::String("1")}})},
      {MapW({}), HostType::Map(HostType::String(), HostType::Int()), Value::Map({})},
      {IntW(1), HostType::Any(), Value::Int(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TextForm(c.in) + " into " + std::string(c.type->Name()));
    auto got = FromValue(c.in, c.type.get());
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(EncodingTest, DecodeErrors) {
  struct Case {
    wire::Value in;
    HostTypePtr type;  // null: no target
    std::string err;
  };
  // A default-constructed message has the zero enum value, which the expected text names INVALID.
  wire::Value invalid;
  wire::Value nul;
  nul.set_type(wire::Value::NULL_);
  wire::Value boolNoPayload;
  boolNoPayload.set_type(wire::Value::BOOL);
  // Setting the string member replaces the int in the oneof, leaving an INT type with a string
  // payload.
  wire::Value intWithString = IntW(1);
  intWithString.set_value_string("x");
  // Changing only the type keeps the int payload, so this NULL carries a payload it must not have.
  wire::Value nullWithPayload = IntW(1);
  nullWithPayload.set_type(wire::Value::NULL_);
  wire::Value unknownType;
  // An enum value with no name is printed as its number in the error.
  unknownType.set_type(static_cast<wire::Value::Type>(99));
  // A null target converts as "any", and that is the name the errors use for it.
  const Case cases[] = {
      {invalid, nullptr, "cannot convert to any: INVALID"},
      {unknownType, nullptr, "cannot convert to any: 99"},
      {StrW("x"), HostType::Bool(), "cannot convert to bool: STRING"},
      {nul, HostType::String(), "cannot convert to string: NULL"},
      {ListW({}), HostType::Int(), "cannot convert to int: LIST"},
      {IntW(-1), HostType::Uint(), "expected unsigned value, got negative integer"},
      {StrW("abc"), HostType::Int(), "strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {StrW("-1"), HostType::Uint(), "strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {IntW(1), HostType::List(HostType::Int()), "cannot convert to list: INT"},
      {ListW({IntW(1), StrW("x")}), HostType::List(HostType::Int()),
       "element 1: strconv.ParseInt: parsing \"x\": invalid syntax"},
      {ListW({IntW(1), invalid}), nullptr, "element 1: cannot convert to any: INVALID"},
      {MapW({{StrW("k"), IntW(1)}}), HostType::Map(HostType::Int(), HostType::Int()),
       "key type:STRING value_string:\"k\": strconv.ParseInt: parsing \"k\": invalid syntax"},
      {MapW({{IntW(2), StrW("v")}}), HostType::Map(HostType::Int(), HostType::Bool()),
       "element for key type:INT value_int:2: cannot convert to bool: STRING"},
      {MapW({{ListW({}), IntW(1)}}), nullptr,
       "key type:LIST value_list:{}: a list cannot be a map key"},
      {boolNoPayload, nullptr, "malformed wire value of type BOOL: missing payload"},
      {intWithString, HostType::Int(), "malformed wire value of type INT: payload of another type"},
      {nullWithPayload, nullptr, "malformed wire value of type NULL: unexpected payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TextForm(c.in));
    auto got = FromValue(c.in, c.type.get());
    // On an unexpected success, the decoded value is printed to show what came back.
    ASSERT_FALSE(got.has_value()) << got->DebugString();
    EXPECT_EQ(got.error().Text(), c.err);
  }
}

// `sdk::Convert` gives what encoding and decoding give, without the wire message.
TEST(EncodingTest, ConvertMatchesWireRoundTrip) {
  const Value values[] = {
      Value(),
      Value::Undefined(),
      Value::Bool(true),
      Value::Int(-300),
      Value::Uint(std::numeric_limits<uint64_t>::max()),
      Value::Float(2.75),
      Value::String("0x1f"),
      Value::String("nope"),
      Value::List({Value::Int(1), Value::String("2")}),
      Value::Map({{Value::String("a"), Value::Int(1)}, {Value::Int(5), Value::Float(1)}}),
      Value::Record({{"k", Value::Int(9)}}),
  };
  // Every value is tried against every type, 11 x 11 pairs, covering successes and failures alike:
  // narrowing, the signed wrap of UINT64_MAX, string parsing, and records against map types.
  const HostTypePtr types[] = {
      HostType::Any(),
      HostType::Bool(),
      HostType::Int(8),
      HostType::Int(),
      HostType::Uint(),
      HostType::Float(32),
      HostType::Float(),
      HostType::String(),
      HostType::List(HostType::Int()),
      HostType::Map(HostType::String(), HostType::String()),
      HostType::Map(HostType::Int(), HostType::Any()),
  };
  for (const Value& v : values) {
    for (const HostTypePtr& t : types) {
      SCOPED_TRACE(v.DebugString() + " to " + std::string(t->Name()));
      auto viaWire = FromValue(Wire(v), t.get());
      auto direct = sdk::Convert(v, *t);
      // Both paths must first agree on whether the conversion fails before anything else is
      // compared.
      ASSERT_EQ(viaWire.has_value(), direct.has_value());
      if (direct.has_value()) {
        EXPECT_EQ(*direct, *viaWire);
      } else {
        // Failures must match word for word, including the key texts in map errors.
        EXPECT_EQ(direct.error().Text(), viaWire.error().Text());
      }
    }
  }
}

}  // namespace
}  // namespace ruleward::sdk::encoding
