/*
 * Checks the token package against hand-written expectations. It covers every kind's printed form
 * and the three class predicates over a range wider than the table. It tests each binary
 * operator's precedence, plus a count proving no other kind has one. It also checks keyword round
 * trips through Lookup and IsValidIdent on texts with blanks, comments, keywords and bad encoding.
 */
#include "lang/token/token.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ruleward::token {
namespace {

TEST(TokenTest, StringOfEveryValue) {
  // Every value of the table, in order; "" marks a class boundary that prints as token(N).
  const char* const want[] = {"ILLEGAL",
                              "EOF",
                              "COMMENT",
                              "",
                              "IDENT",
                              "INT",
                              "FLOAT",
                              "STRING",
                              "",
                              "",
                              "+",
                              "-",
                              "*",
                              "/",
                              "%",
                              "+=",
                              "-=",
                              "*=",
                              "/=",
                              "%=",
                              "==",
                              "<",
                              ">",
                              "!=",
                              "<=",
                              ">=",
                              "=",
                              "!",
                              "(",
                              "[",
                              "{",
                              ")",
                              "]",
                              "}",
                              ",",
                              ".",
                              ";",
                              ":",
                              "",
                              "and",
                              "or",
                              "xor",
                              "not",
                              "contains",
                              "in",
                              "matches",
                              "is",
                              "is not",
                              "else",
                              "",
                              "import",
                              "param",
                              "as",
                              "default",
                              "when",
                              "func",
                              "rule",
                              "return",
                              "break",
                              "continue",
                              "if",
                              "any",
                              "all",
                              "for",
                              "filter",
                              "map",
                              "case",
                              "empty",
                              "is empty",
                              "is not empty",
                              "defined",
                              "is defined",
                              "is not defined",
                              ""};
  // The table has keyword_end + 1 = 74 entries, kinds 0 to 73. The assertion keeps the loop below
  // from reading past `want`.
  ASSERT_EQ(std::size(want), 74u);
  for (int v = 0; v < 74; v++) {
    SCOPED_TRACE(v);
    std::string w = want[v];
    if (w.empty()) w = "token(" + std::to_string(v) + ")";
    EXPECT_EQ(Token(v).String(), w);
  }
  // Values on both sides of the table, negative and past 73, also print as token(N).
  EXPECT_EQ(Token(-1).String(), "token(-1)");
  EXPECT_EQ(Token(74).String(), "token(74)");
  EXPECT_EQ(Token(1000).String(), "token(1000)");
  EXPECT_EQ(Token(Token::EOF_).String(), "EOF");
}

TEST(TokenTest, Classes) {
  // The range runs past each end of the table. Kinds 39 to 48 are word operators and satisfy
  // IsOperator and IsKeyword at once. The boundary 38 counts as an operator and 49 as a keyword,
  // while 3, 8, 9 and 73 satisfy none.
  for (int v = -1; v < 80; v++) {
    SCOPED_TRACE(v);
    Token t(v);
    EXPECT_EQ(t.IsLiteral(), v >= 4 && v <= 7);
    EXPECT_EQ(t.IsOperator(), v >= 10 && v <= 48);
    EXPECT_EQ(t.IsKeyword(), v >= 39 && v <= 72);
  }
}

TEST(TokenTest, Precedence) {
  struct Case {
    int prec;
    std::vector<Token> toks;
  } cases[] = {
      {1, {Token::LOR, Token::LXOR}},
      {2, {Token::LAND}},
      {3,
       {Token::EQL, Token::LSS, Token::GTR, Token::NEQ, Token::LEQ, Token::GEQ, Token::CONTAINS,
        Token::IN, Token::MATCHES, Token::IS, Token::ISNOT}},
      {4, {Token::ELSE}},
      {5, {Token::ADD, Token::SUB}},
      {6, {Token::MUL, Token::QUO, Token::REM}},
  };
  // `listed` ends at 20 (2 + 1 + 11 + 1 + 2 + 3), and each of those tokens is checked to have its
  // nonzero precedence.
  int listed = 0;
  for (const Case& c : cases) {
    for (Token t : c.toks) {
      SCOPED_TRACE(t.String());
      EXPECT_EQ(t.Precedence(), c.prec);
      listed++;
    }
  }
  // Everything else is not a binary operator, the unary `!` and `not` included.
  int zero = 0;
  // The range -2 to 79 holds 82 values. If any unlisted value had a nonzero precedence, `zero`
  // would fall below 62 and the sum below 82, so this check proves the table above is complete.
  for (int v = -2; v < 80; v++) {
    if (Token(v).Precedence() == LowestPrec) zero++;
  }
  EXPECT_EQ(zero + listed, 82);
  EXPECT_EQ(Token(Token::NOT).Precedence(), 0);
  EXPECT_EQ(Token(Token::NOTSTR).Precedence(), 0);
  EXPECT_EQ(LowestPrec, 0);
  // UnaryPrec equals the precedence of `*`, `/` and `%`, and HighestPrec sits one above it.
  EXPECT_EQ(UnaryPrec, 6);
  EXPECT_EQ(HighestPrec, 7);
}

TEST(TokenTest, Lookup) {
  // Every keyword's spelling maps back to it.
  for (int v = Token::keyword_beg + 1; v < Token::keyword_end; v++) {
    SCOPED_TRACE(v);
    // Kind 49 is operator_end inside the keyword range. Its String is "token(49)", which Lookup
    // maps to IDENT.
    if (v == Token::operator_end) continue;  // no spelling
    // Multi-word spellings such as "is not empty" round trip too, since Lookup compares whole
    // strings within the first-byte bucket.
    EXPECT_EQ(Lookup(Token(v).String()), Token(v));
  }
  struct Case {
    const char* word;
    Token want;
  } cases[] = {
      {"empty", Token::EMPTY},   {"defined", Token::DEFINED}, {"map", Token::MAP},
      {"filter", Token::FILTER}, {"when", Token::WHEN},       {"xor", Token::LXOR},
      {"main", Token::IDENT},    {"Map", Token::IDENT},       {"mapx", Token::IDENT},
      {"i", Token::IDENT},       {"", Token::IDENT},          {"true", Token::IDENT},
      {"null", Token::IDENT},    {"IDENT", Token::IDENT},     {"token(49)", Token::IDENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(Lookup(c.word), c.want);
  }
}

TEST(TokenTest, IsValidIdent) {
  struct Case {
    std::string_view text;
    bool want;
  };
  const Case cases[] = {
      {"foo", true},
      {"_", true},
      {"Ünïcode", true},
      {"x1", true},
      {"map", false},
      {"empty", false},
      {"a.b", false},
      {"", false},
      {"1", false},
      {"1a", false},
      {"a b", false},
      {"(a)", false},
      {"\"s\"", false},
      {"foo\n", true},
      {" \ta \r\n", true},
      {"a // c", true},
      {"# c\na", true},
      {"/* c */a", true},
      {"a /* c", false},
      {"// c", false},
      {"a\xff", false},
      {"\xEF\xBB\xBF"
       "a",
       true},
      {"a\xEF\xBB\xBF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsValidIdent(c.text), c.want);
  }
}

}  // namespace
}  // namespace ruleward::token
