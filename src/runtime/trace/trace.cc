/*
 * Writes the JSON and plain-text forms of a rule and of a whole trace. Each `MarshalJSON` points a
 * `JSONWriter` at a local string and defers to `WriteJSON`; `Trace::WriteJSON` calls
 * `Rule::WriteJSON` for each rule in map order and stops at the first error. The text forms are
 * built with fmt, and the rule text is also what the trace text joins.
 */
#include "runtime/trace/trace.h"

#include "fmt/format.h"
#include "lang/object/heap.h"
#include "lang/object/json.h"
#include "util/quote.h"

namespace ruleward::trace {

util::Status Rule::WriteJSON(util::JSONWriter& w) const {
  // Strings and positions always have a JSON form, so only the value can fail; it is checked
  // before anything is written.
  bool hasValue = Value && !Value.IsUndefined();
  if (hasValue && !object::HasJSON(Value)) {
    return util::Error(
        fmt::format("value type {} not supported for JSON marshaling", Value.Type().String()));
  }
  w.BeginObject();
  w.Key("desc");
  w.String(Desc);
  w.Key("ident");
  w.String(Ident);
  w.Key("position");
  token::WriteJSON(w, Position);
  if (hasValue) {
    w.Key("value");
    // Failures found only while writing, such as a nested func or a NaN float, come after part of
    // the object is already written; they are wrapped with "cannot marshal value to JSON: ".
    if (util::Status st = object::WriteJSON(w, Value); !st) {
      return st.error().Wrap("cannot marshal value to JSON: ");
    }
  }
  w.EndObject();
  return util::OkStatus();
}

util::Result<std::string> Rule::MarshalJSON() const {
  std::string out;
  util::JSONWriter w(out);
  RW_RETURN_IF_ERROR(WriteJSON(w));
  return out;
}

std::string Rule::String() const {
  std::string out = fmt::format("Rule {} ({}) = ", util::Quote(Ident), Position.String());
  // An undefined value is still a value here and is written as its text form, "undefined".
  if (Value) {
    object::AppendString(out, Value);
  } else {
    out += "(error in evaluating rule)";
  }
  return out;
}

util::Status Trace::WriteJSON(util::JSONWriter& w) const {
  w.BeginObject();
  w.Key("description");
  w.String(Desc);
  w.Key("error");
  if (Err) {
    w.String(Err->Text());
  } else {
    w.Null();
  }
  w.Key("print");
  w.String(Print);
  w.Key("result");
  w.Bool(Result);
  w.Key("rules");
  if (Rules) {
    w.BeginObject();
    // `RuleMap` is ordered by name, so the keys come out in byte order, for example "a", "b",
    // "main".
    for (const auto& [name, rule] : *Rules) {
      w.Key(name);
      // The rule's error is returned unwrapped, which leaves `w` incomplete; `MarshalJSON` then
      // returns only the error.
      RW_RETURN_IF_ERROR(rule.WriteJSON(w));
    }
    w.EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
  return util::OkStatus();
}

util::Result<std::string> Trace::MarshalJSON() const {
  std::string out;
  util::JSONWriter w(out);
  RW_RETURN_IF_ERROR(WriteJSON(w));
  return out;
}

std::string Trace::String() const {
  std::string out = fmt::format("Result: {}\n", Result);
  if (Err) fmt::format_to(std::back_inserter(out), "Error: {}\n", Err->Text());
  fmt::format_to(std::back_inserter(out), "\nDescription: {}\n\n", Desc.empty() ? "<none>" : Desc);
  if (!Print.empty()) {
    out += "print() output:\n\n";
    out += Print;
    out += "\n\n";
  }
  if (Rules) {
    // `main` is written with no newline before it, while every other rule gets one, so a trace
    // without `main` starts its rule section with "\n".
    auto main = Rules->find("main");
    if (main != Rules->end()) out += main->second.String();
    for (const auto& [name, rule] : *Rules) {
      if (name == "main") continue;
      out += '\n';
      out += rule.String();
    }
  }
  return out;
}

}  // namespace ruleward::trace
