// Bodies, schemas and parsed files of the configuration language.
//
// A configuration file is a body: attributes (`name = expression`) and blocks
// (`type "label" ... { body }`). Readers do not walk bodies directly; they ask a body for the
// items a schema names (`Body::Content`), and get back the attributes and blocks it found, in
// source order, with their ranges, plus diagnostics for anything unexpected, missing or
// malformed. This is what lets the JSON form work: a JSON object only becomes attributes and
// labelled blocks when read through a schema. Reading changes nothing, so a body may be read
// any number of times with different schemas (say a probe for an older layout, then the real
// one). In the JSON form a property named "//" is a comment and is always ignored.
//
// Ownership: an `fcl::File` owns its whole tree. The `Body` and `Expression` pointers in
// `Attribute`, `Block` and `BodyContent` borrow from it and are valid while the file lives;
// the strings and ranges in them are copies and stay valid forever. Files are read-only after
// parsing, so several threads may read one file at once.
//
// Diagnostics of `Content` (summary / detail):
//   "Unsupported argument" / `An argument named "x" is not expected here.`
//   "Unsupported block type" / `Blocks of type "x" are not expected here.`
//   "Missing required argument" / `The argument "x" is required, but no definition was found.`
//   "Missing name for policy" / `All policy blocks must have 1 label (name).` (a label too few)
//   "Extraneous label for policy" / `Only 1 label (name) is expected for policy blocks.`
//   "Duplicate argument" / `The argument "x" was already set at FILE:L,C-C.` (JSON form; the
//     native parser reports a repeated attribute as "Attribute redefined" while parsing)
//   "Extraneous JSON object property" / `No argument or block type is named "x".` (JSON form)
//   "Incorrect JSON value type" / ... (JSON form: a block's labels or body of the wrong shape)
// A body that had syntax errors reports no missing required arguments, since the missing item
// may be the one that failed to parse.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fcl/diagnostic.h"
#include "fcl/expr.h"
#include "fcl/range.h"

namespace ruleward::fcl {

class Body;

namespace internal {
struct FileData;
}  // namespace internal

struct AttributeSchema {
  std::string Name;
  bool Required = false;
};

struct BlockHeaderSchema {
  std::string Type;
  std::vector<std::string> LabelNames;  // one name per label, used in messages ("name", "kind")
};

struct BodySchema {
  std::vector<AttributeSchema> Attributes;
  std::vector<BlockHeaderSchema> Blocks;
};

struct Attribute {
  std::string Name;
  const Expression* Expr = nullptr;  // never null
  Range SrcRange;                    // from the name to the end of the expression
  Range NameRange;  // the name (in the JSON form: the property name with its quotes)
};

struct Block {
  std::string Type;
  std::vector<std::string> Labels;
  const fcl::Body* Body = nullptr;  // never null
  // The header: type and labels (`policy "a"`). In the JSON form, the property name of the
  // last label (or of the type, for a block without labels).
  Range DefRange;
  Range TypeRange;
  std::vector<Range> LabelRanges;  // one per label, quotes included
};

// What `Body::Content` found: attributes and blocks in source order (in the JSON form: in the
// order of the properties, then of the label keys within each).
struct BodyContent {
  std::vector<Attribute> Attributes;
  std::vector<Block> Blocks;
  // Where an item that is missing would go (see `Body::MissingItemRange`).
  Range MissingItemRange;

  // The attribute named `name`, or nullptr.
  const Attribute* FindAttribute(std::string_view name) const;
};

class Body {
 public:
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  // The attributes and blocks named by `schema`. Any other attribute or block, a block with
  // the wrong number of labels and a required attribute that is absent is an error in
  // `diags`; blocks with the wrong number of labels are left out of the result.
  BodyContent Content(const BodySchema& schema, Diagnostics& diags) const {
    return content(schema, false, diags);
  }

  // As `Content`, but attributes and blocks the schema does not name are ignored silently.
  BodyContent PartialContent(const BodySchema& schema, Diagnostics& diags) const {
    return content(schema, true, diags);
  }

  // Every item of the body as an attribute, for bodies that are plain name/value maps. In the
  // native syntax a block here is the error "Unexpected "x" block" / "Blocks are not allowed
  // here."; in the JSON form every property is an attribute.
  virtual std::vector<Attribute> JustAttributes(Diagnostics& diags) const = 0;

  // The range that messages about a missing item point at: the opening brace of a block's
  // body (or of the JSON object), or the start of the file for a top-level native body.
  virtual Range MissingItemRange() const = 0;

 protected:
  Body() = default;
  ~Body() = default;  // bodies live in their file's arena
  virtual BodyContent content(const BodySchema& schema, bool partial, Diagnostics& diags) const = 0;
};

// A parsed file: its name and its top-level body, which is always present (possibly empty
// when the input had errors). Made by `ParseFile`, `ParseJsonFile` and `Parse` (parser.h).
class File {
 public:
  // Used by the parsers: `data` holds the source, line index and tree; `body` lives in it.
  File(std::unique_ptr<internal::FileData> data, const fcl::Body* body);
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  std::string_view Filename() const;
  const fcl::Body& Body() const { return *body; }

 private:
  std::unique_ptr<internal::FileData> data;
  const fcl::Body* body;
};

}  // namespace ruleward::fcl
