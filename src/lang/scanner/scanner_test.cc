/*
 * Unit tests for the scanner and for its error lists. The `scan` helper runs a string through a
 * fresh scanner and collects the token kinds, literals, formatted errors and error count. The
 * tests using it cover scan modes, `ForceSemi`, comment literals with carriage returns, and error
 * positions after a line directive. The remaining tests drive a `Scanner` directly to check token
 * extents, the line table, the size-mismatch abort and termination on random bytes. The last two
 * tests check how `Error` and `ErrorList` format, order and remove entries.
 */
#include "lang/scanner/scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "util/testing/result_matchers.h"

namespace ruleward::scanner {
namespace {

using ::ruleward::util::testing::IsOk;

using token::Token;

// `toks` and `lits` run in parallel, with one entry per token before `EOF`; `EOF` itself is never
// recorded.
struct Scanned {
  std::vector<Token> toks;
  std::vector<std::string> lits;
  std::vector<std::string> errors;  // "line:column: message"
  int errorCount = 0;
};

// Scans `src` to the end in the given mode, with a fresh file set and file sized to `src`. With
// `forceSemiAfterPeriod` set it imitates the parser by setting `ForceSemi` right after each
// `PERIOD`.
Scanned scan(const std::string& src, Mode mode, bool forceSemiAfterPeriod = false) {
  token::FileSet fset;
  token::File* file = fset.AddFile("t.ruleward", -1, static_cast<int64_t>(src.size()));
  Scanned out;
  Scanner s;
  s.Init(
      file, src,
      [&](const token::Position& pos, std::string_view msg) {
        out.errors.push_back(pos.String() + ": " + std::string(msg));
      },
      mode);
  for (;;) {
    Item it = s.Scan();
    if (it.tok == Token::EOF_) break;
    out.toks.push_back(it.tok);
    out.lits.emplace_back(it.lit);
    // The flag must be set between returning the period and the next `Scan`, because the word that
    // follows consumes it.
    if (forceSemiAfterPeriod && it.tok == Token::PERIOD) s.ForceSemi = true;
  }
  out.errorCount = s.ErrorCount;
  return out;
}

TEST(ScannerTest, Modes) {
  // `1` is followed by a line comment and the next line starts with a block comment. With
  // `ScanComments` the semicolon inserted after `1` comes before both comments. `dontInsertSemis`
  // removes every `SEMICOLON`, whether or not comments are returned.
  const std::string src = "x = 1 // c\n/* d */ y\n";
  struct Case {
    Mode mode;
    std::vector<Token> want;
  } cases[] = {
      {ScanComments,
       {Token::IDENT, Token::ASSIGN, Token::INT, Token::SEMICOLON, Token::COMMENT, Token::COMMENT,
        Token::IDENT, Token::SEMICOLON}},
      {0,
       {Token::IDENT, Token::ASSIGN, Token::INT, Token::SEMICOLON, Token::IDENT, Token::SEMICOLON}},
      {ScanComments | dontInsertSemis,
       {Token::IDENT, Token::ASSIGN, Token::INT, Token::COMMENT, Token::COMMENT, Token::IDENT}},
      {dontInsertSemis, {Token::IDENT, Token::ASSIGN, Token::INT, Token::IDENT}},
  };
  for (const Case& c : cases) {
    // Labels any failure with the numeric mode.
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(scan(src, c.mode).toks, c.want);
  }
}

TEST(ScannerTest, ForceSemiAfterPeriod) {
  // The parser sets ForceSemi after a period, so that a keyword used as a selector ends the
  // statement like an identifier; only the next word consumes it.
  Scanned s = scan("x.map\nx.rule\nreturn\n", ScanComments, true);
  // `map` and `rule` follow a period, so each ends its line with a semicolon. `return` follows no
  // period, so no semicolon is expected after it at the final newline.
  EXPECT_EQ(s.toks, (std::vector<Token>{Token::IDENT, Token::PERIOD, Token::MAP, Token::SEMICOLON,
                                        Token::IDENT, Token::PERIOD, Token::RULE, Token::SEMICOLON,
                                        Token::RETURN}));
  // Without the flag, `map` at a line end inserts nothing, and the file ends right after it.
  Scanned plain = scan("x.map\n", ScanComments);
  EXPECT_EQ(plain.toks, (std::vector<Token>{Token::IDENT, Token::PERIOD, Token::MAP}));
}

TEST(ScannerTest, CommentsWithCarriageReturnsKeepTheirText) {
  // Literals of comments without carriage returns point into the source; the others into the
  // scanner, and stay valid while it lives.
  Scanned s = scan("/* a\r\nb */\n// c\r\n/* e\r */", ScanComments);
  // The first and last comments lose their carriage returns. The line comment excludes its newline
  // and its `\r`. No token before the first comment sets semicolon insertion, so the three
  // comments are the only tokens.
  EXPECT_EQ(s.lits, (std::vector<std::string>{"/* a\nb */", "// c", "/* e */"}));
}

TEST(ScannerTest, CarriageReturnsThatKeepACommentOpenStay) {
  // Without the carriage returns between them, `*` and `/` inside a comment would close it:
  // the text would end the comment early when it is written out again.
  struct Case {
    std::string src, want;
  } cases[] = {
      {"/* a *\r/ b */", "/* a *\r/ b */"},
      {"/* a *\r\r\r/ b */", "/* a *\r/ b */"},
      {"/*\r\n*\r/\r\n*/", "/*\n*\r/\n*/"},
      {"/*\r/ a */", "/*/ a */"},  // `/*/` does not close the comment
      {"/* a \r*/", "/* a */"},
      {"// a *\r/", "// a */"},
  };
  // Each case scans to exactly one comment token and no errors. A run of carriage returns between
  // `*` and `/` collapses to one, and a `\r` that separates nothing meaningful is dropped.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.src));
    Scanned s = scan(c.src, ScanComments);
    EXPECT_EQ(s.lits, std::vector<std::string>{c.want});
    EXPECT_EQ(s.errorCount, 0);
  }
}

TEST(ScannerTest, TokenEndsAreSourceExtents) {
  // A comment ends where its source text ends, carriage returns included, not where its
  // (shorter) literal would. A semicolon inserted before a comment has no extent; one inserted
  // at a newline covers the newline.
  const std::string src = "ab = 1.5 /*\r\r\n*/ // c\r\ny is not empty\n";
  struct Want {
    Token tok;
    int64_t start, end;
  };
  // Offsets traced through `src`: the block comment spans 9 to 16, counting both `\r` at 11 and
  // 12. The line comment spans 17 to 22, so its `\r` at 21 counts but the newline at 22 does not.
  // The semicolon at 9 has no width, because the comment holds the newline at 13. The final
  // semicolon covers the newline at 37, and `EOF` sits at the length, 38.
  const std::vector<Want> want = {
      {Token::IDENT, 0, 2},     {Token::ASSIGN, 3, 4},       {Token::FLOAT, 5, 8},
      {Token::SEMICOLON, 9, 9}, {Token::COMMENT, 9, 16},     {Token::COMMENT, 17, 22},
      {Token::IDENT, 23, 24},   {Token::ISNOTEMPTY, 25, 37}, {Token::SEMICOLON, 37, 38},
      {Token::EOF_, 38, 38},
  };
  token::FileSet fset;
  token::File* file = fset.AddFile("t.ruleward", -1, static_cast<int64_t>(src.size()));
  Scanner s;
  // An empty handler is accepted; errors are then only counted.
  s.Init(file, src, nullptr, ScanComments);
  for (const Want& w : want) {
    Item it = s.Scan();
    SCOPED_TRACE(w.tok.String() + " at " + std::to_string(w.start));
    EXPECT_EQ(it.tok, w.tok);
    // Subtracting the file base turns a `Pos` into a byte offset within `src`.
    EXPECT_EQ(it.pos - file->Base(), w.start);
    EXPECT_EQ(it.end - file->Base(), w.end);
  }
}

TEST(ScannerTest, ErrorsWithoutHandlerAreCounted) {
  // The backtick is an illegal character and the string `"x` is never closed: two errors, with no
  // handler to receive them.
  std::string src = "` \"x";
  token::FileSet fset;
  Scanner s;
  s.Init(fset.AddFile("t", -1, static_cast<int64_t>(src.size())), src, nullptr, 0);
  while (s.Scan().tok != Token::EOF_) {
  }
  EXPECT_EQ(s.ErrorCount, 2);
  // Init starts counting again.
  s.Init(fset.AddFile("u", -1, 1), "x", nullptr, 0);
  EXPECT_EQ(s.ErrorCount, 0);
}

TEST(ScannerTest, RecordsLineStarts) {
  std::string src = "a\n\nb /* x\ny */\n\"s\"\n";
  token::FileSet fset;
  token::File* file = fset.AddFile("t", -1, static_cast<int64_t>(src.size()));
  Scanner s;
  s.Init(file, src, nullptr, ScanComments);
  while (s.Scan().tok != Token::EOF_) {
  }
  EXPECT_EQ(file->Lines(), (std::vector<int64_t>{0, 2, 3, 10, 15}));
}

TEST(ScannerTest, ErrorsReportDirectiveAdjustedPositions) {
  Scanned s = scan("x\n//line other.ruleward:40\ny `\n", ScanComments);
  EXPECT_EQ(s.errors,
            (std::vector<std::string>{"other.ruleward:40:3: illegal character U+0060 '`'"}));
}

TEST(ScannerDeathTest, SizeMismatch) {
  token::FileSet fset;
  token::File* file = fset.AddFile("t", -1, 3);
  Scanner s;
  // `Init` aborts when the file's size, 3, differs from the source length, 2. The parentheses are
  // escaped because the pattern is a regular expression.
  EXPECT_DEATH(s.Init(file, "ab", nullptr, 0), "file size \\(3\\) does not match src len \\(2\\)");
}

TEST(ScannerTest, ArbitraryBytesTerminate) {
  // Random bytes from an alphabet rich in the scanner's special characters: every scan ends
  // with EOF, and every call makes progress.
  const std::string alphabet =
      std::string("\"\\/*#\n\r\t .0x9eEiu'`isnotemptydefined\xef\xbb\xbf\xff\xc3") +
      std::string(1, '\0');
  // A fixed seed makes any failing input reproducible; the failure message prints it.
  std::mt19937 rng(12345);
  for (int round = 0; round < 2000; round++) {
    std::string src;
    // Lengths range from 0 to 39 bytes, so the empty source is covered as well.
    int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; i++) src.push_back(alphabet[rng() % alphabet.size()]);
    token::FileSet fset;
    token::File* file = fset.AddFile("t", -1, static_cast<int64_t>(src.size()));
    Scanner s;
    // Even rounds return comments, and odd rounds skip them.
    s.Init(file, src, nullptr, round % 2 == 0 ? ScanComments : 0);
    int calls = 0;
    token::Pos last = 0;
    for (;; calls++) {
      // More than 2n+3 calls for n bytes counts as a scan that makes no progress.
      ASSERT_LT(calls, 2 * n + 4) << "no progress on " << testing::PrintToString(src);
      Item it = s.Scan();
      // Token starts never go backwards, and each token ends at or after its start and within the
      // file.
      ASSERT_GE(it.pos, last);
      ASSERT_LE(it.pos, it.end);
      ASSERT_LE(it.end, file->Base() + file->Size());
      last = it.pos;
      if (it.tok == Token::EOF_) break;
    }
  }
}

// The position's file name is dropped when it is empty. A line of 0 reduces the position to the
// file name, and an empty position leaves the message alone.
TEST(ErrorTest, Text) {
  struct Case {
    Error err;
    std::string want;
  } cases[] = {
      {{{"a.ruleward", 4, 2, 3}, "boom"}, "a.ruleward:2:3: boom"},
      {{{"", 4, 2, 3}, "boom"}, "2:3: boom"},
      {{{"a.ruleward", 0, 0, 0}, "boom"}, "a.ruleward: boom"},
      {{{}, "boom"}, "boom"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.err.Text(), c.want);
}

TEST(ErrorListTest, SortAndTexts) {
  ErrorList list;
  // An empty list has the text "no errors", and `Err` reports success.
  EXPECT_EQ(list.Text(), "no errors");
  EXPECT_THAT(list.Err(), IsOk());

  list.Add({"b", 0, 1, 1}, "z");
  EXPECT_EQ(list.Text(), "b:1:1: z");
  list.Add({"a", 0, 2, 5}, "y");
  list.Add({"a", 0, 2, 5}, "x");
  list.Add({"a", 0, 2, 1}, "w");
  list.Add({"a", 0, 1, 9}, "v");
  list.Add({"a", 0, 10, 1}, "u");
  // `Less` orders by file name first, so the `a` error at index 1 sorts before the `b` error at 0.
  EXPECT_TRUE(list.Less(1, 0));
  EXPECT_FALSE(list.Less(0, 1));
  // The text is the first error plus the count of the others.
  EXPECT_EQ(list.Text(), "b:1:1: z (and 5 more errors)");

  // After sorting, entries are ordered by file, line and column, and by message at equal positions
  // ("x" before "y").
  list.Sort();
  std::vector<std::string> got;
  for (const Error& e : list) got.push_back(e.Text());
  EXPECT_EQ(got, (std::vector<std::string>{"a:1:9: v", "a:2:1: w", "a:2:5: x", "a:2:5: y",
                                           "a:10:1: u", "b:1:1: z"}));

  // `Err` takes its text from the first sorted error and keeps the whole list as its cause.
  util::Status st = list.Err();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "a:1:9: v (and 5 more errors)");
  const ErrorList* cause = st.error().As<ErrorList>();
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->Len(), 6);

  // Only the first error of each file and line survives: `x` and `y` at 2:5 go, while `w` at 2:1
  // stays.
  list.RemoveMultiples();
  got.clear();
  for (const Error& e : list) got.push_back(e.Text());
  EXPECT_EQ(got, (std::vector<std::string>{"a:1:9: v", "a:2:1: w", "a:10:1: u", "b:1:1: z"}));

  list.Swap(0, 3);
  EXPECT_EQ(list[0].Msg, "z");
  list.Reset();
  EXPECT_EQ(list.Len(), 0);
}

TEST(ErrorListTest, RemoveMultiplesKeepsErrorsWithoutPosition) {
  ErrorList list;
  list.Add({}, "no position");
  list.Add({}, "another");
  list.Add({"", 0, 1, 1}, "first line");
  // The expected result keeps one of the two position-less errors, "another", ahead of the line-1
  // error.
  list.RemoveMultiples();
  ASSERT_EQ(list.Len(), 2);
  EXPECT_EQ(list[0].Msg, "another");
  EXPECT_EQ(list[1].Msg, "first line");
}

}  // namespace
}  // namespace ruleward::scanner
