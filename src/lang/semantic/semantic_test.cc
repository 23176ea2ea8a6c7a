// Checks on hand-built trees: how `Check` combines, orders and skips checkers, and the forms
// of `CheckError`. The individual rules are covered by the data-driven suite.
#include "lang/semantic/semantic.h"

#include <gtest/gtest.h>

#include <thread>

#include "util/multi_error.h"
#include "util/testing/result_matchers.h"

namespace ruleward::semantic {
namespace {

using ::ruleward::util::testing::IsOk;

using token::Token;

// A file of 200 bytes, "p.ruleward", with lines of 20 bytes each.
class SemanticTest : public testing::Test {
 protected:
  // The file is registered at the set's current base (-1). Line starts at 20, 40, …, 180 give ten
  // lines of 20 bytes, which is the layout `at` depends on: at(3, 1) is offset 40.
  void SetUp() override {
    file = fset.AddFile("p.ruleward", -1, 200);
    for (int off = 20; off < 200; off += 20) file->AddLine(off);
  }
  // The position of line `line`, column `col`.
  token::Pos at(int line, int col) { return file->Pos((line - 1) * 20 + col - 1); }
  // Nodes built through this arena belong to `tree` and live as long as it does.
  ast::Arena& arena() { return *tree.Storage; }

  token::FileSet fset;
  token::File* file = nullptr;
  ast::File tree;
};

TEST_F(SemanticTest, NoMainHasNoPosition) {
  util::Status st = Check({&tree, &fset, {}});
  ASSERT_FALSE(st.has_value());
  // `Check` wraps even a single error in a `MultiError`, hence the "1 error occurred" form. The
  // error has no position, so the message has no file prefix.
  EXPECT_EQ(st.error().Text(),
            "1 error occurred:\n\t* \"main\" rule was not found, every policy must have a "
            "\"main\" rule\n\n");
  const auto* list = st.error().As<util::MultiError>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 1u);
  const auto* ce = list->Errors()[0].As<CheckError>();
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->Type, "no-main");
  EXPECT_FALSE(ce->Pos.IsValid());

  // Skipping compares kinds, not instances.
  MainChecker another;
  // Only the main check fails on this empty tree, so skipping it must leave no error at all.
  EXPECT_THAT(Check({&tree, &fset, {&another}}), IsOk());
}

TEST_F(SemanticTest, ErrorsInCheckerOrderThenSourceOrder) {
  // param print (line 1), param q default x (line 2), break (line 3), continue (line 4), no main.
  auto* print = arena().New<ast::ParamSpec>(
      nullptr, at(1, 1), arena().New<ast::Ident>(at(1, 7), "print"), nullptr, nullptr);
  auto* q = arena().New<ast::ParamSpec>(nullptr, at(2, 1), arena().New<ast::Ident>(at(2, 7), "q"),
                                        arena().New<ast::Ident>(at(2, 17), "x"), nullptr);
  tree.Params = arena().NewList<ast::ParamSpec*>({print, q});
  tree.Stmts =
      arena().NewList<ast::Stmt*>({arena().New<ast::BranchStmt>(at(3, 1), Token::BREAK),
                                   arena().New<ast::BranchStmt>(at(4, 1), Token::CONTINUE)});
  util::Status st = Check({&tree, &fset, {}});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "5 errors occurred:\n"
            "\t* \"main\" rule was not found, every policy must have a \"main\" rule\n"
            "\t* p.ruleward:3:1: `break` found outside of a for loop\n"
            "\t* p.ruleward:4:1: `continue` found outside of a for loop\n"
            "\t* p.ruleward:2:17: identifier \"x\" not allowed as parameter default\n"
            "\t* p.ruleward:1:1: parameter name cannot be print\n\n");

  ParamDefaultChecker paramDefault;
  BreakChecker breaks;
  // The global `CheckMain` and fresh instances of the other two kinds are skipped alike. Only the
  // predeclared-name error remains, still wrapped in a list of one.
  util::Status skipped = Check({&tree, &fset, {&CheckMain, &breaks, &paramDefault}});
  ASSERT_FALSE(skipped.has_value());
  EXPECT_EQ(skipped.error().Text(),
            "1 error occurred:\n\t* p.ruleward:1:1: parameter name cannot be print\n\n");

  // A checker on its own returns its single error directly, several as a list.
  util::Status one = CheckParamPredeclared.Check(tree, fset);
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().Text(), "p.ruleward:1:1: parameter name cannot be print");
  util::Status two = CheckBreak.Check(tree, fset);
  ASSERT_FALSE(two.has_value());
  // `break` and `continue` both come from the same checker, so its result is a `MultiError` of
  // two.
  ASSERT_NE(two.error().As<util::MultiError>(), nullptr);
  EXPECT_EQ(two.error().As<util::MultiError>()->size(), 2u);
}

TEST(CheckErrorTest, Text) {
  token::FileSet fset;
  token::File* f = fset.AddFile("p.ruleward", -1, 40);
  f->AddLine(10);
  f->AddLineInfo(10, "gen.ruleward", 7);  // positions report under the directive's name
  CheckError e;
  e.Message = "m";
  // Without a file set, only the message is printed.
  EXPECT_EQ(e.Text(), "m");
  e.FileSet = &fset;
  e.Pos = f->Pos(3);
  EXPECT_EQ(e.Text(), "p.ruleward:1:4: m");
  e.Pos = f->Pos(12);
  EXPECT_EQ(e.Text(), "gen.ruleward:7:3: m");
}

TEST_F(SemanticTest, ParamDefaultIsSafeAcrossThreads) {
  // Each thread checks its own tree and file set with the same global `CheckParamDefault`. Any
  // state leaking between concurrent calls would show up as a wrong file or identifier in the
  // text.
  auto* p = arena().New<ast::ParamSpec>(nullptr, at(1, 1), arena().New<ast::Ident>(at(1, 7), "p"),
                                        arena().New<ast::Ident>(at(1, 17), "null"), nullptr);
  tree.Params = arena().NewList<ast::ParamSpec*>({p});
  token::FileSet other;
  token::File* otherFile = other.AddFile("q.ruleward", -1, 100);
  ast::File otherTree;
  auto* q = otherTree.Storage->New<ast::ParamSpec>(
      nullptr, otherFile->Pos(0), otherTree.Storage->New<ast::Ident>(otherFile->Pos(6), "q"),
      otherTree.Storage->New<ast::Ident>(otherFile->Pos(16), "undefined"), nullptr);
  otherTree.Params = otherTree.Storage->NewList<ast::ParamSpec*>({q});

  auto run = [](const ast::File& t, const token::FileSet& s, const std::string& want) {
    // A failing `ASSERT` returns from the lambda only, ending that thread's loop.
    for (int i = 0; i < 300; i++) {
      util::Status st = CheckParamDefault.Check(t, s);
      ASSERT_FALSE(st.has_value());
      ASSERT_EQ(st.error().Text(), want);
    }
  };
  // `std::thread` copies its arguments, so `std::cref` makes both threads work on the trees and
  // sets declared here.
  std::thread a(run, std::cref(tree), std::cref(fset),
                "p.ruleward:1:17: identifier \"null\" not allowed as parameter default");
  std::thread b(run, std::cref(otherTree), std::cref(other),
                "q.ruleward:1:17: identifier \"undefined\" not allowed as parameter default");
  a.join();
  b.join();
}

}  // namespace
}  // namespace ruleward::semantic
