// Data-driven printer tests.
//
// Golden cases: each testdata/printer/NAME.ruleward is formatted and compared with
// NAME.ruleward.golden, or with the input itself when there is no golden file (the input is
// already canonical). With UPDATE_GOLDEN=1 set the golden files are rewritten instead (and
// removed where the output equals the input).
//
// Properties: every golden input and every .ruleward file under testdata/ and examples/ that
// parses without errors formats idempotently (formatting the output again changes nothing), and
// the output parses into the same tree as the input, positions, comment placement and empty
// statements aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "lang/ast/ast.h"
#include "lang/parser/parser.h"
#include "lang/printer/printer.h"
#include "util/testing/golden.h"

namespace ruleward::printer {
namespace {

namespace fs = std::filesystem;

// A position-free rendering of a tree: node kinds with their names, literals, operators and
// flags, children in order between parentheses, and the text of documentation comments.
class shapeWriter : public ast::Visitor {
 public:
  std::string out;

  ast::Visitor* Visit(const ast::Node* n) override {
    if (n == nullptr) {
      out += ")";
      return nullptr;
    }
    if (n->kind() == ast::NodeKind::EmptyStmt) return nullptr;  // the printer drops them
    out += " " + ast::TypeName(n->kind()).substr(5) + "(";
    switch (n->kind()) {
      case ast::NodeKind::Ident:
        out += static_cast<const ast::Ident*>(n)->Name;
        break;
      case ast::NodeKind::BasicLit: {
        auto* lit = static_cast<const ast::BasicLit*>(n);
        out += lit->Kind.String() + " " + std::string(lit->Value);
        break;
      }
      case ast::NodeKind::QuantExpr:
        out += static_cast<const ast::QuantExpr*>(n)->Op.String();
        break;
      case ast::NodeKind::UnaryExpr:
        out += static_cast<const ast::UnaryExpr*>(n)->Op.String();
        break;
      case ast::NodeKind::BinaryExpr: {
        auto* b = static_cast<const ast::BinaryExpr*>(n);
        out += (b->OpNeg ? "not " : "") + b->Op.String();
        break;
      }
      case ast::NodeKind::AssignStmt:
        out += static_cast<const ast::AssignStmt*>(n)->Tok.String();
        break;
      case ast::NodeKind::BranchStmt:
        out += static_cast<const ast::BranchStmt*>(n)->Tok.String();
        break;
      case ast::NodeKind::SliceExpr: {
        auto* s = static_cast<const ast::SliceExpr*>(n);
        out += s->Low != nullptr ? "low " : "";
        out += s->High != nullptr ? "high" : "";
        break;
      }
      case ast::NodeKind::RuleLit:
        doc(static_cast<const ast::RuleLit*>(n)->Doc);
        break;
      case ast::NodeKind::FuncDecl:
        doc(static_cast<const ast::FuncDecl*>(n)->Doc);
        break;
      case ast::NodeKind::ImportSpec:
        doc(static_cast<const ast::ImportSpec*>(n)->Doc);
        break;
      case ast::NodeKind::ParamSpec:
        doc(static_cast<const ast::ParamSpec*>(n)->Doc);
        break;
      default:
        break;
    }
    return this;
  }

 private:
  void doc(const ast::CommentGroup* g) {
    if (g != nullptr) out += "doc=" + ast::Text(g) + ";";
  }
};

std::string shape(const ast::File& f) {
  shapeWriter w;
  util::Status st = ast::Walk(w, &f);
  EXPECT_TRUE(st.has_value()) << st.error().Text();
  return w.out;
}

struct formatted {
  std::string text;
  std::string shape;  // of the parsed input
};

// Parses `src` and formats it; fails the test on a parse or print error.
testing::AssertionResult format(const std::string& name, const std::string& src,
                                formatted* result) {
  token::FileSet fset;
  parser::FileResult parsed = parser::ParseFile(fset, name, src);
  if (!parsed.Err.has_value()) {
    return testing::AssertionFailure() << "parse error: " << parsed.Err.error().Text();
  }
  util::Result<std::string> out = Sprint(fset, parsed.File.get());
  if (!out.has_value()) return testing::AssertionFailure() << "print error: " << out.error().Text();
  result->text = std::move(*out);
  result->shape = shape(*parsed.File);
  return testing::AssertionSuccess();
}

// Formatting `output` again yields it unchanged, and keeps the tree of `input`.
void checkProperties(const std::string& name, const formatted& first) {
  formatted second;
  ASSERT_TRUE(format(name, first.text, &second)) << "formatted output of " << name << ":\n"
                                                 << first.text;
  EXPECT_EQ(second.text, first.text) << "formatting is not idempotent for " << name;
  EXPECT_EQ(second.shape, first.shape) << "formatting changed the tree of " << name;
}

void goldenCase(const fs::path& source) {
  std::string input = util::testing::ReadText(source);
  formatted got;
  ASSERT_TRUE(format(source.filename().string(), input, &got));
  fs::path golden = source;
  golden += ".golden";
  util::testing::ExpectGolden(golden, got.text, input);
  checkProperties(source.filename().string(), got);
}

void propertyCase(const fs::path& source) {
  std::string input = util::testing::ReadText(source);
  token::FileSet fset;
  if (!parser::ParseFile(fset, "x.ruleward", input).Err.has_value()) {
    GTEST_SKIP() << "does not parse";
  }
  formatted got;
  ASSERT_TRUE(format(source.filename().string(), input, &got));
  checkProperties(source.filename().string(), got);
}

std::string testName(const fs::path& rel) {
  std::string name = rel.string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Registers the cases before main runs.
const bool registered = [] {
  const fs::path root = fs::path(RULEWARD_SOURCE_DIR) / "testdata";
  std::vector<fs::path> all = util::testing::ListFiles(root, ".ruleward", true);
  for (const fs::path& p :
       util::testing::ListFiles(fs::path(RULEWARD_SOURCE_DIR) / "examples", ".ruleward", true)) {
    all.push_back(p);
  }
  std::sort(all.begin(), all.end());
  util::testing::RegisterEach("PrinterData",
                              util::testing::ListFiles(root / "printer", ".ruleward"), goldenCase,
                              [](const fs::path& p) { return testName(p.stem()); });
  util::testing::RegisterEach("PrinterProperties", all, propertyCase, [](const fs::path& p) {
    return testName(fs::relative(p, RULEWARD_SOURCE_DIR));
  });
  return true;
}();

}  // namespace
}  // namespace ruleward::printer
