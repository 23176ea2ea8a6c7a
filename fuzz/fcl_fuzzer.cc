// libFuzzer target for the configuration language: any bytes, read as the native syntax and as
// the JSON form, must parse, be read through a schema, evaluate and convert without crashing,
// and everything produced must be well formed: ranges inside the file and ordered, strings
// valid UTF-8, every diagnostic with a subject and text.
//
// Build and run (clang; from the repository root):
//   cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
//     -DRULEWARD_FUZZ=ON -DRULEWARD_SANITIZE=address,undefined \
//     -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DRULEWARD_BUILD_BENCH=OFF
//   cmake --build build-fuzz --target fcl_fuzzer -j2
//   mkdir -p /tmp/fcl-corpus && build-fuzz/fuzz/fcl_fuzzer -max_total_time=600 \
//     -dict=fuzz/fcl.dict /tmp/fcl-corpus testdata/fcl
// Without the CMake project, one command line builds it over the sources:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc fuzz/fcl_fuzzer.cc \
//     $(ls src/fcl/*.cc src/fcl/internal/*.cc src/util/*.cc | grep -v _test.cc) \
//     -lfmt -lutf8proc -o fcl_fuzzer
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fcl/fcl.h"
#include "util/utf8.h"

namespace {

using namespace ruleward;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fcl_fuzzer: invariant broken: %s\n", what);
  std::abort();
}

void checkPos(const fcl::Pos& p, size_t size) {
  if (p.Line < 1 || p.Column < 1 || p.Byte < 0 || static_cast<size_t>(p.Byte) > size) {
    fail("position outside the file");
  }
}

void checkRange(const fcl::Range& r, size_t size) {
  checkPos(r.Start, size);
  checkPos(r.End, size);
  if (r.Start.Byte > r.End.Byte || r.Start.Line > r.End.Line) fail("range ends before it starts");
  if (r.Filename.empty()) fail("range without a file name");
  (void)r.String();
}

void checkValue(const fcl::Value& v) {
  switch (v.kind()) {
    case fcl::Value::Kind::STRING:
      if (!util::ValidUTF8(v.AsString())) fail("string value with invalid UTF-8");
      break;
    case fcl::Value::Kind::TUPLE:
      for (const fcl::Value& e : v.AsTuple()) checkValue(e);
      break;
    case fcl::Value::Kind::OBJECT:
      for (const auto& [name, e] : v.AsObject()) {
        if (!util::ValidUTF8(name)) fail("object key with invalid UTF-8");
        checkValue(e);
      }
      break;
    default:
      break;
  }
}

void checkExpr(const fcl::Expression& e, size_t size, fcl::Diagnostics& diags) {
  checkRange(e.SrcRange(), size);
  fcl::Value v = e.Evaluate(diags);
  checkValue(v);
  (void)fcl::ToHostValue(v);
  (void)v.DebugString();
  for (const fcl::Expression* x : e.ExprList(diags)) checkRange(x->SrcRange(), size);
  for (const fcl::KeyValuePair& kv : e.ExprMap(diags)) {
    checkValue(kv.Key->Evaluate(diags));
    checkRange(kv.Value->SrcRange(), size);
  }
}

// The configuration layout, with one self-nesting block type so that nested bodies are read.
const fcl::BodySchema& schema() {
  static const fcl::BodySchema s{
      {{"source", false}, {"value", true}, {"params", false}, {"data", false}},
      {{"policy", {"name"}},
       {"import", {"kind", "name"}},
       {"global", {"name"}},
       {"module", {}},
       {"test", {}},
       {"b", {}}}};
  return s;
}

void readBody(const fcl::Body& body, size_t size, fcl::Diagnostics& diags, int depth) {
  checkRange(body.MissingItemRange(), size);
  for (const fcl::Attribute& a : body.JustAttributes(diags)) {
    checkRange(a.SrcRange, size);
    checkRange(a.NameRange, size);
    checkExpr(*a.Expr, size, diags);
  }
  (void)body.PartialContent(schema(), diags);
  fcl::BodyContent c = body.Content(schema(), diags);
  checkRange(c.MissingItemRange, size);
  for (const fcl::Block& b : c.Blocks) {
    checkRange(b.DefRange, size);
    checkRange(b.TypeRange, size);
    if (b.LabelRanges.size() != b.Labels.size()) fail("labels and label ranges differ");
    for (size_t i = 0; i < b.Labels.size(); ++i) {
      checkRange(b.LabelRanges[i], size);
      if (!util::ValidUTF8(b.Labels[i])) fail("label with invalid UTF-8");
    }
    if (depth < 50) readBody(*b.Body, size, diags, depth + 1);
  }
}

void run(std::string_view data, const char* name) {
  fcl::Diagnostics diags;
  std::unique_ptr<fcl::File> file = fcl::Parse(std::string(data), name, diags);
  readBody(file->Body(), data.size(), diags, 0);
  for (const fcl::Diagnostic& d : diags) {
    if (!d.Subject) fail("diagnostic without a subject");
    checkRange(*d.Subject, data.size());
    if (d.Summary.empty() || d.Detail.empty()) fail("diagnostic without text");
    (void)d.String();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  run(input, "fuzz.fcl");
  run(input, "fuzz.json");
  return 0;
}
