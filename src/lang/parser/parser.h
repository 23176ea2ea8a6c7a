// The parser of the policy language: turns one source text into a syntax tree, collecting
// syntax errors with their positions. It never gives up on bad input: at most 11 errors are
// kept (unless `AllErrors` is set) and a tree is always returned.
//
// Ownership: the returned tree owns an arena holding all its nodes and a copy of the source
// text; identifier names, literal values and comment texts point into it, so they stay valid as
// long as the tree lives. The file is registered in the caller's `FileSet`, which must outlive
// every use of the tree's positions.
//
// Depth: trees are bounded in depth. Every operand, unary operator and statement, and every
// binary operator, selector, index, call and postfix test of a chain, counts one level while it
// is being parsed; input that goes deeper than `MaxNestLev` levels stops the parse with
// "exceeded max nesting depth" (and an empty file). That allows 300 to 500 levels of nested
// parentheses, lists, maps, blocks, functions or rules, or chains of about 1000 operators. The
// parser needs at most about 750 bytes of stack per level in a sanitizer build (far less when
// optimised), so a parse fits in a 1 MiB stack; passes that recurse over the tree can rely on
// the same bound.
//
// Threading: each call parses on the calling thread; calls on different threads may share a
// `FileSet` (it is synchronised).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "lang/ast/ast.h"
#include "lang/token/position.h"
#include "util/result.h"

namespace ruleward::parser {

// Parse mode bits.
using Mode = unsigned;
// Print a trace of the productions and tokens to standard output.
constexpr Mode Trace = 1;
// Accepted for compatibility; has no effect.
constexpr Mode DeclarationErrors = 2;
// Report every error, not only the first per line and at most 11.
constexpr Mode AllErrors = 4;

// The deepest nesting the parser accepts, in the levels of the header comment.
constexpr int MaxNestLev = 1000;

// Where the source text comes from: `std::monostate` reads the named file, a string is the
// text itself, a stream is read to its end (a null stream is an "invalid source").
using Source = std::variant<std::monostate, std::string, std::istream*>;

// The result of `ParseFile`.
struct FileResult {
  // The tree; it is returned even when there are syntax errors (an empty file when the parse
  // stopped before the file was built). Null only when the source could not be read.
  std::unique_ptr<ast::File> File;
  // The syntax errors, sorted by position, as one error whose cause is the
  // `scanner::ErrorList`; or the failure to read the source. Success when the file parsed
  // cleanly.
  util::Status Err;
};

// Registers the source in `fset` under `filename` (with the next free base and the text's
// length as size) and parses it as a policy file. Fails without a tree with "invalid source"
// for a null stream and with the read error when the file or stream cannot be read.
FileResult ParseFile(token::FileSet& fset, std::string_view filename, Source src = {},
                     Mode mode = 0);

// An expression together with the arena that owns its nodes and source text.
struct ExprTree {
  std::unique_ptr<ast::Arena> Storage;
  ast::Expr* X = nullptr;
};

// Parses exactly one expression (optionally followed by an automatic semicolon) and end of
// file. Anything else after it is reported as "expected 'EOF'" with the token found. On any
// error the result is the sorted error list (cause `scanner::ErrorList`).
util::Result<ExprTree> ParseExprFrom(token::FileSet& fset, std::string_view filename, Source src,
                                     Mode mode = 0);

// `ParseExprFrom` on a fresh `FileSet`, with an empty file name and mode 0.
util::Result<ExprTree> ParseExpr(std::string_view text);

}  // namespace ruleward::parser
