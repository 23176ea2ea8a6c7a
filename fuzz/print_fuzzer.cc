// libFuzzer target for the printer: a source that parses is printed, the output parsed and
// printed again. The output of a valid source must parse, and printing must be idempotent: the
// process aborts when the second parse fails or the two prints differ, printing both texts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lang/parser/parser.h"
#include "lang/printer/printer.h"
#include "lang/token/position.h"

namespace {

using namespace ruleward;

[[noreturn]] void fail(const char* what, std::string_view first, std::string_view second) {
  std::fprintf(stderr, "print_fuzzer: %s\n--- first print\n%.*s\n--- second\n%.*s\n", what,
               static_cast<int>(first.size()), first.data(), static_cast<int>(second.size()),
               second.data());
  std::abort();
}

// Parses and prints `src`; false when it does not parse.
bool format(std::string_view src, std::string& out, std::string& err) {
  token::FileSet fset;
  parser::FileResult parsed = parser::ParseFile(fset, "fuzz.ruleward", std::string(src));
  if (!parsed.Err.has_value()) {
    err = parsed.Err.error().Text();
    return false;
  }
  util::Result<std::string> printed = printer::Sprint(fset, parsed.File.get());
  if (!printed.has_value()) {
    err = printed.error().Text();
    return false;
  }
  out = std::move(*printed);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string first, second, err;
  if (!format(input, first, err)) return 0;
  if (!format(first, second, err)) fail(("printed output does not parse: " + err).c_str(), first, "");
  if (first != second) fail("printing is not idempotent", first, second);
  return 0;
}
