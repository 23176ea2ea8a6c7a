/*
 * Unit tests for the parser's entry points: the nesting bound on a thread with a 1 MiB stack,
 * agreement of `token::IsValidIdent` with `ParseExpr`, the tree owning its source text, each kind
 * of `Source` and its read failures, trace output, and the node order seen by `ast::Inspect`.
 * `deepCases` builds nested inputs of any depth from `repeat`. `runWithStack` runs each deep parse
 * on a small stack, so recursion past the bound would crash the test instead of passing.
 * `messages` reduces a status to its bare message texts for matching.
 */
#include "lang/parser/parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lang/ast/debug.h"
#include "lang/scanner/errors.h"
#include "util/testing/result_matchers.h"

namespace ruleward::parser {
namespace {

using ::ruleward::util::testing::IsOk;

using testing::HasSubstr;

// Reserving first avoids repeated regrowth for the 10,000-copy inputs of `NestingLimit`.
std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// Keeps only each error's `Msg`, without position, and returns an empty vector on success. When
// the cause is not a `scanner::ErrorList`, such as a read failure, the whole error text is the
// single entry.
std::vector<std::string> messages(const util::Status& err) {
  std::vector<std::string> out;
  if (err.has_value()) return out;
  const auto* list = err.error().As<scanner::ErrorList>();
  if (list == nullptr) return {err.error().Text()};
  for (const scanner::Error& e : *list) out.push_back(e.Msg);
  return out;
}

// Runs `f` on a thread with a stack of `bytes`, the smallest stack a caller may give a parse.
void runWithStack(size_t bytes, const std::function<void()>& f) {
  pthread_attr_t attr;
  // An `ASSERT_*` failure here returns from this function before any thread starts, so `f` does
  // not run.
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  // A captureless lambda converts to the plain function pointer that `pthread_create` needs; the
  // `std::function` travels through the `void*` argument.
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // The `const_cast` only satisfies the non-const `void*` parameter; `body` treats the function as
  // const again.
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&f)), 0);
  // Joining before returning keeps `f` and everything it captures by reference alive for the whole
  // run.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// `source(n)` returns a one-statement file with the construct nested or chained `n` times.
struct DeepCase {
  const char* name;
  std::function<std::string(int)> source;
};

// Each repetition costs at least one nesting level, so 10,000 always passes `MaxNestLev` (1000).
// The 200 used for the success case stays below the 300 nested levels or roughly 1000 chained
// operators that the header allows. `else_ifs` nests each `if` as the else branch of the one
// before it, and `right_nested` deepens the right operand rather than the chain.
const DeepCase deepCases[] = {
    {"parens", [](int n) { return "x = " + repeat("(", n) + "1" + repeat(")", n) + "\n"; }},
    {"brackets", [](int n) { return "x = " + repeat("[", n) + repeat("]", n) + "\n"; }},
    {"maps", [](int n) { return "x = " + repeat("{1: ", n) + "1" + repeat("}", n) + "\n"; }},
    {"unary", [](int n) { return "x = " + repeat("-", n) + "1\n"; }},
    {"not", [](int n) { return "x = " + repeat("not ", n) + "a\n"; }},
    {"postfix", [](int n) { return "x = a" + repeat(" is empty", n) + "\n"; }},
    {"blocks", [](int n) { return repeat("{", n) + repeat("}", n) + "\n"; }},
    {"ifs", [](int n) { return repeat("if a {", n) + repeat("}", n) + "\n"; }},
    {"else_ifs", [](int n) { return repeat("if a {} else ", n) + "{}\n"; }},
    {"funcs",
     [](int n) { return "f = " + repeat("func() { return ", n) + "1" + repeat(" }", n) + "\n"; }},
    {"rules", [](int n) { return "r = " + repeat("rule { ", n) + "a" + repeat(" }", n) + "\n"; }},
    {"quantifiers",
     [](int n) { return "q = " + repeat("all a as b { ", n) + "b" + repeat(" }", n) + "\n"; }},
    {"calls", [](int n) { return "x = f" + repeat("(1)", n) + "\n"; }},
    {"selectors", [](int n) { return "x = a" + repeat(".b", n) + "\n"; }},
    {"indexes", [](int n) { return "x = a" + repeat("[1]", n) + "\n"; }},
    {"binary", [](int n) { return "x = a" + repeat(" + a", n) + "\n"; }},
    {"right_nested",
     [](int n) { return "x = " + repeat("a + (", n) + "a" + repeat(")", n) + "\n"; }},
};

// 10,000 levels of any construct stop the parse with a clear error instead of exhausting the
// stack, even on a thread with a 1 MiB stack; real nesting depths parse.
TEST(ParserTest, NestingLimit) {
  for (const DeepCase& c : deepCases) {
    // All cases share one loop, so the trace labels each failure with its case name.
    SCOPED_TRACE(c.name);
    // `1 << 20` is the 1 MiB stack the header says a parse fits in.
    runWithStack(1 << 20, [&] {
      token::FileSet fset;
      FileResult deep = ParseFile(fset, "deep.ruleward", c.source(10'000));
      ASSERT_NE(deep.File, nullptr);
      // Hitting the limit still yields a non-null but empty file, so no statement survives.
      EXPECT_TRUE(deep.File->Stmts.empty());
      EXPECT_THAT(messages(deep.Err), testing::Contains("exceeded max nesting depth"));

      // The same `FileSet` is reused; this file is registered at the next free base, after the
      // range of the deep file.
      FileResult ok = ParseFile(fset, "ok.ruleward", c.source(200));
      EXPECT_THAT(messages(ok.Err), testing::IsEmpty());
      ASSERT_NE(ok.File, nullptr);
      EXPECT_EQ(ok.File->Stmts.size(), 1u);
    });
  }
}

// token::IsValidIdent decides lexically what this parser would read as an expression made of
// one identifier; the two must agree on every text.
TEST(ParserTest, IsValidIdentAgreesWithParsingAnExpression) {
  // The inputs cover whitespace and line breaks around a name, comments, bytes outside ASCII, an
  // embedded NUL, operators, calls and reserved words. Adjacent string literals join into one
  // entry, and `std::string("a\0", 2)` keeps the NUL that a plain literal would stop at.
  std::vector<std::string> texts = {
      "foo",
      "_",
      "_x9",
      "Ünïcode",
      "x٣",
      "a.b",
      "",
      " ",
      "1",
      "1a",
      "a b",
      "foo\n",
      "\nfoo\n\n",
      "\tfoo\r\n",
      "(a)",
      "\"s\"",
      "a ",
      "a;",
      "a\n;",
      "a // note",
      "a # note",
      "/* c */ a",
      "a /* c",
      "a /* c */",
      "a /*\n*/",
      "// only",
      "a\x01",
      "a\xff",
      "a\xC3",
      "\xEF\xBB\xBF"
      "a",
      "a\xEF\xBB\xBF",
      "a // \xff",
      std::string("a\0", 2),
      "a-b",
      "a+",
      "-a",
      "!a",
      "a()",
      "a[0]",
      "is",
      "not",
      "true",
      "null",
      "undefined",
      "ºa",
      "a·b",
      "٣",
  };
  // Adds the spelling of every keyword token strictly between the two marker values, so new
  // keywords are covered without editing the list.
  for (int t = token::Token::keyword_beg + 1; t < token::Token::keyword_end; t++) {
    texts.push_back(token::Token(t).String());
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    util::Result<ExprTree> x = ParseExpr(text);
    // A text counts as parsed only when the whole result is one `ast::Ident`; `(a)` or `a()` can
    // parse and still count as false.
    bool parsed = x.has_value() && ast::As<ast::Ident>(x->X) != nullptr;
    EXPECT_EQ(token::IsValidIdent(text), parsed);
  }
}

TEST(ParserTest, ParseExprErrors) {
  util::Result<ExprTree> x = ParseExpr("a +");
  ASSERT_FALSE(x.has_value());
  // The empty file name makes the position print as line:column only. Column 4 is just past the
  // three bytes of `a +`, where EOF sits.
  EXPECT_EQ(x.error().Text(), "1:4: expected operand, found 'EOF'");

  // The tree owns its source: names stay valid after the caller's text is gone.
  std::string text = "some_long_identifier_name";
  util::Result<ExprTree> id = ParseExpr(text);
  // Overwrites every byte in place at the same length, so a name still pointing into the caller's
  // buffer would read as `x` characters.
  text.assign(text.size(), 'x');
  ASSERT_THAT(id, IsOk());
  EXPECT_EQ(ast::As<ast::Ident>(id->X)->Name, "some_long_identifier_name");
}

TEST(ParserTest, Sources) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(testing::TempDir()) / "parser_sources";
  fs::create_directories(dir);
  fs::path file = dir / "p.ruleward";
  std::ofstream(file) << "main = rule { true }\n";

  token::FileSet fset;
  // The default `Source` (`std::monostate`) reads the named file.
  FileResult fromFile = ParseFile(fset, file.string());
  ASSERT_TRUE(fromFile.Err.has_value()) << fromFile.Err.error().Text();
  ASSERT_NE(fromFile.File, nullptr);
  EXPECT_EQ(fromFile.File->Stmts.size(), 1u);
  // The first position of a file read from disk prints with the path exactly as it was passed in.
  EXPECT_EQ(fset.Position(fromFile.File->Pos()).String(), file.string() + ":1:1");

  std::istringstream in("import \"a\"\nx = 1\n");
  FileResult fromStream = ParseFile(fset, "s.ruleward", &in);
  ASSERT_THAT(fromStream.Err, IsOk());
  EXPECT_EQ(fromStream.File->Imports.size(), 1u);
  // Each file gets its own range of positions in the set.
  EXPECT_EQ(fset.Position(fromStream.File->Pos()).String(), "s.ruleward:1:1");

  FileResult missing = ParseFile(fset, (dir / "missing.ruleward").string());
  EXPECT_EQ(missing.File, nullptr);
  ASSERT_FALSE(missing.Err.has_value());
  // A read failure returns no tree; the message names the failed step, the path and the system's
  // reason.
  EXPECT_EQ(missing.Err.error().Text(),
            "open " + (dir / "missing.ruleward").string() + ": no such file or directory");

  FileResult directory = ParseFile(fset, dir.string());
  EXPECT_EQ(directory.File, nullptr);
  // For a directory the failure is reported by the read step, not by open, as the message prefix
  // shows.
  EXPECT_EQ(directory.Err.error().Text(), "read " + dir.string() + ": is a directory");

  // The cast explicitly selects the stream alternative of `Source`.
  FileResult nullStream = ParseFile(fset, "x", static_cast<std::istream*>(nullptr));
  EXPECT_EQ(nullStream.File, nullptr);
  EXPECT_EQ(nullStream.Err.error().Text(), "invalid source");

  // A failed parse still returns the tree; the error lists every message, sorted.
  FileResult bad = ParseFile(fset, "bad.ruleward", std::string("x = )\ny = [1 2]\n"));
  ASSERT_NE(bad.File, nullptr);
  ASSERT_FALSE(bad.Err.has_value());
  // The error text shows only the first message, with a file-name prefix, and counts the rest.
  // Here one more error comes from the second line.
  EXPECT_EQ(bad.Err.error().Text(),
            "bad.ruleward:1:5: expected operand, found ')' (and 1 more errors)");
  fs::remove_all(dir);
}

TEST(ParserTest, TraceMode) {
  // `Trace` output goes to standard output, so it is captured here and checked as text.
  testing::internal::CaptureStdout();
  token::FileSet fset;
  FileResult r = ParseFile(fset, "", std::string("x = a\n"), Trace);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(r.Err, IsOk());
  // Each trace line starts with line and column padded to fixed widths; each `. ` marks one level
  // of productions entered.
  EXPECT_THAT(out, HasSubstr("    1:  1: File (\n"));
  EXPECT_THAT(out, HasSubstr("    1:  1: . Statement (\n"));
  // A consumed token is printed when the parser moves past it.
  EXPECT_THAT(out, HasSubstr("    1:  1: . . . . . . . IDENT x\n"));
  EXPECT_THAT(out, HasSubstr("    1:  3: . . . \"=\"\n"));
  // The last line closes the outermost `File` production.
  EXPECT_THAT(out, testing::EndsWith(")\n"));
}

// Walking a parsed file visits every node but the comments.
TEST(ParserTest, WalkParsedFile) {
  token::FileSet fset;
  FileResult r = ParseFile(fset, "",
                           std::string("# doc\n\nimport \"a\" as b\nparam p default 1\n"
                                       "f = func(x) { return x[1:] }\n"));
  ASSERT_THAT(r.Err, IsOk());
  std::vector<std::string> kinds;
  ast::Inspect(r.File.get(), [&](const ast::Node* n) {
    // Drops the first five characters of each type name, leaving the bare kinds listed below.
    kinds.push_back(ast::TypeName(n->kind()).substr(5));
    return true;
  });
  // The order is depth-first, each parent before its children. `x[1:]` yields a `SliceExpr` with
  // only its `Ident` and one `BasicLit`, with no node for the omitted bound.
  EXPECT_THAT(kinds, testing::ElementsAre("File", "ImportSpec", "Ident", "BasicLit", "ParamSpec",
                                          "Ident", "BasicLit", "AssignStmt", "Ident", "FuncLit",
                                          "FieldList", "Ident", "BlockStmt", "ReturnStmt",
                                          "SliceExpr", "Ident", "BasicLit"));
}

}  // namespace
}  // namespace ruleward::parser
