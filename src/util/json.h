// The program's one JSON reader and writer.
//
// Reading turns a document into a `Value` (or into events, see util/json_sax.h). It accepts
// what a strict standard decoder accepts: one value, surrounded only by white space. Bytes of
// strings that are not valid UTF-8 are replaced by U+FFFD, as are unpaired UTF-16 surrogate
// escapes; nesting deeper than `JsonMaxDepth` is an error. Neither reading nor writing recurses
// on the C++ stack, so no input can exhaust it.
//
// Writing is byte-exact: map keys sorted in byte order, record fields in declaration order,
// the characters <, > and & and U+2028, U+2029 escaped, invalid UTF-8 replaced by \ufffd,
// floats in their shortest round-trip form. Indented output puts every element on its own
// line (prefix, then one indent per level), keeps empty objects and arrays as `{}` and `[]`,
// and writes ": " after keys; the first line carries no prefix and there is no final newline.
//
// Everything here is stateless and thread-safe; a `JSONWriter` belongs to one thread. The reader
// lives in json_reader.cc, the writer in json_writer.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "util/value.h"

namespace ruleward::util {

// How the reader represents numbers.
enum class JsonNumbers {
  // A literal without fraction or exponent that fits int64 reads as Int, anything else Float;
  // "-0" reads as Float negative zero, so that a written -0.0 reads back unchanged.
  IntOrFloat,
  // Every number reads as Float (-0 stays negative zero).
  Float,
  // Numbers stay as their literal text (Kind::String), for callers that decide later. They
  // must still fit a float, so that every mode accepts the same documents.
  Text,
};

struct JsonReadOptions {
  JsonNumbers numbers = JsonNumbers::IntOrFloat;
};

// Objects and arrays may nest this deep; one level more fails with "exceeded max depth".
constexpr int JsonMaxDepth = 10000;

// Parses one JSON document. Objects become Kind::Map with string keys in document order (a
// repeated key keeps its first position and its last value), arrays Kind::List, null
// Kind::None. A number that does not fit a float fails.
//
// Errors read "invalid JSON at offset N: <what>", N being the byte offset where the problem
// was found, e.g. "invalid JSON at offset 0: unexpected end of input".
Result<Value> ParseJson(std::string_view text, JsonReadOptions opts = {});

// Succeeds when `ParseJson` would: `text` is exactly one valid JSON document whose numbers
// fit a float. Fails with ParseJson's error. Builds no values.
Status CheckJson(std::string_view text);

struct JSONWriteOptions {
  std::string prefix;      // written at the start of every line after the first when indenting
  std::string indent;      // one level of indentation; indenting is on when prefix or indent is set
  bool escapeHtml = true;  // write <, > and & as \u003c, \u003e, \u0026
};

// Writes `v` as JSON (compact by default).
//
// None and the null marker write `null`. A map's keys must be all strings (sorted in byte
// order), all Int or all Uint (written as decimal text, sorted as text); other keys fail with
// "json: unsupported type: map with <kind> keys" (kind "mixed" for a mix). NaN and infinities
// fail with "json: unsupported value: NaN" (or "+Inf", "-Inf"), the undefined marker with
// "json: unsupported value: undefined".
Result<std::string> WriteJSON(const Value& v, const JSONWriteOptions& opts = {});

// Streaming writer for callers that serialise their own types without building Values.
// Appends to `out`; the caller supplies a well-formed sequence of calls (a value after each
// `Key`, matched Begin/End), checked in debug builds. After a failed call the output is
// incomplete and the writer must not be used further.
class JSONWriter {
 public:
  explicit JSONWriter(std::string& out, JSONWriteOptions opts = {});

  void BeginObject();
  void Key(std::string_view k);
  void EndObject();
  void BeginArray();
  void EndArray();

  void Null();
  void Bool(bool b);
  void Int(int64_t i);
  void Uint(uint64_t u);
  Status Float(double d);  // "json: unsupported value: NaN" for NaN and infinities
  void String(std::string_view s);
  Status WriteValue(const Value& v);

  // Writes a number given as its literal text, unchanged (the caller vouches for its syntax).
  void NumberLiteral(std::string_view literal);
  // Writes an already encoded JSON document as a value, re-laid-out to this writer's
  // indentation and escaping (object member order and number literals are kept). Fails with
  // ParseJson's error when `json` is not valid.
  Status Raw(std::string_view json);

 private:
  struct Level {
    bool object;
    size_t count;
  };
  void beforeValue();
  void newline(size_t depth);

  std::string& out;
  JSONWriteOptions opts;
  bool indenting;
  bool afterKey = false;
  std::vector<Level> levels;
};

// Appends `s` as a JSON string literal (quotes included) with the escaping described above.
void AppendJSONString(std::string& out, std::string_view s, bool escapeHtml = true);

// The JSON text of a float: shortest round-trip digits, plain notation when the magnitude is
// zero or in [1e-6, 1e21), exponent notation otherwise (`1e-7`, `1e+21`); -0 is `-0`.
// The caller checks finiteness.
std::string FormatJSONFloat(double d);
void AppendJSONFloat(std::string& out, double d);

}  // namespace ruleward::util
