// Lexical tokens of the policy language: their kinds, spellings, classes and binary-operator
// precedences, and the keyword table.
//
// `Token` is a small value class over the integer kind, so that any integer (even one outside
// the table) stays representable and prints as "token(N)". Everything here is immutable and
// safe to use from any thread.
#pragma once

#include <string>
#include <string_view>

namespace ruleward::token {

class Token {
 public:
  enum Value : int {
    // Special tokens.
    ILLEGAL = 0,
    EOF_ = 1,  // prints as "EOF"
    COMMENT = 2,

    literal_beg = 3,
    IDENT = 4,   // main
    INT = 5,     // 12345
    FLOAT = 6,   // 123.45
    STRING = 7,  // "abc"
    literal_end = 8,

    operator_beg = 9,
    ADD = 10,  // +
    SUB = 11,  // -
    MUL = 12,  // *
    QUO = 13,  // /
    REM = 14,  // %

    ADD_ASSIGN = 15,  // +=
    SUB_ASSIGN = 16,  // -=
    MUL_ASSIGN = 17,  // *=
    QUO_ASSIGN = 18,  // /=
    REM_ASSIGN = 19,  // %=

    EQL = 20,     // ==
    LSS = 21,     // <
    GTR = 22,     // >
    NEQ = 23,     // !=
    LEQ = 24,     // <=
    GEQ = 25,     // >=
    ASSIGN = 26,  // =
    NOT = 27,     // !

    LPAREN = 28,     // (
    LBRACK = 29,     // [
    LBRACE = 30,     // {
    RPAREN = 31,     // )
    RBRACK = 32,     // ]
    RBRACE = 33,     // }
    COMMA = 34,      // ,
    PERIOD = 35,     // .
    SEMICOLON = 36,  // ;
    COLON = 37,      // :

    keyword_beg = 38,
    // Word operators: operators and keywords at once.
    LAND = 39,      // and
    LOR = 40,       // or
    LXOR = 41,      // xor
    NOTSTR = 42,    // not
    CONTAINS = 43,  // contains
    IN = 44,        // in
    MATCHES = 45,   // matches
    IS = 46,        // is
    ISNOT = 47,     // is not
    ELSE = 48,      // else
    operator_end = 49,

    IMPORT = 50,
    PARAM = 51,
    AS = 52,
    DEFAULT = 53,
    WHEN = 54,
    FUNC = 55,
    RULE = 56,
    RETURN = 57,
    BREAK = 58,
    CONTINUE = 59,
    IF = 60,
    ANY = 61,
    ALL = 62,
    FOR = 63,
    FILTER = 64,
    MAP = 65,
    CASE = 66,
    EMPTY = 67,
    ISEMPTY = 68,     // is empty
    ISNOTEMPTY = 69,  // is not empty
    DEFINED = 70,
    ISDEFINED = 71,     // is defined
    ISNOTDEFINED = 72,  // is not defined
    keyword_end = 73,
  };

  constexpr Token() : value(ILLEGAL) {}
  constexpr Token(Value v) : value(v) {}  // NOLINT(google-explicit-constructor): on purpose
  constexpr explicit Token(int v) : value(static_cast<Value>(v)) {}
  constexpr operator Value() const { return value; }  // `switch (tok)` works

  // The token's spelling ("+", "is not empty", "IDENT", "EOF"); "token(N)" for a value that
  // has no spelling (the class boundaries and anything outside the table).
  std::string String() const;
  // The spelling as a view of static storage; empty where `String` prints "token(N)".
  std::string_view Spelling() const;

  // The binary-operator precedence, from 1 (`or`, `xor`) to 6 (`*`, `/`, `%`); `LowestPrec`
  // for every token that is not a binary operator.
  int Precedence() const;

  // IDENT, INT, FLOAT and STRING.
  constexpr bool IsLiteral() const { return literal_beg < value && value < literal_end; }
  // ADD to ELSE, including the word operators.
  constexpr bool IsOperator() const { return operator_beg < value && value < operator_end; }
  // LAND to ISNOTDEFINED, including the word operators.
  constexpr bool IsKeyword() const { return keyword_beg < value && value < keyword_end; }

 private:
  Value value;
};

// Precedences: every non-binary token has `LowestPrec`; unary operators bind at `UnaryPrec`;
// `HighestPrec` is above every operator (selectors, indexes, calls).
constexpr int LowestPrec = 0;
constexpr int UnaryPrec = 6;
constexpr int HighestPrec = 7;

// Maps a word to its keyword token, or `IDENT` if the word is not reserved. Every spelling of
// the keyword range is reserved, including `empty`, `defined`, `map`, `filter`, `any`, `all`,
// `case`, `as`, `default`, `param`, `when` and the word operators.
Token Lookup(std::string_view ident);

// True when `text` is one identifier (a letter or `_`, then letters, digits and `_`) that is
// not a keyword, with nothing else around it but white space and comments: exactly the texts
// that the policy parser reads as an expression made of a single identifier. So keywords,
// selectors, literals and the empty text are not identifiers; `_` and "foo\n" are. Text the
// scanner would reject (NUL, invalid UTF-8, an unterminated comment) is not an identifier.
bool IsValidIdent(std::string_view text);

}  // namespace ruleward::token
