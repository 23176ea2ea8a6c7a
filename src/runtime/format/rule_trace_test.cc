/*
 * Tests `RuleTrace::String` by building traces from objects made with the testing `Builder` and
 * comparing the whole report text. `valueReport` wraps one value in a single rule that is not
 * `main`, so each case in `Values` only states the value lines after a fixed head. The `Colours`
 * cases give the trace a `Colorize` and check the escape sequences around each part. The other
 * cases leave `Color` unset and check the plain layout: print messages, rule order, description
 * wrapping, the depth and item limits, and shortened strings.
 */
#include "runtime/format/rule_trace.h"

#include <string>

#include "gtest/gtest.h"
#include "lang/object/heap.h"
#include "lang/object/testing.h"

namespace ruleward::format {
namespace {

using object::Object;

// Offset 0 in "policy.ruleward", so every report header reads "policy.ruleward:<line>:<column>".
token::Position pos(int line, int column) {
  return token::Position{"policy.ruleward", 0, line, column};
}

class RuleTraceTest : public ::testing::Test {
 protected:
  object::testing::Builder b;

  // The report of one rule "r" (not main) holding `v`, colours off.
  std::string valueReport(Object v) {
    RuleTrace t;
    // The rule is named "r", not "main", so the report starts with an empty line; `head` in
    // `Values` includes it.
    t.Rules = {{"r", {"", "r", pos(1, 1), v}}};
    return t.String();
  }
  // Elements run from `from` up to but not including `to`, so ints(0, 150) has 150 items, enough
  // to pass the item limit.
  Object ints(int from, int to) {
    std::vector<Object> elts;
    for (int i = from; i < to; ++i) elts.push_back(b.I(i));
    return b.Heap().NewList(std::move(elts));
  }
  // Entry "a" points back at the map itself, so writing it ends only because of the depth limit.
  Object selfMap() {
    Object m = b.M({});
    b.Set(m, b.S("a"), m);
    return m;
  }
  // One number per line, indented by `spaces`; lines(0, 100, 6) gives "      0\n" through "
  // 99\n", matching list items at indentation 3.
  static std::string lines(int from, int to, int spaces) {
    std::string out;
    for (int i = from; i < to; ++i) out += std::string(spaces, ' ') + std::to_string(i) + "\n";
    return out;
  }
};

TEST_F(RuleTraceTest, WholeReportWithoutColour) {
  RuleTrace t;
  t.Messages = "a 1 b\n";
  t.EvalResult = true;
  // Inserted as main, b, a; the map sorts them a, b, main, and the report still puts main first,
  // then a and b. "b" has no value, so it shows the error text.
  t.Rules = {
      {"main", {"Checks things.", "main", pos(5, 1), object::True}},
      {"b", {"", "b", pos(2, 1), Object()}},
      {"a", {"", "a", pos(1, 1), b.I(1)}},
  };
  EXPECT_EQ(t.String(),
            "Print messages:\n\na 1 b\n\n"
            "policy.ruleward:5:1 - Rule \"main\"\n"
            "  Description:\n"
            "    Checks things.\n"
            "\n"
            "  Value:\n"
            "    true\n"
            "\n"
            "policy.ruleward:1:1 - Rule \"a\"\n"
            "  Value:\n"
            "    1\n"
            "\n"
            "policy.ruleward:2:1 - Rule \"b\"\n"
            "  Value:\n"
            "    (error in evaluating rule)\n");
}

// Without `main` the rule section opens with "\n"; with no rules only the print block is written.
TEST_F(RuleTraceTest, WithoutMainStartsWithEmptyLine) {
  RuleTrace t;
  t.Rules = {{"x", {"", "x", pos(1, 1), b.S("s")}}};
  EXPECT_EQ(t.String(), "\npolicy.ruleward:1:1 - Rule \"x\"\n  Value:\n    \"s\"\n");
  RuleTrace none;
  none.Messages = "only\n";
  EXPECT_EQ(none.String(), "Print messages:\n\nonly\n\n");
}

TEST_F(RuleTraceTest, Colours) {
  util::Colorize on;
  on.Reset = false;
  struct Case {
    const char* name;
    std::string rule;
    Object value;
    bool result;
    // 32 is green, 31 red and 39 the default colour. "main passing" holds false yet is green, so
    // the colour follows `EvalResult`, not the value; a rule without a value is red whatever the
    // result.
    std::string color;  // SGR code of the rule's colour
  } cases[] = {
      {"main passing", "main", object::False, true, "32"},
      {"main failing", "main", object::True, false, "31"},
      {"other rule", "other", object::True, false, "39"},
      {"other rule without value", "other", Object(), true, "31"},
      {"main without value", "main", Object(), true, "31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuleTrace t;
    t.EvalResult = c.result;
    t.Color = &on;
    t.Rules = {{c.rule, {"Doc.", c.rule, pos(3, 2), c.value}}};
    std::string col = "\x1b[" + c.color + "m";
    std::string value = c.value ? c.value.String() : "(error in evaluating rule)";
    // Each header and section title is preceded by "\x1b[0m\x1b[1m" followed by the rule's colour,
    // and the value line ends with "\x1b[0m".
    EXPECT_EQ(t.String(), std::string(c.rule == "main" ? "" : "\n") + "\x1b[0m\x1b[1m" + col +
                              "policy.ruleward:3:2 - Rule \"" + c.rule + "\"\x1b[0m\n" +
                              "  \x1b[0m\x1b[1m" + col + "Description:\x1b[0m\n" + "\x1b[0m" + col +
                              "    Doc.\n\x1b[0m\n" + "  \x1b[0m\x1b[1m" + col + "Value:\x1b[0m" +
                              col + "\n" + "    " + value + "\x1b[0m\n");
  }
}

TEST_F(RuleTraceTest, ColoursOffLeavesNoMarkup) {
  // Markup words that name no colour are text and stay.
  RuleTrace t;
  t.Messages = "[x] printed\n";
  // The string "[red]" names a colour, so its markup is removed even inside a value and it prints
  // as ""; "[x]" and "[docs]" name none and stay.
  t.Rules = {{"main", {"See [docs].", "main", pos(1, 1), b.L({b.S("[red]"), b.I(2)})}}};
  std::string got = t.String();
  EXPECT_EQ(got,
            "Print messages:\n\n[x] printed\n\n"
            "policy.ruleward:1:1 - Rule \"main\"\n"
            "  Description:\n"
            "    See [docs].\n"
            "\n"
            "  Value:\n"
            "    [\n"
            "      \"\"\n"
            "      2\n"
            "    ]\n");
  // With colour off, no escape byte is left anywhere in the report.
  EXPECT_EQ(got.find('\x1b'), std::string::npos);
}

TEST_F(RuleTraceTest, Values) {
  // 100 characters exceed the 64 available at indentation 2 (70 - 2 - 4), so 61 are kept and "..."
  // is added, which makes 64.
  const std::string a100(100, 'a');
  // 65 two-byte characters make 130 bytes. The cut keeps 61 characters, which is 122 bytes,
  // showing that the limit counts characters and not bytes.
  const std::string e65 = [] {
    std::string s;
    for (int i = 0; i < 65; ++i) s += "\xC3\xA9";  // é
    return s;
  }();
  // For depth, NestList(b.I(1), 5) shows three bracket levels and then "[ (1 items...) ]" at the
  // fourth. For item counts, 150 items at depth 1 show 100 and then "(50 other items...)". Exactly
  // 100 items still print "(0 other items...)", while 99 print no summary line. At depth 2, 100 /
  // 2 gives 50 shown items.
  struct Case {
    const char* name;
    Object value;
    std::string want;  // the value lines, indentation included
  } cases[] = {
      {"null", object::Null, "    null"},
      {"bool", object::False, "    false"},
      {"int", b.I(-3), "    -3"},
      {"float shows six decimals", b.F(1.5), "    1.500000"},
      {"short string", b.S("a\"b"), R"(    "a\"b")"},
      {"string at the limit", b.S(std::string(64, 'x')), "    \"" + std::string(64, 'x') + "\""},
      {"string of 100 characters", b.S(a100), "    \"" + std::string(61, 'a') + "...\""},
      {"characters, not bytes", b.S(e65), "    \"" + e65.substr(0, 122) + "...\""},
      {"undefined", b.U(), "    (invalid output type undefined)"},
      {"memoized remote object", b.Memo(b.M({{b.S("a"), b.I(1)}})),
       "    (invalid output type memoized_remote_object)"},
      {"empty list", b.L({}), "    [ (empty list) ]"},
      {"empty map", b.M({}), "    { (empty map) }"},
      {"one-element list", b.L({b.I(1)}), "    [1]"},
      {"one-element map", b.M({{b.S("k"), b.S("v")}}), R"(    {"k": "v"})"},
      {"one-element map with a float key", b.M({{b.F(1.5), object::True}}), "    {1.500000: true}"},
      {"list", b.L({b.I(1), b.S("two"), object::Null}),
       "    [\n      1\n      \"two\"\n      null\n    ]"},
      {"map in stored order", b.M({{b.S("b"), b.I(1)}, {b.S("a"), b.S("x")}}),
       "    {\n      \"b\": 1\n      \"a\": \"x\"\n    }"},
      {"map with collection values", b.M({{b.S("a"), b.L({b.I(1), b.I(2)})}, {b.I(7), b.M({})}}),
       "    {\n      \"a\": [\n        1\n        2\n      ]\n      7: { (empty map) }\n    }"},
      {"one-element map holding a list", b.M({{b.I(1), b.L({b.I(1), b.I(2)})}}),
       "    {1: [\n      1\n      2\n    ]}"},
      {"one-element lists do not indent", b.L({b.L({b.L({b.I(1)})})}), "    [[[1]]]"},
      {"one-element lists past the depth limit", b.NestList(b.I(1), 5),
       "    [[[[ (1 items...) ]]]]"},
      {"deep chain of one-element lists", b.NestList(b.I(1), 200000),
       "    [[[[ (1 items...) ]]]]"},
      {"deep chain of one-element maps", b.NestMap(b.I(1), 200000),
       R"(    {"a": {"a": {"a": { (1 items...) }}}})"},
      {"list holding itself", b.Ring(1), "    [[[[ (1 items...) ]]]]"},
      {"ring of lists", b.Ring(3), "    [[[[ (1 items...) ]]]]"},
      {"map holding itself", selfMap(), R"(    {"a": {"a": {"a": { (1 items...) }}}})"},
      {"one-element collections count towards the depth", b.NestList(b.L({b.I(1), b.I(2)}), 3),
       "    [[[[ (2 items...) ]]]]"},
      {"fourth level shows the item count",
       b.L({b.L({b.L({b.L({b.I(5), b.I(6)}), b.I(3)}), b.I(2)}), b.I(1)}),
       "    [\n"
       "      [\n"
       "        [\n"
       "          [ (2 items...) ]\n"
       "          3\n"
       "        ]\n"
       "        2\n"
       "      ]\n"
       "      1\n"
       "    ]"},
      {"fourth level map",
       b.L({b.L({b.L({b.M({{b.I(1), b.I(1)}, {b.I(2), b.I(2)}}), b.I(3)}), b.I(2)}), b.I(1)}),
       "    [\n      [\n        [\n          { (2 items...) }\n          3\n        ]\n"
       "        2\n      ]\n      1\n    ]"},
      {"150 items at depth 1", ints(0, 150),
       "    [\n" + lines(0, 100, 6) + "      (50 other items...)\n    ]"},
      {"exactly 100 items at depth 1", ints(0, 100),
       "    [\n" + lines(0, 100, 6) + "      (0 other items...)\n    ]"},
      {"99 items at depth 1", ints(0, 99), "    [\n" + lines(0, 99, 6) + "    ]"},
      {"depth 2 shows 50 items", b.L({ints(0, 60), b.I(-1)}),
       "    [\n      [\n" + lines(0, 50, 8) +
           "        (10 other items...)\n      ]\n      -1\n    ]"},
      {"map keys and string values are cut by scale",
       b.M({{b.S(std::string(30, 'k')), b.S(std::string(50, 'v'))}, {b.S("b"), b.I(1)}}),
       // At indentation 3 the width is 62: keys keep 20 characters, string values 40.
       "    {\n      \"" + std::string(17, 'k') + "...\": \"" + std::string(37, 'v') +
           "...\"\n      \"b\": 1\n    }"},
      {"one-element map cuts at its own indentation",
       b.M({{b.S(std::string(22, 'k')), b.S(std::string(42, 'v'))}}),
       // At indentation 2 the width is 64: keys keep 21 characters, string values 42.
       "    {\"" + std::string(18, 'k') + "...\": \"" + std::string(42, 'v') + "\"}"},
  };
  // The same head as in valueReport: an empty line, the header of rule "r" at 1:1, and the
  // "Value:" title.
  const std::string head = "\npolicy.ruleward:1:1 - Rule \"r\"\n  Value:\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valueReport(c.value), head + c.want + "\n");
  }
}

// Description lines sit at indentation 2, so the width is 64. The 40 a's plus a space and 30 b's
// make 71 characters, so the line breaks after the a's. The explicit newline is kept. The 70 l's
// are wider than the line, so they stand whole on their own line and "end" moves to the next.
TEST_F(RuleTraceTest, DescriptionWrapping) {
  RuleTrace t;
  const std::string long70(70, 'l');
  t.Rules = {
      {"main",
       {std::string(40, 'a') + " " + std::string(30, 'b') + " c\nsecond line\n" + long70 + " end",
        "main", pos(1, 1), object::True}}};
  t.EvalResult = true;
  EXPECT_EQ(t.String(),
            "policy.ruleward:1:1 - Rule \"main\"\n"
            "  Description:\n"
            "    " +
                std::string(40, 'a') +
                "\n"
                "    " +
                std::string(30, 'b') +
                " c\n"
                "    second line\n"
                "    " +
                long70 +
                "\n"
                "    end\n"
                "\n"
                "  Value:\n"
                "    true\n");
}

// `String` works through the fields `buf`, `indent` and `valDepth`; a second call must give the
// same text, so nothing left from the first call may change the output.
TEST_F(RuleTraceTest, StringIsRepeatable) {
  RuleTrace t;
  t.Rules = {{"main", {"", "main", pos(1, 1), b.L({b.I(1), b.I(2)})}}};
  std::string first = t.String();
  EXPECT_EQ(t.String(), first);
}

}  // namespace
}  // namespace ruleward::format
