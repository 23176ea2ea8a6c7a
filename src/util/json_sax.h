// Event-based JSON reading, for callers that build their own structures straight from the
// document instead of going through `Value` (for speed, or to see document order).
//
// The reader is the one behind `ParseJson` (util/json.h): same syntax, same error texts, same
// replacement of invalid UTF-8 and unpaired surrogate escapes, same depth limit. Events arrive
// in document order; the string views they carry are valid only during the call. A handler
// returns false to stop; the parse then fails with "invalid JSON at offset N: stopped by the
// handler" and the caller reports its own reason.
//
// A handler for `ParseJsonSax` provides these members (names as in `JsonSaxHandler`):
//   bool Null(); bool Bool(bool); bool Int(int64_t); bool Float(double);
//   bool Number(std::string_view literal);   // only with JsonNumbers::Text
//   bool String(std::string_view); bool Key(std::string_view);
//   bool StartObject(); bool EndObject(size_t members);
//   bool StartArray(); bool EndArray(size_t elements);
// With JsonNumbers::IntOrFloat integers that fit int64 arrive as `Int`, other numbers (and
// "-0", which an integer cannot keep negative) as `Float`; with JsonNumbers::Float every number arrives as `Float`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "util/json.h"
#include "util/result.h"

namespace ruleward::util {

// The handler interface behind `ParseJsonSax`; derive from it to pass handlers by reference
// without templates.
class JsonSaxHandler {
 public:
  virtual ~JsonSaxHandler() = default;
  virtual bool Null() = 0;
  virtual bool Bool(bool b) = 0;
  virtual bool Int(int64_t i) = 0;
  virtual bool Float(double d) = 0;
  virtual bool Number(std::string_view literal) = 0;
  virtual bool String(std::string_view s) = 0;
  virtual bool Key(std::string_view k) = 0;
  virtual bool StartObject() = 0;
  virtual bool EndObject(size_t members) = 0;
  virtual bool StartArray() = 0;
  virtual bool EndArray(size_t elements) = 0;
};

// Parses `text`, calling `handler` for each event. Returns the syntax error or the stop.
Status ParseJsonEvents(std::string_view text, JsonSaxHandler& handler, JsonReadOptions opts = {});

namespace internal {

// Forwards the events of the non-template reader to any handler with the members above.
template <typename H>
class JsonSaxForwarder final : public JsonSaxHandler {
 public:
  explicit JsonSaxForwarder(H& h) : h(h) {}
  bool Null() override { return h.Null(); }
  bool Bool(bool b) override { return h.Bool(b); }
  bool Int(int64_t i) override { return h.Int(i); }
  bool Float(double d) override { return h.Float(d); }
  bool Number(std::string_view literal) override {
    if constexpr (requires { h.Number(literal); }) {
      return h.Number(literal);
    } else {
      return false;  // the handler did not ask for number texts
    }
  }
  bool String(std::string_view s) override { return h.String(s); }
  bool Key(std::string_view k) override { return h.Key(k); }
  bool StartObject() override { return h.StartObject(); }
  bool EndObject(size_t members) override { return h.EndObject(members); }
  bool StartArray() override { return h.StartArray(); }
  bool EndArray(size_t elements) override { return h.EndArray(elements); }

 private:
  H& h;
};

}  // namespace internal

template <typename H>
Status ParseJsonSax(std::string_view text, H& handler, JsonReadOptions opts = {}) {
  if constexpr (std::is_base_of_v<JsonSaxHandler, H>) {
    return ParseJsonEvents(text, handler, opts);
  } else {
    internal::JsonSaxForwarder<H> forwarder(handler);
    return ParseJsonEvents(text, forwarder, opts);
  }
}

}  // namespace ruleward::util
