/*
 * Implements the `types` import: a stateless root whose only function, type_of, maps the kind of
 * its argument to a type name. The root answers every attribute with an empty value, builds the
 * function once and hands out a copy on each lookup.
 */
#include "imports/types/types.h"

#include <optional>
#include <span>
#include <string_view>

#include "sdk/framework/framework.h"

namespace ruleward::imports::types {
namespace {

// The type name of a host value as the policy sees it once converted to an object.
std::string_view typeName(const util::Value& v) {
  // Int and Uint both read as int, None and the null marker as null, and maps and records as map.
  switch (v.kind()) {
    case util::Value::Kind::UndefinedMarker:
      return "undefined";
    case util::Value::Kind::None:
    case util::Value::Kind::NullMarker:
      return "null";
    case util::Value::Kind::Bool:
      return "bool";
    case util::Value::Kind::Int:
    case util::Value::Kind::Uint:
      return "int";
    case util::Value::Kind::Float:
      return "float";
    case util::Value::Kind::String:
      return "string";
    case util::Value::Kind::List:
      return "list";
    case util::Value::Kind::Map:
    case util::Value::Kind::Record:
      return "map";
  }
  // Reached only for a kind the switch does not list.
  return "undefined";
}

class root final : public framework::Root, public framework::Call {
 public:
  util::Status Configure(const util::Value&) override { return util::OkStatus(); }
  util::Result<framework::Value> Get(std::string_view) override { return framework::Value(); }
  std::optional<framework::Func> Func(std::string_view key) override {
    // Any other name has no function.
    if (key != "type_of") return std::nullopt;
    return typeOf;
  }

 private:
  // Built once per root; Func returns a copy of it for each lookup of type_of.
  const framework::Func typeOf{
      {sdk::HostType::Any()},
      [](std::span<const util::Value> args) -> util::Result<framework::Value> {
        // Interned names: no allocation per call.
        static const util::Value names[] = {
            util::Value::String("undefined"), util::Value::String("null"),
            util::Value::String("bool"),      util::Value::String("int"),
            util::Value::String("float"),     util::Value::String("string"),
            util::Value::String("list"),      util::Value::String("map"),
        };
        // The name is matched against the table so that the shared value is returned.
        const std::string_view name = typeName(args[0]);
        for (const util::Value& n : names) {
          if (n.AsString() == name) return framework::Value(n);
        }
        return framework::Value(util::Value::String(std::string(name)));
      }};
};

}  // namespace

std::shared_ptr<sdk::Plugin> New() {
  return std::make_shared<framework::Plugin>(std::make_shared<root>());
}

}  // namespace ruleward::imports::types
