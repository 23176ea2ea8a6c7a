// libFuzzer target for the policy front end: any bytes are scanned, parsed and checked without
// crashing or hanging, in the default parse mode and in the mode that reports every error, and
// whatever the parser reports is well formed (a tree for every readable source, error texts
// that render).
//
// Build and run: `make fuzz` (see scripts/run-fuzz), or by hand as the comment at the top of
// fcl_fuzzer.cc shows with this target's name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lang/parser/parser.h"
#include "lang/semantic/semantic.h"
#include "lang/token/position.h"

namespace {

using namespace ruleward;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "parse_fuzzer: invariant broken: %s\n", what);
  std::abort();
}

void run(std::string_view data, parser::Mode mode) {
  token::FileSet fset;
  parser::FileResult parsed = parser::ParseFile(fset, "fuzz.ruleward", std::string(data), mode);
  if (parsed.File == nullptr) fail("no tree for a source given as text");
  if (!parsed.Err.has_value()) {
    if (parsed.Err.error().Text().empty()) fail("syntax error without text");
    return;
  }
  semantic::CheckOpts opts;
  opts.File = parsed.File.get();
  opts.FileSet = &fset;
  util::Status checked = semantic::Check(opts);
  if (!checked.has_value() && checked.error().Text().empty()) fail("check error without text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  run(input, 0);
  run(input, parser::AllErrors);
  return 0;
}
