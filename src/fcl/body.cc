/*
 * Reads configuration bodies through schemas, in both the native syntax and the JSON form.
 * Body::Content and PartialContent dispatch to the content of NativeBody or JsonBody, which sort
 * each item into schema attributes and blocks, report unexpected items unless partial, then run
 * checkRequired over what was found. Native bodies turn stored byte offsets into ranges through
 * the file's line index and check label counts; JSON bodies build blocks by descending nested
 * objects, one level per label. Diagnostics are appended to the caller's list.
 */
#include "fcl/body.h"

#include <fmt/format.h>

#include <string>
#include <unordered_map>
#include <utility>

#include "fcl/internal/bodies.h"
#include "util/check.h"
#include "util/quote.h"

namespace ruleward::fcl {

// Linear search; the first attribute with the name wins, nullptr when none.
const Attribute* BodyContent::FindAttribute(std::string_view name) const {
  for (const Attribute& a : Attributes) {
    if (a.Name == name) return &a;
  }
  return nullptr;
}

File::File(std::unique_ptr<internal::FileData> d, const fcl::Body* b)
    : data(std::move(d)), body(b) {
  // Body() dereferences body without a check, so a null body is rejected here.
  RW_CHECK(body != nullptr, "file without a body");
}

File::~File() = default;

std::string_view File::Filename() const { return data->lines.Filename(); }

namespace internal {

namespace {

const AttributeSchema* findAttr(const BodySchema& s, std::string_view name) {
  for (const AttributeSchema& a : s.Attributes) {
    if (a.Name == name) return &a;
  }
  return nullptr;
}

const BlockHeaderSchema* findBlock(const BodySchema& s, std::string_view type) {
  for (const BlockHeaderSchema& b : s.Blocks) {
    if (b.Type == type) return &b;
  }
  return nullptr;
}

// countLabels(1) gives "1 label", countLabels(2) gives "2 labels".
std::string countLabels(size_t n) { return n == 1 ? "1 label" : fmt::format("{} labels", n); }

// Checks the label count of a native block; reports and returns false when it is wrong.
bool checkLabels(const Block& b, const BlockHeaderSchema& hs, Diagnostics& diags) {
  size_t want = hs.LabelNames.size();
  size_t have = b.Labels.size();
  // With LabelNames {"name"} for policy blocks, no label gives "Missing name for policy" at the
  // body's missing-item range; two labels give "Only 1 label (name) is expected for policy
  // blocks." at the second label, the first extra one.
  if (have == want) return true;
  std::string names;
  for (const std::string& n : hs.LabelNames) {
    if (!names.empty()) names += ", ";
    names += n;
  }
  if (have < want) {
    diags.Error(fmt::format("Missing {} for {}", hs.LabelNames[have], b.Type),
                fmt::format("All {} blocks must have {} ({}).", b.Type, countLabels(want), names),
                b.Body->MissingItemRange());
  } else if (want == 0) {
    // When no labels are expected the message points at the first label.
    diags.Error(fmt::format("Extraneous label for {}", b.Type),
                fmt::format("No labels are expected for {} blocks.", b.Type), b.LabelRanges[0]);
  } else {
    diags.Error(fmt::format("Extraneous label for {}", b.Type),
                fmt::format("Only {} ({}) {} expected for {} blocks.", countLabels(want), names,
                            want == 1 ? "is" : "are", b.Type),
                b.LabelRanges[want]);
  }
  return false;
}

void checkRequired(const BodySchema& schema, const BodyContent& c, bool incomplete,
                   Diagnostics& diags) {
  // Skipped for bodies with syntax errors; otherwise each required attribute absent from the
  // content is reported at the missing-item range.
  if (incomplete) return;
  for (const AttributeSchema& a : schema.Attributes) {
    if (a.Required && c.FindAttribute(a.Name) == nullptr) {
      diags.Error("Missing required argument",
                  fmt::format("The argument {} is required, but no definition was found.",
                              util::Quote(a.Name)),
                  c.MissingItemRange);
    }
  }
}

std::string_view jsonKey(const ObjectItem& item) {
  // The unchecked cast relies on every JSON object key being a LiteralExpr; the view points into
  // the key's text in the tree.
  return static_cast<const LiteralExpr&>(*item.key).text;
}

Attribute jsonAttribute(const ObjectItem& item) {
  // SrcRange runs from the key through the value; NameRange is the key, quotes included.
  return {std::string(jsonKey(item)), item.value,
          Range::Between(item.key->SrcRange(), item.value->SrcRange()), item.key->SrcRange()};
}

// Turns the value of a JSON block property into blocks: one object level per label, then a
// body object or an array of body objects.
void expandJsonBlocks(const Expression& v, const BlockHeaderSchema& hs, const Range& typeRange,
                      std::vector<std::string>& labels, std::vector<Range>& labelRanges,
                      BodyContent& c, Diagnostics& diags) {
  // While labels are missing, each key of the object is pushed as the next label, recursed into
  // and popped, so labels and labelRanges are restored on return. With labels {"name"}, the value
  // {"a": {...}, "b": [{...}, {...}]} yields blocks labelled a, b and b.
  if (labels.size() < hs.LabelNames.size()) {
    if (v.kind() != Expression::Kind::OBJECT) {
      diags.Error("Incorrect JSON value type",
                  fmt::format("A JSON object is required here, whose property names are the {} "
                              "labels of {} blocks.",
                              hs.LabelNames[labels.size()], util::Quote(hs.Type)),
                  v.SrcRange());
      // A wrong shape stops only this branch; sibling keys at outer levels are still expanded.
      return;
    }
    for (const ObjectItem& item : static_cast<const JsonObjectExpr&>(v).items) {
      labels.emplace_back(jsonKey(item));
      labelRanges.push_back(item.key->SrcRange());
      expandJsonBlocks(*item.value, hs, typeRange, labels, labelRanges, c, diags);
      labels.pop_back();
      labelRanges.pop_back();
    }
    return;
  }
  auto addBlock = [&](const Expression& bodyExpr) {
    Block b;
    b.Type = hs.Type;
    b.Labels = labels;
    b.Body = &static_cast<const JsonObjectExpr&>(bodyExpr).body;
    b.TypeRange = typeRange;
    b.LabelRanges = labelRanges;
    // DefRange is the last label's key, or the type key when the block has no labels.
    b.DefRange = labelRanges.empty() ? typeRange : labelRanges.back();
    c.Blocks.push_back(std::move(b));
  };
  auto bodyError = [&](const Expression& e) {
    diags.Error("Incorrect JSON value type",
                fmt::format("A JSON object is required here, representing the body of a block "
                            "of type {} (or a JSON array of such objects).",
                            util::Quote(hs.Type)),
                e.SrcRange());
  };
  if (v.kind() == Expression::Kind::OBJECT) {
    addBlock(v);
  } else if (v.kind() == Expression::Kind::TUPLE) {
    for (const Expression* e : v.ExprList(diags)) {
      if (e->kind() == Expression::Kind::OBJECT) {
        addBlock(*e);
      } else {
        bodyError(*e);
      }
    }
  } else {
    bodyError(v);
  }
}

}  // namespace

Attribute NativeBody::publicAttribute(const NativeAttribute& a) const {
  // The name range comes from the stored start plus the name's length; SrcRange continues to the
  // expression's end byte.
  uint32_t nameEnd = a.nameStart + static_cast<uint32_t>(a.name.size());
  return {std::string(a.name), a.expr, lines->RangeOf(a.nameStart, a.expr->EndByte()),
          lines->RangeOf(a.nameStart, nameEnd)};
}

Block NativeBody::publicBlock(const NativeBlock& b) const {
  Block out;
  out.Type = std::string(b.type);
  out.Body = b.body;
  uint32_t typeEnd = b.typeStart + static_cast<uint32_t>(b.type.size());
  out.TypeRange = lines->RangeOf(b.typeStart, typeEnd);
  out.Labels.reserve(b.labels.size());
  out.LabelRanges.reserve(b.labels.size());
  for (const NativeLabel& l : b.labels) {
    out.Labels.emplace_back(l.text);
    out.LabelRanges.push_back(lines->RangeOf(l.start, l.end));
  }
  // In the native syntax DefRange spans from the type's start to the end of the last label.
  out.DefRange = b.labels.empty() ? out.TypeRange
                                  : Range{out.TypeRange.Filename, out.TypeRange.Start,
                                          out.LabelRanges.back().End};
  return out;
}

BodyContent NativeBody::content(const BodySchema& schema, bool partial, Diagnostics& diags) const {
  BodyContent c;
  c.MissingItemRange = MissingItemRange();
  c.Attributes.reserve(attrs.size());
  c.Blocks.reserve(blocks.size());
  // Attributes are collected before blocks, so each list is in source order but the two are not
  // interleaved.
  for (const NativeAttribute& a : attrs) {
    if (findAttr(schema, a.name) != nullptr) {
      c.Attributes.push_back(publicAttribute(a));
    } else if (!partial) {
      std::string detail =
          fmt::format("An argument named {} is not expected here.", util::Quote(a.name));
      // An unknown attribute named like a schema block gets a hint that a block was meant; the
      // block loop gives the opposite hint.
      if (findBlock(schema, a.name) != nullptr) {
        detail += fmt::format(" Did you mean to define a block of type {}?", util::Quote(a.name));
      }
      diags.Error("Unsupported argument", std::move(detail), publicAttribute(a).NameRange);
    }
  }
  for (const NativeBlock& nb : blocks) {
    const BlockHeaderSchema* hs = findBlock(schema, nb.type);
    if (hs == nullptr) {
      // In partial mode unknown blocks are dropped silently; otherwise each is reported at its
      // type name and skipped.
      if (partial) continue;
      std::string detail =
          fmt::format("Blocks of type {} are not expected here.", util::Quote(nb.type));
      if (findAttr(schema, nb.type) != nullptr) {
        detail += fmt::format(
            " Did you mean to define argument {}? If so, use the equals sign to assign it a "
            "value.",
            util::Quote(nb.type));
      }
      uint32_t typeEnd = nb.typeStart + static_cast<uint32_t>(nb.type.size());
      diags.Error("Unsupported block type", std::move(detail),
                  lines->RangeOf(nb.typeStart, typeEnd));
      continue;
    }
    Block b = publicBlock(nb);
    // A block with the wrong label count is reported by checkLabels and left out.
    if (checkLabels(b, *hs, diags)) c.Blocks.push_back(std::move(b));
  }
  checkRequired(schema, c, incomplete, diags);
  return c;
}

std::vector<Attribute> NativeBody::JustAttributes(Diagnostics& diags) const {
  // Every block is reported, yet the attributes are still returned.
  for (const NativeBlock& b : blocks) {
    uint32_t typeEnd = b.typeStart + static_cast<uint32_t>(b.type.size());
    diags.Error(fmt::format("Unexpected {} block", util::Quote(b.type)),
                "Blocks are not allowed here.", lines->RangeOf(b.typeStart, typeEnd));
  }
  std::vector<Attribute> out;
  out.reserve(attrs.size());
  for (const NativeAttribute& a : attrs) out.push_back(publicAttribute(a));
  return out;
}

Range JsonBody::MissingItemRange() const {
  Range r = obj->SrcRange();
  // A non-empty range is narrowed to its first byte, the opening brace: bytes 10 to 25 starting at
  // column 5 become bytes 10 to 11, columns 5 to 6.
  if (r.End.Byte > r.Start.Byte) r.End = Pos{r.Start.Line, r.Start.Column + 1, r.Start.Byte + 1};
  return r;
}

BodyContent JsonBody::content(const BodySchema& schema, bool partial, Diagnostics& diags) const {
  BodyContent c;
  c.MissingItemRange = MissingItemRange();
  std::vector<std::string> labels;
  std::vector<Range> labelRanges;
  for (const ObjectItem& item : obj->items) {
    std::string_view name = jsonKey(item);
    // The comment check comes before the schema lookups, so "//" is skipped even if the schema
    // names it.
    if (name == "//") continue;  // a comment property
    if (findAttr(schema, name) != nullptr) {
      // The first definition is kept; each later one is reported at its key, citing the first
      // one's name range, and skipped.
      if (const Attribute* prev = c.FindAttribute(name)) {
        diags.Error("Duplicate argument",
                    fmt::format("The argument {} was already set at {}.", util::Quote(name),
                                prev->NameRange.String()),
                    item.key->SrcRange());
        continue;
      }
      c.Attributes.push_back(jsonAttribute(item));
    } else if (const BlockHeaderSchema* hs = findBlock(schema, name)) {
      // labels and labelRanges are empty here for every property, since expandJsonBlocks restores
      // them.
      expandJsonBlocks(*item.value, *hs, item.key->SrcRange(), labels, labelRanges, c, diags);
    } else if (!partial) {
      diags.Error("Extraneous JSON object property",
                  fmt::format("No argument or block type is named {}.", util::Quote(name)),
                  item.key->SrcRange());
    }
  }
  // Required arguments are checked only when the JSON object parsed completely.
  checkRequired(schema, c, obj->incomplete, diags);
  return c;
}

std::vector<Attribute> JsonBody::JustAttributes(Diagnostics& diags) const {
  std::vector<Attribute> out;
  // Maps each name to its index in out, so a duplicate can cite the first definition's range.
  std::unordered_map<std::string_view, size_t> seen;
  for (const ObjectItem& item : obj->items) {
    std::string_view name = jsonKey(item);
    if (name == "//") continue;
    auto [it, added] = seen.emplace(name, out.size());
    if (!added) {
      diags.Error("Duplicate argument",
                  fmt::format("The argument {} was already set at {}.", util::Quote(name),
                              out[it->second].NameRange.String()),
                  item.key->SrcRange());
      continue;
    }
    out.push_back(jsonAttribute(item));
  }
  return out;
}

}  // namespace internal

}  // namespace ruleward::fcl
