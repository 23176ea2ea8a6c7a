// Data-driven parser tests: each testdata/parser/NAME.ruleward is parsed and the compact tree
// (`ast::DebugString`) followed by the sorted error list is compared with NAME.tree. The name
// selects the entry point: `expr_*` parses one expression with `ParseExprFrom` (the tree is
// printed only when there is no error), `allerrors_*` parses a file with `AllErrors`, anything
// else a file with mode 0. With UPDATE_GOLDEN=1 set, the expectations are rewritten instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lang/ast/debug.h"
#include "lang/parser/parser.h"
#include "lang/scanner/errors.h"
#include "util/testing/golden.h"

namespace ruleward::parser {
namespace {

namespace fs = std::filesystem;

constexpr const char* DataDir = "testdata/parser";

std::string errorLines(const util::Status& err) {
  if (err.has_value()) return "";
  std::string out = "errors:\n";
  const auto* list = err.error().As<scanner::ErrorList>();
  if (list == nullptr) return out + "not an error list: " + err.error().Text() + "\n";
  for (const scanner::Error& e : *list) out += e.Text() + "\n";
  return out;
}

// Parses `src` the way the file name asks and renders the result. The file is registered
// without a name, so positions print as line:column.
std::string parseAll(const std::string& stem, std::string src) {
  token::FileSet fset;
  if (stem.starts_with("expr_")) {
    util::Result<ExprTree> x = ParseExprFrom(fset, "", std::move(src));
    if (!x.has_value()) return errorLines(x.error());
    return ast::DebugString(x->X, &fset);
  }
  Mode mode = stem.starts_with("allerrors_") ? AllErrors : 0;
  FileResult r = ParseFile(fset, "", std::move(src), mode);
  if (r.File == nullptr) return "no tree\n" + errorLines(r.Err);
  return ast::DebugString(r.File.get(), &fset) + errorLines(r.Err);
}

// Registers one test per source file before main runs.
const bool registered = [] {
  util::testing::RegisterEach(
      "ParserData", util::testing::ListFiles(fs::path(RULEWARD_SOURCE_DIR) / DataDir, ".ruleward"),
      [](const fs::path& source) {
        fs::path expected = source;
        expected.replace_extension(".tree");
        util::testing::ExpectGolden(
            expected, parseAll(source.stem().string(), util::testing::ReadText(source)));
      });
  return true;
}();

}  // namespace
}  // namespace ruleward::parser
