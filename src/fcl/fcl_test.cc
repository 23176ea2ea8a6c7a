// Unit tests of the configuration language API: values, ranges, schema extraction through the
// public interface, and the limits that keep hostile input (deep nesting, huge files, endless
// errors) from crashing or stalling the parsers. Syntax and diagnostics case by case are in the
// data-driven suite (fcl_data_test.cc, testdata/fcl).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fcl/body.h"
#include "fcl/host_value.h"
#include "fcl/parser.h"
#include "fcl/value.h"

namespace ruleward::fcl {
namespace {

using Clock = std::chrono::steady_clock;

// Time bounds guard against quadratic behaviour. Sanitizer builds run about twenty times
// slower, so they read smaller inputs under a looser bound.
#if defined(__SANITIZE_ADDRESS__) || defined(RW_DEBUG_CHECKS)
constexpr double TimeBoundSeconds = 60;
// BigFileBytes is the size at which TenMegabyteFiles stops adding policy blocks; WideItems is the
// number of distinct attributes and keys in WideBodiesAndObjects.
constexpr size_t BigFileBytes = 2'000'000;
constexpr int WideItems = 50000;
#else
constexpr double TimeBoundSeconds = 15;
constexpr size_t BigFileBytes = 10'000'000;
constexpr int WideItems = 200000;
#endif

// A steady clock cannot jump with wall-clock changes, and a duration in double seconds keeps
// fractions, e.g. 1.25 for 1250 ms.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Evaluates attribute `value` of the only `global` block of a native or JSON source.
Value globalValue(std::string src, std::string_view name, Diagnostics& diags) {
  // Parse picks the native or the JSON reader by the filename's extension, as
  // ChoosesTheFormByExtension checks, and all its errors go to `diags`.
  std::unique_ptr<File> file = Parse(std::move(src), name, diags);
  // No top-level attributes and one block type, `global`, with a single label.
  BodySchema top{{}, {{"global", {"name"}}}};
  BodyContent c = file->Body().Content(top, diags);
  // A missing block yields a marker string rather than a failure, so the caller's comparison shows
  // which step came up empty while the errors stay in `diags`.
  if (c.Blocks.size() != 1) return Value::String("<no block>");
  // The `true` marks `value` as required; when it is absent Content reports it and Attributes
  // comes back empty.
  BodyContent inner = c.Blocks[0].Body->Content({{{"value", true}}, {}}, diags);
  if (inner.Attributes.empty()) return Value::String("<no value>");
  return inner.Attributes[0].Expr->Evaluate(diags);
}

// The third field of each position is a byte offset and does not appear in the text. A range on
// one line prints only its end column (3,5 to 3,9 gives 3,5-9); across lines both ends print in
// full.
TEST(RangeTest, StringFormsForOneAndSeveralLines) {
  std::string_view f = InternFilename("a.fcl");
  EXPECT_EQ((Range{f, {3, 5, 40}, {3, 9, 44}}).String(), "a.fcl:3,5-9");
  EXPECT_EQ((Range{f, {3, 5, 40}, {4, 2, 50}}).String(), "a.fcl:3,5-4,2");
}

// Overwriting `name` after interning must not change the interned text, and interning equal text
// again returns the very same storage.
TEST(RangeTest, InternedFilenamesOutliveTheirSource) {
  std::string name = "dir/some-file.fcl";
  std::string_view interned = InternFilename(name);
  name.assign(name.size(), 'x');
  EXPECT_EQ(interned, "dir/some-file.fcl");
  EXPECT_EQ(InternFilename("dir/some-file.fcl").data(), interned.data());
}

// A diagnostic prints as range, summary and detail, or only the last two when it has no subject;
// the list form puts the severity first and ends each entry with a newline. Append copies both
// entries, and a list holding only a warning has no errors.
TEST(DiagnosticTest, StringWithAndWithoutSubject) {
  Diagnostics diags;
  diags.Error("Summary", "Detail.", Range{InternFilename("f.fcl"), {1, 2, 1}, {1, 4, 3}});
  diags.Add({Severity::WARNING, "Other", "More.", std::nullopt});
  EXPECT_TRUE(diags.HasErrors());
  EXPECT_EQ(diags[0].String(), "f.fcl:1,2-4: Summary; Detail.");
  EXPECT_EQ(diags.String(), "error: f.fcl:1,2-4: Summary; Detail.\nwarning: Other; More.\n");
  Diagnostics warnings;
  warnings.Append(diags);
  EXPECT_EQ(warnings.size(), 2u);
  Diagnostics onlyWarning;
  onlyWarning.Warning("W", "w.", Range{});
  EXPECT_FALSE(onlyWarning.HasErrors());
}

// Numbers compare by value (1 equals 1.0), Null() equals a default Value, and object key order is
// ignored. The string "1" and the number 1, or an empty tuple and an empty object, differ. Find
// gives null for an absent key and for a value that is not an object.
TEST(ValueTest, EqualityIsStructuralAndIgnoresAttributeOrder) {
  Value a = Value::Object({{"x", Value::Number(1)}, {"y", Value::Tuple({Value::Null()})}});
  Value b = Value::Object({{"y", Value::Tuple({Value()})}, {"x", Value::Number(1.0)}});
  Value c = Value::Object({{"y", Value::Tuple({Value()})}, {"x", Value::Number(2)}});
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a == c);
  EXPECT_FALSE(Value::String("1") == Value::Number(1));
  EXPECT_FALSE(Value::Tuple({}) == Value::Object({}));
  EXPECT_FALSE(Value::Object({{"x", Value()}}) == Value::Object({{"y", Value()}}));
  EXPECT_EQ(a.Find("y")->AsTuple().size(), 1u);
  EXPECT_EQ(a.Find("z"), nullptr);
  EXPECT_EQ(Value::Number(1).Find("x"), nullptr);
}

// Whole numbers print without a fraction up to 1e20 and in exponent form from 1e21; -0 prints as
// 0. The literal 9007199254740993.0 is not representable as a double and rounds to 2^53, which is
// what prints. Small values such as 1e-7 take a two-digit exponent.
TEST(ValueTest, NumbersFormatAsIntegersOrShortestForm) {
  struct Case {
    double n;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{{0, "0"},
                                         {-0.0, "0"},
                                         {3, "3"},
                                         {-120, "-120"},
                                         {2.5, "2.5"},
                                         {0.1, "0.1"},
                                         {1e20, "100000000000000000000"},
                                         {1e21, "1e+21"},
                                         {9007199254740993.0, "9007199254740992"},
                                         {1e-7, "1e-07"}}) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatNumber(c.n), c.want);
  }
  // Keys that are not bare names, like "a b", are quoted, and quotes inside strings are escaped.
  EXPECT_EQ(Value::Object({{"a b", Value::Tuple({Value::Bool(true), Value::String("q\"")})}})
                .DebugString(),
            "{\"a b\" = [true, \"q\\\"\"]}");
}

// Converts one parsed object holding a member of each kind and checks the host form of each.
TEST(ValueTest, HostValues) {
  Diagnostics diags;
  Value v = globalValue(
      "global \"g\" {\n  value = { n = 2, f = 2.5, s = \"x\", b = true, z = null, l = [1, \"a\"] "
      "}\n}\n",
      "h.fcl", diags);
  ASSERT_FALSE(diags.HasErrors()) << diags.String();
  util::Value h = ToHostValue(v);
  ASSERT_TRUE(h.IsMap());
  ASSERT_EQ(h.AsMap().size(), 6u);
  EXPECT_EQ(h.AsMap()[0].first, util::Value::String("n"));  // object order kept
  EXPECT_TRUE(h.Find("n")->IsFloat());  // every number is a float, integral or not
  EXPECT_EQ(h.Find("n")->AsFloat(), 2.0);
  EXPECT_EQ(h.Find("f")->AsFloat(), 2.5);
  EXPECT_EQ(*h.Find("s"), util::Value::String("x"));
  EXPECT_EQ(*h.Find("b"), util::Value::Bool(true));
  EXPECT_TRUE(h.Find("z")->IsNone());
  EXPECT_EQ(*h.Find("l"), util::Value::List({util::Value::Float(1), util::Value::String("a")}));
}

// The same `value` evaluates to 2 in native syntax but to the literal string "1 + 1" in JSON,
// where the string is not read as an expression. In the JSON form the block's label is the key
// nested between the block type and its body.
TEST(ParseTest, ChoosesTheFormByExtension) {
  Diagnostics diags;
  EXPECT_EQ(globalValue("global \"a\" { value = 1 + 1 }\n", "x.fcl", diags), Value::Number(2));
  EXPECT_EQ(globalValue(R"({"global": {"a": {"value": "1 + 1"}}})", "x.json", diags),
            Value::String("1 + 1"));
  EXPECT_FALSE(diags.HasErrors()) << diags.String();
}

// PartialContent returns only the items the schema names and reports none of the rest: `other`,
// the `nested` block and the `unknown` item are skipped silently in both forms.
TEST(BodyTest, PartialContentIgnoresWhatTheSchemaDoesNotName) {
  const char* native = R"(
import "legacy" {
  path = "./p"
  other = 1
  nested {}
}
unknown "x" {}
)";
  const char* json = R"({"import": {"legacy": {"path": "./p", "other": 1}}, "unknown": 1})";
  for (const char* src : {native, json}) {
    SCOPED_TRACE(src);
    Diagnostics diags;
    // `src == native` compares pointers to pick the filename, and so the form, for each source.
    std::unique_ptr<File> f = Parse(src, src == native ? "p.fcl" : "p.json", diags);
    BodyContent c = f->Body().PartialContent({{}, {{"import", {"name"}}}}, diags);
    ASSERT_EQ(c.Blocks.size(), 1u);
    EXPECT_EQ(c.Blocks[0].Labels, std::vector<std::string>{"legacy"});
    BodyContent inner = c.Blocks[0].Body->PartialContent({{{"path", true}}, {}}, diags);
    ASSERT_NE(inner.FindAttribute("path"), nullptr);
    EXPECT_EQ(inner.FindAttribute("path")->Expr->Evaluate(diags), Value::String("./p"));
    EXPECT_EQ(inner.FindAttribute("other"), nullptr);
    // Neither partial read adds any diagnostic.
    EXPECT_TRUE(diags.empty()) << diags.String();
    // The same bodies read in full report the extra items.
    (void)c.Blocks[0].Body->Content({{{"path", true}}, {}}, diags);
    EXPECT_TRUE(diags.HasErrors());
  }
}

// JustAttributes keeps attributes only: the block is reported once and left out of the result.
TEST(BodyTest, JustAttributes) {
  Diagnostics diags;
  std::unique_ptr<File> f = ParseFile("a = 1\nb = \"x\"\nblk {\n}\n", "j.fcl", diags);
  std::vector<Attribute> attrs = f->Body().JustAttributes(diags);
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[1].Name, "b");
  // `b = "x"` is seven characters, so its range runs from column 1 to the exclusive end column 8.
  EXPECT_EQ(attrs[1].SrcRange.String(), "j.fcl:2,1-8");
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].String(),
            "j.fcl:3,1-4: Unexpected \"blk\" block; Blocks are not allowed here.");

  Diagnostics jdiags;
  // In JSON the "//" key is skipped as a comment and the repeated "a" is reported and dropped,
  // leaving `a` and `b`.
  std::unique_ptr<File> j =
      ParseJsonFile(R"({"a": 1, "//": "comment", "b": {"c": 2}, "a": 3})", "j.json", jdiags);
  attrs = j->Body().JustAttributes(jdiags);
  ASSERT_EQ(attrs.size(), 2u);
  // A nested JSON object is an ordinary attribute whose value evaluates to an object.
  EXPECT_EQ(attrs[1].Expr->Evaluate(jdiags), Value::Object({{"c", Value::Number(2)}}));
  ASSERT_EQ(jdiags.size(), 1u);
  EXPECT_EQ(jdiags[0].Summary, "Duplicate argument");
}

// The root body's missing-item range is the empty range at the start of the file; a block body's
// is its opening brace, column 12 of `module "m" {`.
TEST(BodyTest, MissingItemRanges) {
  Diagnostics diags;
  std::unique_ptr<File> f = ParseFile("module \"m\" {\n}\n", "m.fcl", diags);
  BodySchema needsSource{{{"source", true}}, {}};
  (void)f->Body().PartialContent(needsSource, diags);
  BodyContent c = f->Body().Content({{}, {{"module", {"name"}}}}, diags);
  ASSERT_EQ(c.Blocks.size(), 1u);
  (void)c.Blocks[0].Body->Content(needsSource, diags);
  ASSERT_EQ(diags.size(), 2u);
  EXPECT_EQ(diags[0].Subject->String(), "m.fcl:1,1-1");    // start of the file
  EXPECT_EQ(diags[1].Subject->String(), "m.fcl:1,12-13");  // the block's opening brace
}

// Each source has a syntax error inside the `global` body (an unclosed tuple, a dangling `+`, a
// bare `tru` in JSON); reading that body with `value` required must add nothing to the syntax
// errors.
TEST(BodyTest, SyntaxErrorsSuppressMissingArgumentReports) {
  for (const char* src :
       {"global \"a\" {\n  value = [1,\n}\n", "global \"a\" {\n  value = 1 +\n}\n",
        "{\"global\": {\"a\": {\"value\": tru}}}"}) {
    SCOPED_TRACE(src);
    Diagnostics diags;
    // A leading brace selects the JSON form.
    std::string_view name = src[0] == '{' ? "a.json" : "a.fcl";
    std::unique_ptr<File> f = Parse(src, name, diags);
    size_t syntaxErrors = diags.size();
    ASSERT_GE(syntaxErrors, 1u);
    BodyContent c = f->Body().Content({{}, {{"global", {"name"}}}}, diags);
    for (const Block& b : c.Blocks) (void)b.Body->Content({{{"value", true}}, {}}, diags);
    EXPECT_EQ(diags.size(), syntaxErrors) << diags.String();
  }
}

// ExprList splits a static tuple into its element expressions and ExprMap an object into key/value
// pairs, each part keeping its own source range.
TEST(ExpressionTest, StaticListAndMapSplitting) {
  Diagnostics diags;
  std::unique_ptr<File> f =
      ParseFile("l = [1, \"a\"]\nm = { k = 1, \"s\" = 2, k = 3 }\ns = \"x\"\n", "s.fcl", diags);
  std::vector<Attribute> attrs = f->Body().JustAttributes(diags);
  ASSERT_EQ(attrs.size(), 3u);
  std::vector<const Expression*> list = attrs[0].Expr->ExprList(diags);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]->Evaluate(diags), Value::String("a"));
  EXPECT_EQ(list[1]->SrcRange().String(), "s.fcl:1,9-12");
  std::vector<KeyValuePair> map = attrs[1].Expr->ExprMap(diags);
  ASSERT_EQ(map.size(), 2u);  // the repeated k is reported and left out
  EXPECT_EQ(map[1].Key->Evaluate(diags), Value::String("s"));
  EXPECT_EQ(map[1].Value->Evaluate(diags), Value::Number(2));
  ASSERT_EQ(diags.size(), 1u);
  // The second `k`, at column 23, is reported with a pointer back to the first at columns 7-8.
  EXPECT_EQ(diags[0].String(),
            "s.fcl:2,23-24: Duplicate object attribute; An attribute named \"k\" was already "
            "defined at s.fcl:2,7-8.");
  // A string is neither a list nor a map: each call returns nothing and adds one diagnostic,
  // bringing the count to 3.
  EXPECT_TRUE(attrs[2].Expr->ExprList(diags).empty());
  EXPECT_TRUE(attrs[2].Expr->ExprMap(diags).empty());
  ASSERT_EQ(diags.size(), 3u);
  EXPECT_EQ(diags[1].Detail, "A static list expression is required.");
  EXPECT_EQ(diags[2].Detail, "A static map expression is required.");
}

// Inputs nested far beyond the limit give one "Nesting too deep" error and no crash.
TEST(LimitsTest, DeepNestingIsADiagnostic) {
  // Far past MaxNesting (500), so every case reaches the limit.
  constexpr int N = 100000;
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    out.reserve(s.size() * n);
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string name;
    std::string src;
  };
  // Each case nests one construct N times: brackets, braces, parentheses, prefix operators,
  // chained sums and conditionals, templates, heredocs, blocks, unclosed blocks and both JSON
  // containers.
  std::vector<Case> cases = {
      {"tuple.fcl", "a = " + repeat("[", N) + repeat("]", N) + "\n"},
      {"object.fcl", "a = " + repeat("{a = ", N) + "1" + repeat("}", N) + "\n"},
      {"parens.fcl", "a = " + repeat("(", N) + "1" + repeat(")", N) + "\n"},
      {"negation.fcl", "a = " + repeat("-", N) + "1\n"},
      {"not.fcl", "a = " + repeat("!", N) + "true\n"},
      {"sum.fcl", "a = 1" + repeat(" + 1", N) + "\n"},
      {"conditional.fcl", "a = " + repeat("true ? 1 : ", N) + "2\n"},
      {"template.fcl", "a = " + repeat("\"${", N) + "1" + repeat("}\"", N) + "\n"},
      {"heredoc.fcl", "a = " + repeat("<<E\n${", N) + "1" + repeat("}\nE\n", N)},
      {"blocks.fcl", repeat("b {\n", N) + repeat("}\n", N)},
      {"unclosed.fcl", repeat("b {\n", N)},
      {"array.json", repeat("[", N) + repeat("]", N)},
      {"object.json", repeat("{\"a\": ", N) + "1" + repeat("}", N)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostics diags;
    std::unique_ptr<File> f = Parse(c.src, c.name, diags);
    // Exactly one error in every case, including unclosed.fcl whose blocks are never closed.
    ASSERT_EQ(diags.size(), 1u) << diags.String();
    // The tree left behind is still read afterwards, which must not crash.
    EXPECT_EQ(diags[0].Summary, "Nesting too deep");
    (void)f->Body().JustAttributes(diags);
  }
}

// 400 nested tuples, below MaxNesting, parse and evaluate without errors.
TEST(LimitsTest, NestingUpToTheLimitIsAccepted) {
  std::string src = "global \"a\" { value = ";
  for (int i = 0; i < 400; ++i) src += "[";
  for (int i = 0; i < 400; ++i) src += "]";
  src += " }\n";
  Diagnostics diags;
  Value v = globalValue(src, "ok.fcl", diags);
  EXPECT_FALSE(diags.HasErrors()) << diags.String();
  int depth = 0;
  // Walks down the first element of each tuple; the innermost `[]` counts once and ends the walk,
  // so 400 brackets give depth 400.
  for (const Value* p = &v; p->IsTuple(); p = p->AsTuple().empty() ? nullptr : &p->AsTuple()[0]) {
    ++depth;
    if (p->AsTuple().empty()) break;
  }
  EXPECT_EQ(depth, 400);
}

TEST(LimitsTest, ParsingStopsAfterManyErrors) {
  std::string src;
  // Each line starts with a stray `=`, one error per line.
  for (int i = 0; i < 10000; ++i) src += "= 1\n";
  Diagnostics diags;
  (void)ParseFile(src, "errors.fcl", diags);
  // 50 errors plus the closing "Too many errors" note; no further lines are reported.
  ASSERT_EQ(diags.size(), 51u);
  EXPECT_EQ(diags[50].String(),
            "errors.fcl:50,1-2: Too many errors; Parsing stopped after 50 errors.");
}

// About 10 MB in each form, read completely: quadratic behaviour anywhere would blow the bound.
TEST(LimitsTest, TenMegabyteFiles) {
  std::string native;
  std::string json = "{\"policy\": {";
  int blocks = 0;
  // Blocks are added until the native text reaches BigFileBytes; the JSON text gets the same
  // blocks, so both hold `blocks` entries.
  while (native.size() < BigFileBytes) {
    std::string n = std::to_string(blocks);
    native += "policy \"p" + n + "\" {\n  source = \"./p" + n +
              ".ruleward\"\n  enforcement_level = \"advisory\"\n  params = {\n    limit = " + n +
              "\n    zones = [\"a\", \"b\", 1.5e3, true]\n  }\n}\n";
    // A comma goes before every entry but the first.
    if (blocks > 0) json += ",";
    json += "\"p" + n + "\": {\"source\": \"./p" + n +
            ".ruleward\", \"enforcement_level\": \"advisory\", \"params\": {\"limit\": " + n +
            ", \"zones\": [\"a\", \"b\", 1.5e3, true]}}";
    ++blocks;
  }
  json += "}}";
  BodySchema top{{}, {{"policy", {"name"}}}};
  // `source` is required and the other two optional; nothing else is allowed, so any stray item
  // would show up in `diags`.
  BodySchema policy{{{"source", true}, {"enforcement_level", false}, {"params", false}}, {}};
  // Pointers to the strings avoid copying megabytes into the pairs.
  for (const auto& [name, src] : {std::pair{"big.fcl", &native}, std::pair{"big.json", &json}}) {
    SCOPED_TRACE(name);
    auto start = Clock::now();
    Diagnostics diags;
    std::unique_ptr<File> f = Parse(*src, name, diags);
    BodyContent c = f->Body().Content(top, diags);
    double sum = 0;
    for (const Block& b : c.Blocks) {
      BodyContent pc = b.Body->Content(policy, diags);
      for (const Attribute& a : pc.Attributes) {
        Value v = a.Expr->Evaluate(diags);
        // Only `params` evaluates to an object with `limit`; Find on the string values gives null
        // and they add nothing.
        if (const Value* limit = v.Find("limit")) sum += limit->AsNumber();
      }
    }
    // The time covers parsing, both Content levels and evaluation.
    double secs = secondsSince(start);
    // Only the first 1000 characters of the diagnostics are printed.
    EXPECT_TRUE(diags.empty()) << diags.String().substr(0, 1000);
    EXPECT_EQ(c.Blocks.size(), static_cast<size_t>(blocks));
    // Limits run from 0 to blocks - 1, so their sum is blocks * (blocks - 1) / 2; with 4 blocks, 0
    // + 1 + 2 + 3 = 6 = 4 * 3 / 2.
    EXPECT_EQ(sum, static_cast<double>(blocks) * (blocks - 1) / 2);
    EXPECT_LT(secs, TimeBoundSeconds);
    std::printf("%s: %zu bytes, %d blocks in %.3f s\n", name, src->size(), blocks, secs);
  }
}

// Many attributes in one body and many keys in one JSON object stay fast (hash lookups).
TEST(LimitsTest, WideBodiesAndObjects) {
  std::string native;
  std::string json = "{";
  for (int i = 0; i < WideItems; ++i) {
    native += "a" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    // Keys k0, k1 and so on, with a comma before every key but the first.
    json += (i ? ",\"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
  }
  // One repeated name in each form, at the end of the text.
  native += "a0 = 1\n";
  json += ",\"k0\": 1}";
  auto start = Clock::now();
  Diagnostics diags;
  std::unique_ptr<File> f = ParseFile(native, "wide.fcl", diags);
  // The repeat of a0 is not counted, so the result holds exactly WideItems attributes.
  EXPECT_EQ(f->Body().JustAttributes(diags).size(), static_cast<size_t>(WideItems));
  std::unique_ptr<File> j = ParseJsonFile(json, "wide.json", diags);
  EXPECT_EQ(j->Body().JustAttributes(diags).size(), static_cast<size_t>(WideItems));
  // A second read of the JSON body: k0 keeps its first value, 0, and the duplicate is reported
  // again.
  Value v = j->Body().JustAttributes(diags)[0].Expr->Evaluate(diags);  // k0 = 0
  std::vector<Attribute> attrs = f->Body().JustAttributes(diags);
  // The native redefinition appears once although the native body is read twice, while the JSON
  // duplicate is reported by each of its two reads.
  ASSERT_EQ(diags.size(), 3u);  // a0 redefined, k0 repeated (twice read)
  EXPECT_EQ(diags[0].Summary, "Attribute redefined");
  EXPECT_EQ(diags[1].Summary, "Duplicate argument");
  EXPECT_EQ(v, Value::Number(0));
  // The whole JSON document as one value: the repeated key is reported by evaluation.
  Diagnostics evalDiags;
  // Wrapping the document as the value of `x` makes it one object expression; evaluating it keeps
  // WideItems keys and reports the repeat once.
  std::unique_ptr<File> whole = ParseJsonFile("{\"x\": " + json + "}", "whole.json", evalDiags);
  Value obj = whole->Body().JustAttributes(evalDiags)[0].Expr->Evaluate(evalDiags);
  EXPECT_EQ(obj.AsObject().size(), static_cast<size_t>(WideItems));
  ASSERT_EQ(evalDiags.size(), 1u);
  EXPECT_EQ(evalDiags[0].Summary, "Duplicate object attribute");
  // The bound covers all the reads and evaluations above.
  EXPECT_LT(secondsSince(start), TimeBoundSeconds);
}

// The configuration loader reads many small files; this is its shape: 200 files, 10,000 blocks.
TEST(LimitsTest, TwoHundredConfigurationFiles) {
  std::vector<std::string> files;
  for (int f = 0; f < 200; ++f) {
    std::string src;
    for (int b = 0; b < 50; ++b) {
      // Numbers run from 0 to 9999 across all files, so every block name is distinct.
      std::string n = std::to_string(f * 50 + b);
      src += "policy \"p" + n + "\" {\n  source = \"./p" + n +
             ".ruleward\"\n  enforcement_level = \"soft-mandatory\"\n}\n";
    }
    files.push_back(std::move(src));
  }
  BodySchema top{{}, {{"policy", {"name"}}}};
  BodySchema policy{{{"source", true}, {"enforcement_level", false}}, {}};
  auto start = Clock::now();
  size_t blocks = 0;
  Diagnostics diags;
  for (const std::string& src : files) {
    // Each file is parsed on its own under the same name, all sharing one diagnostics list.
    std::unique_ptr<File> f = ParseFile(src, "config.fcl", diags);
    for (const Block& b : f->Body().Content(top, diags).Blocks) {
      for (const Attribute& a : b.Body->Content(policy, diags).Attributes) {
        (void)a.Expr->Evaluate(diags);
      }
      ++blocks;
    }
  }
  double secs = secondsSince(start);
  EXPECT_TRUE(diags.empty());
  EXPECT_EQ(blocks, 10000u);
  // Only the elapsed time is printed; this test checks no bound on it.
  std::printf("200 files, 10000 blocks: %.1f ms\n", secs * 1000);
}

}  // namespace
}  // namespace ruleward::fcl
