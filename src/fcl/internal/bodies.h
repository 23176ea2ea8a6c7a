// The two body implementations: native bodies built by the native parser, and JSON objects,
// which are bodies and object expressions at once.
#pragma once

#include <memory>
#include <vector>

#include "fcl/body.h"
#include "fcl/internal/nodes.h"

namespace ruleward::fcl::internal {

class NativeBody final : public Body {
 public:
  std::vector<Attribute> JustAttributes(Diagnostics& diags) const override;
  Range MissingItemRange() const override { return missing; }

  // Items in source order. The expressions of `attrs` and the bodies of `blocks` are owned by
  // the file's top-level body, in `exprPool` and `bodyPool`: one flat list each per file, which
  // costs fewer allocations than per-body lists and frees without recursing over blocks.
  std::vector<Attribute> attrs;
  std::vector<Block> blocks;
  Range missing;
  bool incomplete = false;  // a syntax error was reported inside this body

  std::vector<ExprPtr> exprPool;                        // top-level body only
  std::vector<std::unique_ptr<NativeBody>> bodyPool;    // top-level body only

 protected:
  BodyContent content(const BodySchema& schema, bool partial, Diagnostics& diags) const override;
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

// A JSON object. Its keys are string literals whose range includes the quotes.
struct JsonObjectExpr final : ObjectExpr {
  JsonObjectExpr(const Range& r, const Range& brace, std::vector<ObjectItem> i)
      : ObjectExpr(r, std::move(i)), openBrace(brace), body(this) {}
  Range openBrace;
  bool incomplete = false;  // the document had syntax errors (only ever set on the root)
  JsonBody body;
};

// The JSON-form parser behind `ParseJsonFile` (json_parser.cc).
std::unique_ptr<File> parseJson(std::string_view src, std::string_view filename,
                                Diagnostics& diags);

}  // namespace ruleward::fcl::internal
