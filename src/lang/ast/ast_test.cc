/*
 * Unit tests for the syntax tree. They check how nodes compute their extents from their own
 * positions and their children, how a file's extent follows its first parameter and last
 * statement, and how comment groups become text. They also check the order in which `Walk` calls a
 * visitor, how a null return prunes a subtree, and how scopes insert and look up objects.
 */
#include "lang/ast/ast.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/ast/debug.h"
#include "util/testing/result_matchers.h"

namespace ruleward::ast {
namespace {

using ::ruleward::util::testing::IsOk;

using token::Token;

TEST(AstTest, Extents) {
  Arena a;
  // `x` spans 10 to 11 and `y` spans 20 to 22: an identifier ends at its position plus its name's
  // length.
  auto* x = a.New<Ident>(10, "x");
  auto* y = a.New<Ident>(20, "yy");

  // Postfix tests start at the operand and end after the operator's spelling.
  struct Case {
    Token op;
    int64_t end;
  };
  for (Case c : {Case{Token::ISEMPTY, 38}, Case{Token::ISNOTEMPTY, 42}, Case{Token::ISDEFINED, 40},
                 Case{Token::ISNOTDEFINED, 44}}) {
    SCOPED_TRACE(c.op.String());
    // The operand comes first, so Pos is x's 10, while End counts from the operator position 30.
    UnaryExpr u(30, c.op, x);
    EXPECT_EQ(u.Pos(), 10);
    EXPECT_EQ(u.End(), c.end);
  }
  // A prefix operator starts the expression at its own position 5, and the expression ends at the
  // operand's end, 11.
  UnaryExpr neg(5, Token::SUB, x);
  EXPECT_EQ(neg.Pos(), 5);
  EXPECT_EQ(neg.End(), 11);

  // A binary expression runs from X's start, 10, to Y's end, 22; the operator position 15 affects
  // neither.
  BinaryExpr bin(x, 15, Token::ADD, false, y);
  EXPECT_EQ(bin.Pos(), 10);
  EXPECT_EQ(bin.End(), 22);

  // An implicit empty statement has no width; an explicit one covers its one-character semicolon,
  // 7 to 8.
  EmptyStmt implicit(7, true), explicitSemi(7, false);
  EXPECT_EQ(implicit.End(), implicit.Pos());
  EXPECT_EQ(explicitSemi.End(), 8);

  // With no statements the clause ends at the position passed third, 12; with statements it ends
  // at the last one's end, here y's 22.
  CaseWhenClause empty(3, a.NewList<Expr*>({x}), 12, {});
  EXPECT_EQ(empty.Pos(), 3);
  EXPECT_EQ(empty.End(), 12);
  auto* stmt = a.New<ExprStmt>(y);
  CaseWhenClause full(3, {}, 12, a.NewList<Stmt*>({stmt}));
  EXPECT_EQ(full.End(), 22);

  // A branch ends after its keyword: 4 plus 5 for break is 9, and 4 plus 8 for continue is 12.
  BranchStmt brk(4, Token::BREAK), cont(4, Token::CONTINUE);
  EXPECT_EQ(brk.End(), 9);
  EXPECT_EQ(cont.End(), 12);

  // The quoted path is 9 characters long, so starting at 8 it ends at 17. A Name set later, ending
  // at 22, moves the end there, and an explicit EndPos of 30 overrides both.
  auto* path = a.New<BasicLit>(8, Token::STRING, "\"strings\"");
  ImportSpec spec(nullptr, 1, nullptr, path, nullptr);
  EXPECT_EQ(spec.End(), 17);
  spec.Name = a.New<Ident>(21, "s");
  EXPECT_EQ(spec.End(), 22);
  spec.EndPos = 30;
  EXPECT_EQ(spec.End(), 30);

  auto* body = a.New<BlockStmt>(40, NodeList<Stmt*>{}, 50);
  // Without Else the statement ends just after the body's closing brace at 50, i.e. 51; once an
  // Else branch is set, its end 52 is used instead.
  IfStmt ifStmt(35, x, body, nullptr);
  EXPECT_EQ(ifStmt.End(), 51);
  ifStmt.Else = a.New<BadStmt>(52, 52);
  EXPECT_EQ(ifStmt.End(), 52);
}

TEST(AstTest, FileExtent) {
  // An empty file has no extent at all.
  File f;
  EXPECT_EQ(f.Pos(), token::NoPos);
  EXPECT_EQ(f.End(), token::NoPos);
  Arena& a = *f.Storage;
  auto* p = a.New<ParamSpec>(nullptr, 5, a.New<Ident>(11, "p"), nullptr, nullptr);
  auto* s = a.New<ExprStmt>(a.New<Ident>(20, "call"));
  f.Params = a.NewList<ParamSpec*>({p});
  f.Stmts = a.NewList<Stmt*>({s});
  // Pos comes from the first parameter's 5, and End from the last statement's end, 20 plus 4 for
  // "call".
  EXPECT_EQ(f.Pos(), 5);
  EXPECT_EQ(f.End(), 24);
}

TEST(AstTest, LongChainsNeedNoStack) {
  // A left-nested chain one million deep: Pos and End must reach the leftmost and rightmost leaves
  // without deep recursion.
  Arena a;
  Expr* x = a.New<Ident>(1, "a");
  for (int i = 0; i < 1'000'000; i++) {
    x = a.New<BinaryExpr>(x, 2, Token::ADD, false, a.New<Ident>(3 + i, "b"));
  }
  EXPECT_EQ(x->Pos(), 1);
  // The last right operand sits at 3 plus 999999 and is one character long, giving 1000003.
  EXPECT_EQ(x->End(), 1'000'003);
}

TEST(AstTest, CommentText) {
  struct Case {
    std::vector<std::string_view> comments;
    std::string_view want;
  };
  // One blank after the marker is stripped and further ones are kept. Trailing blanks, tabs and
  // carriage returns are cut, and a block comment keeps its inner lines without the delimiters.
  // Leading empty lines are dropped, while an inner run of them collapses to one.
  const Case cases[] = {
      {{"# A sentence.", "#"}, "A sentence.\n"},
      {{"//no blank", "//  two blanks"}, "no blank\n two blanks"},
      {{"/*\n  first\n\tsecond  \n*/"}, "  first\n\tsecond\n"},
      {{"#", "#", "# a", "#", "#", "# b"}, "a\n\nb"},
      {{"/* one line */"}, " one line"},
      {{"# trailing \t\r"}, "trailing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.comments));
    Arena a;
    std::vector<Comment*> list;
    for (std::string_view text : c.comments) list.push_back(a.New<Comment>(1, text));
    CommentGroup g(a.NewList<Comment*>(list));
    EXPECT_EQ(g.Text(), c.want);
  }
  // A null group yields empty text.
  EXPECT_EQ(Text(nullptr), "");
}

// Records the kinds a walk visits, "end" for the end signal; skips the children of binary
// expressions.
class recorder final : public Visitor {
 public:
  // A null node is the end signal that follows a visited node's children; returning null for a
  // binary expression keeps Walk from descending into it.
  Visitor* Visit(const Node* node) override {
    if (node == nullptr) {
      seen.push_back("end");
      return nullptr;
    }
    // substr(5) drops the five-character "*ast." prefix that TypeName puts on every kind.
    seen.push_back(TypeName(node->kind()).substr(5));
    return node->kind() == NodeKind::BinaryExpr ? nullptr : this;
  }
  std::vector<std::string> seen;
};

TEST(AstTest, WalkOrderAndPruning) {
  Arena a;
  auto* bin = a.New<BinaryExpr>(a.New<Ident>(1, "a"), 2, Token::ADD, false, a.New<Ident>(3, "b"));
  auto* call = a.New<CallExpr>(a.New<Ident>(5, "f"), 6, a.NewList<Expr*>({bin}), 9);
  auto* doc = a.New<CommentGroup>(a.NewList<Comment*>({a.New<Comment>(1, "# doc")}));
  auto* rule = a.New<RuleLit>(doc, 10, nullptr, 15, call, 20);
  AssignStmt stmt(a.New<Ident>(1, "r"), 3, Token::ASSIGN, rule);

  recorder r;
  ASSERT_THAT(Walk(r, &stmt), IsOk());
  // The pruned BinaryExpr gets no end signal of its own, and the rule's Doc group is not visited.
  // The three final ends close CallExpr, RuleLit and AssignStmt.
  EXPECT_THAT(r.seen, testing::ElementsAre("AssignStmt", "Ident", "end", "RuleLit", "CallExpr",
                                           "Ident", "end", "BinaryExpr", "end", "end", "end"));
}

TEST(AstTest, Scope) {
  Scope outer;
  Scope s(&outer);
  Object a{ObjKind::Var, "a"};
  Object b{ObjKind::Fun, "a"};
  // Insert returns null for a new name and, for a duplicate, the object already there, which stays
  // in place: Lookup still finds a.
  EXPECT_EQ(s.Insert(&a), nullptr);
  EXPECT_EQ(s.Insert(&b), &a);
  EXPECT_EQ(s.Lookup("a"), &a);
  // Inserting into the inner scope leaves the outer one empty.
  EXPECT_EQ(outer.Lookup("a"), nullptr);
  EXPECT_THAT(s.String(), testing::MatchesRegex("scope 0x[0-9a-f]+ \\{\n\tvar a\n\\}\n"));
  EXPECT_THAT(outer.String(), testing::MatchesRegex("scope 0x[0-9a-f]+ \\{\\}\n"));

  Arena ar;
  ImportSpec spec(nullptr, 1, ar.New<Ident>(20, "s"), ar.New<BasicLit>(8, Token::STRING, "\"x\""),
                  nullptr);
  Object imp{ObjKind::Pkg, "s", &spec};
  // While its name is "s", a package object's Pos is the spec's Name at 20. Renamed to "x", it
  // reports the path at 8, and an object without a declaration has NoPos.
  EXPECT_EQ(imp.Pos(), 20);
  imp.Name = "x";
  EXPECT_EQ(imp.Pos(), 8);
  EXPECT_EQ(a.Pos(), token::NoPos);
}

TEST(AstTest, TypeNames) {
  EXPECT_EQ(TypeName(NodeKind::EmptyStmt), "*ast.EmptyStmt");
  EXPECT_EQ(TypeName(NodeKind::File), "*ast.File");
  // String of a typed null node prints "<nil>".
  EXPECT_EQ(String(static_cast<const Ident*>(nullptr)), "<nil>");
}

}  // namespace
}  // namespace ruleward::ast
