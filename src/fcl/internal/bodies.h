// The two body implementations: native bodies built by the native parser, and JSON objects,
// which are bodies and object expressions at once. Both live in their file's arena and keep
// byte offsets; `Content` expands them into the public `Attribute` and `Block` records.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "fcl/body.h"
#include "fcl/internal/arena.h"
#include "fcl/internal/line_index.h"
#include "fcl/internal/nodes.h"

namespace ruleward::fcl::internal {

struct NativeAttribute {
  std::string_view name;  // points into the source
  const Expression* expr;
  uint32_t nameStart;
};

struct NativeLabel {
  std::string_view text;  // decoded; into the source or the arena
  uint32_t start;
  uint32_t end;
};

class NativeBody;

struct NativeBlock {
  std::string_view type;  // points into the source
  uint32_t typeStart;
  std::span<const NativeLabel> labels;
  const NativeBody* body;
};

class NativeBody final : public Body {
 public:
  NativeBody(const LineIndex* li, uint32_t missingStart, uint32_t missingEnd)
      : lines(li), missingStart(missingStart), missingEnd(missingEnd) {}

  std::vector<Attribute> JustAttributes(Diagnostics& diags) const override;
  Range MissingItemRange() const override { return lines->RangeOf(missingStart, missingEnd); }

  // Items in source order.
  std::span<const NativeAttribute> attrs;
  std::span<const NativeBlock> blocks;
  bool incomplete = false;  // a syntax error was reported inside this body

 protected:
  BodyContent content(const BodySchema& schema, bool partial, Diagnostics& diags) const override;

 private:
  Attribute publicAttribute(const NativeAttribute& a) const;
  Block publicBlock(const NativeBlock& b) const;

  const LineIndex* lines;
  uint32_t missingStart;  // the opening brace, or the start of the file
  uint32_t missingEnd;
};

struct JsonObjectExpr;

class JsonBody final : public Body {
 public:
  explicit JsonBody(const JsonObjectExpr* o) : obj(o) {}
  std::vector<Attribute> JustAttributes(Diagnostics& diags) const override;
  Range MissingItemRange() const override;

 protected:
  BodyContent content(const BodySchema& schema, bool partial, Diagnostics& diags) const override;

 private:
  const JsonObjectExpr* obj;
};

// A JSON object. Its keys are string literals whose offsets include the quotes; its range
// starts at its opening brace.
struct JsonObjectExpr final : ObjectExpr {
  JsonObjectExpr(const LineIndex* li, uint32_t s, uint32_t e, std::span<const ObjectItem> i)
      : ObjectExpr(li, s, e, i), body(this) {}
  bool incomplete = false;  // the document had syntax errors (only ever set on the root)
  JsonBody body;
};

// Everything a parsed file owns: its source text, the index of its lines and the arena holding
// its tree. Never moved once parsing starts, since the tree points into all three.
struct FileData {
  FileData(std::string src, std::string_view filename)
      : source(std::move(src)), lines(source, filename), arena(source.size() * 2) {}
  std::string source;
  LineIndex lines;
  Arena arena;
};

// The JSON-form parser behind `ParseJsonFile` (json_parser.cc).
std::unique_ptr<File> parseJson(std::string src, std::string_view filename, Diagnostics& diags);

}  // namespace ruleward::fcl::internal
