// The canonical printer of policy syntax trees.
//
// `Fprint` turns a tree back into policy source in the one canonical layout: tabs for
// indentation, single blanks around operators, line breaks kept where the source had them (at
// most one blank line in a row), short bodies kept on one line, aligned trailing comments and
// map values, and every comment of a file kept in place. The layout is decided from the tree
// and the source positions of its tokens and comments, so printing a file that is already in
// canonical layout reproduces it byte for byte.
//
// The tree is only read; it and the `FileSet` it was parsed into must outlive the call. Calls
// on different threads may share a tree and a `FileSet`, but not a `NodeSizes` cache.
#pragma once

#include <string>
#include <unordered_map>

#include "lang/ast/ast.h"
#include "lang/token/position.h"
#include "util/result.h"

namespace ruleward::printer {

// The one-line sizes of nodes measured during one formatting run, by node identity. Deciding
// whether a list or body fits on one line prints its parts on their own; the cache keeps
// nested parts from being printed more than once.
using NodeSizes = std::unordered_map<const ast::Node*, int>;

// Prints `node`, an `ast::File`, an expression or a statement, and appends the text to
// `*output`. A file is printed with all its comments and a final newline. Positions are looked
// up in `fset`, the set the tree was parsed into, as they are in the source: line directives
// change the positions messages report, not the layout. `nodeSizes` must be a fresh, empty
// cache for each run. Fails with "unsupported node type %T" for any other kind of node.
util::Status Fprint(std::string* output, const token::FileSet& fset, const ast::Node* node,
                    NodeSizes& nodeSizes);

// `Fprint` with a fresh cache, returning the text.
util::Result<std::string> Sprint(const token::FileSet& fset, const ast::Node* node);

}  // namespace ruleward::printer
