// What the evaluator benchmarks share: a parsed policy evaluated in a fresh top scope, and the
// check of each evaluation.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "lang/object/heap.h"
#include "lang/parser/parser.h"
#include "runtime/eval/eval.h"
#include "runtime/importer/importer.h"

namespace ruleward::eval::bench {

// A parsed policy and a fresh top scope to evaluate it in.
struct Run {
  explicit Run(const char* src) {
    parser::FileResult r = parser::ParseFile(fset, "bench.ruleward", std::string(src));
    file = std::move(r.File);
    Reset();
  }
  void Reset() {
    heap = std::make_shared<object::Heap>();
    scope = heap->NewScope(Universe(*heap));
  }
  // Evaluates `f`, by default the policy.
  util::Result<bool> Eval(const ast::File* f = nullptr) {
    EvalOpts o;
    o.File = f != nullptr ? f : file.get();
    o.FileSet = &fset;
    o.Scope = scope;
    o.Heap = heap;
    o.Importer = imports;
    return eval::Eval(o);
  }
  // Evaluates `src`, which has no main rule, to leave its globals in the top scope.
  void Setup(const char* src) {
    parser::FileResult r = parser::ParseFile(fset, "setup.ruleward", std::string(src));
    (void)Eval(r.File.get());
    setups.push_back(std::move(r.File));
  }

  token::FileSet fset;
  std::unique_ptr<ast::File> file;
  std::shared_ptr<object::Heap> heap;
  object::Scope* scope = nullptr;
  importer::Importer* imports = nullptr;  // none by default
  std::vector<std::unique_ptr<ast::File>> setups;
};

// Stops the benchmark with the error of a failed evaluation.
inline void check(benchmark::State& state, const util::Result<bool>& r) {
  if (!r.has_value()) state.SkipWithError(r.error().Text().c_str());
}

// Evaluates the policy of `run` once an iteration; with `fresh`, in a new top scope each time.
inline void EvalEach(benchmark::State& state, Run& run, bool fresh = true) {
  for (auto _ : state) {
    check(state, run.Eval());
    if (fresh) run.Reset();
  }
}

}  // namespace ruleward::eval::bench
