// The evaluator: a tree-walking interpreter of one parsed policy file.
//
// `Eval` evaluates the file's statements top to bottom in a top scope the caller prepares (its
// globals, enclosed by a `Universe` of built-ins), then decides pass or fail from the value of
// `main`. Evaluation errors abort the whole evaluation and come back as an error whose cause is
// an `EvalError`; an undefined `main`, a missing `main` and an exceeded time limit have causes of
// their own (`UndefError`, `NoMainError`, `TimeoutError`).
//
// Ownership: every object the evaluation creates is allocated in the caller's `object::Heap`
// (`EvalOpts::Heap`); a trace shares that heap, so its rule values stay valid, and the scope an
// `EvalError` points to lives as long as the heap. The syntax tree and file set are only read
// and must outlive the call.
//
// Memory: an evaluation may make the heap hold at most `EvalOpts::MemoryLimit` more bytes than
// it held when the evaluation started (see `object::Heap`). Reaching the limit, or the process
// running out of memory, ends the evaluation with an `EvalError` at the node being evaluated,
// "evaluation exceeded its memory limit of 4 GiB" or "evaluation ran out of memory".
//
// Threading: one evaluation runs on the calling thread. Evaluations of the same (read-only) tree
// may run on several threads at once, each with its own heap and scopes. With a time limit, a
// timer thread runs alongside the evaluation and is joined before `Eval` returns. The evaluator
// recurses on the calling thread's stack; besides the limit of 500 nested frames it stops
// cleanly, with an error, when the stack itself runs short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lang/ast/ast.h"
#include "lang/object/object.h"
#include "lang/object/scope.h"
#include "lang/token/position.h"
#include "util/duration.h"
#include "util/error.h"
#include "util/result.h"

namespace ruleward::object {
class Heap;
}  // namespace ruleward::object
namespace ruleward::importer {
class Importer;
}  // namespace ruleward::importer
namespace ruleward::parameterizer {
class Parameterizer;
}  // namespace ruleward::parameterizer
namespace ruleward::trace {
struct Trace;
}  // namespace ruleward::trace

namespace ruleward::eval {

// The memory limit of an evaluation unless its options say otherwise.
inline constexpr size_t DefaultMemoryLimit = size_t{4} << 30;

// What the caller passes to `Eval`.
struct EvalOpts {
  const ast::File* File = nullptr;          // the policy; required
  const token::FileSet* FileSet = nullptr;  // resolves positions in messages; may be null
  object::Scope* Scope = nullptr;           // the top scope; the file binds its names in it
  std::shared_ptr<object::Heap> Heap;       // where `Scope` lives and new objects go; required
  importer::Importer* Importer = nullptr;   // resolves imports; none: every import fails
  parameterizer::Parameterizer* Params = nullptr;  // parameter values; none: defaults only
  util::Duration Timeout{0};                       // time limit; 0 or less: none
  size_t MemoryLimit = DefaultMemoryLimit;         // bytes the evaluation may add; 0: no limit
  trace::Trace* Trace = nullptr;                   // filled with rule values and print output
};

// Evaluates `opts.File` and returns whether the policy passed, or the evaluation's error. With
// a trace, the trace receives the description, result, error, print output and every rule
// evaluated (also when the evaluation fails).
//
// `main` decides: a bool is the result; an int, float, string, list or map passes when it is
// zero or empty; undefined fails with `UndefError`, a missing `main` with `NoMainError`, and any
// other kind with "Invalid result value for \"main\": %s".
util::Result<bool> Eval(const EvalOpts& opts);

// A new scope without enclosing scope binding the built-ins: `true`, `false`, `null` and the
// functions `append`, `delete`, `keys`, `values`, `length`, `range`, `int`, `float`, `string`,
// `bool` and `compare`. Each call makes a new scope in `heap`; a policy that assigns to one of
// these names changes only its own universe.
object::Scope* Universe(object::Heap& heap);

// The identifier of the running evaluation when `handler` is the handler an evaluation passes
// to host functions, else 0. Identifiers count the evaluations of the process from 1.
uint64_t ExecIdOf(const object::Handler& handler);

// The maximum number of nested frames (function calls, `for` loops, quantifiers).
inline constexpr int MaxDepth = 500;

// An error raised while evaluating a node. Its text is "%s: %s" with the position's text form
// and `Message`, or "At unknown location: %s" without a file set.
struct EvalError : util::ErrorCause {
  std::string Message;
  object::Scope* Scope = nullptr;           // the scope current at the failure; not owned
  const token::FileSet* FileSet = nullptr;  // not owned
  token::Pos Pos;

  std::string Text() const;
};

// The result of `main` was undefined; `Pos` holds the places where the value arose.
struct UndefError : util::ErrorCause {
  const token::FileSet* FileSet = nullptr;
  std::vector<token::Pos> Pos;

  std::string Text() const;
};

// The policy has no `main`.
struct NoMainError : util::ErrorCause {
  const ast::File* File = nullptr;
  const token::FileSet* FileSet = nullptr;

  std::string Text() const;
};

// The evaluation ran out of time.
struct TimeoutError : util::ErrorCause {
  util::Duration Timeout{0};

  std::string Text() const;
};

// The error for a cause, its text being the cause's `Text()`.
template <typename Cause>
util::Error MakeError(Cause cause) {
  std::string text = cause.Text();
  return util::Error(std::move(text), std::make_shared<const Cause>(std::move(cause)));
}

}  // namespace ruleward::eval
