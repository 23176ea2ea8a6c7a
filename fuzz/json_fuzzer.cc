// libFuzzer target for the JSON reader behind static data and parameters: any bytes are read as
// host values and, through the event reader, straight into runtime objects. Both readers must
// agree on what is valid JSON, and a document that reads must write back and read again to
// the same value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lang/object/json.h"
#include "lang/object/heap.h"
#include "util/json.h"

namespace {

using namespace ruleward;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "json_fuzzer: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  util::Result<util::Value> v = util::ParseJson(input);
  object::Heap heap;
  util::Result<object::Object> obj = object::ReadJSON(heap, input);
  if (v.has_value() != obj.has_value()) {
    fail("the value reader and the object reader disagree",
         v.has_value() ? obj.error().Text() : v.error().Text());
  }
  if (!v.has_value()) {
    if (v.error().Text().empty()) fail("read error without text", input);
    return 0;
  }
  util::Result<std::string> written = util::WriteJSON(*v);
  if (!written.has_value()) return 0;  // values such as deep nesting may refuse to write
  util::Result<util::Value> again = util::ParseJson(*written);
  if (!again.has_value()) fail("written JSON does not read", *written);
  util::Result<std::string> rewritten = util::WriteJSON(*again);
  if (!rewritten.has_value() || *rewritten != *written) fail("JSON does not round-trip", *written);
  return 0;
}
