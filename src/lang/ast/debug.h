// `DebugString`: a compact, line-per-node dump of a syntax tree, for tests and debugging.
//
// Each line is the node's role in its parent ("X", "Args[1]", "Stmts[0]"), its type, its key
// fields and its extent `Pos()-End()`, indented two blanks per level; absent children are
// omitted. With a `FileSet`, positions print as line:column (not adjusted by line directives),
// otherwise as raw `Pos` values. A file also lists its comment groups and unresolved identifiers.
#pragma once

#include <string>

#include "lang/ast/ast.h"

namespace ruleward::ast {

std::string DebugString(const Node* node, const token::FileSet* fset = nullptr);

}  // namespace ruleward::ast
