/*
 * Tests two parts of the printer. The first is the helper that removes the shared leading white
 * space from the lines of a block comment, checked against a table of cases. The second is
 * `Sprint` and `Fprint` on nodes taken from parsed source. The fixture parses into its own
 * `FileSet` and passes that set to the printer so positions resolve, and it keeps the parsed file
 * alive for the whole test.
 */
#include "lang/printer/printer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/parser/parser.h"
#include "lang/printer/internal/printer.h"

namespace ruleward::printer {
namespace {

// Each case holds a block comment's lines before and after stripping. The first line is never
// changed. For example, in "column of stars" every later line starts with a tab, so that tab is
// removed from each of them.
TEST(StripCommonPrefixTest, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> in, want;
  } cases[] = {
      {"single line", {"/* x */"}, {"/* x */"}},
      {"column of stars", {"/*", "\t * a", "\t * b", "\t */"}, {"/*", " * a", " * b", " */"}},
      {"aligned text, closing alone",
       {"/*", "\t   a", "\t     b", "\t*/"},
       {"/*", "   a", "     b", "*/"}},
      {"text on the first line", {"/* a", "   b", "*/"}, {"/* a", "   b", "*/"}},
      {"text on the first line, indented", {"/* a", "\t   b", "\t*/"}, {"/* a", "   b", "*/"}},
      {"tab after the opening", {"/*\ta", "\t\tb", "\t*/"}, {"/*\ta", "\tb", "*/"}},
      {"blank inner lines become empty",
       {"/*", "\t  a", "  \t ", "\t  b", "\t*/"},
       {"/*", "  a", "", "  b", "*/"}},
      {"closing after text", {"/*", "\t\ta", "\t\tb */"}, {"/*", "\ta", "\tb */"}},
      {"two lines", {"/* a", "\t\tb */"}, {"/* a", "b */"}},
      // Only blanks and tabs are white space in a comment: a form feed is text.
      {"form feed line is not blank", {"/*", "  \f", "  b", "  */"}, {"/*", "  \f", "  b", "*/"}},
      {"form feed ends the prefix",
       {"/*", "\t\fa", "\t\fb", "\t*/"},
       {"/*", "\t\fa", "\t\fb", "*/"}},
  };
  for (Case& c : cases) {
    // Labels any failure with the case name, since all cases share one test.
    SCOPED_TRACE(c.name);
    // Strips in place, so the vector is then compared directly with the expected lines.
    internal::stripCommonPrefix(c.in);
    EXPECT_EQ(c.in, c.want);
  }
}

class PrintNodeTest : public testing::Test {
 protected:
  const ast::File* parse(const std::string& src) {
    parser::FileResult r = parser::ParseFile(fset, "p.ruleward", src);
    EXPECT_TRUE(r.Err.has_value()) << r.Err.error().Text();
    // The member owns the tree, so the returned pointer stays valid until the next parse or the
    // end of the test.
    file = std::move(r.File);
    return file.get();
  }

  token::FileSet fset;
  std::unique_ptr<ast::File> file;
};

// Besides the missing final newline, this shows the printer rewriting layout: elements are
// indented with tabs, "a    and b" collapses to single blanks, and "a+1" gains blanks.
TEST_F(PrintNodeTest, SingleNodesPrintWithoutFinalNewline) {
  const ast::File* f = parse(
      "x = [\n"
      "  1,\n"
      "  2]\n"
      "// Doc of g.\n"
      "func g(a) { return a+1 }\n"
      "y = rule { a    and b }\n");
  ASSERT_EQ(f->Stmts.size(), 3u);

  util::Result<std::string> stmt = Sprint(fset, f->Stmts[0]);
  ASSERT_TRUE(stmt.has_value());
  EXPECT_EQ(*stmt, "x = [\n\t1,\n\t2]");

  // Without the file's comment list the declaration brings its own documentation.
  util::Result<std::string> decl = Sprint(fset, f->Stmts[1]);
  ASSERT_TRUE(decl.has_value());
  EXPECT_EQ(*decl, "// Doc of g.\nfunc g(a) {\n\treturn a + 1\n}");

  const auto* assign = ast::As<ast::AssignStmt>(f->Stmts[2]);
  ASSERT_NE(assign, nullptr);
  util::Result<std::string> rule = Sprint(fset, assign->Rhs);
  ASSERT_TRUE(rule.has_value());
  EXPECT_EQ(*rule, "rule { a and b }");
}

// The "> " prefix survives, so `Fprint` appends rather than overwriting, and a whole file ends
// with a newline.
TEST_F(PrintNodeTest, FprintAppendsAndSharesTheSizeCache) {
  const ast::File* f = parse("x = [1,\n2]\n");
  std::string out = "> ";
  NodeSizes sizes;
  ASSERT_TRUE(Fprint(&out, fset, f, sizes).has_value());
  EXPECT_EQ(out, "> x = [1,\n\t2]\n");
  EXPECT_FALSE(sizes.empty());  // the elements were measured
}

// A parameter list cannot be printed on its own, and a null node is also an error.
TEST_F(PrintNodeTest, RejectsUnsupportedNodes) {
  const ast::File* f = parse("func g(a) { return a }\n");
  const auto* decl = ast::As<ast::FuncDecl>(f->Stmts[0]);
  ASSERT_NE(decl, nullptr);
  util::Result<std::string> r = Sprint(fset, decl->Params);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "unsupported node type *ast.FieldList");
  EXPECT_FALSE(Sprint(fset, nullptr).has_value());
}

}  // namespace
}  // namespace ruleward::printer
