/*
 * Renders a syntax tree as indented text, one line per node. `dumper` walks the tree recursively:
 * `node` writes a line's indent, role, type name, the kind's scalar fields and its extent. Then
 * `children` calls back into `node` or `list` for each child with the depth one higher. All output
 * accumulates in a single string that `Done` hands over at the end, so one dumper serves one dump.
 */
#include "lang/ast/debug.h"

#include <fmt/format.h>

#include "lang/token/position.h"
#include "util/check.h"
#include "util/quote.h"

namespace ruleward::ast {

namespace {

class dumper {
 public:
  explicit dumper(const token::FileSet* files) : fset(files) {}

  // Moves the buffer out, leaving it valid but unspecified, so this is called once, after the dump
  // is complete.
  std::string Done() { return std::move(out); }

  // Null children are skipped here, so callers can pass optional fields without checking them.
  void node(std::string_view role, const Node* n, int depth) {
    if (n == nullptr) return;
    // Two blanks per depth level; the root is at depth 0.
    out.append(static_cast<size_t>(depth) * 2, ' ');
    // The root is given an empty role and so gets no "role: " prefix.
    if (!role.empty()) {
      out += role;
      out += ": ";
    }
    std::string type = TypeName(n->kind());
    out += std::string_view(type).substr(5);  // without "*ast."

    // For example, an identifier x at 10 dumped as child X at depth 1 without a file set prints "
    // X: Ident x 10-11".
    fields(n);
    out += ' ';
    out += pos(n->Pos());
    out += '-';
    out += pos(n->End());
    out += '\n';
    // Children follow the node's own line, so the dump reads in preorder.
    children(n, depth + 1);
  }

 private:
  // An invalid position prints "-". Without a file set, or for a position the set cannot map, the
  // raw integer is printed; only a mapped position prints as line:column.
  std::string pos(token::Pos p) const {
    if (!p.IsValid()) return "-";
    if (fset == nullptr) return std::to_string(static_cast<int64_t>(p));
    token::Position position = fset->PositionFor(p, false);
    if (!position.IsValid()) return std::to_string(static_cast<int64_t>(p));
    return fmt::format("{}:{}", position.Line, position.Column);
  }

  void op(token::Token tok) {
    out += " op=";
    out += util::Quote(tok.String());
  }

  // Only kinds with scalar data print anything here. Every kind is listed and there is no default,
  // so a switch-coverage warning can flag a kind added later and left unhandled.
  void fields(const Node* n) {
    switch (n->kind()) {
      case NodeKind::Ident:
        out += ' ';
        out += static_cast<const Ident*>(n)->Name;
        return;
      case NodeKind::BasicLit: {
        auto* lit = static_cast<const BasicLit*>(n);
        out += ' ';
        // The literal's token kind is printed before its stored value.
        out += lit->Kind.String();
        out += ' ';
        out += lit->Value;
        return;
      }
      case NodeKind::QuantExpr:
        op(static_cast<const QuantExpr*>(n)->Op);
        return;
      case NodeKind::UnaryExpr:
        op(static_cast<const UnaryExpr*>(n)->Op);
        return;
      case NodeKind::BinaryExpr: {
        auto* b = static_cast<const BinaryExpr*>(n);
        op(b->Op);
        // OpNeg shows as a separate "neg" flag after the operator.
        if (b->OpNeg) out += " neg";
        return;
      }
      case NodeKind::EmptyStmt:
        // Only an implicit empty statement gets a flag; an explicit one prints no field.
        if (static_cast<const EmptyStmt*>(n)->Implicit) out += " implicit";
        return;
      case NodeKind::AssignStmt:
        op(static_cast<const AssignStmt*>(n)->Tok);
        return;
      case NodeKind::BranchStmt:
        op(static_cast<const BranchStmt*>(n)->Tok);
        return;
      case NodeKind::Comment:
        out += ' ';
        out += util::Quote(static_cast<const Comment*>(n)->Text);
        return;
      case NodeKind::BadExpr:
      case NodeKind::FuncLit:
      case NodeKind::ListLit:
      case NodeKind::MapLit:
      case NodeKind::KeyValueExpr:
      case NodeKind::ParenExpr:
      case NodeKind::SelectorExpr:
      case NodeKind::IndexExpr:
      case NodeKind::SliceExpr:
      case NodeKind::CallExpr:
      case NodeKind::RuleLit:
      case NodeKind::BadStmt:
      case NodeKind::ExprStmt:
      case NodeKind::BlockStmt:
      case NodeKind::IfStmt:
      case NodeKind::ForStmt:
      case NodeKind::FuncDecl:
      case NodeKind::ReturnStmt:
      case NodeKind::CaseStmt:
      case NodeKind::CaseWhenClause:
      case NodeKind::ImportSpec:
      case NodeKind::ParamSpec:
      case NodeKind::CommentGroup:
      case NodeKind::FieldList:
      case NodeKind::File:
        return;
    }
  }

  template <typename T>
  void list(std::string_view role, NodeList<T> items, int depth) {
    // Each element gets its index in the role, as in "Args[1]". A null element is skipped by
    // `node` without shifting later indices.
    for (size_t i = 0; i < items.size(); i++) node(fmt::format("{}[{}]", role, i), items[i], depth);
  }

  // `d` is already the children's depth. The order of calls in each case fixes the order of the
  // child lines, e.g. X before Y.
  void children(const Node* n, int d) {
    switch (n->kind()) {
      case NodeKind::BadExpr:
      case NodeKind::Ident:
      case NodeKind::BasicLit:
      case NodeKind::BadStmt:
      case NodeKind::EmptyStmt:
      case NodeKind::BranchStmt:
      case NodeKind::Comment:
        // These kinds have no child nodes.
        return;
      case NodeKind::FuncLit: {
        auto* f = static_cast<const FuncLit*>(n);
        node("Params", f->Params, d);
        node("Body", f->Body, d);
        return;
      }
      case NodeKind::ListLit:
        list("Elts", static_cast<const ListLit*>(n)->Elts, d);
        return;
      case NodeKind::MapLit:
        list("Elts", static_cast<const MapLit*>(n)->Elts, d);
        return;
      case NodeKind::KeyValueExpr: {
        auto* kv = static_cast<const KeyValueExpr*>(n);
        node("Key", kv->Key, d);
        node("Value", kv->Value, d);
        return;
      }
      case NodeKind::QuantExpr: {
        auto* q = static_cast<const QuantExpr*>(n);
        // The quantifier's operand, up to two names and its body, in that order; an absent name
        // prints nothing.
        node("Expr", q->Expr, d);
        node("Name", q->Name, d);
        node("Name2", q->Name2, d);
        node("Body", q->Body, d);
        return;
      }
      case NodeKind::UnaryExpr:
        node("X", static_cast<const UnaryExpr*>(n)->X, d);
        return;
      case NodeKind::BinaryExpr: {
        auto* b = static_cast<const BinaryExpr*>(n);
        node("X", b->X, d);
        node("Y", b->Y, d);
        return;
      }
      case NodeKind::ParenExpr:
        node("X", static_cast<const ParenExpr*>(n)->X, d);
        return;
      case NodeKind::SelectorExpr: {
        auto* s = static_cast<const SelectorExpr*>(n);
        node("X", s->X, d);
        node("Sel", s->Sel, d);
        return;
      }
      case NodeKind::IndexExpr: {
        auto* x = static_cast<const IndexExpr*>(n);
        node("X", x->X, d);
        node("Index", x->Index, d);
        return;
      }
      case NodeKind::SliceExpr: {
        auto* s = static_cast<const SliceExpr*>(n);
        node("X", s->X, d);
        node("Low", s->Low, d);
        node("High", s->High, d);
        return;
      }
      case NodeKind::CallExpr: {
        auto* c = static_cast<const CallExpr*>(n);
        node("Fun", c->Fun, d);
        list("Args", c->Args, d);
        return;
      }
      case NodeKind::RuleLit: {
        auto* r = static_cast<const RuleLit*>(n);
        // A rule's doc comment group is listed as an ordinary child with role Doc.
        node("Doc", r->Doc, d);
        node("When", r->When, d);
        node("Expr", r->Expr, d);
        return;
      }
      case NodeKind::ExprStmt:
        node("X", static_cast<const ExprStmt*>(n)->X, d);
        return;
      case NodeKind::AssignStmt: {
        auto* a = static_cast<const AssignStmt*>(n);
        node("Lhs", a->Lhs, d);
        node("Rhs", a->Rhs, d);
        return;
      }
      case NodeKind::BlockStmt:
        list("List", static_cast<const BlockStmt*>(n)->List, d);
        return;
      case NodeKind::IfStmt: {
        auto* s = static_cast<const IfStmt*>(n);
        node("Cond", s->Cond, d);
        node("Body", s->Body, d);
        node("Else", s->Else, d);
        return;
      }
      case NodeKind::ForStmt: {
        auto* s = static_cast<const ForStmt*>(n);
        node("Expr", s->Expr, d);
        node("Name", s->Name, d);
        node("Name2", s->Name2, d);
        node("Body", s->Body, d);
        return;
      }
      case NodeKind::FuncDecl: {
        auto* f = static_cast<const FuncDecl*>(n);
        node("Doc", f->Doc, d);
        node("Name", f->Name, d);
        node("Params", f->Params, d);
        node("Body", f->Body, d);
        return;
      }
      case NodeKind::ReturnStmt:
        node("Result", static_cast<const ReturnStmt*>(n)->Result, d);
        return;
      case NodeKind::CaseStmt: {
        auto* s = static_cast<const CaseStmt*>(n);
        node("Expr", s->Expr, d);
        node("Block", s->Block, d);
        return;
      }
      case NodeKind::CaseWhenClause: {
        auto* c = static_cast<const CaseWhenClause*>(n);
        // A clause's conditions and statements are both lists, printed as "Expr[i]" and then
        // "List[i]".
        list("Expr", c->Expr, d);
        list("List", c->List, d);
        return;
      }
      case NodeKind::ImportSpec: {
        auto* s = static_cast<const ImportSpec*>(n);
        node("Doc", s->Doc, d);
        node("Name", s->Name, d);
        node("Path", s->Path, d);
        node("Comment", s->Comment, d);
        return;
      }
      case NodeKind::ParamSpec: {
        auto* s = static_cast<const ParamSpec*>(n);
        node("Doc", s->Doc, d);
        node("Name", s->Name, d);
        node("Default", s->Default, d);
        node("Comment", s->Comment, d);
        return;
      }
      case NodeKind::CommentGroup:
        list("List", static_cast<const CommentGroup*>(n)->List, d);
        return;
      case NodeKind::FieldList:
        list("List", static_cast<const FieldList*>(n)->List, d);
        return;
      case NodeKind::File: {
        auto* f = static_cast<const File*>(n);
        // A file lists its doc, imports, parameters and statements, then every comment group it
        // holds.
        node("Doc", f->Doc, d);
        list("Imports", f->Imports, d);
        list("Params", f->Params, d);
        list("Stmts", f->Stmts, d);
        list("Comments", f->Comments, d);
        // Unresolved identifiers are listed as names rather than nodes, all on one line at child
        // depth. For a file at depth 0 with a and b unresolved, this prints "  Unresolved: a b".
        if (!f->Unresolved.empty()) {
          out.append(static_cast<size_t>(d) * 2, ' ');
          out += "Unresolved:";
          for (const Ident* id : f->Unresolved) {
            out += ' ';
            out += id->Name;
          }
          out += '\n';
        }
        return;
      }
    }
    // Reached only if the kind lies outside every case above, since each case returns.
    RW_UNREACHABLE();
  }

  // May be null; then positions print as raw integers.
  const token::FileSet* fset;
  std::string out;
};

}  // namespace

// The root is dumped at depth 0 with an empty role; a null node yields an empty string.
std::string DebugString(const Node* node, const token::FileSet* fset) {
  dumper d(fset);
  d.node("", node, 0);
  return d.Done();
}

}  // namespace ruleward::ast
