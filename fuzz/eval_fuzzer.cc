// libFuzzer target for the evaluator: a source that parses and passes the checks is evaluated
// with a 100 ms time limit and a 64 MiB memory limit, then its trace is rendered as JSON, as
// plain text and as the per-rule report. None of it may crash, overflow the stack or run away;
// evaluation errors are normal outcomes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lang/object/heap.h"
#include "lang/parser/parser.h"
#include "lang/semantic/semantic.h"
#include "lang/token/position.h"
#include "runtime/eval/eval.h"
#include "runtime/format/rule_trace.h"
#include "runtime/trace/trace.h"

namespace {

using namespace ruleward;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string src(reinterpret_cast<const char*>(data), size);
  token::FileSet fset;
  parser::FileResult parsed = parser::ParseFile(fset, "fuzz.ruleward", std::move(src));
  if (!parsed.Err.has_value()) return 0;
  semantic::CheckOpts check;
  check.File = parsed.File.get();
  check.FileSet = &fset;
  if (!semantic::Check(check).has_value()) return 0;

  auto heap = std::make_shared<object::Heap>();
  trace::Trace tr;
  eval::EvalOpts opts;
  opts.File = parsed.File.get();
  opts.FileSet = &fset;
  opts.Scope = heap->NewScope(eval::Universe(*heap));
  opts.Heap = heap;
  opts.Timeout = std::chrono::milliseconds(100);
  opts.MemoryLimit = size_t{64} << 20;
  opts.Trace = &tr;
  util::Result<bool> result = eval::Eval(opts);
  if (!result.has_value()) (void)result.error().Text();

  (void)tr.MarshalJSON();
  (void)tr.String();
  format::RuleTrace report;
  report.FileSet = &fset;
  report.Messages = tr.Print;
  report.EvalResult = tr.Result;
  if (tr.Rules.has_value()) report.Rules = *tr.Rules;
  (void)report.String();
  return 0;
}
