#include "lang/parser/parser.h"

#include <fmt/format.h>

#include <cstdio>
#include <istream>
#include <iterator>
#include <vector>

#include "lang/scanner/errors.h"
#include "lang/scanner/scanner.h"
#include "util/check.h"
#include "util/read_file.h"

namespace ruleward::parser {

namespace {

using token::Pos;
using token::Token;

constexpr std::string_view emptyMsg =
    "\"empty\" is ineffective as an identifier and only allowed to be used in \"is empty\" or "
    "\"is not empty\" comparisons";
constexpr std::string_view definedMsg =
    "\"defined\" is ineffective as an identifier and only allowed to be used in \"is defined\" or "
    "\"is not defined\" comparisons";
constexpr std::string_view negationMsg = "expected contains, matches, or in";

// A token as the scanner delivers it.
struct rawToken {
  Pos pos;
  Token tok;
  std::string_view lit;
  Pos end;
};

// The recursive-descent parser of one source. Productions return nodes allocated in `arena`;
// children lists are gathered on the `scratch` stack and copied into the arena when complete.
//
// Stopping: when the error limit or the nesting limit is reached, `stop` turns the current
// token into EOF for good and silences further errors; every production then winds up quickly
// (all loops end at EOF) and the caller discards the partial tree.
class parser {
 public:
  parser(token::File* f, ast::Arena& a, Mode m) : file(f), arena(a), src(a.Source()), mode(m) {
    trace = (mode & Trace) != 0;
    scanner.Init(
        file, src,
        [this](const token::Position& p, std::string_view msg) { errors.Add(p, std::string(msg)); },
        scanner::ScanComments);
    next();
  }

  std::unique_ptr<ast::File> parseFile(std::unique_ptr<ast::Arena> storage);
  util::Result<ExprTree> parseExprFile(std::unique_ptr<ast::Arena> storage);

  scanner::ErrorList errors;

 private:
  // ---- Lists -------------------------------------------------------------------------------

  template <typename T>
  class listBuilder {
   public:
    explicit listBuilder(parser& owner) : p(owner), start(owner.scratch.size()) {}
    listBuilder(const listBuilder&) = delete;
    listBuilder& operator=(const listBuilder&) = delete;
    ~listBuilder() { p.scratch.resize(start); }

    void push(T* x) { p.scratch.push_back(x); }

    ast::NodeList<T*> finish() {
      size_t n = p.scratch.size() - start;
      T** items = p.arena.AllocateArray<T*>(n);
      for (size_t i = 0; i < n; i++) items[i] = static_cast<T*>(p.scratch[start + i]);
      p.scratch.resize(start);
      return ast::NodeList<T*>(items, n);
    }

   private:
    parser& p;
    size_t start;
  };

  // Arguments are small values, taken by value so that callers' locals need not live in
  // memory (which keeps the recursive frames small in unoptimised builds).
  template <typename T, typename... Args>
  T* make(Args... args) {
    return arena.New<T>(args...);
  }

  // ---- Tracing -----------------------------------------------------------------------------

  struct tracer {
    tracer(parser& owner, const char* production) : p(owner.trace ? &owner : nullptr) {
      if (p != nullptr) p->traceEnter(production);
    }
    tracer(const tracer&) = delete;
    tracer& operator=(const tracer&) = delete;
    ~tracer() {
      if (p != nullptr) p->traceLeave();
    }
    parser* p;
  };

  [[gnu::noinline]] void printTrace(std::string_view a, std::string_view b = {});
  [[gnu::noinline]] void traceEnter(const char* production) {
    printTrace(production, "(");
    indent++;
  }
  [[gnu::noinline]] void traceLeave() {
    indent--;
    printTrace(")");
  }
  [[gnu::noinline]] void traceToken();

  // ---- Tokens and comments -----------------------------------------------------------------

  // The line `p` stands on in the source. Comments group, and attach as documentation, by
  // these lines: a line directive renumbers the lines after it for messages, but does not move
  // a comment away from the one above it, and formatting keeps the lines as they stand.
  int lineOf(Pos p) const { return file->PositionFor(p, false).Line; }

  rawToken scan() {
    scanner::Item it = scanner.Scan();
    return {it.pos, it.tok, it.lit, it.end};
  }

  void next0() {
    if (trace && pos.IsValid()) traceToken();
    rawToken t;
    if (aheadHead < ahead.size()) {
      t = ahead[aheadHead++];
      if (aheadHead == ahead.size()) {
        ahead.clear();
        aheadHead = 0;
      }
    } else {
      t = scan();
    }
    pos = t.pos;
    tok = t.tok;
    lit = t.lit;
    litEnd = t.end;
  }

  // The first non-comment token after the current one, scanned ahead and buffered.
  Token peek() {
    for (size_t i = aheadHead;; i++) {
      if (i == ahead.size()) ahead.push_back(scan());
      if (ahead[i].tok != Token::COMMENT) return ahead[i].tok;
    }
  }

  // Comment texts are views into the source, except where the scanner removed carriage returns;
  // those are copied into the arena.
  std::string_view keep(std::string_view text) {
    if (text.data() >= src.data() && text.data() + text.size() <= src.data() + src.size()) {
      return text;
    }
    return arena.CopyString(text);
  }

  ast::Comment* consumeComment(int& endline);
  ast::CommentGroup* consumeCommentGroup(int n, int& endline);
  void next();

  // ---- Errors ------------------------------------------------------------------------------

  void stop() {
    stopped = true;
    tok = Token::EOF_;
    lit = {};
    ahead.clear();
    aheadHead = 0;
  }
  [[gnu::noinline, gnu::cold]] void error(Pos p, std::string_view msg);
  [[gnu::noinline, gnu::cold]] void errorExpected(Pos p, std::string_view what);
  [[gnu::noinline, gnu::cold]] void errorExpectedToken(Pos p, Token expected);
  [[gnu::noinline, gnu::cold]] void errorMissingComma(std::string_view context);
  [[gnu::noinline, gnu::cold]] void tooDeep();

  Pos expect(Token t) {
    Pos p = pos;
    if (tok != t) errorExpectedToken(p, t);
    next();  // make progress
    return p;
  }
  Pos expectClosing(Token t, std::string_view context);
  void expectSemi();
  bool atComma(std::string_view context, Token follow);
  void syncStmt();

  // ---- Nesting, scopes, identifiers --------------------------------------------------------

  // Counts one more level of nesting; false (after stopping the parse) when that exceeds the
  // limit. Callers restore `nestLev` when they return.
  bool enterNest() {
    if (++nestLev <= MaxNestLev) return true;
    tooDeep();
    return false;
  }
  struct nestGuard {
    explicit nestGuard(parser& owner) : p(owner), ok(owner.enterNest()) {}
    nestGuard(const nestGuard&) = delete;
    nestGuard& operator=(const nestGuard&) = delete;
    ~nestGuard() { p.nestLev--; }
    parser& p;
    bool ok;
  };

  void openScope() { scopeDepth++; }
  void closeScope() { scopeDepth--; }

  // Records `x` as an unresolved identifier if it is one (other than `_`).
  void resolve(ast::Expr* x) {
    if (auto* id = ast::As<ast::Ident>(x); id != nullptr && id->Name != "_") {
      unresolved.push_back(id);
    }
  }

  int tokPrec() {
    // `else :` begins an else clause of a case statement: the `else` cannot be the binary
    // operator there, as no operand starts with a colon.
    if (tok == Token::ELSE && peek() == Token::COLON) return token::LowestPrec;
    return tok.Precedence();
  }

  // ---- Productions -------------------------------------------------------------------------

  ast::Ident* parseIdent();
  ast::FieldList* parseParams();
  ast::Expr* parseExpr(bool lhs, int prec1 = 1);
  ast::Expr* parseUnaryExpr(bool lhs);
  ast::Expr* parsePrimaryExpr(bool lhs);
  ast::Expr* parseOperand(bool lhs);
  ast::Expr* parseSelector(ast::Expr* x);
  ast::Expr* parseIndexOrSlice(ast::Expr* x);
  ast::Expr* parseCall(ast::Expr* fun);
  ast::Expr* parseListLit();
  ast::Expr* parseMapLit();
  ast::Expr* parseFuncLit();
  ast::Expr* parseRuleLit();
  ast::Expr* parseQuantExpr();
  ast::Stmt* parseStmt();
  ast::Stmt* parseSimpleStmt();
  ast::NodeList<ast::Stmt*> parseStmtList();
  ast::BlockStmt* parseBlockStmt();
  ast::Stmt* parseFuncDecl();
  ast::Stmt* parseIfStmt();
  ast::Stmt* parseForStmt();
  ast::Stmt* parseCaseStmt();
  ast::Stmt* parseCaseClause();
  ast::ImportSpec* parseImportSpec();
  ast::ParamSpec* parseParamSpec();

  token::File* file;
  ast::Arena& arena;
  std::string_view src;
  scanner::Scanner scanner;
  Mode mode;
  bool trace = false;
  int indent = 0;

  std::vector<ast::CommentGroup*> comments;
  ast::CommentGroup* leadComment = nullptr;
  ast::CommentGroup* lineComment = nullptr;

  Pos pos;
  Token tok = Token::ILLEGAL;
  std::string_view lit;
  Pos litEnd;  // the end of the current token in the source (where a comment ends)

  Pos syncPos;
  int syncCnt = 0;

  int scopeDepth = 0;
  std::vector<ast::Ident*> unresolved;
  bool negate = false;  // a `not` after an operand waits for `contains`, `in` or `matches`
  int nestLev = 0;
  bool stopped = false;

  std::vector<rawToken> ahead;  // tokens scanned by `peek`, not yet current
  size_t aheadHead = 0;
  std::vector<void*> scratch;  // children of the lists being built, innermost last
};

// ---- Tracing ---------------------------------------------------------------------------------

void parser::printTrace(std::string_view a, std::string_view b) {
  token::Position p = file->Position(pos);
  std::string line = fmt::format("{:5d}:{:3d}: ", p.Line, p.Column);
  for (int i = 0; i < indent; i++) line += ". ";
  line += a;
  if (!b.empty()) {
    line += ' ';
    line += b;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
}

void parser::traceToken() {
  std::string s = tok.String();
  if (tok.IsLiteral()) {
    printTrace(s, lit);
  } else if (tok.IsOperator() || tok.IsKeyword()) {
    printTrace("\"" + s + "\"");
  } else {
    printTrace(s);
  }
}

// ---- Comments --------------------------------------------------------------------------------

ast::Comment* parser::consumeComment(int& endline) {
  // A general comment may end on a later line than it starts.
  endline = lineOf(pos);
  if (lit.starts_with("/*")) {
    for (char c : lit) {
      if (c == '\n') endline++;
    }
  }
  auto* c = make<ast::Comment>(pos, keep(lit), litEnd);
  next0();
  return c;
}

// Consumes comments that each start at most `n` lines below the end of the previous one, as one
// group, and records the group.
ast::CommentGroup* parser::consumeCommentGroup(int n, int& endline) {
  listBuilder<ast::Comment> list(*this);
  endline = lineOf(pos);
  while (tok == Token::COMMENT && lineOf(pos) <= endline + n) {
    list.push(consumeComment(endline));
  }
  auto* g = make<ast::CommentGroup>(list.finish());
  comments.push_back(g);
  return g;
}

// Advances to the next token that is not a comment, grouping the comments passed on the way and
// noting the line comment of the previous token and the lead comment of the next one.
void parser::next() {
  if (stopped) return;
  leadComment = nullptr;
  lineComment = nullptr;
  Pos prev = pos;
  next0();
  if (tok != Token::COMMENT) return;

  ast::CommentGroup* comment = nullptr;
  int endline = 0;
  if (lineOf(pos) == lineOf(prev)) {
    // On the previous token's line: not a lead comment, but possibly a line comment.
    comment = consumeCommentGroup(0, endline);
    if (lineOf(pos) != endline) lineComment = comment;
  }
  endline = -1;
  while (tok == Token::COMMENT) comment = consumeCommentGroup(1, endline);
  if (endline + 1 == lineOf(pos)) leadComment = comment;
}

// ---- Errors ----------------------------------------------------------------------------------

void parser::error(Pos p, std::string_view msg) {
  if (stopped) return;
  token::Position epos = file->Position(p);
  if ((mode & AllErrors) == 0) {
    // Further errors on the line of the last one are most likely consequences of it.
    size_t n = errors.size();
    if (n > 0 && errors[n - 1].Pos.Line == epos.Line) return;
    if (n > 10) {
      stop();
      return;
    }
  }
  errors.Add(std::move(epos), std::string(msg));
}

void parser::errorExpected(Pos p, std::string_view what) {
  std::string msg = "expected ";
  msg += what;
  if (p == pos) {
    if (tok == Token::SEMICOLON && lit == "\n") {
      msg += ", found newline";
    } else {
      msg += ", found '";
      msg += tok.String();
      msg += '\'';
      if (tok.IsLiteral()) {
        msg += ' ';
        msg += lit;
      }
    }
  }
  error(p, msg);
}

void parser::errorExpectedToken(Pos p, Token expected) {
  errorExpected(p, "'" + expected.String() + "'");
}

void parser::errorMissingComma(std::string_view context) {
  std::string msg = "missing ','";
  if (tok == Token::SEMICOLON && lit == "\n") msg += " before newline";
  msg += " in ";
  msg += context;
  error(pos, msg);
}

void parser::tooDeep() {
  if (stopped) return;
  errors.Add(file->Position(pos), "exceeded max nesting depth");
  stop();
}

Pos parser::expectClosing(Token t, std::string_view context) {
  if (tok != t && tok == Token::SEMICOLON && lit == "\n") {
    error(pos, "missing ',' before newline in " + std::string(context));
    next();
  }
  return expect(t);
}

void parser::expectSemi() {
  // A semicolon may be left out before a closing parenthesis or brace.
  switch (tok) {
    case Token::RPAREN:
    case Token::RBRACE:
      return;
    case Token::COMMA:
      errorExpected(pos, "';'");
      next();
      return;
    case Token::SEMICOLON:
      next();
      return;
    default:
      errorExpected(pos, "';'");
      return;
  }
}

// Whether the element list goes on: at a comma, or (after reporting the missing comma) at any
// token but `follow`, which the caller then consumes as if it were the comma.
bool parser::atComma(std::string_view context, Token follow) {
  if (tok == Token::COMMA) return true;
  if (tok != follow) {
    errorMissingComma(context);
    return true;
  }
  return false;
}

// Skips to a token that can start a statement afresh (`if`, `any`, `all`) or to end of file.
// To guarantee progress, it stops at the same position at most 10 more times.
void parser::syncStmt() {
  for (;;) {
    switch (tok) {
      case Token::IF:
      case Token::ANY:
      case Token::ALL:
        if (pos == syncPos && syncCnt < 10) {
          syncCnt++;
          return;
        }
        if (pos > syncPos) {
          syncPos = pos;
          syncCnt = 0;
          return;
        }
        break;
      case Token::EOF_:
        return;
      default:
        break;
    }
    next();
  }
}

// ---- Identifiers and parameters --------------------------------------------------------------

ast::Ident* parser::parseIdent() {
  Pos p = pos;
  if (tok == Token::IDENT) {
    auto* id = make<ast::Ident>(p, lit);
    next();
    return id;
  }
  if (tok == Token::EMPTY) {
    error(p, emptyMsg);
  } else if (tok == Token::DEFINED) {
    error(p, definedMsg);
  } else {
    expect(Token::IDENT);
  }
  return make<ast::Ident>(p, "_");
}

ast::FieldList* parser::parseParams() {
  tracer t(*this, "Params");
  Pos opening = expect(Token::LPAREN);
  listBuilder<ast::Ident> list(*this);
  while (tok != Token::RPAREN && tok != Token::EOF_) {
    list.push(parseIdent());
    if (tok != Token::COMMA) break;
    next();
  }
  auto names = list.finish();
  Pos closing = expect(Token::RPAREN);
  return make<ast::FieldList>(opening, names, closing);
}

// ---- Expressions -----------------------------------------------------------------------------

// Parses a binary expression whose operators bind at least as tightly as `prec1`; an
// expression is the call with `prec1` 1. `lhs` marks the target of a possible assignment: a lone
// identifier there is not recorded as unresolved until it turns out to be an operand.
ast::Expr* parser::parseExpr(bool lhs, int prec1) {
  tracer t(*this, "BinaryExpr");
  int nest0 = nestLev;
  ast::Expr* x = parseUnaryExpr(lhs);
  if (tok == Token::NOTSTR) {
    negate = true;
    next();
  }
  for (int prec = tokPrec(); prec >= prec1; prec--) {
    while (tokPrec() == prec) {
      // Each operator of a chain nests the tree one level deeper on the left.
      if (!enterNest()) break;
      Token op = tok;
      Pos opPos = pos;
      next();
      if (lhs) {
        resolve(x);
        lhs = false;
      }
      bool neg = false;
      if (negate) {
        if (op == Token::CONTAINS || op == Token::IN || op == Token::MATCHES) {
          neg = true;
        } else {
          error(opPos, negationMsg);
        }
        negate = false;
      }
      if (op == Token::IS && tok == Token::NOTSTR) {
        next();
        op = Token::ISNOT;
      }
      ast::Expr* y = parseExpr(false, prec + 1);
      x = make<ast::BinaryExpr>(x, opPos, op, neg, y);
    }
  }
  nestLev = nest0;
  // A whole expression must not end with a `not` still waiting for its operator.
  if (prec1 == 1 && negate) {
    error(pos, negationMsg);
    negate = false;
  }
  return x;
}

ast::Expr* parser::parseUnaryExpr(bool lhs) {
  tracer t(*this, "UnaryExpr");
  nestGuard nest(*this);
  if (!nest.ok) return make<ast::BadExpr>(pos, pos);
  switch (tok) {
    case Token::ADD:
    case Token::SUB:
    case Token::NOT:
    case Token::NOTSTR: {
      Pos opPos = pos;
      Token op = tok;
      next();
      ast::Expr* x = parseUnaryExpr(false);
      return make<ast::UnaryExpr>(opPos, op, x);
    }
    default:
      return parsePrimaryExpr(lhs);
  }
}

ast::Expr* parser::parsePrimaryExpr(bool lhs) {
  tracer t(*this, "PrimaryExpr");
  int nest0 = nestLev;
  ast::Expr* x = parseOperand(lhs);
  for (;;) {
    switch (tok) {
      case Token::PERIOD:
      case Token::LBRACK:
      case Token::LPAREN:
      case Token::ISEMPTY:
      case Token::ISNOTEMPTY:
      case Token::ISDEFINED:
      case Token::ISNOTDEFINED:
        break;
      default:
        nestLev = nest0;
        return x;
    }
    // Each selector, index, call or test nests the tree one level deeper.
    if (!enterNest()) break;
    if (lhs) {
      resolve(x);
      lhs = false;
    }
    switch (tok) {
      case Token::PERIOD:
        x = parseSelector(x);
        break;
      case Token::LBRACK:
        x = parseIndexOrSlice(x);
        break;
      case Token::LPAREN:
        x = parseCall(x);
        break;
      default:
        x = make<ast::UnaryExpr>(pos, tok, x);
        next();
        break;
    }
  }
  nestLev = nest0;
  return x;
}

ast::Expr* parser::parseSelector(ast::Expr* x) {
  tracer t(*this, "Selector");
  // The word after the period ends a statement at a line end even when it is a keyword. (No
  // token after the period has been scanned yet: look-ahead only ever passes an `else`.)
  RW_DCHECK(ahead.empty(), "token scanned ahead of a selector");
  scanner.ForceSemi = true;
  next();
  ast::Ident* sel;
  if (tok == Token::IDENT || tok.IsKeyword()) {
    sel = make<ast::Ident>(pos, lit);
    next();
  } else {
    Pos p = pos;
    errorExpected(p, "selector");
    next();  // make progress
    sel = make<ast::Ident>(p, "_");
  }
  return make<ast::SelectorExpr>(x, sel);
}

ast::Expr* parser::parseIndexOrSlice(ast::Expr* x) {
  tracer t(*this, "IndexOrSlice");
  Pos lbrack = pos;
  next();
  ast::Expr* low = nullptr;
  ast::Expr* high = nullptr;
  bool slice = false;
  if (tok != Token::COLON) low = parseExpr(false);
  if (tok == Token::COLON) {
    slice = true;
    next();
    if (tok != Token::RBRACK && tok != Token::COLON && tok != Token::EOF_) high = parseExpr(false);
  }
  Pos rbrack = expect(Token::RBRACK);
  if (slice) return make<ast::SliceExpr>(x, lbrack, low, high, rbrack);
  return make<ast::IndexExpr>(x, lbrack, low, rbrack);
}

ast::Expr* parser::parseCall(ast::Expr* fun) {
  tracer t(*this, "Call");
  Pos lparen = pos;
  next();
  listBuilder<ast::Expr> args(*this);
  while (tok != Token::RPAREN && tok != Token::EOF_) {
    args.push(parseExpr(false));
    if (!atComma("argument list", Token::RPAREN)) break;
    next();
  }
  auto list = args.finish();
  Pos rparen = expectClosing(Token::RPAREN, "argument list");
  return make<ast::CallExpr>(fun, lparen, list, rparen);
}

ast::Expr* parser::parseOperand(bool lhs) {
  tracer t(*this, "Operand");
  nestGuard nest(*this);
  if (!nest.ok) return make<ast::BadExpr>(pos, pos);
  switch (tok) {
    case Token::IDENT: {
      ast::Ident* x = parseIdent();
      if (!lhs) resolve(x);
      return x;
    }
    case Token::INT:
    case Token::FLOAT:
    case Token::STRING: {
      auto* x = make<ast::BasicLit>(pos, tok, lit);
      next();
      return x;
    }
    case Token::LPAREN: {
      Pos lparen = pos;
      next();
      ast::Expr* x = parseExpr(false);
      Pos rparen = expect(Token::RPAREN);
      return make<ast::ParenExpr>(lparen, x, rparen);
    }
    case Token::LBRACK:
      return parseListLit();
    case Token::LBRACE:
      return parseMapLit();
    case Token::FUNC:
      return parseFuncLit();
    case Token::RULE:
      return parseRuleLit();
    case Token::ANY:
    case Token::ALL:
    case Token::FILTER:
    case Token::MAP:
      return parseQuantExpr();
    case Token::EMPTY:
      error(pos, emptyMsg);
      break;
    case Token::DEFINED:
      error(pos, definedMsg);
      break;
    default:
      break;
  }
  Pos p = pos;
  errorExpected(p, "operand");
  syncStmt();
  return make<ast::BadExpr>(p, pos);
}

ast::Expr* parser::parseListLit() {
  tracer t(*this, "ListLit");
  Pos lbrack = pos;
  next();
  listBuilder<ast::Expr> elts(*this);
  while (tok != Token::RBRACK && tok != Token::EOF_) {
    elts.push(parseExpr(false));
    if (!atComma("list literal", Token::RBRACK)) break;
    next();
  }
  auto list = elts.finish();
  Pos rbrack = expectClosing(Token::RBRACK, "list literal");
  return make<ast::ListLit>(lbrack, list, rbrack);
}

ast::Expr* parser::parseMapLit() {
  tracer t(*this, "MapLit");
  Pos lbrace = pos;
  next();
  listBuilder<ast::Expr> elts(*this);
  while (tok != Token::RBRACE && tok != Token::EOF_) {
    ast::Expr* key = parseExpr(false);
    Pos colon = expect(Token::COLON);
    ast::Expr* value = parseExpr(false);
    elts.push(make<ast::KeyValueExpr>(key, colon, value));
    if (!atComma("map literal", Token::RBRACE)) break;
    next();
  }
  auto list = elts.finish();
  Pos rbrace = expectClosing(Token::RBRACE, "map literal");
  return make<ast::MapLit>(lbrace, list, rbrace);
}

ast::Expr* parser::parseFuncLit() {
  tracer t(*this, "FuncLit");
  Pos func = pos;
  next();
  ast::FieldList* params = parseParams();
  ast::BlockStmt* body = parseBlockStmt();
  return make<ast::FuncLit>(func, params, body);
}

ast::Expr* parser::parseRuleLit() {
  tracer t(*this, "RuleLit");
  Pos rulePos = pos;
  // The documentation of a rule is the last comment group seen, if it ends on the line above.
  ast::CommentGroup* doc = nullptr;
  if (!comments.empty() && lineOf(comments.back()->End()) + 1 == lineOf(rulePos)) {
    doc = comments.back();
  }
  next();
  ast::Expr* when = nullptr;
  if (tok == Token::WHEN) {
    next();
    when = parseExpr(false);
  }
  Pos lbrace = expect(Token::LBRACE);
  openScope();
  ast::Expr* body = parseExpr(false);
  if (tok == Token::SEMICOLON) next();
  closeScope();
  Pos rbrace = expect(Token::RBRACE);
  return make<ast::RuleLit>(doc, rulePos, when, lbrace, body, rbrace);
}

ast::Expr* parser::parseQuantExpr() {
  tracer t(*this, "QuantExpr");
  Token op = tok;
  Pos opPos = pos;
  next();
  ast::Expr* x = parseExpr(false);
  expect(Token::AS);
  ast::Ident* name = parseIdent();
  ast::Ident* name2 = nullptr;
  if (tok == Token::COMMA) {
    next();
    name2 = parseIdent();
  }
  Pos lbrace = expect(Token::LBRACE);
  openScope();
  ast::Expr* body = parseExpr(false);
  if (tok == Token::SEMICOLON) next();
  closeScope();
  Pos rbrace = expect(Token::RBRACE);
  return make<ast::QuantExpr>(op, opPos, x, name, name2, lbrace, body, rbrace);
}

// ---- Statements ------------------------------------------------------------------------------

ast::Stmt* parser::parseStmt() {
  tracer t(*this, "Statement");
  nestGuard nest(*this);
  if (!nest.ok) return make<ast::BadStmt>(pos, pos);
  switch (tok) {
    case Token::IDENT:
    case Token::INT:
    case Token::FLOAT:
    case Token::STRING:
    case Token::NOT:
    case Token::LPAREN:
    case Token::LBRACK: {
      ast::Stmt* s = parseSimpleStmt();
      expectSemi();
      return s;
    }
    case Token::FUNC:
      return parseFuncDecl();
    case Token::LBRACE: {
      ast::BlockStmt* b = parseBlockStmt();
      expectSemi();
      return b;
    }
    case Token::SEMICOLON: {
      auto* s = make<ast::EmptyStmt>(pos, lit == "\n");
      next();
      return s;
    }
    case Token::RETURN: {
      tracer rt(*this, "ReturnStmt");
      Pos p = pos;
      next();
      ast::Expr* x = parseExpr(false);
      expectSemi();
      return make<ast::ReturnStmt>(p, x);
    }
    case Token::BREAK:
    case Token::CONTINUE: {
      tracer bt(*this, "BranchStmt");
      auto* s = make<ast::BranchStmt>(pos, tok);
      next();
      expectSemi();
      return s;
    }
    case Token::IF:
      return parseIfStmt();
    case Token::FOR:
      return parseForStmt();
    case Token::CASE:
      return parseCaseStmt();
    case Token::EMPTY:
      error(pos, emptyMsg);
      break;
    case Token::DEFINED:
      error(pos, definedMsg);
      break;
    default:
      break;
  }
  Pos from = pos;
  errorExpected(from, "statement");
  syncStmt();
  return make<ast::BadStmt>(from, pos);
}

ast::Stmt* parser::parseSimpleStmt() {
  tracer t(*this, "SimpleStmt");
  ast::Expr* x = parseExpr(true);
  switch (tok) {
    case Token::ASSIGN:
    case Token::ADD_ASSIGN:
    case Token::SUB_ASSIGN:
    case Token::MUL_ASSIGN:
    case Token::QUO_ASSIGN:
    case Token::REM_ASSIGN: {
      Pos tokPos = pos;
      Token op = tok;
      next();
      ast::Expr* y = parseExpr(false);
      return make<ast::AssignStmt>(x, tokPos, op, y);
    }
    default:
      resolve(x);
      return make<ast::ExprStmt>(x);
  }
}

ast::NodeList<ast::Stmt*> parser::parseStmtList() {
  tracer t(*this, "StatementList");
  listBuilder<ast::Stmt> list(*this);
  while (tok != Token::WHEN && tok != Token::ELSE && tok != Token::RBRACE && tok != Token::EOF_) {
    list.push(parseStmt());
  }
  return list.finish();
}

ast::BlockStmt* parser::parseBlockStmt() {
  tracer t(*this, "BlockStmt");
  Pos lbrace = expect(Token::LBRACE);
  openScope();
  auto list = parseStmtList();
  closeScope();
  Pos rbrace = expect(Token::RBRACE);
  return make<ast::BlockStmt>(lbrace, list, rbrace);
}

ast::Stmt* parser::parseFuncDecl() {
  tracer t(*this, "FuncDecl");
  ast::CommentGroup* doc = leadComment;
  Pos func = pos;
  if (scopeDepth > 1) error(func, "named functions can only be declared at the package scope");
  next();
  ast::Ident* name = parseIdent();
  ast::FieldList* params = parseParams();
  ast::BlockStmt* body = parseBlockStmt();
  expectSemi();
  return make<ast::FuncDecl>(doc, func, name, params, body);
}

ast::Stmt* parser::parseIfStmt() {
  tracer t(*this, "IfStmt");
  // An else-if chain nests one level per `if`.
  nestGuard nest(*this);
  if (!nest.ok) return make<ast::BadStmt>(pos, pos);
  Pos ifPos = pos;
  next();
  ast::Expr* cond = parseExpr(false);
  ast::BlockStmt* body = parseBlockStmt();
  ast::Stmt* elseStmt = nullptr;
  if (tok == Token::ELSE) {
    next();
    if (tok == Token::IF) {
      elseStmt = parseIfStmt();
    } else if (tok == Token::LBRACE) {
      elseStmt = parseBlockStmt();
      expectSemi();
    } else {
      errorExpected(pos, "if statement or block");
      elseStmt = make<ast::BadStmt>(pos, pos);
    }
  } else {
    expectSemi();
  }
  return make<ast::IfStmt>(ifPos, cond, body, elseStmt);
}

ast::Stmt* parser::parseForStmt() {
  tracer t(*this, "ForStmt");
  Pos forPos = pos;
  next();
  ast::Expr* x = parseExpr(false);
  expect(Token::AS);
  ast::Ident* name = parseIdent();
  ast::Ident* name2 = nullptr;
  if (tok == Token::COMMA) {
    next();
    name2 = parseIdent();
  }
  ast::BlockStmt* body = parseBlockStmt();
  expectSemi();
  return make<ast::ForStmt>(forPos, x, name, name2, body);
}

ast::Stmt* parser::parseCaseStmt() {
  tracer t(*this, "CaseStmt");
  Pos casePos = pos;
  next();
  openScope();
  ast::Expr* x = nullptr;
  if (tok != Token::LBRACE) x = parseExpr(false);
  Pos lbrace = expect(Token::LBRACE);
  listBuilder<ast::Stmt> clauses(*this);
  while (tok != Token::RBRACE && tok != Token::EOF_) clauses.push(parseCaseClause());
  auto list = clauses.finish();
  Pos rbrace = expect(Token::RBRACE);
  expectSemi();
  closeScope();
  return make<ast::CaseStmt>(casePos, x, make<ast::BlockStmt>(lbrace, list, rbrace));
}

ast::Stmt* parser::parseCaseClause() {
  tracer t(*this, "CaseClause");
  Pos tokPos = pos;
  listBuilder<ast::Expr> exprs(*this);
  if (tok == Token::WHEN) {
    next();
    exprs.push(parseExpr(false));
    while (tok == Token::COMMA) {
      next();
      exprs.push(parseExpr(false));
    }
  } else {
    expect(Token::ELSE);
  }
  auto list = exprs.finish();
  Pos colon = expect(Token::COLON);
  openScope();
  auto body = parseStmtList();
  closeScope();
  return make<ast::CaseWhenClause>(tokPos, list, colon, body);
}

// ---- Files -----------------------------------------------------------------------------------

ast::ImportSpec* parser::parseImportSpec() {
  tracer t(*this, "ImportSpec");
  ast::CommentGroup* doc = leadComment;
  Pos importPos = pos;
  next();
  Pos pathPos = pos;
  std::string_view path;
  if (tok == Token::STRING) {
    path = lit;
    next();
  } else {
    expect(Token::STRING);
  }
  ast::Ident* name = nullptr;
  if (tok == Token::AS) {
    next();
    name = parseIdent();
  }
  expectSemi();  // before reading the line comment
  return make<ast::ImportSpec>(doc, importPos, name,
                               make<ast::BasicLit>(pathPos, Token::STRING, path), lineComment);
}

ast::ParamSpec* parser::parseParamSpec() {
  tracer t(*this, "ParamSpec");
  ast::CommentGroup* doc = leadComment;
  Pos paramPos = pos;
  next();
  ast::Ident* name = parseIdent();
  ast::Expr* def = nullptr;
  if (tok == Token::DEFAULT) {
    next();
    def = parseExpr(false);
  }
  expectSemi();  // before reading the line comment
  return make<ast::ParamSpec>(doc, paramPos, name, def, lineComment);
}

std::unique_ptr<ast::File> parser::parseFile(std::unique_ptr<ast::Arena> storage) {
  tracer t(*this, "File");
  // Nothing is built when the very first token could not be scanned cleanly.
  if (!errors.empty()) return std::make_unique<ast::File>(std::move(storage));

  // The first comment group documents the file when a blank line separates it from the code.
  ast::CommentGroup* doc = nullptr;
  if (!comments.empty() && lineOf(comments.front()->End()) + 2 <= lineOf(pos)) {
    doc = comments.front();
  }

  openScope();
  listBuilder<ast::ImportSpec> imports(*this);
  while (tok == Token::IMPORT) imports.push(parseImportSpec());
  auto importList = imports.finish();
  listBuilder<ast::ParamSpec> params(*this);
  while (tok == Token::PARAM) params.push(parseParamSpec());
  auto paramList = params.finish();
  listBuilder<ast::Stmt> stmts(*this);
  while (tok != Token::EOF_) stmts.push(parseStmt());
  auto stmtList = stmts.finish();
  closeScope();
  RW_CHECK(scopeDepth == 0, "unbalanced scopes");

  auto f = std::make_unique<ast::File>(std::move(storage));
  if (stopped) return f;
  f->Doc = doc;
  f->Imports = importList;
  f->Params = paramList;
  f->Stmts = stmtList;
  f->Unresolved = arena.NewList(std::span<ast::Ident* const>(unresolved));
  f->Comments = arena.NewList(std::span<ast::CommentGroup* const>(comments));
  return f;
}

util::Result<ExprTree> parser::parseExprFile(std::unique_ptr<ast::Arena> storage) {
  openScope();
  ast::Expr* x = parseExpr(false);
  closeScope();
  RW_CHECK(scopeDepth == 0, "unbalanced scopes");
  // One automatic semicolon may follow; anything else is too much.
  if (tok == Token::SEMICOLON && lit == "\n") next();
  expect(Token::EOF_);
  if (!errors.empty()) {
    errors.Sort();
    return errors.Err().error();
  }
  return ExprTree{std::move(storage), x};
}

// ---- Sources ---------------------------------------------------------------------------------

util::Result<std::string> readSource(std::string_view filename, Source& src) {
  if (auto* text = std::get_if<std::string>(&src)) return std::move(*text);
  if (auto* in = std::get_if<std::istream*>(&src)) {
    if (*in == nullptr) return util::Error("invalid source");
    std::string text(std::istreambuf_iterator<char>(**in), {});
    if ((*in)->bad()) return util::Error(fmt::format("read {}: input/output error", filename));
    return text;
  }
  return util::ReadFile(filename);
}

}  // namespace

FileResult ParseFile(token::FileSet& fset, std::string_view filename, Source src, Mode mode) {
  util::Result<std::string> text = readSource(filename, src);
  if (!text.has_value()) return {nullptr, std::move(text).error()};
  auto storage = std::make_unique<ast::Arena>(std::move(*text));
  ast::Arena& arena = *storage;
  token::File* file =
      fset.AddFile(std::string(filename), -1, static_cast<int64_t>(arena.Source().size()));
  parser p(file, arena, mode);
  std::unique_ptr<ast::File> f = p.parseFile(std::move(storage));
  p.errors.Sort();
  return {std::move(f), p.errors.Err()};
}

util::Result<ExprTree> ParseExprFrom(token::FileSet& fset, std::string_view filename, Source src,
                                     Mode mode) {
  util::Result<std::string> text = readSource(filename, src);
  if (!text.has_value()) return std::move(text).error();
  auto storage = std::make_unique<ast::Arena>(std::move(*text));
  ast::Arena& arena = *storage;
  token::File* file =
      fset.AddFile(std::string(filename), -1, static_cast<int64_t>(arena.Source().size()));
  parser p(file, arena, mode);
  return p.parseExprFile(std::move(storage));
}

util::Result<ExprTree> ParseExpr(std::string_view text) {
  token::FileSet fset;
  return ParseExprFrom(fset, "", std::string(text), 0);
}

}  // namespace ruleward::parser
