/*
 * Gives syntax tree nodes their source extents, turns comment groups into plain text, names node
 * and object kinds, and keeps scopes of named objects. `Pos` and `End` follow a node's leftmost or
 * rightmost child in a loop until they reach a node that holds the position itself. `Walk` calls a
 * visitor on a node and, if the visitor returns one, walks the children in source order with it
 * and then calls it with null to mark the end. The first error from any child stops the walk and
 * is passed up. `Inspect` wraps a predicate as such a visitor.
 */
#include "lang/ast/ast.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "util/check.h"

namespace ruleward::ast {

using token::Token;

// Trees of large files run to millions of nodes: keep the most frequent ones small.
static_assert(sizeof(Ident) == 40 && sizeof(BasicLit) == 32 && sizeof(BinaryExpr) == 32 &&
              sizeof(UnaryExpr) == 24 && sizeof(SelectorExpr) == 24 && sizeof(AssignStmt) == 32);

// The table is indexed by the numeric value of `NodeKind`, so its order must match the enum's. The
// `static_assert` checks only the count, with `File` as the last kind.
std::string TypeName(NodeKind k) {
  static constexpr std::array<std::string_view, 34> names = {
      "BadExpr",      "Ident",        "BasicLit",  "FuncLit",        "ListLit",    "MapLit",
      "KeyValueExpr", "QuantExpr",    "UnaryExpr", "BinaryExpr",     "ParenExpr",  "SelectorExpr",
      "IndexExpr",    "SliceExpr",    "CallExpr",  "RuleLit",        "BadStmt",    "EmptyStmt",
      "ExprStmt",     "AssignStmt",   "BlockStmt", "IfStmt",         "ForStmt",    "FuncDecl",
      "BranchStmt",   "ReturnStmt",   "CaseStmt",  "CaseWhenClause", "ImportSpec", "ParamSpec",
      "Comment",      "CommentGroup", "FieldList", "File",
  };
  static_assert(names.size() == static_cast<size_t>(NodeKind::File) + 1);
  size_t i = static_cast<size_t>(k);
  // For example, `NodeKind::Ident` gives "*ast.Ident"; an out-of-range value such as 40 gives
  // "*ast.Node(40)".
  if (i < names.size()) return fmt::format("*ast.{}", names[i]);
  return fmt::format("*ast.Node({})", i);
}

// Positions. Both walks loop instead of recursing, so that long operator chains (`a + b + ...`)
// cost no stack.

token::Pos Node::Pos() const {
  // Kinds that begin with their own token return that token's position. Kinds that begin with a
  // child move `n` to that child and loop. For `a.b(c)`, CallExpr leads to its `Fun`, a
  // SelectorExpr, whose `X` is the Ident `a`, and the result is `a`'s `NamePos`.
  const Node* n = this;
  for (;;) {
    switch (n->kind()) {
      case NodeKind::BadExpr:
        return static_cast<const BadExpr*>(n)->From;
      case NodeKind::Ident:
        return static_cast<const Ident*>(n)->NamePos;
      case NodeKind::BasicLit:
        return static_cast<const BasicLit*>(n)->ValuePos;
      case NodeKind::FuncLit:
        return static_cast<const FuncLit*>(n)->Func;
      case NodeKind::ListLit:
        return static_cast<const ListLit*>(n)->Lbrack;
      case NodeKind::MapLit:
        return static_cast<const MapLit*>(n)->Lbrace;
      case NodeKind::KeyValueExpr:
        n = static_cast<const KeyValueExpr*>(n)->Key;
        continue;
      case NodeKind::QuantExpr:
        return static_cast<const QuantExpr*>(n)->OpPos;
      case NodeKind::UnaryExpr: {
        auto* u = static_cast<const UnaryExpr*>(n);
        // A prefix operator starts the expression, while a postfix one follows its operand, which
        // therefore starts it.
        if (!u->IsPostfix()) return u->OpPos;
        n = u->X;
        continue;
      }
      case NodeKind::BinaryExpr:
        n = static_cast<const BinaryExpr*>(n)->X;
        continue;
      case NodeKind::ParenExpr:
        return static_cast<const ParenExpr*>(n)->Lparen;
      case NodeKind::SelectorExpr:
        n = static_cast<const SelectorExpr*>(n)->X;
        continue;
      case NodeKind::IndexExpr:
        n = static_cast<const IndexExpr*>(n)->X;
        continue;
      case NodeKind::SliceExpr:
        n = static_cast<const SliceExpr*>(n)->X;
        continue;
      case NodeKind::CallExpr:
        n = static_cast<const CallExpr*>(n)->Fun;
        continue;
      case NodeKind::RuleLit:
        return static_cast<const RuleLit*>(n)->Rule;
      case NodeKind::BadStmt:
        return static_cast<const BadStmt*>(n)->From;
      case NodeKind::EmptyStmt:
        return static_cast<const EmptyStmt*>(n)->Semicolon;
      case NodeKind::ExprStmt:
        n = static_cast<const ExprStmt*>(n)->X;
        continue;
      case NodeKind::AssignStmt:
        n = static_cast<const AssignStmt*>(n)->Lhs;
        continue;
      case NodeKind::BlockStmt:
        return static_cast<const BlockStmt*>(n)->Lbrace;
      case NodeKind::IfStmt:
        return static_cast<const IfStmt*>(n)->If;
      case NodeKind::ForStmt:
        return static_cast<const ForStmt*>(n)->For;
      case NodeKind::FuncDecl:
        return static_cast<const FuncDecl*>(n)->Func;
      case NodeKind::BranchStmt:
        return static_cast<const BranchStmt*>(n)->TokPos;
      case NodeKind::ReturnStmt:
        return static_cast<const ReturnStmt*>(n)->Return;
      case NodeKind::CaseStmt:
        return static_cast<const CaseStmt*>(n)->Case;
      case NodeKind::CaseWhenClause:
        return static_cast<const CaseWhenClause*>(n)->TokPos;
      case NodeKind::ImportSpec:
        return static_cast<const ImportSpec*>(n)->ImportPos;
      case NodeKind::ParamSpec:
        return static_cast<const ParamSpec*>(n)->ParamPos;
      case NodeKind::Comment:
        return static_cast<const Comment*>(n)->Slash;
      case NodeKind::CommentGroup: {
        auto* g = static_cast<const CommentGroup*>(n);
        // An empty group has no position.
        if (g->List.empty()) return token::NoPos;
        return g->List.front()->Slash;
      }
      case NodeKind::FieldList:
        return static_cast<const FieldList*>(n)->Opening;
      case NodeKind::File: {
        auto* f = static_cast<const File*>(n);
        // Only the first import and the first parameter are checked. If either has no valid
        // position, the search moves on to the next list, and a file with nothing at all has
        // `NoPos`.
        if (!f->Imports.empty() && f->Imports.front()->Pos().IsValid()) {
          return f->Imports.front()->Pos();
        }
        if (!f->Params.empty() && f->Params.front()->Pos().IsValid()) {
          return f->Params.front()->Pos();
        }
        if (!f->Stmts.empty()) {
          n = f->Stmts.front();
          continue;
        }
        return token::NoPos;
      }
    }
    // Reached only for a kind value outside the enum.
    RW_UNREACHABLE();
  }
}

// Ends are one past the last character. Token-sized nodes add their spelling length to their
// position: an Ident "foo" at 10 ends at 13. Bracketed nodes end at their closing bracket plus 1.
token::Pos Node::End() const {
  const Node* n = this;
  for (;;) {
    switch (n->kind()) {
      case NodeKind::BadExpr:
        return static_cast<const BadExpr*>(n)->To;
      case NodeKind::Ident: {
        auto* id = static_cast<const Ident*>(n);
        return id->NamePos + static_cast<int64_t>(id->Name.size());
      }
      case NodeKind::BasicLit: {
        auto* lit = static_cast<const BasicLit*>(n);
        return lit->ValuePos + static_cast<int64_t>(lit->Value.size());
      }
      case NodeKind::FuncLit:
        return static_cast<const FuncLit*>(n)->Body->Rbrace + 1;
      case NodeKind::ListLit:
        return static_cast<const ListLit*>(n)->Rbrack + 1;
      case NodeKind::MapLit:
        return static_cast<const MapLit*>(n)->Rbrace + 1;
      case NodeKind::KeyValueExpr:
        n = static_cast<const KeyValueExpr*>(n)->Value;
        continue;
      case NodeKind::QuantExpr:
        return static_cast<const QuantExpr*>(n)->Rbrace + 1;
      case NodeKind::UnaryExpr: {
        auto* u = static_cast<const UnaryExpr*>(n);
        // A postfix operator ends the expression, so the end is the operator's position plus the
        // length of its spelling.
        if (u->IsPostfix()) return u->OpPos + static_cast<int64_t>(u->Op.Spelling().size());
        n = u->X;
        continue;
      }
      case NodeKind::BinaryExpr:
        n = static_cast<const BinaryExpr*>(n)->Y;
        continue;
      case NodeKind::ParenExpr:
        return static_cast<const ParenExpr*>(n)->Rparen + 1;
      case NodeKind::SelectorExpr:
        n = static_cast<const SelectorExpr*>(n)->Sel;
        continue;
      case NodeKind::IndexExpr:
        return static_cast<const IndexExpr*>(n)->Rbrack + 1;
      case NodeKind::SliceExpr:
        return static_cast<const SliceExpr*>(n)->Rbrack + 1;
      case NodeKind::CallExpr:
        return static_cast<const CallExpr*>(n)->Rparen + 1;
      case NodeKind::RuleLit:
        return static_cast<const RuleLit*>(n)->Rbrace + 1;
      case NodeKind::BadStmt:
        return static_cast<const BadStmt*>(n)->To;
      case NodeKind::EmptyStmt: {
        auto* s = static_cast<const EmptyStmt*>(n);
        // An implicit semicolon has no character in the source, so it ends where it stands; a
        // written one covers one character.
        return s->Implicit ? s->Semicolon : token::Pos(s->Semicolon + 1);
      }
      case NodeKind::ExprStmt:
        n = static_cast<const ExprStmt*>(n)->X;
        continue;
      case NodeKind::AssignStmt:
        n = static_cast<const AssignStmt*>(n)->Rhs;
        continue;
      case NodeKind::BlockStmt:
        return static_cast<const BlockStmt*>(n)->Rbrace + 1;
      case NodeKind::IfStmt: {
        auto* s = static_cast<const IfStmt*>(n);
        // An `if` ends with its last `else`: the loop follows `Else` until it finds a statement
        // without one.
        if (s->Else == nullptr) return s->Body->Rbrace + 1;
        n = s->Else;
        continue;
      }
      case NodeKind::ForStmt:
        return static_cast<const ForStmt*>(n)->Body->Rbrace + 1;
      case NodeKind::FuncDecl:
        return static_cast<const FuncDecl*>(n)->Body->Rbrace + 1;
      case NodeKind::BranchStmt: {
        auto* s = static_cast<const BranchStmt*>(n);
        return s->TokPos + static_cast<int64_t>(s->Tok.Spelling().size());
      }
      case NodeKind::ReturnStmt:
        n = static_cast<const ReturnStmt*>(n)->Result;
        continue;
      case NodeKind::CaseStmt:
        return static_cast<const CaseStmt*>(n)->Block->Rbrace + 1;
      case NodeKind::CaseWhenClause: {
        auto* c = static_cast<const CaseWhenClause*>(n);
        // With no statements, a when-clause ends at its colon.
        if (c->List.empty()) return c->Colon;
        n = c->List.back();
        continue;
      }
      case NodeKind::ImportSpec: {
        auto* s = static_cast<const ImportSpec*>(n);
        // A recorded `EndPos` wins. Otherwise the end is taken from `Name` when present, else from
        // `Path`.
        if (s->EndPos.IsValid()) return s->EndPos;
        n = s->Name != nullptr ? static_cast<const Node*>(s->Name) : s->Path;
        continue;
      }
      case NodeKind::ParamSpec: {
        auto* s = static_cast<const ParamSpec*>(n);
        n = s->Default != nullptr ? static_cast<const Node*>(s->Default) : s->Name;
        continue;
      }
      case NodeKind::Comment: {
        auto* c = static_cast<const Comment*>(n);
        // Without a recorded end, the comment's text length is counted from its first character.
        if (c->EndPos.IsValid()) return c->EndPos;
        return c->Slash + static_cast<int64_t>(c->Text.size());
      }
      case NodeKind::CommentGroup: {
        auto* g = static_cast<const CommentGroup*>(n);
        if (g->List.empty()) return token::NoPos;
        n = g->List.back();
        continue;
      }
      case NodeKind::FieldList:
        // Unlike the bracket cases above, this returns the closing position itself, without adding
        // 1.
        return static_cast<const FieldList*>(n)->Closing;
      case NodeKind::File: {
        auto* f = static_cast<const File*>(n);
        // The last statement is used only when its end is valid. Otherwise the last parameter is
        // used, then the last import.
        if (!f->Stmts.empty() && f->Stmts.back()->End().IsValid()) return f->Stmts.back()->End();
        if (!f->Params.empty()) return f->Params.back()->End();
        if (!f->Imports.empty()) return f->Imports.back()->End();
        return token::NoPos;
      }
    }
    RW_UNREACHABLE();
  }
}

// Comments

std::string CommentGroup::Text() const { return ast::Text(this); }

std::string Text(const CommentGroup* g) {
  if (g == nullptr) return {};
  std::vector<std::string_view> lines;
  for (const Comment* c : g->List) {
    std::string_view text = c->Text;
    if (text.starts_with("#")) {
      text.remove_prefix(1);
      if (text.starts_with(" ")) text.remove_prefix(1);
    } else if (text.starts_with("//")) {
      text.remove_prefix(2);
      if (text.starts_with(" ")) text.remove_prefix(1);
    } else if (text.starts_with("/*")) {
      text.remove_prefix(2);
      // `min` keeps a text shorter than two characters from being over-trimmed.
      text.remove_suffix(std::min<size_t>(2, text.size()));
    }
    for (;;) {
      size_t nl = text.find('\n');
      std::string_view line = text.substr(0, nl);
      size_t keep = line.find_last_not_of(" \t\n\r");
      // A line of only whitespace becomes empty, so it counts in the collapsing below.
      lines.push_back(keep == std::string_view::npos ? std::string_view()
                                                     : line.substr(0, keep + 1));
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
  }
  // Drop leading empty lines and collapse runs of empty lines into one.
  std::string out;
  // `any` records whether a line has been written yet, and `lastEmpty` whether the last written
  // line was empty.
  bool any = false;
  bool lastEmpty = false;
  for (std::string_view line : lines) {
    if (line.empty()) {
      if (!any || lastEmpty) continue;
      lastEmpty = true;
    } else {
      lastEmpty = false;
    }
    if (any) out += '\n';
    out += line;
    any = true;
  }
  return out;
}

// A null identifier prints as "<nil>".
std::string_view String(const Ident* id) { return id == nullptr ? "<nil>" : id->Name; }

// Scopes and objects

std::string_view String(ObjKind k) {
  switch (k) {
    case ObjKind::Bad:
      return "bad";
    case ObjKind::Pkg:
      return "package";
    case ObjKind::Con:
      return "const";
    case ObjKind::Typ:
      return "type";
    case ObjKind::Var:
      return "var";
    case ObjKind::Fun:
      return "func";
    case ObjKind::Lbl:
      return "label";
  }
  // Reached for values outside the enum.
  return "bad";
}

// Only objects declared by an import spec have a position: the alias when it matches the object's
// name, otherwise the import path. Every other object returns `NoPos`.
token::Pos Object::Pos() const {
  if (const ImportSpec* spec = As<ImportSpec>(Decl)) {
    if (spec->Name != nullptr && spec->Name->Name == Name) return spec->Name->Pos();
    if (spec->Path != nullptr) return spec->Path->Pos();
  }
  return token::NoPos;
}

Object* Scope::Lookup(std::string_view name) const {
  auto it = Objects.find(name);
  return it == Objects.end() ? nullptr : it->second;
}

// Keeps the first object per name: on a duplicate the map is left unchanged and the object already
// there is returned. Null means the insert succeeded.
Object* Scope::Insert(Object* obj) {
  auto [it, inserted] = Objects.try_emplace(obj->Name, obj);
  return inserted ? nullptr : it->second;
}

std::string Scope::String() const {
  // Prints the scope's address, then one "\tkind name" line per object in the map's iteration
  // order.
  std::string s = fmt::format("scope {} {{", fmt::ptr(this));
  if (!Objects.empty()) {
    s += '\n';
    for (const auto& [name, obj] : Objects) {
      s += fmt::format("\t{} {}\n", ast::String(obj->Kind), obj->Name);
    }
  }
  s += "}\n";
  return s;
}

// The default constructor gives a file its own empty arena, while the other requires a non-null
// one and checks for it.
File::File() : Node(ThisKind), Storage(std::make_unique<Arena>()) {}
File::File(std::unique_ptr<Arena> storage) : Node(ThisKind), Storage(std::move(storage)) {
  RW_CHECK(Storage != nullptr, "file without storage");
}
File::~File() = default;

// Walk

namespace {

template <typename T>
util::Status walkList(Visitor& v, NodeList<T> list) {
  // Stops at the first child whose walk fails.
  for (const Node* n : list) RW_RETURN_IF_ERROR(Walk(v, n));
  return util::OkStatus();
}

util::Status walkOpt(Visitor& v, const Node* n) {
  if (n == nullptr) return util::OkStatus();
  return Walk(v, n);
}

}  // namespace

namespace {

// Walks the children of `node` with `v`, in source order.
util::Status walkChildren(Visitor& v, const Node* node) {
  // Leaf kinds have no children. Every other kind visits its children in the order they appear in
  // the source. For example, a quantifier walks its expression before its names and body, and
  // absent children are skipped by `walkOpt`.
  switch (node->kind()) {
    case NodeKind::Comment:
    case NodeKind::BadExpr:
    case NodeKind::BasicLit:
    case NodeKind::Ident:
    case NodeKind::BadStmt:
    case NodeKind::EmptyStmt:
    case NodeKind::BranchStmt:
      return util::OkStatus();
    case NodeKind::CommentGroup:
      RW_RETURN_IF_ERROR(walkList(v, static_cast<const CommentGroup*>(node)->List));
      return util::OkStatus();
    case NodeKind::FieldList:
      RW_RETURN_IF_ERROR(walkList(v, static_cast<const FieldList*>(node)->List));
      return util::OkStatus();
    case NodeKind::ImportSpec: {
      auto* n = static_cast<const ImportSpec*>(node);
      RW_RETURN_IF_ERROR(walkOpt(v, n->Name));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Path));
      return util::OkStatus();
    }
    case NodeKind::ParamSpec: {
      auto* n = static_cast<const ParamSpec*>(node);
      RW_RETURN_IF_ERROR(walkOpt(v, n->Name));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Default));
      return util::OkStatus();
    }
    case NodeKind::File: {
      auto* n = static_cast<const File*>(node);
      RW_RETURN_IF_ERROR(walkList(v, n->Imports));
      RW_RETURN_IF_ERROR(walkList(v, n->Params));
      RW_RETURN_IF_ERROR(walkList(v, n->Stmts));
      return util::OkStatus();
    }
    case NodeKind::FuncDecl: {
      auto* n = static_cast<const FuncDecl*>(node);
      RW_RETURN_IF_ERROR(walkOpt(v, n->Name));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Params));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Body));
      return util::OkStatus();
    }
    case NodeKind::FuncLit: {
      auto* n = static_cast<const FuncLit*>(node);
      RW_RETURN_IF_ERROR(walkOpt(v, n->Params));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Body));
      return util::OkStatus();
    }
    case NodeKind::RuleLit: {
      auto* n = static_cast<const RuleLit*>(node);
      RW_RETURN_IF_ERROR(walkOpt(v, n->When));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Expr));
      return util::OkStatus();
    }
    case NodeKind::ListLit:
      RW_RETURN_IF_ERROR(walkList(v, static_cast<const ListLit*>(node)->Elts));
      return util::OkStatus();
    case NodeKind::MapLit:
      RW_RETURN_IF_ERROR(walkList(v, static_cast<const MapLit*>(node)->Elts));
      return util::OkStatus();
    case NodeKind::KeyValueExpr: {
      auto* n = static_cast<const KeyValueExpr*>(node);
      RW_RETURN_IF_ERROR(walkOpt(v, n->Key));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Value));
      return util::OkStatus();
    }
    case NodeKind::QuantExpr: {
      auto* n = static_cast<const QuantExpr*>(node);
      RW_RETURN_IF_ERROR(walkOpt(v, n->Expr));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Name));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Name2));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Body));
      return util::OkStatus();
    }
    case NodeKind::UnaryExpr:
      RW_RETURN_IF_ERROR(walkOpt(v, static_cast<const UnaryExpr*>(node)->X));
      return util::OkStatus();
    case NodeKind::ParenExpr:
      RW_RETURN_IF_ERROR(walkOpt(v, static_cast<const ParenExpr*>(node)->X));
      return util::OkStatus();
    case NodeKind::BinaryExpr: {
      auto* n = static_cast<const BinaryExpr*>(node);
      RW_RETURN_IF_ERROR(walkOpt(v, n->X));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Y));
      return util::OkStatus();
    }
    case NodeKind::SelectorExpr: {
      auto* n = static_cast<const SelectorExpr*>(node);
      RW_RETURN_IF_ERROR(walkOpt(v, n->X));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Sel));
      return util::OkStatus();
    }
    case NodeKind::IndexExpr: {
      auto* n = static_cast<const IndexExpr*>(node);
      RW_RETURN_IF_ERROR(walkOpt(v, n->X));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Index));
      return util::OkStatus();
    }
    case NodeKind::SliceExpr: {
      auto* n = static_cast<const SliceExpr*>(node);
      RW_RETURN_IF_ERROR(walkOpt(v, n->X));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Low));
      RW_RETURN_IF_ERROR(walkOpt(v, n->High));
      return util::OkStatus();
    }
    case NodeKind::CallExpr: {
      auto* n = static_cast<const CallExpr*>(node);
      RW_RETURN_IF_ERROR(walkOpt(v, n->Fun));
      RW_RETURN_IF_ERROR(walkList(v, n->Args));
      return util::OkStatus();
    }
    case NodeKind::ExprStmt:
      RW_RETURN_IF_ERROR(walkOpt(v, static_cast<const ExprStmt*>(node)->X));
      return util::OkStatus();
    case NodeKind::AssignStmt: {
      auto* n = static_cast<const AssignStmt*>(node);
      RW_RETURN_IF_ERROR(walkOpt(v, n->Lhs));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Rhs));
      return util::OkStatus();
    }
    case NodeKind::BlockStmt:
      RW_RETURN_IF_ERROR(walkList(v, static_cast<const BlockStmt*>(node)->List));
      return util::OkStatus();
    case NodeKind::IfStmt: {
      auto* n = static_cast<const IfStmt*>(node);
      RW_RETURN_IF_ERROR(walkOpt(v, n->Cond));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Body));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Else));
      return util::OkStatus();
    }
    case NodeKind::ForStmt: {
      auto* n = static_cast<const ForStmt*>(node);
      RW_RETURN_IF_ERROR(walkOpt(v, n->Expr));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Name));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Name2));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Body));
      return util::OkStatus();
    }
    case NodeKind::ReturnStmt:
      RW_RETURN_IF_ERROR(walkOpt(v, static_cast<const ReturnStmt*>(node)->Result));
      return util::OkStatus();
    case NodeKind::CaseStmt: {
      auto* n = static_cast<const CaseStmt*>(node);
      RW_RETURN_IF_ERROR(walkOpt(v, n->Expr));
      RW_RETURN_IF_ERROR(walkOpt(v, n->Block));
      return util::OkStatus();
    }
    case NodeKind::CaseWhenClause: {
      auto* n = static_cast<const CaseWhenClause*>(node);
      RW_RETURN_IF_ERROR(walkList(v, n->Expr));
      RW_RETURN_IF_ERROR(walkList(v, n->List));
      return util::OkStatus();
    }
  }
  // Every enum kind is handled above, so only a value outside the enum reaches this; `TypeName`
  // then prints it as "*ast.Node(N)".
  return util::Error(fmt::format("unexpected node type {} when walking", TypeName(node->kind())));
}

}  // namespace

// The visitor returned by `Visit(node)` may differ from the caller's, and it receives the children
// and the closing `Visit(nullptr)`. A null return skips both. If a child's walk fails, the closing
// call is never made.
util::Status Walk(Visitor& visitor, const Node* node) {
  if (node == nullptr) return util::OkStatus();
  Visitor* v = visitor.Visit(node);
  if (v == nullptr) return util::OkStatus();
  RW_RETURN_IF_ERROR(walkChildren(*v, node));
  v->Visit(nullptr);
  return util::OkStatus();
}

namespace {

// Turns a predicate into a visitor: true continues into the node's children with the same
// inspector, and false skips them. The end-of-children call (null) is ignored. The reference to
// the predicate lives only as long as `Inspect`'s call.
class inspector final : public Visitor {
 public:
  explicit inspector(const std::function<bool(const Node*)>& fn) : f(fn) {}
  Visitor* Visit(const Node* node) override {
    if (node == nullptr) return nullptr;
    return f(node) ? this : nullptr;
  }

 private:
  const std::function<bool(const Node*)>& f;
};

}  // namespace

// `f` sees `node` and then its descendants in preorder, and returning false prunes that node's
// subtree.
void Inspect(const Node* node, const std::function<bool(const Node*)>& f) {
  inspector v(f);
  // Every kind a parser produces is known to `Walk`, so it cannot fail here.
  (void)Walk(v, node);
}

}  // namespace ruleward::ast
