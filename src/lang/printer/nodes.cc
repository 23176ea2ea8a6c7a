// The canonical layout of each kind of node, written as calls of `print`.
#include "lang/printer/internal/printer.h"
#include "util/check.h"

namespace ruleward::printer::internal {

namespace {

using T = token::Token;
using ws = whiteSpace;

constexpr ws blank = ws::blank;
constexpr ws vtab = ws::vtab;
constexpr ws newline = ws::newline;
constexpr ws formfeed = ws::formfeed;
constexpr ws ignore = ws::ignore;

bool isEmptyStmt(const ast::Node* s) { return s->kind() == ast::NodeKind::EmptyStmt; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Files and statement lists

void printer::file(const ast::File* f) {
  setComment(f->Doc);
  declList(f->Imports);
  declList(f->Params);
  declList(f->Stmts);
}

// Passes the output so far on to the next stages, keeping memory small for large files.
void printer::drain() {
  if (stage == nullptr || output.size() < (1 << 16)) return;
  stage->Write(output);
  output.clear();
  drained = true;
}

// Prints the items of one list of a file (imports, parameters or statements), each on its own
// line, keeping at most one blank line of the source between them. An alignment section ends
// before the first item and after every item that took several lines.
template <typename Item>
void printer::declList(const ast::NodeList<Item*>& list) {
  int line = 0;  // output line where the previous item started
  size_t i = 0;
  for (const Item* item : list) {
    if (isEmptyStmt(item)) continue;
    if (!outputEmpty()) {
      linebreak(lineFor(item->Pos()), 1, ignore, i == 0 || linesFrom(line) > 0);
    }
    recordLine(&line);
    if constexpr (std::is_same_v<Item, ast::ImportSpec>) {
      importSpec(item);
    } else if constexpr (std::is_same_v<Item, ast::ParamSpec>) {
      paramSpec(item);
    } else {
      stmt(item);
    }
    if (indent == 0) drain();
    i++;
  }
}

void printer::importSpec(const ast::ImportSpec* s) {
  setComment(s->Doc);
  print(s->Pos(), T::IMPORT, blank);
  if (s->Path != nullptr) expr(s->Path);
  if (s->Name != nullptr) {
    print(blank, T::AS, blank);
    expr(s->Name);
  }
}

void printer::paramSpec(const ast::ParamSpec* s) {
  setComment(s->Doc);
  print(s->Pos(), T::PARAM, blank);
  expr(s->Name);
  if (s->Default != nullptr) {
    print(blank, T::DEFAULT, blank);
    expr(s->Default);
  }
}

// Prints statements each on its own line, `nindent` levels deeper than the current level.
void printer::stmtList(const ast::NodeList<ast::Stmt*>& list, int nindent) {
  for (int k = 0; k < nindent; k++) print(ws::indent);
  declList(list);
  for (int k = 0; k < nindent; k++) print(ws::unindent);
}

// Blocks always take several lines.
void printer::block(const ast::BlockStmt* b, int nindent) {
  print(b->Lbrace, T::LBRACE);
  stmtList(b->List, nindent);
  linebreak(lineFor(b->Rbrace), 1, ignore, true);
  print(b->Rbrace, T::RBRACE);
}

void printer::stmt(const ast::Stmt* s) {
  print(s->Pos());
  switch (s->kind()) {
    case ast::NodeKind::BadStmt:
      printItem("BadStmt", true, true, T::ILLEGAL);
      return;
    case ast::NodeKind::EmptyStmt:
      return;
    case ast::NodeKind::ExprStmt:
      expr(static_cast<const ast::ExprStmt*>(s)->X);
      return;
    case ast::NodeKind::AssignStmt: {
      auto* a = static_cast<const ast::AssignStmt*>(s);
      expr(a->Lhs);
      print(blank, a->TokPos, a->Tok, blank);
      expr(a->Rhs);
      return;
    }
    case ast::NodeKind::BlockStmt:
      block(static_cast<const ast::BlockStmt*>(s), 1);
      return;
    case ast::NodeKind::IfStmt: {
      auto* i = static_cast<const ast::IfStmt*>(s);
      print(T::IF, blank);
      expr(i->Cond);
      print(blank);
      block(i->Body, 1);
      if (i->Else != nullptr) {
        print(blank, T::ELSE, blank);
        stmt(i->Else);
      }
      return;
    }
    case ast::NodeKind::ForStmt: {
      auto* f = static_cast<const ast::ForStmt*>(s);
      print(T::FOR, blank);
      expr(f->Expr);
      print(blank, T::AS, blank);
      expr(f->Name);
      if (f->Name2 != nullptr) {
        print(T::COMMA, blank);
        expr(f->Name2);
      }
      print(blank);
      block(f->Body, 1);
      return;
    }
    case ast::NodeKind::FuncDecl: {
      auto* d = static_cast<const ast::FuncDecl*>(s);
      setComment(d->Doc);
      print(T::FUNC, blank);
      expr(d->Name);
      params(d->Params);
      print(blank);
      block(d->Body, 1);
      return;
    }
    case ast::NodeKind::BranchStmt:
      print(static_cast<const ast::BranchStmt*>(s)->Tok);
      return;
    case ast::NodeKind::ReturnStmt: {
      auto* r = static_cast<const ast::ReturnStmt*>(s);
      print(T::RETURN);
      if (r->Result != nullptr) {
        print(blank);
        expr(r->Result);
      }
      return;
    }
    case ast::NodeKind::CaseStmt: {
      // `when` and `else` stand at the level of `case`.
      auto* c = static_cast<const ast::CaseStmt*>(s);
      print(T::CASE, blank);
      if (c->Expr != nullptr) expr(c->Expr);
      print(blank);
      block(c->Block, 0);
      return;
    }
    case ast::NodeKind::CaseWhenClause: {
      auto* c = static_cast<const ast::CaseWhenClause*>(s);
      if (c->Expr.empty()) {
        print(T::ELSE);
      } else {
        print(T::WHEN);
        for (size_t i = 0; i < c->Expr.size(); i++) {
          if (i > 0) print(T::COMMA);
          print(blank);
          expr(c->Expr[i]);
        }
      }
      print(c->Colon, T::COLON);
      stmtList(c->List, 1);
      return;
    }
    default:
      break;
  }
  RW_UNREACHABLE();
}

// ---------------------------------------------------------------------------------------------
// Expressions

void printer::expr1(const ast::Expr* x, int depth) {
  print(x->Pos());
  switch (x->kind()) {
    case ast::NodeKind::BadExpr:
      printItem("BadExpr", true, true, T::ILLEGAL);
      return;
    case ast::NodeKind::Ident:
      print(static_cast<const ast::Ident*>(x));
      return;
    case ast::NodeKind::BasicLit:
      print(static_cast<const ast::BasicLit*>(x));
      return;
    case ast::NodeKind::FuncLit: {
      auto* f = static_cast<const ast::FuncLit*>(x);
      print(T::FUNC);
      params(f->Params);
      funcBody(distanceFrom(f->Func), f->Body);
      return;
    }
    case ast::NodeKind::ListLit: {
      auto* l = static_cast<const ast::ListLit*>(x);
      print(T::LBRACK);
      elts(l->Lbrack, l->Elts, l->Rbrack);
      print(l->Rbrack, T::RBRACK);
      return;
    }
    case ast::NodeKind::MapLit: {
      auto* m = static_cast<const ast::MapLit*>(x);
      print(T::LBRACE);
      elts(m->Lbrace, m->Elts, m->Rbrace);
      print(m->Rbrace, T::RBRACE);
      return;
    }
    case ast::NodeKind::KeyValueExpr: {
      auto* kv = static_cast<const ast::KeyValueExpr*>(x);
      expr(kv->Key);
      print(kv->Colon, T::COLON, blank);
      expr(kv->Value);
      return;
    }
    case ast::NodeKind::QuantExpr:
      quant(static_cast<const ast::QuantExpr*>(x));
      return;
    case ast::NodeKind::UnaryExpr: {
      auto* u = static_cast<const ast::UnaryExpr*>(x);
      if (u->IsPostfix()) {
        expr(u->X);
        print(blank, u->OpPos, u->Op);
      } else {
        print(u->OpPos, u->Op);
        if (u->Op == T::NOTSTR) print(blank);
        expr(u->X);
      }
      return;
    }
    case ast::NodeKind::BinaryExpr:
      binaryExpr(static_cast<const ast::BinaryExpr*>(x), depth);
      return;
    case ast::NodeKind::ParenExpr: {
      auto* p = static_cast<const ast::ParenExpr*>(x);
      print(T::LPAREN);
      expr(p->X);
      print(p->Rparen, T::RPAREN);
      return;
    }
    case ast::NodeKind::SelectorExpr:
      selectorExpr(static_cast<const ast::SelectorExpr*>(x), false);
      return;
    case ast::NodeKind::IndexExpr: {
      auto* i = static_cast<const ast::IndexExpr*>(x);
      expr(i->X);
      print(i->Lbrack, T::LBRACK);
      expr(i->Index);
      print(i->Rbrack, T::RBRACK);
      return;
    }
    case ast::NodeKind::SliceExpr: {
      auto* s = static_cast<const ast::SliceExpr*>(x);
      expr(s->X);
      print(s->Lbrack, T::LBRACK);
      if (s->Low != nullptr) expr(s->Low);
      // Blanks around the colon only between two bounds of which one is a binary expression.
      bool spaced = s->Low != nullptr && s->High != nullptr &&
                    (s->Low->kind() == ast::NodeKind::BinaryExpr ||
                     s->High->kind() == ast::NodeKind::BinaryExpr);
      if (spaced) {
        print(blank, T::COLON, blank);
      } else {
        print(T::COLON);
      }
      if (s->High != nullptr) expr(s->High);
      print(s->Rbrack, T::RBRACK);
      return;
    }
    case ast::NodeKind::CallExpr: {
      auto* c = static_cast<const ast::CallExpr*>(x);
      bool wasIndented = false;
      if (c->Fun->kind() == ast::NodeKind::SelectorExpr) {
        wasIndented = selectorExpr(static_cast<const ast::SelectorExpr*>(c->Fun), true);
      } else {
        expr(c->Fun);
      }
      print(c->Lparen, T::LPAREN);
      elts(c->Lparen, c->Args, c->Rparen);
      print(c->Rparen, T::RPAREN);
      // A callee name moved to its own line keeps the arguments indented with it.
      if (wasIndented) print(ws::unindent);
      return;
    }
    case ast::NodeKind::RuleLit:
      rule(static_cast<const ast::RuleLit*>(x), depth);
      return;
    default:
      break;
  }
  RW_UNREACHABLE();
}

// Operands of a chain of binary operators stay on their source lines: a right operand that
// started a line after the end of its left operand starts one again (one line break; a blank
// line only before a comment). Such continuation lines are indented one level, except in a
// rule body (`depth` 2 and more).
void printer::binaryExpr(const ast::BinaryExpr* x, int depth) {
  // The break is decided against the line where the left operand ends, not where the
  // expression starts: a left operand spanning lines (a list, a call, or a function body that
  // this printer itself expands) must not push a right operand that followed it on the same
  // line onto a line of its own, or formatting the output again would change it.
  int line = lineFor(x->X->End());
  int yline = lineFor(x->Y->Pos());
  expr1(x->X, depth);
  if (x->OpNeg) print(blank, T::NOTSTR);
  print(blank, x->OpPos, x->Op);

  whiteSpace cont = depth < 2 ? ws::indent : ignore;
  bool printBlank = true;
  bool indented = false;
  if (line != yline && line > 0 && yline > 0) {
    if (!commentBefore(posFor(x->Y->Pos()))) yline = line + 1;
    if (linebreak(yline, 1, cont, true)) {
      printBlank = false;
      indented = cont == ws::indent;
    }
  }
  if (printBlank) print(blank);
  expr1(x->Y, depth);
  if (indented) print(ws::unindent);
}

// Prints `x.Sel`. A name on a later source line than the period goes on its own line, one
// level deeper; for a callee the caller ends that indentation after the arguments, which is
// reported by returning true. A number keeps a blank before the period: `1.w` and `07.e5`
// would scan as floats, so every number literal is followed by one, whatever its form.
bool printer::selectorExpr(const ast::SelectorExpr* x, bool isCallee) {
  expr(x->X);
  if (const auto* lit = ast::As<ast::BasicLit>(x->X);
      lit != nullptr && (lit->Kind == T::INT || lit->Kind == T::FLOAT)) {
    print(blank);
  }
  print(T::PERIOD);
  if (int line = lineFor(x->Sel->Pos()); pos.IsValid() && pos.Line < line) {
    print(ws::indent, newline, x->Sel->Pos(), x->Sel);
    if (!isCallee) print(ws::unindent);
    return isCallee;
  }
  print(x->Sel->Pos(), x->Sel);
  return false;
}

// Prints the elements of a call, list or map between the brackets at `prev0` and `next0`. A
// list written on one line stays on one line. Otherwise elements keep their source lines, are
// indented one level and end with a trailing comma when the closing bracket is on a later
// line; the values of key-value pairs that start lines are aligned in a column, in sections of
// elements of comparable size.
void printer::elts(token::Pos prev0, const ast::NodeList<ast::Expr*>& list, token::Pos next0) {
  if (list.empty()) return;

  const srcPos prev = posFor(prev0);
  const srcPos next = posFor(next0);
  int line = lineFor(list[0]->Pos());
  const int endLine = lineFor(list.back()->End());
  const bool hasComments = next.IsValid() && cinfo.coffset < next.Offset;

  // (A comment before a closing bracket on a later line keeps the list on several lines, so
  // that the comment stays inside the brackets.)
  if (prev.IsValid() && prev.Line == line && line == endLine &&
      (!next.IsValid() || next.Line == endLine || !hasComments)) {
    for (size_t i = 0; i < list.size(); i++) {
      if (i > 0) print(list[i]->Pos(), T::COMMA, blank);
      expr(list[i]);
    }
    return;
  }

  const int startLine = out.Line;  // output line of the opening bracket
  whiteSpace cont = ws::indent;
  int prevBreak = -1;  // index of the last element that started a line
  if (prev.IsValid() && prev.Line < line && linebreak(line, 0, cont, true)) {
    cont = ignore;
    prevBreak = 0;
  }

  int size = 0;
  int prevLine = prev.Line;
  int prevEndLine = 0;  // line where the previous element ended
  for (size_t i = 0; i < list.size(); i++) {
    const ast::Expr* x = list[i];
    line = lineFor(x->Pos());

    // The size of the element on one line (of the key, for a pair) decides whether it aligns
    // with the previous one; 0 means it does not fit or its size is unknown.
    int prevSize = size;
    size = nodeSize(x, maxEltSize);
    const auto* pair = ast::As<ast::KeyValueExpr>(x);
    if (size <= maxEltSize && prev.IsValid() && next.IsValid()) {
      if (pair != nullptr) size = nodeSize(pair->Key, maxEltSize);
    } else {
      size = 0;
    }
    bool useFF = true;
    if (prevSize > 0 && size > 0) {
      if (prevSize <= smallSize && size <= smallSize) {
        useFF = false;
      } else {
        double ratio = static_cast<double>(size) / prevSize;
        useFF = ratio <= 1.0 / alignRatio || ratio >= alignRatio;
      }
    }

    const bool needsLinebreak = 0 < prevLine && prevLine < line;
    // Whether the element starts an output line (it may follow a multi-line one on its line).
    bool startsLine = needsLinebreak;
    if (i > 0) {
      // The comma takes the position of the element after it, for comment placement, when
      // they share a line. (That includes an element starting on the line where a multi-line
      // previous one ended: a comment between them must land where it lands once the list is
      // on one line, so that formatting again does not move it.)
      if (!needsLinebreak || prevEndLine == line) print(x->Pos());
      print(T::COMMA);
      bool needsBlank = true;
      if (needsLinebreak &&
          linebreak(line, 0, cont, useFF || prevBreak + 1 < static_cast<int>(i))) {
        cont = ignore;
        prevBreak = static_cast<int>(i);
        needsBlank = false;
      }
      if (needsBlank) {
        print(blank);
        startsLine = false;
      }
    }

    if (list.size() > 1 && pair != nullptr && size > 0 && startsLine) {
      expr(pair->Key);
      print(pair->Colon, T::COLON, vtab);
      expr(pair->Value);
    } else {
      expr(x);
    }
    prevLine = line;
    prevEndLine = lineFor(x->End());
  }

  // Elements without comments that started on the line of the opening bracket and came out
  // on that line (the source broke lines only where the layout joins them, such as after the
  // colon of a pair) are a list on one line: formatting again keeps the closing bracket on
  // that line too.
  const bool oneLine = prev.IsValid() && prev.Line == lineFor(list[0]->Pos()) &&
                       out.Line == startLine && !hasComments;
  if (next.IsValid() && pos.Line < next.Line && !oneLine) {
    // The closing bracket is on a line of its own after a trailing comma.
    print(T::COMMA);
    if (cont == ignore) print(ws::unindent);
    print(formfeed);
    return;
  }
  if (cont == ignore) print(ws::unindent);
}

void printer::params(const ast::FieldList* f) {
  print(f->Opening, T::LPAREN);
  for (size_t i = 0; i < f->List.size(); i++) {
    if (i > 0) print(T::COMMA, blank);
    expr(f->List[i]);
  }
  // A comment with a line break between the last parameter and the closing parenthesis (the
  // source has a trailing comma there) cannot follow the parameter directly, where its line
  // break would end the statement: a trailing comma keeps it inside the parentheses.
  if (!f->List.empty() && impliedSemi && commentWithNewlineBefore(posFor(f->Closing))) {
    print(T::COMMA);
  }
  print(f->Closing, T::RPAREN);
}

// A function body written on one source line, with few and short statements, stays on one
// line; otherwise it is a block.
void printer::funcBody(int headerSize, const ast::BlockStmt* b) {
  if (headerSize + bodySize(b, maxBodySize) <= maxBodySize) {
    print(blank, b->Lbrace, T::LBRACE);
    if (!b->List.empty()) {
      print(blank);
      for (size_t i = 0; i < b->List.size(); i++) {
        if (i > 0) print(T::SEMICOLON, blank);
        stmt(b->List[i]);
      }
      print(blank);
    }
    print(b->Rbrace, T::RBRACE);
    return;
  }
  print(blank);
  block(b, 1);
}

void printer::rule(const ast::RuleLit* x, int depth) {
  print(x->Rule, T::RULE);
  if (x->When != nullptr) {
    print(blank, T::WHEN, blank);
    expr1(x->When, depth);
  }
  print(blank, x->Lbrace, T::LBRACE);
  int headerSize = distanceFrom(x->Rule);
  if (headerSize + exprBodySize(x->Lbrace, x->Expr, x->Rbrace, maxBodySize) <= maxBodySize) {
    print(blank);
    expr1(x->Expr, depth + 1);
    print(blank, x->Rbrace, T::RBRACE);
    return;
  }
  print(ws::indent);
  linebreak(lineFor(x->Rule) + 1, 1, ignore, true);
  expr1(x->Expr, depth + 1);
  print(ws::unindent, newline, x->Rbrace, T::RBRACE);
}

void printer::quant(const ast::QuantExpr* x) {
  print(x->OpPos, x->Op, blank);
  expr(x->Expr);
  print(blank, T::AS, blank);
  expr(x->Name);
  if (x->Name2 != nullptr) {
    print(T::COMMA, blank);
    expr(x->Name2);
  }
  print(blank, x->Lbrace, T::LBRACE);
  int headerSize = distanceFrom(x->OpPos);
  if (headerSize + exprBodySize(x->Lbrace, x->Body, x->Rbrace, maxBodySize) <= maxBodySize) {
    print(blank);
    expr(x->Body);
    print(blank, x->Rbrace, T::RBRACE);
    return;
  }
  print(ws::indent);
  linebreak(lineFor(x->Body->Pos()), 1, ignore, true);
  expr(x->Body);
  print(ws::unindent);
  linebreak(lineFor(x->Rbrace), 1, ignore, true);
  print(x->Rbrace, T::RBRACE);
}

}  // namespace ruleward::printer::internal
