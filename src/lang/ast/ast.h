// The syntax tree of a policy file: the nodes the parser builds, the semantic checks inspect, the
// evaluator interprets and the printer formats, with their comments, source extents and `Walk`.
//
// Representation. Every node is a `final` struct deriving from `Expr`, `Stmt`, `Spec` or
// directly from `Node`; `Node` carries a `NodeKind` tag set by each constructor, so passes
// dispatch with one `switch (node->kind())` and a `static_cast` (or `As<T>`). Nodes have no
// virtual functions and are trivially destructible: all of a tree's nodes, lists and copied
// strings live in the `Arena` owned by its `ast::File` (or by whatever owns an expression parsed
// on its own), and children are plain pointers into it; `nullptr` means "absent". A tree must not
// outlive its arena. Names (`Ident::Name`), literal texts (`BasicLit::Value`) and comment texts
// are `std::string_view`s into the source text held by that arena (or into the arena itself).
// Some nodes declare their token and flag fields first, so that these share the first word with
// the kind tag; constructors still take the fields in their documented order.
//
// Positions are `token::Pos` values of the `FileSet` the file was parsed into; `Pos()` is the
// node's first character and `End()` the position just after it.
//
// Threading: a tree is built by one thread; once built (and checked) it is read-only and may be
// read by any number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lang/ast/arena.h"
#include "lang/token/position.h"
#include "lang/token/token.h"
#include "util/result.h"

namespace ruleward::ast {

// The kind of a node. Expressions, statements and specifications each form one contiguous
// range, in the order of the tables of this header.
enum class NodeKind : uint8_t {
  // Expressions.
  BadExpr,
  Ident,
  BasicLit,
  FuncLit,
  ListLit,
  MapLit,
  KeyValueExpr,
  QuantExpr,
  UnaryExpr,
  BinaryExpr,
  ParenExpr,
  SelectorExpr,
  IndexExpr,
  SliceExpr,
  CallExpr,
  RuleLit,
  // Statements.
  BadStmt,
  EmptyStmt,
  ExprStmt,
  AssignStmt,
  BlockStmt,
  IfStmt,
  ForStmt,
  FuncDecl,
  BranchStmt,
  ReturnStmt,
  CaseStmt,
  CaseWhenClause,
  // Specifications.
  ImportSpec,
  ParamSpec,
  // Others.
  Comment,
  CommentGroup,
  FieldList,
  File,
};

constexpr bool IsExprKind(NodeKind k) { return k <= NodeKind::RuleLit; }
constexpr bool IsStmtKind(NodeKind k) {
  return k >= NodeKind::BadStmt && k <= NodeKind::CaseWhenClause;
}
constexpr bool IsSpecKind(NodeKind k) {
  return k == NodeKind::ImportSpec || k == NodeKind::ParamSpec;
}

// The name of a node kind as messages print a node's type ("*ast.BinaryExpr"); "*ast.Node(N)"
// for a value outside the enumeration.
std::string TypeName(NodeKind k);

// Base of every node.
class Node {
 public:
  NodeKind kind() const { return nodeKind; }

  // The position of the node's first character.
  token::Pos Pos() const;
  // The position just after the node's last character.
  token::Pos End() const;

 protected:
  explicit constexpr Node(NodeKind k) : nodeKind(k) {}

 private:
  NodeKind nodeKind;
};

// An expression node.
struct Expr : Node {
 protected:
  using Node::Node;
};

// A statement node.
struct Stmt : Node {
 protected:
  using Node::Node;
};

// A specification node: `ImportSpec` or `ParamSpec`.
struct Spec : Node {
 protected:
  using Node::Node;
};

struct Object;
struct BlockStmt;
struct FieldList;

// ---------------------------------------------------------------------------------------------
// Comments

// One comment: `//` or `#` to the end of the line (without the newline), or `/*` to `*/`.
//
// `End` is `EndPos` when set, else `Slash` plus the length of `Text`. The parser sets `EndPos`
// from the comment's extent in the source: carriage returns removed from `Text` would put the
// end too early, on an earlier line for a general comment with one before a newline.
struct Comment final : Node {
  static constexpr NodeKind ThisKind = NodeKind::Comment;
  Comment() : Node(ThisKind) {}
  Comment(token::Pos slash, std::string_view text, token::Pos end = token::NoPos)
      : Node(ThisKind), Slash(slash), Text(text), EndPos(end) {}

  token::Pos Slash;  // first character of the comment, `/` or `#`
  // The comment text as scanned: carriage returns removed, except one that keeps a `*` and
  // a `/` inside a general comment apart.
  std::string_view Text;
  token::Pos EndPos;  // just after the comment's last byte in the source; NoPos unless set
};

// A run of comments with no blank line between them.
struct CommentGroup final : Node {
  static constexpr NodeKind ThisKind = NodeKind::CommentGroup;
  CommentGroup() : Node(ThisKind) {}
  explicit CommentGroup(NodeList<Comment*> list) : Node(ThisKind), List(list) {}

  NodeList<Comment*> List;  // at least one comment

  // The text of the group without comment markers; see `ast::Text`.
  std::string Text() const;
};

// The text of a comment group without comment markers, as used for the descriptions of policies,
// modules, rules and parameters: `#` and `//` lose their marker and one following blank, `/*`
// comments their delimiters; trailing blanks are removed from every line, leading empty lines
// are dropped and runs of empty lines collapse into one. Empty for an absent group.
std::string Text(const CommentGroup* g);

// ---------------------------------------------------------------------------------------------
// Expressions

// A syntactically bad expression, covering the source range [From, To).
struct BadExpr final : Expr {
  static constexpr NodeKind ThisKind = NodeKind::BadExpr;
  BadExpr() : Expr(ThisKind) {}
  BadExpr(token::Pos from, token::Pos to) : Expr(ThisKind), From(from), To(to) {}

  token::Pos From;
  token::Pos To;
};

struct Ident final : Expr {
  static constexpr NodeKind ThisKind = NodeKind::Ident;
  Ident() : Expr(ThisKind) {}
  Ident(token::Pos namePos, std::string_view name) : Expr(ThisKind), NamePos(namePos), Name(name) {}

  token::Pos NamePos;
  std::string_view Name;
  ast::Object* Obj = nullptr;  // normally absent

  // The name.
  std::string_view String() const { return Name; }
};

// The name of `id`, or "<nil>" for an absent identifier.
std::string_view String(const Ident* id);

// An INT, FLOAT or STRING literal. `Value` is its source text, strings with their quotes and
// escapes unprocessed; evaluators decode it.
struct BasicLit final : Expr {
  static constexpr NodeKind ThisKind = NodeKind::BasicLit;
  BasicLit() : Expr(ThisKind) {}
  BasicLit(token::Pos valuePos, token::Token kind, std::string_view value)
      : Expr(ThisKind), Kind(kind), ValuePos(valuePos), Value(value) {}

  token::Token Kind;  // declared first to share the word of the kind tag
  token::Pos ValuePos;
  std::string_view Value;
};

// `func(params) { body }`.
struct FuncLit final : Expr {
  static constexpr NodeKind ThisKind = NodeKind::FuncLit;
  FuncLit() : Expr(ThisKind) {}
  FuncLit(token::Pos func, FieldList* params, BlockStmt* body)
      : Expr(ThisKind), Func(func), Params(params), Body(body) {}

  token::Pos Func;
  FieldList* Params = nullptr;
  BlockStmt* Body = nullptr;
};

// `[a, b, ...]`.
struct ListLit final : Expr {
  static constexpr NodeKind ThisKind = NodeKind::ListLit;
  ListLit() : Expr(ThisKind) {}
  ListLit(token::Pos lbrack, NodeList<Expr*> elts, token::Pos rbrack)
      : Expr(ThisKind), Lbrack(lbrack), Elts(elts), Rbrack(rbrack) {}

  token::Pos Lbrack;
  NodeList<Expr*> Elts;
  token::Pos Rbrack;
};

// `{k: v, ...}`; every element is a `KeyValueExpr`.
struct MapLit final : Expr {
  static constexpr NodeKind ThisKind = NodeKind::MapLit;
  MapLit() : Expr(ThisKind) {}
  MapLit(token::Pos lbrace, NodeList<Expr*> elts, token::Pos rbrace)
      : Expr(ThisKind), Lbrace(lbrace), Elts(elts), Rbrace(rbrace) {}

  token::Pos Lbrace;
  NodeList<Expr*> Elts;
  token::Pos Rbrace;
};

// `key: value` inside a map literal.
struct KeyValueExpr final : Expr {
  static constexpr NodeKind ThisKind = NodeKind::KeyValueExpr;
  KeyValueExpr() : Expr(ThisKind) {}
  KeyValueExpr(Expr* key, token::Pos colon, Expr* value)
      : Expr(ThisKind), Key(key), Colon(colon), Value(value) {}

  Expr* Key = nullptr;
  token::Pos Colon;
  Expr* Value = nullptr;
};

// `any|all|filter|map Expr as Name[, Name2] { Body }`.
struct QuantExpr final : Expr {
  static constexpr NodeKind ThisKind = NodeKind::QuantExpr;
  QuantExpr() : ast::Expr(ThisKind) {}
  QuantExpr(token::Token op, token::Pos opPos, ast::Expr* expr, Ident* name, Ident* name2,
            token::Pos lbrace, ast::Expr* body, token::Pos rbrace)
      : ast::Expr(ThisKind),
        Op(op),
        OpPos(opPos),
        Expr(expr),
        Name(name),
        Name2(name2),
        Lbrace(lbrace),
        Body(body),
        Rbrace(rbrace) {}

  token::Token Op;  // ANY, ALL, FILTER or MAP
  token::Pos OpPos;
  ast::Expr* Expr = nullptr;  // the collection
  Ident* Name = nullptr;
  Ident* Name2 = nullptr;  // may be absent
  token::Pos Lbrace;
  ast::Expr* Body = nullptr;
  token::Pos Rbrace;
};

// A prefix operator (`+`, `-`, `!`, `not`: ADD, SUB, NOT, NOTSTR) before `X`, or a postfix test
// (`is empty`, `is not empty`, `is defined`, `is not defined`: ISEMPTY, ISNOTEMPTY, ISDEFINED,
// ISNOTDEFINED) after it; the postfix forms start at `X` and end after the operator's spelling.
struct UnaryExpr final : Expr {
  static constexpr NodeKind ThisKind = NodeKind::UnaryExpr;
  UnaryExpr() : Expr(ThisKind) {}
  UnaryExpr(token::Pos opPos, token::Token op, ast::Expr* x)
      : Expr(ThisKind), Op(op), OpPos(opPos), X(x) {}

  // True for the postfix tests.
  bool IsPostfix() const {
    return Op == token::Token::ISEMPTY || Op == token::Token::ISNOTEMPTY ||
           Op == token::Token::ISDEFINED || Op == token::Token::ISNOTDEFINED;
  }

  token::Token Op;  // declared first to share the word of the kind tag
  token::Pos OpPos;
  ast::Expr* X = nullptr;
};

// `X Op Y`. `OpNeg` marks `not contains`, `not in` and `not matches` (`Op` stays CONTAINS, IN or
// MATCHES); `is not` has its own token, ISNOT, and never sets it.
struct BinaryExpr final : Expr {
  static constexpr NodeKind ThisKind = NodeKind::BinaryExpr;
  BinaryExpr() : Expr(ThisKind) {}
  BinaryExpr(ast::Expr* x, token::Pos opPos, token::Token op, bool opNeg, ast::Expr* y)
      : Expr(ThisKind), OpNeg(opNeg), Op(op), X(x), OpPos(opPos), Y(y) {}

  bool OpNeg = false;  // `OpNeg` and `Op` are declared first to share the word of the kind tag
  token::Token Op;
  ast::Expr* X = nullptr;
  token::Pos OpPos;
  ast::Expr* Y = nullptr;
};

// `(X)`.
struct ParenExpr final : Expr {
  static constexpr NodeKind ThisKind = NodeKind::ParenExpr;
  ParenExpr() : Expr(ThisKind) {}
  ParenExpr(token::Pos lparen, ast::Expr* x, token::Pos rparen)
      : Expr(ThisKind), Lparen(lparen), X(x), Rparen(rparen) {}

  token::Pos Lparen;
  ast::Expr* X = nullptr;
  token::Pos Rparen;
};

// `X.Sel`; `Sel` may be spelled like a keyword (`x.map`).
struct SelectorExpr final : Expr {
  static constexpr NodeKind ThisKind = NodeKind::SelectorExpr;
  SelectorExpr() : Expr(ThisKind) {}
  SelectorExpr(ast::Expr* x, Ident* sel) : Expr(ThisKind), X(x), Sel(sel) {}

  ast::Expr* X = nullptr;
  Ident* Sel = nullptr;
};

// `X[Index]`.
struct IndexExpr final : Expr {
  static constexpr NodeKind ThisKind = NodeKind::IndexExpr;
  IndexExpr() : Expr(ThisKind) {}
  IndexExpr(ast::Expr* x, token::Pos lbrack, ast::Expr* index, token::Pos rbrack)
      : Expr(ThisKind), X(x), Lbrack(lbrack), Index(index), Rbrack(rbrack) {}

  ast::Expr* X = nullptr;
  token::Pos Lbrack;
  ast::Expr* Index = nullptr;
  token::Pos Rbrack;
};

// `X[Low:High]`; either bound may be absent.
struct SliceExpr final : Expr {
  static constexpr NodeKind ThisKind = NodeKind::SliceExpr;
  SliceExpr() : Expr(ThisKind) {}
  SliceExpr(ast::Expr* x, token::Pos lbrack, ast::Expr* low, ast::Expr* high, token::Pos rbrack)
      : Expr(ThisKind), X(x), Lbrack(lbrack), Low(low), High(high), Rbrack(rbrack) {}

  ast::Expr* X = nullptr;
  token::Pos Lbrack;
  ast::Expr* Low = nullptr;
  ast::Expr* High = nullptr;
  token::Pos Rbrack;
};

// `Fun(Args)`.
struct CallExpr final : Expr {
  static constexpr NodeKind ThisKind = NodeKind::CallExpr;
  CallExpr() : Expr(ThisKind) {}
  CallExpr(ast::Expr* fun, token::Pos lparen, NodeList<ast::Expr*> args, token::Pos rparen)
      : Expr(ThisKind), Fun(fun), Lparen(lparen), Args(args), Rparen(rparen) {}

  ast::Expr* Fun = nullptr;
  token::Pos Lparen;
  NodeList<ast::Expr*> Args;
  token::Pos Rparen;
};

// `rule [when When] { Expr }`, with the documentation comment found above the `rule` keyword.
struct RuleLit final : Expr {
  static constexpr NodeKind ThisKind = NodeKind::RuleLit;
  RuleLit() : ast::Expr(ThisKind) {}
  RuleLit(CommentGroup* doc, token::Pos rule, ast::Expr* when, token::Pos lbrace, ast::Expr* expr,
          token::Pos rbrace)
      : ast::Expr(ThisKind),
        Doc(doc),
        Rule(rule),
        When(when),
        Lbrace(lbrace),
        Expr(expr),
        Rbrace(rbrace) {}

  CommentGroup* Doc = nullptr;  // may be absent
  token::Pos Rule;
  ast::Expr* When = nullptr;  // may be absent
  token::Pos Lbrace;
  ast::Expr* Expr = nullptr;  // the rule's body
  token::Pos Rbrace;
};

// ---------------------------------------------------------------------------------------------
// Statements

// A syntactically bad statement, covering [From, To).
struct BadStmt final : Stmt {
  static constexpr NodeKind ThisKind = NodeKind::BadStmt;
  BadStmt() : Stmt(ThisKind) {}
  BadStmt(token::Pos from, token::Pos to) : Stmt(ThisKind), From(from), To(to) {}

  token::Pos From;
  token::Pos To;
};

// A lone semicolon; `Implicit` when it was inserted at a line end (it then has no extent).
struct EmptyStmt final : Stmt {
  static constexpr NodeKind ThisKind = NodeKind::EmptyStmt;
  EmptyStmt() : Stmt(ThisKind) {}
  EmptyStmt(token::Pos semicolon, bool implicit)
      : Stmt(ThisKind), Implicit(implicit), Semicolon(semicolon) {}

  bool Implicit = false;
  token::Pos Semicolon;
};

struct ExprStmt final : Stmt {
  static constexpr NodeKind ThisKind = NodeKind::ExprStmt;
  ExprStmt() : Stmt(ThisKind) {}
  explicit ExprStmt(Expr* x) : Stmt(ThisKind), X(x) {}

  Expr* X = nullptr;
};

// `Lhs Tok Rhs`, `Tok` being ASSIGN or one of ADD_ASSIGN ... REM_ASSIGN.
struct AssignStmt final : Stmt {
  static constexpr NodeKind ThisKind = NodeKind::AssignStmt;
  AssignStmt() : Stmt(ThisKind) {}
  AssignStmt(Expr* lhs, token::Pos tokPos, token::Token tok, Expr* rhs)
      : Stmt(ThisKind), Tok(tok), Lhs(lhs), TokPos(tokPos), Rhs(rhs) {}

  token::Token Tok;  // declared first to share the word of the kind tag
  Expr* Lhs = nullptr;
  token::Pos TokPos;
  Expr* Rhs = nullptr;
};

// `{ List }`.
struct BlockStmt final : Stmt {
  static constexpr NodeKind ThisKind = NodeKind::BlockStmt;
  BlockStmt() : Stmt(ThisKind) {}
  BlockStmt(token::Pos lbrace, NodeList<Stmt*> list, token::Pos rbrace)
      : Stmt(ThisKind), Lbrace(lbrace), List(list), Rbrace(rbrace) {}

  token::Pos Lbrace;
  NodeList<Stmt*> List;
  token::Pos Rbrace;
};

// `if Cond Body [else Else]`; `Else` is absent, a `BlockStmt`, an `IfStmt` or a `BadStmt`.
struct IfStmt final : Stmt {
  static constexpr NodeKind ThisKind = NodeKind::IfStmt;
  IfStmt() : Stmt(ThisKind) {}
  IfStmt(token::Pos ifPos, Expr* cond, BlockStmt* body, Stmt* elseStmt)
      : Stmt(ThisKind), If(ifPos), Cond(cond), Body(body), Else(elseStmt) {}

  token::Pos If;
  Expr* Cond = nullptr;
  BlockStmt* Body = nullptr;
  Stmt* Else = nullptr;
};

// `for Expr as Name[, Name2] Body`.
struct ForStmt final : Stmt {
  static constexpr NodeKind ThisKind = NodeKind::ForStmt;
  ForStmt() : Stmt(ThisKind) {}
  ForStmt(token::Pos forPos, ast::Expr* expr, Ident* name, Ident* name2, BlockStmt* body)
      : Stmt(ThisKind), For(forPos), Expr(expr), Name(name), Name2(name2), Body(body) {}

  token::Pos For;
  ast::Expr* Expr = nullptr;  // the collection
  Ident* Name = nullptr;
  Ident* Name2 = nullptr;  // may be absent
  BlockStmt* Body = nullptr;
};

// `func Name(Params) Body`, with the lead comment found before `func`.
struct FuncDecl final : Stmt {
  static constexpr NodeKind ThisKind = NodeKind::FuncDecl;
  FuncDecl() : Stmt(ThisKind) {}
  FuncDecl(CommentGroup* doc, token::Pos func, Ident* name, FieldList* params, BlockStmt* body)
      : Stmt(ThisKind), Doc(doc), Func(func), Name(name), Params(params), Body(body) {}

  CommentGroup* Doc = nullptr;  // may be absent
  token::Pos Func;
  Ident* Name = nullptr;
  FieldList* Params = nullptr;
  BlockStmt* Body = nullptr;
};

// `break` or `continue`.
struct BranchStmt final : Stmt {
  static constexpr NodeKind ThisKind = NodeKind::BranchStmt;
  BranchStmt() : Stmt(ThisKind) {}
  BranchStmt(token::Pos tokPos, token::Token tok) : Stmt(ThisKind), Tok(tok), TokPos(tokPos) {}

  token::Token Tok;  // BREAK or CONTINUE
  token::Pos TokPos;
};

// `return Result`.
struct ReturnStmt final : Stmt {
  static constexpr NodeKind ThisKind = NodeKind::ReturnStmt;
  ReturnStmt() : Stmt(ThisKind) {}
  ReturnStmt(token::Pos ret, Expr* result) : Stmt(ThisKind), Return(ret), Result(result) {}

  token::Pos Return;
  Expr* Result = nullptr;  // always present in a parsed tree
};

// `case [Expr] Block`; the block holds only `CaseWhenClause`s.
struct CaseStmt final : Stmt {
  static constexpr NodeKind ThisKind = NodeKind::CaseStmt;
  CaseStmt() : Stmt(ThisKind) {}
  CaseStmt(token::Pos casePos, ast::Expr* expr, BlockStmt* block)
      : Stmt(ThisKind), Case(casePos), Expr(expr), Block(block) {}

  token::Pos Case;
  ast::Expr* Expr = nullptr;  // the value compared; may be absent
  BlockStmt* Block = nullptr;
};

// `when e1, e2: List` or `else: List` (then `Expr` is empty) inside a case statement.
struct CaseWhenClause final : Stmt {
  static constexpr NodeKind ThisKind = NodeKind::CaseWhenClause;
  CaseWhenClause() : Stmt(ThisKind) {}
  CaseWhenClause(token::Pos tokPos, NodeList<ast::Expr*> expr, token::Pos colon,
                 NodeList<Stmt*> list)
      : Stmt(ThisKind), TokPos(tokPos), Expr(expr), Colon(colon), List(list) {}

  token::Pos TokPos;  // of `when` or `else`
  NodeList<ast::Expr*> Expr;
  token::Pos Colon;
  NodeList<Stmt*> List;
};

// ---------------------------------------------------------------------------------------------
// Other nodes

// The parenthesised parameter names of a function.
struct FieldList final : Node {
  static constexpr NodeKind ThisKind = NodeKind::FieldList;
  FieldList() : Node(ThisKind) {}
  FieldList(token::Pos opening, NodeList<Ident*> list, token::Pos closing)
      : Node(ThisKind), Opening(opening), List(list), Closing(closing) {}

  token::Pos Opening;
  NodeList<Ident*> List;
  token::Pos Closing;
};

// `import Path [as Name]`.
struct ImportSpec final : Spec {
  static constexpr NodeKind ThisKind = NodeKind::ImportSpec;
  ImportSpec() : Spec(ThisKind) {}
  ImportSpec(CommentGroup* doc, token::Pos importPos, Ident* name, BasicLit* path,
             CommentGroup* comment)
      : Spec(ThisKind), Doc(doc), ImportPos(importPos), Name(name), Path(path), Comment(comment) {}

  CommentGroup* Doc = nullptr;
  token::Pos ImportPos;
  Ident* Name = nullptr;            // the `as` name; may be absent
  BasicLit* Path = nullptr;         // a STRING
  CommentGroup* Comment = nullptr;  // trailing line comment
  token::Pos EndPos;                // overrides `End()` when valid
};

// `param Name [default Default]`.
struct ParamSpec final : Spec {
  static constexpr NodeKind ThisKind = NodeKind::ParamSpec;
  ParamSpec() : Spec(ThisKind) {}
  ParamSpec(CommentGroup* doc, token::Pos paramPos, Ident* name, Expr* def, CommentGroup* comment)
      : Spec(ThisKind), Doc(doc), ParamPos(paramPos), Name(name), Default(def), Comment(comment) {}

  CommentGroup* Doc = nullptr;
  token::Pos ParamPos;
  Ident* Name = nullptr;
  Expr* Default = nullptr;  // may be absent
  CommentGroup* Comment = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Scopes and objects: bookkeeping kept for tools; the parser declares nothing in them.

enum class ObjKind : int { Bad = 0, Pkg = 1, Con = 2, Typ = 3, Var = 4, Fun = 5, Lbl = 6 };

// "bad", "package", "const", "type", "var", "func", "label".
std::string_view String(ObjKind k);

// A named entity of a scope.
struct Object {
  ObjKind Kind = ObjKind::Bad;
  std::string Name;
  const Node* Decl = nullptr;  // the declaring node, if any
  const void* Data = nullptr;
  const void* Type = nullptr;

  // For an object declared by an `ImportSpec`: the position of its `as` name if that name is
  // the object's name, else of its path. `NoPos` otherwise.
  token::Pos Pos() const;
};

// A lexical scope: objects by name, and the enclosing scope. Objects are not owned.
class Scope {
 public:
  explicit Scope(Scope* outer = nullptr) : Outer(outer) {}

  // The object named `name` in this scope (not the enclosing ones), or null.
  Object* Lookup(std::string_view name) const;
  // Adds `obj` under its name unless the name is taken. Returns the object already there, or
  // null when `obj` was added.
  Object* Insert(Object* obj);
  // "scope 0x... {", then one "\t<kind> <name>" line per object, then "}".
  std::string String() const;

  Scope* Outer = nullptr;
  std::map<std::string, Object*, std::less<>> Objects;
};

// ---------------------------------------------------------------------------------------------
// Files

// A parsed policy file. It owns the arena holding its nodes and source text (`Storage`).
struct File final : Node {
  static constexpr NodeKind ThisKind = NodeKind::File;
  File();
  explicit File(std::unique_ptr<Arena> storage);
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  CommentGroup* Doc = nullptr;  // the file's leading comment, if a blank line follows it
  ast::Scope Scope;
  NodeList<ImportSpec*> Imports;
  NodeList<ParamSpec*> Params;
  NodeList<Stmt*> Stmts;
  NodeList<Ident*> Unresolved;       // identifiers used as operands, in source order
  NodeList<CommentGroup*> Comments;  // every comment group, in source order
  std::unique_ptr<Arena> Storage;    // nodes and source text of this tree; never null
};

// ---------------------------------------------------------------------------------------------
// Casts

// `node` as a `T` if its kind is `T`'s (for leaves) or in `T`'s range (for `Expr`, `Stmt`,
// `Spec`), else null. Null stays null.
template <typename T>
const T* As(const Node* node) {
  if (node == nullptr) return nullptr;
  if constexpr (std::is_same_v<T, Expr>) {
    return IsExprKind(node->kind()) ? static_cast<const T*>(node) : nullptr;
  } else if constexpr (std::is_same_v<T, Stmt>) {
    return IsStmtKind(node->kind()) ? static_cast<const T*>(node) : nullptr;
  } else if constexpr (std::is_same_v<T, Spec>) {
    return IsSpecKind(node->kind()) ? static_cast<const T*>(node) : nullptr;
  } else {
    return node->kind() == T::ThisKind ? static_cast<const T*>(node) : nullptr;
  }
}
template <typename T>
T* As(Node* node) {
  return const_cast<T*>(As<T>(static_cast<const Node*>(node)));
}

// ---------------------------------------------------------------------------------------------
// Traversal

// `Walk` calls `Visit` on each node; the visitor it returns visits the node's children, and then
// receives `Visit(nullptr)`. Returning null skips the children.
class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual Visitor* Visit(const Node* node) = 0;
};

// Traverses the tree under `node` depth-first: `Visit(node)`, then (unless it returned null) each
// present child in source order with the returned visitor, then that visitor's `Visit(nullptr)`.
// Documentation and line comments (`Doc`, `Comment`, `File::Comments`) are not visited. Fails
// with "unexpected node type %T when walking" for a node of unknown kind. Recursion depth is the
// depth of the tree, which the parser bounds.
util::Status Walk(Visitor& v, const Node* node);

// Calls `f` on each node under `node` in the order of `Walk`, descending into a node's children
// only when `f` returns true for it.
void Inspect(const Node* node, const std::function<bool(const Node*)>& f);

}  // namespace ruleward::ast
