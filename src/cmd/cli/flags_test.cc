/*
 * Tests `FlagSet` and `ParseBool` through tables of arguments. Each case builds a fresh `Flags`
 * fixture, which binds one flag of each built-in kind plus a caller-owned repeatable value. The
 * fixture collects every output line into a vector and replaces the usage routine with one that
 * prints "USAGE", so a test can check the returned error, the bound variables, the positional
 * arguments and the order in which diagnostics were written. `SCOPED_TRACE` names the failing
 * case's arguments.
 */
#include "cmd/cli/flags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ruleward::cli {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A repeatable flag: every occurrence appends.
class listValue final : public FlagValue {
 public:
  // Joins the values with commas, so an empty list gives "". That is also the default recorded
  // when the flag is defined, and the zero string, so usage listings show no default for it.
  std::string String() const override {
    std::string s;
    for (const std::string& v : values) s += (s.empty() ? "" : ",") + v;
    return s;
  }
  // The literal "bad" is refused so that tests can see a value's own error text after "invalid
  // value ... for flag". Any other text, including the empty one, is appended, so each occurrence
  // of -l adds one entry in command-line order.
  util::Status Set(std::string_view text) override {
    if (text == "bad") return util::Error("not that one");
    values.emplace_back(text);
    return util::OkStatus();
  }
  std::vector<std::string> values;
};

// The set is declared after the variables it points to, so it is built after them and destroyed
// before them. The lambdas capture `this`, so a `Flags` must stay where it was constructed.
struct Flags {
  bool b = false;
  std::string s;
  int64_t i = 0;
  util::Duration d{};
  listValue list;
  std::vector<std::string> out;
  FlagSet set{"test"};

  Flags() {
    set.BoolVar(&b, "b", false, "");
    // `StringVar` writes "def" into `s` at once; cases without -s expect "def".
    set.StringVar(&s, "s", "def", "");
    set.IntVar(&i, "i", 0, "");
    // The default is recorded as text too: `Lookup("d")->DefValue` is "5s".
    set.DurationVar(&d, "d", seconds(5), "");
    set.Var(&list, "l", "");
    set.SetOutput([this](std::string_view line) { out.emplace_back(line); });
    // Error cases therefore expect exactly the diagnostic line and then "USAGE", and help cases
    // expect "USAGE" alone.
    set.SetUsage([this] { set.Print("USAGE\n"); });
  }
};

TEST(FlagSetTest, ParsesForms) {
  // In `{"-s=a=b", "-s", "-b"}` the first flag splits at its first "=" (s = "a=b"). The second -s
  // then takes the next argument "-b" as its value even though it looks like a flag, so s ends as
  // "-b" and b stays false. In `{"-b", "false", "x"}` a boolean without "=" does not consume the
  // next argument, so "false" becomes the first positional argument.
  struct Case {
    std::vector<std::string> args;
    bool b;
    std::string s;
    int64_t i;
    util::Duration d;
    std::vector<std::string> list, rest;
  } cases[] = {
      {{}, false, "def", 0, seconds(5), {}, {}},
      {{"-b", "-s", "x", "-i", "7", "-d", "1m30s", "rest", "-b"},
       true,
       "x",
       7,
       seconds(90),
       {},
       {"rest", "-b"}},
      {{"--b=false", "--s=y", "--i", "-3"}, false, "y", -3, seconds(5), {}, {}},
      {{"-s=a=b", "-s", "-b"}, false, "-b", 0, seconds(5), {}, {}},
      {{"-b", "false", "x"}, true, "def", 0, seconds(5), {}, {"false", "x"}},
      {{"-b=0", "-b=T"}, true, "def", 0, seconds(5), {}, {}},
      {{"--", "-b"}, false, "def", 0, seconds(5), {}, {"-b"}},
      {{"-", "-b"}, false, "def", 0, seconds(5), {}, {"-", "-b"}},
      {{"-l", "a", "-l=b", "--l", "c"}, false, "def", 0, seconds(5), {"a", "b", "c"}, {}},
      {{"-i", "0x1F", "-d=-1.5h"}, false, "def", 31, -seconds(5400), {}, {}},
      {{"-i=-0b11"}, false, "def", -3, seconds(5), {}, {}},
      {{"-i=0o17"}, false, "def", 15, seconds(5), {}, {}},
      {{"-i=017"}, false, "def", 15, seconds(5), {}, {}},
      {{"-i=1_000"}, false, "def", 1000, seconds(5), {}, {}},
      {{"-i=-9223372036854775808"}, false, "def", INT64_MIN, seconds(5), {}, {}},
  };
  // Further traces: "rest" stops parsing, so the later "-b" stays positional. "--" is consumed and
  // ends the flags. A lone "-" is positional. "1m30s" is 90 s. "-1.5h" is -5400 s. "-0b11" is -3.
  // "0o17" and "017" are both octal 15.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Flags f;
    // `ASSERT_TRUE` ends the whole test at the first failing case; the trace names which one
    // failed.
    ASSERT_TRUE(f.set.Parse(c.args).has_value());
    EXPECT_TRUE(f.set.Parsed());
    EXPECT_EQ(f.b, c.b);
    EXPECT_EQ(f.s, c.s);
    EXPECT_EQ(f.i, c.i);
    EXPECT_EQ(f.d, c.d);
    EXPECT_EQ(f.list.values, c.list);
    EXPECT_EQ(f.set.Args(), c.rest);
    // A successful parse writes nothing, not even usage.
    EXPECT_TRUE(f.out.empty());
  }
}

// Traces: "---b" has three dashes and "-=x" has an empty name, so both are bad syntax. "-b=" gives
// an empty boolean value. "1__0" repeats the separator and "0x" has no digits. 9223372036854775808
// is one above the int64 maximum and -9223372036854775809 one below the minimum. "5" is a duration
// without a unit. In the last case, the earlier valid -s does not prevent the error from the later
// flag.
TEST(FlagSetTest, ReportsErrorsThroughOutputBeforeReturning) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-b", "-nope", "z"}, "flag provided but not defined: -nope"},
      {{"---b"}, "bad flag syntax: ---b"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-s"}, "flag needs an argument: -s"},
      {{"-b=maybe"}, "invalid boolean value \"maybe\" for -b: parse error"},
      {{"-b="}, "invalid boolean value \"\" for -b: parse error"},
      {{"-i=abc"}, "invalid value \"abc\" for flag -i: parse error"},
      {{"-i", "1__0"}, "invalid value \"1__0\" for flag -i: parse error"},
      {{"-i", "0x"}, "invalid value \"0x\" for flag -i: parse error"},
      {{"-i", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -i: value out of range"},
      {{"-i", "-9223372036854775809"},
       "invalid value \"-9223372036854775809\" for flag -i: value out of range"},
      {{"-d", "5"}, "invalid value \"5\" for flag -d: parse error"},
      {{"-l", "bad"}, "invalid value \"bad\" for flag -l: not that one"},
      {{"-s", "a\tb", "-l=bad"}, "invalid value \"bad\" for flag -l: not that one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Flags f;
    util::Status st = f.set.Parse(c.args);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.want);
    EXPECT_FALSE(IsHelpRequested(st.error()));
    // The diagnostic line always comes before the usage call's output.
    EXPECT_THAT(f.out, ElementsAre(c.want, "USAGE"));
  }
}

TEST(FlagSetTest, HelpFlagsCallUsageOnly) {
  // "-help=1" counts as a help request too; the positional "x" after each one does not change the
  // outcome.
  for (std::string arg : {"-h", "-help", "--h", "--help", "-help=1"}) {
    SCOPED_TRACE(arg);
    Flags f;
    // Help writes no diagnostic line, only the usage routine's output.
    util::Status st = f.set.Parse({arg, "x"});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "flag: help requested");
    EXPECT_TRUE(IsHelpRequested(st.error()));
    EXPECT_THAT(f.out, ElementsAre("USAGE"));
  }
  // A set that defines "h" itself gets no special treatment.
  Flags f;
  bool h = false;
  // Once "h" is defined, "-h" is an ordinary boolean flag and `Parse` succeeds.
  f.set.BoolVar(&h, "h", false, "");
  ASSERT_TRUE(f.set.Parse({"-h"}).has_value());
  EXPECT_TRUE(h);
}

// Traces of the listing: flags appear in name order. Boolean flags show no type, and the
// one-letter boolean -b keeps its usage on the same line after a tab. The back-quoted `FILE`
// becomes the placeholder and loses its quotes. Defaults equal to the zero string (empty config,
// zero timeout, false b) are left out. The string default is shown quoted. Each line of a
// multi-line usage is indented on its own. The true default of verbose is shown.
TEST(FlagSetTest, DefaultUsageListsFlags) {
  FlagSet set("demo");
  std::vector<std::string> out;
  set.SetOutput([&](std::string_view line) { out.emplace_back(line); });
  bool b = false, v = false;
  std::string s, file;
  int64_t i = 0;
  util::Duration d{};
  listValue custom;
  set.BoolVar(&b, "b", false, "short bool");
  set.BoolVar(&v, "verbose", true, "talk more");
  set.StringVar(&s, "s", "x y", "a string");
  set.StringVar(&file, "config", "", "read `FILE`");
  set.IntVar(&i, "n", 3, "count");
  set.DurationVar(&d, "timeout", util::Duration(0), "limit\nsecond line");
  set.Var(&custom, "custom", "custom value");
  // An undefined flag makes the default usage routine run after the diagnostic, which gives the
  // listing checked below.
  ASSERT_FALSE(set.Parse({"-zz"}).has_value());
  EXPECT_THAT(out, ElementsAreArray({
                       "flag provided but not defined: -zz",
                       "Usage of demo:",
                       "  -b\tshort bool",
                       "  -config FILE",
                       "    \tread FILE",
                       "  -custom value",
                       "    \tcustom value",
                       "  -n int",
                       "    \tcount (default 3)",
                       "  -s string",
                       "    \ta string (default \"x y\")",
                       "  -timeout duration",
                       "    \tlimit",
                       "    \tsecond line",
                       "  -verbose",
                       "    \ttalk more (default true)",
                   }));
}

TEST(FlagSetTest, LookupSetAndVisit) {
  Flags f;
  ASSERT_TRUE(f.set.Parse({"-s", "x", "-b", "a"}).has_value());
  // -s and -b were set; "a" stops parsing and is the only positional argument.
  EXPECT_EQ(f.set.NFlag(), 2u);
  EXPECT_EQ(f.set.NArg(), 1u);
  EXPECT_EQ(f.set.Arg(0), "a");
  // An index past the end gives "" rather than failing.
  EXPECT_EQ(f.set.Arg(1), "");
  ASSERT_NE(f.set.Lookup("d"), nullptr);
  EXPECT_EQ(f.set.Lookup("d")->DefValue, "5s");
  EXPECT_EQ(f.set.Lookup("zz"), nullptr);

  // `Set` counts as setting the flag on the command line, so `Visit` below also reports "i".
  ASSERT_TRUE(f.set.Set("i", "12").has_value());
  EXPECT_EQ(f.i, 12);
  util::Status st = f.set.Set("zz", "1");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "no such flag -zz");

  std::vector<std::string> visited, all;
  f.set.Visit([&](const Flag& fl) { visited.push_back(fl.Name); });
  f.set.VisitAll([&](const Flag& fl) { all.push_back(fl.Name); });
  // `Visit` goes in name order, not the order flags were set.
  EXPECT_THAT(visited, ElementsAre("b", "i", "s"));
  EXPECT_THAT(all, ElementsAre("b", "d", "i", "l", "s"));
}

TEST(ParseBoolTest, AcceptsExactlyTheListedSpellings) {
  for (std::string t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(t), true) << t;
  for (std::string f : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(ParseBool(f), false) << f;
  }
  // Only the exact spellings count: mixed case such as "tRUE", surrounding space and the empty
  // text all give nullopt.
  for (std::string bad : {"", "yes", "tRUE", "2", " true"}) {
    EXPECT_EQ(ParseBool(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace ruleward::cli
