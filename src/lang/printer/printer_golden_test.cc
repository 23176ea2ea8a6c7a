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

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lang/ast/ast.h"
#include "lang/parser/parser.h"
#include "lang/printer/printer.h"

namespace ruleward::printer {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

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

class GoldenTest : public testing::Test {
 public:
  explicit GoldenTest(fs::path source) : source(std::move(source)) {}
  void TestBody() override {
    std::string input = readFile(source);
    formatted got;
    ASSERT_TRUE(format(source.filename().string(), input, &got));
    fs::path golden = source;
    golden += ".golden";
    if (std::getenv("UPDATE_GOLDEN") != nullptr) {
      if (got.text == input) {
        fs::remove(golden);
      } else {
        std::ofstream(golden, std::ios::binary) << got.text;
      }
    } else {
      std::string want = fs::exists(golden) ? readFile(golden) : input;
      EXPECT_EQ(got.text, want) << "for " << source;
    }
    checkProperties(source.filename().string(), got);
  }

 private:
  fs::path source;
};

class PropertyTest : public testing::Test {
 public:
  explicit PropertyTest(fs::path source) : source(std::move(source)) {}
  void TestBody() override {
    std::string input = readFile(source);
    token::FileSet fset;
    if (!parser::ParseFile(fset, "x.ruleward", input).Err.has_value()) {
      GTEST_SKIP() << "does not parse";
    }
    formatted got;
    ASSERT_TRUE(format(source.filename().string(), input, &got));
    checkProperties(source.filename().string(), got);
  }

 private:
  fs::path source;
};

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
  std::vector<fs::path> goldens, all;
  if (fs::exists(root / "printer")) {
    for (const auto& e : fs::directory_iterator(root / "printer")) {
      if (e.path().extension() == ".ruleward") goldens.push_back(e.path());
    }
  }
  for (const fs::path& dir : {root, fs::path(RULEWARD_SOURCE_DIR) / "examples"}) {
    if (!fs::exists(dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file() && e.path().extension() == ".ruleward") all.push_back(e.path());
    }
  }
  std::sort(goldens.begin(), goldens.end());
  std::sort(all.begin(), all.end());
  for (const fs::path& p : goldens) {
    testing::RegisterTest("PrinterGolden", testName(p.stem()).c_str(), nullptr, nullptr, __FILE__,
                          __LINE__, [p]() -> testing::Test* { return new GoldenTest(p); });
  }
  for (const fs::path& p : all) {
    testing::RegisterTest(
        "PrinterProperties", testName(fs::relative(p, RULEWARD_SOURCE_DIR)).c_str(), nullptr,
        nullptr, __FILE__, __LINE__, [p]() -> testing::Test* { return new PropertyTest(p); });
  }
  return true;
}();

}  // namespace
}  // namespace ruleward::printer
