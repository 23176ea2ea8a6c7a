#include "fcl/body.h"

#include <fmt/format.h>

#include <string>
#include <unordered_map>
#include <utility>

#include "fcl/internal/bodies.h"
#include "util/check.h"
#include "util/quote.h"

namespace ruleward::fcl {

const Attribute* BodyContent::FindAttribute(std::string_view name) const {
  for (const Attribute& a : Attributes) {
    if (a.Name == name) return &a;
  }
  return nullptr;
}

File::File(std::string_view name, std::unique_ptr<fcl::Body> b, std::unique_ptr<Expression> root)
    : filename(InternFilename(name)), ownedBody(std::move(b)), jsonRoot(std::move(root)) {
  if (ownedBody) {
    body = ownedBody.get();
  } else {
    RW_CHECK(jsonRoot && jsonRoot->kind() == Expression::Kind::OBJECT, "file without a body");
    body = &static_cast<internal::JsonObjectExpr&>(*jsonRoot).body;
  }
}

File::~File() = default;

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

std::string countLabels(size_t n) { return n == 1 ? "1 label" : fmt::format("{} labels", n); }

// Checks the label count of a native block; reports and returns false when it is wrong.
bool checkLabels(const Block& b, const BlockHeaderSchema& hs, Diagnostics& diags) {
  size_t want = hs.LabelNames.size();
  size_t have = b.Labels.size();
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

const std::string& jsonKey(const ObjectItem& item) {
  return static_cast<const LiteralExpr&>(*item.key).val.AsString();
}

// Turns the value of a JSON block property into blocks: one object level per label, then a
// body object or an array of body objects.
void expandJsonBlocks(const Expression& v, const BlockHeaderSchema& hs, const Range& typeRange,
                      std::vector<std::string>& labels, std::vector<Range>& labelRanges,
                      BodyContent& c, Diagnostics& diags) {
  if (labels.size() < hs.LabelNames.size()) {
    if (v.kind() != Expression::Kind::OBJECT) {
      diags.Error("Incorrect JSON value type",
                  fmt::format("A JSON object is required here, whose property names are the {} "
                              "labels of {} blocks.",
                              hs.LabelNames[labels.size()], util::Quote(hs.Type)),
                  v.SrcRange());
      return;
    }
    for (const ObjectItem& item : static_cast<const JsonObjectExpr&>(v).items) {
      labels.push_back(jsonKey(item));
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

BodyContent NativeBody::content(const BodySchema& schema, bool partial,
                                Diagnostics& diags) const {
  BodyContent c;
  c.MissingItemRange = missing;
  for (const Attribute& a : attrs) {
    if (findAttr(schema, a.Name) != nullptr) {
      c.Attributes.push_back(a);
    } else if (!partial) {
      std::string detail =
          fmt::format("An argument named {} is not expected here.", util::Quote(a.Name));
      if (findBlock(schema, a.Name) != nullptr) {
        detail += fmt::format(" Did you mean to define a block of type {}?", util::Quote(a.Name));
      }
      diags.Error("Unsupported argument", std::move(detail), a.NameRange);
    }
  }
  for (const Block& b : blocks) {
    const BlockHeaderSchema* hs = findBlock(schema, b.Type);
    if (hs == nullptr) {
      if (partial) continue;
      std::string detail =
          fmt::format("Blocks of type {} are not expected here.", util::Quote(b.Type));
      if (findAttr(schema, b.Type) != nullptr) {
        detail += fmt::format(
            " Did you mean to define argument {}? If so, use the equals sign to assign it a "
            "value.",
            util::Quote(b.Type));
      }
      diags.Error("Unsupported block type", std::move(detail), b.TypeRange);
      continue;
    }
    if (checkLabels(b, *hs, diags)) c.Blocks.push_back(b);
  }
  checkRequired(schema, c, incomplete, diags);
  return c;
}

std::vector<Attribute> NativeBody::JustAttributes(Diagnostics& diags) const {
  for (const Block& b : blocks) {
    diags.Error(fmt::format("Unexpected {} block", util::Quote(b.Type)),
                "Blocks are not allowed here.", b.TypeRange);
  }
  return attrs;
}

Range JsonBody::MissingItemRange() const { return obj->openBrace; }

BodyContent JsonBody::content(const BodySchema& schema, bool partial, Diagnostics& diags) const {
  BodyContent c;
  c.MissingItemRange = obj->openBrace;
  std::vector<std::string> labels;
  std::vector<Range> labelRanges;
  for (const ObjectItem& item : obj->items) {
    const std::string& name = jsonKey(item);
    if (name == "//") continue;  // a comment property
    if (findAttr(schema, name) != nullptr) {
      if (const Attribute* prev = c.FindAttribute(name)) {
        diags.Error("Duplicate argument",
                    fmt::format("The argument {} was already set at {}.", util::Quote(name),
                                prev->NameRange.String()),
                    item.key->SrcRange());
        continue;
      }
      c.Attributes.push_back({name, item.value.get(),
                              Range::Between(item.key->SrcRange(), item.value->SrcRange()),
                              item.key->SrcRange()});
    } else if (const BlockHeaderSchema* hs = findBlock(schema, name)) {
      expandJsonBlocks(*item.value, *hs, item.key->SrcRange(), labels, labelRanges, c, diags);
    } else if (!partial) {
      diags.Error("Extraneous JSON object property",
                  fmt::format("No argument or block type is named {}.", util::Quote(name)),
                  item.key->SrcRange());
    }
  }
  checkRequired(schema, c, obj->incomplete, diags);
  return c;
}

std::vector<Attribute> JsonBody::JustAttributes(Diagnostics& diags) const {
  std::vector<Attribute> out;
  std::unordered_map<std::string_view, size_t> seen;
  for (const ObjectItem& item : obj->items) {
    const std::string& name = jsonKey(item);
    if (name == "//") continue;
    auto [it, added] = seen.emplace(name, out.size());
    if (!added) {
      diags.Error("Duplicate argument",
                  fmt::format("The argument {} was already set at {}.", util::Quote(name),
                              out[it->second].NameRange.String()),
                  item.key->SrcRange());
      continue;
    }
    out.push_back({name, item.value.get(),
                   Range::Between(item.key->SrcRange(), item.value->SrcRange()),
                   item.key->SrcRange()});
  }
  return out;
}

}  // namespace internal

}  // namespace ruleward::fcl
