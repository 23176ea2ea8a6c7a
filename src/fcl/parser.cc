// The native-syntax parser: recursive descent over the scanner's tokens with one token of
// lookahead. Newlines end attributes and block headers, so the parser tells `next()` whether
// newlines matter (in bodies and objects) or not (inside parentheses, tuples and
// interpolations). On a syntax error the item being parsed is dropped and the parser skips to
// the end of the line at the body's bracket level.
#include "fcl/parser.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fcl/internal/bodies.h"
#include "fcl/internal/nodes.h"
#include "fcl/internal/scanner.h"
#include "util/quote.h"
#include "util/utf8.h"

namespace ruleward::fcl {

namespace {

using internal::ExprPtr;
using internal::MaxNesting;
using internal::NativeBody;
using internal::Op;
using internal::Scanner;
using internal::Tok;
using internal::Token;

constexpr size_t MaxErrors = 50;

int precedence(Tok t) {
  switch (t) {
    case Tok::OR:
      return 1;
    case Tok::AND:
      return 2;
    case Tok::EQEQ:
    case Tok::NOTEQ:
      return 3;
    case Tok::LT:
    case Tok::LE:
    case Tok::GT:
    case Tok::GE:
      return 4;
    case Tok::PLUS:
    case Tok::MINUS:
      return 5;
    case Tok::STAR:
    case Tok::SLASH:
    case Tok::PERCENT:
      return 6;
    default:
      return 0;
  }
}

Op binaryOp(Tok t) {
  switch (t) {
    case Tok::OR:
      return Op::OR;
    case Tok::AND:
      return Op::AND;
    case Tok::EQEQ:
      return Op::EQ;
    case Tok::NOTEQ:
      return Op::NE;
    case Tok::LT:
      return Op::LT;
    case Tok::LE:
      return Op::LE;
    case Tok::GT:
      return Op::GT;
    case Tok::GE:
      return Op::GE;
    case Tok::PLUS:
      return Op::ADD;
    case Tok::MINUS:
      return Op::SUB;
    case Tok::STAR:
      return Op::MUL;
    case Tok::SLASH:
      return Op::DIV;
    default:
      return Op::MOD;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The attributes of one body by name, to find repeats: a linear scan over the few attributes
// most bodies have, a hash index beyond. Names view the source text, which outlives parsing.
class AttrIndex {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  // The index recorded for `name`, or npos after recording `i` for it.
  size_t findOrAdd(std::string_view name, size_t i) {
    if (count < Small) {
      for (size_t k = 0; k < count; ++k) {
        if (small[k].first == name) return small[k].second;
      }
      small[count++] = {name, i};
      return npos;
    }
    if (large.empty()) large.insert(small.begin(), small.end());
    auto [it, added] = large.emplace(name, i);
    return added ? npos : it->second;
  }

 private:
  static constexpr size_t Small = 8;
  std::array<std::pair<std::string_view, size_t>, Small> small;
  size_t count = 0;
  std::unordered_map<std::string_view, size_t> large;
};

class Parser {
 public:
  Parser(std::string_view src, std::string_view filename, Diagnostics& d)
      : sc(src, filename, d), diags(d), firstDiag(d.size()) {}

  std::unique_ptr<NativeBody> parseFile() {
    next();
    auto body = std::make_unique<NativeBody>();
    root = body.get();
    Pos start;
    body->missing = sc.MakeRange(start, start);
    parseBodyItems(*body, 0, nullptr);
    return body;
  }

 private:
  // Restores the newline mode when a construct ends, however it ends.
  class NewlineMode {
   public:
    NewlineMode(Parser& p, bool ignore) : parser(p), saved(p.ignoreNewlines) {
      p.ignoreNewlines = ignore;
    }
    ~NewlineMode() { parser.ignoreNewlines = saved; }
    void restore() { parser.ignoreNewlines = saved; }

   private:
    Parser& parser;
    bool saved;
  };

  // Counts recursion; `ok()` is false (and parsing has stopped) when nesting is too deep.
  class Nest {
   public:
    explicit Nest(Parser& p) : parser(p) {
      if (++p.depth > MaxNesting) p.tooDeep();
    }
    ~Nest() { --parser.depth; }
    bool ok() const { return !parser.aborted; }

   private:
    Parser& parser;
  };

  void next() {
    if (aborted) return;
    if (diags.size() - firstDiag >= MaxErrors) {
      Range r = sc.MakeRange(tok.start, tok.end);
      diags.Error("Too many errors",
                  fmt::format("Parsing stopped after {} errors.", MaxErrors), r);
      abort();
      return;
    }
    do {
      tok = sc.Next();
    } while (ignoreNewlines && tok.kind == Tok::NEWLINE);
  }

  void abort() {
    aborted = true;
    sc.Silence();
    tok = Token{Tok::EOF_, {}, tok.start, tok.start};
  }

  void tooDeep() {
    if (aborted) return;
    diags.Error("Nesting too deep",
                fmt::format("Expressions and blocks may be nested at most {} levels deep.",
                            MaxNesting),
                range(tok));
    abort();
  }

  void error(std::string summary, std::string detail, const Range& r) {
    if (aborted) return;
    // Malformed tokens were reported by the scanner; say nothing more about them.
    if ((tok.kind == Tok::INVALID || tok.kind == Tok::UNTERMINATED) && r == range(tok)) return;
    diags.Error(std::move(summary), std::move(detail), r);
  }

  Range range(const Token& t) const { return sc.MakeRange(t.start, t.end); }
  Range range(const Pos& a, const Pos& b) const { return sc.MakeRange(a, b); }

  // Reports "what was expected" at the current token, naming newlines and the end of the file
  // as such.
  std::string found() const {
    switch (tok.kind) {
      case Tok::NEWLINE:
        return "the end of the line";
      case Tok::EOF_:
        return "the end of the file";
      default:
        return util::Quote(tok.text);
    }
  }

  // Skips to the end of the current line at bracket depth `level` (leaving the newline), or to
  // a closing brace that ends the body at that level, or to the end of the file.
  void recover(int level) {
    while (tok.kind != Tok::EOF_) {
      if (sc.ModeDepth() == 1) {
        if (tok.kind == Tok::NEWLINE && sc.BracketDepth() <= level) return;
        if (tok.kind == Tok::RBRACE && sc.BracketDepth() < level) return;
      }
      next();
    }
  }

  // Items of a body until its closing brace (left as the current token) or the end of file.
  // `level` is the bracket depth inside the body; `open` its opening brace (null at top level).
  void parseBodyItems(NativeBody& body, int level, const Token* open) {
    AttrIndex attrIndex;
    while (true) {
      while (tok.kind == Tok::NEWLINE) next();
      switch (tok.kind) {
        case Tok::EOF_:
          if (open != nullptr) {
            error("Unclosed configuration block",
                  "There is no closing brace for this block before the end of the file. This "
                  "may be caused by incorrect brace nesting elsewhere in this file.",
                  range(*open));
            body.incomplete = true;
          }
          if (aborted) body.incomplete = true;
          return;
        case Tok::RBRACE:
          if (open != nullptr) return;
          error("Argument or block definition required",
                "An argument or block definition is required here; this closing brace has no "
                "opening brace.",
                range(tok));
          body.incomplete = true;
          next();
          continue;
        case Tok::IDENT:
          if (!parseItem(body, attrIndex)) {
            body.incomplete = true;
            recover(level);
          }
          continue;
        case Tok::INVALID:
        case Tok::UNTERMINATED:
          body.incomplete = true;
          recover(level);
          continue;
        default:
          error("Argument or block definition required",
                "An argument or block definition is required here.", range(tok));
          body.incomplete = true;
          recover(level);
          continue;
      }
    }
  }

  // After an item: a newline or the end of the file. `what` is "argument" or "block".
  bool endOfItem(std::string_view what) {
    if (tok.kind == Tok::NEWLINE || tok.kind == Tok::EOF_) return true;
    error(fmt::format("Missing newline after {} definition", what),
          fmt::format("{} definition must end with a newline.",
                      what == "argument" ? "An argument" : "A block"),
          range(tok));
    return false;
  }

  bool addAttribute(NativeBody& body, Attribute attr, ExprPtr expr, std::string_view key,
                    AttrIndex& index) {
    size_t prev = index.findOrAdd(key, body.attrs.size());
    if (prev != AttrIndex::npos) {
      error("Attribute redefined",
            fmt::format("The argument {} was already set at {}. Each argument may be set only "
                        "once.",
                        util::Quote(attr.Name), body.attrs[prev].NameRange.String()),
            attr.NameRange);
      return false;
    }
    attr.Expr = expr.get();
    root->exprPool.push_back(std::move(expr));
    if (body.attrs.empty()) body.attrs.reserve(4);
    body.attrs.push_back(std::move(attr));
    return true;
  }

  // An attribute or block starting at the identifier `tok`. Returns false after a syntax error
  // (the caller recovers).
  bool parseItem(NativeBody& body, AttrIndex& attrIndex) {
    Token name = tok;
    next();
    if (tok.kind == Tok::EQUAL) {
      next();
      ExprPtr expr = parseExpr();
      if (!expr) return false;
      Attribute attr{std::string(name.text), nullptr,
                     range(name.start, expr->SrcRange().End), range(name)};
      bool ok = endOfItem("argument");
      if (!addAttribute(body, std::move(attr), std::move(expr), name.text, attrIndex)) {
        return false;
      }
      return ok;
    }
    if (tok.kind != Tok::IDENT && tok.kind != Tok::OQUOTE && tok.kind != Tok::LBRACE) {
      if (tok.kind == Tok::NEWLINE || tok.kind == Tok::EOF_) {
        error("Argument or block definition required",
              "An argument or block definition is required here. To set an argument, use the "
              "equals sign \"=\" to introduce the argument value.",
              range(name));
      } else if (tok.kind != Tok::INVALID && tok.kind != Tok::UNTERMINATED) {
        error("Invalid block definition",
              "Either a quoted string block label or an opening brace (\"{\") is expected here.",
              range(tok));
      }
      return false;
    }
    return parseBlock(body, name);
  }

  bool parseBlock(NativeBody& parent, const Token& type) {
    Block block;
    block.Type = std::string(type.text);
    block.TypeRange = range(type);
    Pos defEnd = type.end;
    while (tok.kind == Tok::IDENT || tok.kind == Tok::OQUOTE) {
      if (tok.kind == Tok::IDENT) {
        block.Labels.emplace_back(tok.text);
        block.LabelRanges.push_back(range(tok));
        defEnd = tok.end;
        next();
        continue;
      }
      TemplateParts label;
      if (!parseTemplateParts(label)) return false;
      if (!label.parts.empty()) {
        error("Invalid block label", "Template sequences are not allowed in block labels.",
              label.range);
        return false;
      }
      block.Labels.push_back(std::move(label.text));
      block.LabelRanges.push_back(label.range);
      defEnd = label.range.End;
    }
    block.DefRange = range(type.start, defEnd);
    if (tok.kind != Tok::LBRACE) {
      if (tok.kind == Tok::NEWLINE) {
        error("Invalid block definition",
              "A block definition must have block content delimited by \"{\" and \"}\", "
              "starting on the same line as the block header.",
              range(tok));
      } else if (tok.kind != Tok::INVALID && tok.kind != Tok::UNTERMINATED) {
        error("Invalid block definition",
              "Either a quoted string block label or an opening brace (\"{\") is expected here.",
              range(tok));
      }
      return false;
    }
    Nest nest(*this);
    if (!nest.ok()) return false;
    Token open = tok;
    int inner = sc.BracketDepth();
    auto body = std::make_unique<NativeBody>();
    body->missing = range(open);
    next();
    bool ok = true;
    if (tok.kind == Tok::NEWLINE) {
      parseBodyItems(*body, inner, &open);
      if (tok.kind != Tok::RBRACE) {
        ok = false;  // end of file, already reported
      } else {
        next();
      }
    } else if (tok.kind == Tok::RBRACE) {
      next();
    } else {
      ok = parseOneLineBody(*body, inner);
    }
    block.Body = body.get();
    root->bodyPool.push_back(std::move(body));
    parent.blocks.push_back(std::move(block));
    if (!ok) return false;
    return endOfItem("block");
  }

  // `{ name = expr }` on the header's line: at most one attribute, then the closing brace.
  bool parseOneLineBody(NativeBody& body, int inner) {
    if (tok.kind != Tok::IDENT) {
      if (tok.kind != Tok::INVALID && tok.kind != Tok::UNTERMINATED) {
        error("Invalid single-argument block definition",
              "A single-line block definition can contain only a single argument. To define "
              "a nested block, place it on a line of its own within its parent block.",
              range(tok));
      }
      body.incomplete = true;
      recoverOneLine(inner);
      return false;
    }
    Token name = tok;
    next();
    if (tok.kind != Tok::EQUAL) {
      error("Invalid single-argument block definition",
            "A single-line block definition can contain only a single argument. To define a "
            "nested block, place it on a line of its own within its parent block.",
            range(name));
      body.incomplete = true;
      recoverOneLine(inner);
      return false;
    }
    next();
    ExprPtr expr = parseExpr();
    if (!expr) {
      body.incomplete = true;
      recoverOneLine(inner);
      return false;
    }
    Attribute attr{std::string(name.text), nullptr, range(name.start, expr->SrcRange().End),
                   range(name)};
    AttrIndex index;
    addAttribute(body, std::move(attr), std::move(expr), name.text, index);
    if (tok.kind != Tok::RBRACE) {
      error("Invalid single-argument block definition",
            "A single-line block definition must end with a closing brace immediately after "
            "its single argument definition.",
            range(tok));
      recoverOneLine(inner);
      return false;
    }
    next();
    return true;
  }

  // Skips the rest of a one-line block: past its closing brace, or to the end of its line, where
  // the block is abandoned with its brace unclosed.
  void recoverOneLine(int inner) {
    while (tok.kind != Tok::EOF_) {
      if (sc.ModeDepth() == 1) {
        if (tok.kind == Tok::NEWLINE && sc.BracketDepth() <= inner) {
          sc.ResetBracketDepth(inner - 1);
          return;
        }
        if (tok.kind == Tok::RBRACE && sc.BracketDepth() < inner) {
          next();
          return;
        }
      }
      next();
    }
  }

  // ---- Expressions ----

  ExprPtr parseExpr() {
    Nest nest(*this);
    if (!nest.ok()) return nullptr;
    ExprPtr cond = parseBinary(1);
    if (!cond || tok.kind != Tok::QUESTION) return cond;
    next();
    ExprPtr ifTrue = parseExpr();
    if (!ifTrue) return nullptr;
    if (tok.kind != Tok::COLON) {
      error("Missing false expression in conditional",
            "The conditional operator (...?...:...) requires a false expression, delimited by "
            "a colon.",
            range(tok));
      return nullptr;
    }
    next();
    ExprPtr ifFalse = parseExpr();
    if (!ifFalse) return nullptr;
    Range r = Range::Between(cond->SrcRange(), ifFalse->SrcRange());
    return checkDepth(std::make_unique<internal::ConditionalExpr>(r, std::move(cond),
                                                                  std::move(ifTrue),
                                                                  std::move(ifFalse)));
  }

  ExprPtr checkDepth(ExprPtr e) {
    if (e->depth() > MaxNesting) {
      tooDeep();
      return nullptr;
    }
    return e;
  }

  ExprPtr parseBinary(int minPrec) {
    ExprPtr lhs = parseUnary();
    while (lhs) {
      int prec = precedence(tok.kind);
      if (prec == 0 || prec < minPrec) break;
      Op op = binaryOp(tok.kind);
      next();
      ExprPtr rhs = parseBinary(prec + 1);
      if (!rhs) return nullptr;
      Range r = Range::Between(lhs->SrcRange(), rhs->SrcRange());
      lhs = checkDepth(std::make_unique<internal::BinaryExpr>(r, op, std::move(lhs),
                                                              std::move(rhs)));
    }
    return lhs;
  }

  ExprPtr parseUnary() {
    if (tok.kind != Tok::MINUS && tok.kind != Tok::BANG) return parsePrimary();
    Nest nest(*this);
    if (!nest.ok()) return nullptr;
    Token op = tok;
    next();
    ExprPtr x = parseUnary();
    if (!x) return nullptr;
    Range r = range(op.start, x->SrcRange().End);
    return checkDepth(std::make_unique<internal::UnaryExpr>(
        r, op.kind == Tok::MINUS ? Op::NEGATE : Op::NOT, std::move(x)));
  }

  ExprPtr parseNumber() {
    Range r = range(tok);
    double n = 0;
    const char* first = tok.text.data();
    const char* last = first + tok.text.size();
    auto [ptr, ec] = std::from_chars(first, last, n);
    if (ec == std::errc::result_out_of_range) {
      // Too small a magnitude reads as zero; too large cannot be represented.
      size_t e = tok.text.find_first_of("eE");
      if (e != std::string_view::npos && tok.text[e + 1] == '-') {
        n = 0;
      } else {
        error("Invalid number literal",
              fmt::format("The number {} is too large to be represented as a 64-bit "
                          "floating-point number.",
                          tok.text),
              r);
        return nullptr;
      }
    } else if (ec != std::errc() || ptr != last || !std::isfinite(n)) {
      error("Invalid number literal", "This number cannot be read.", r);
      return nullptr;
    }
    next();
    return std::make_unique<internal::LiteralExpr>(r, Value::Number(n));
  }

  ExprPtr parsePrimary() {
    switch (tok.kind) {
      case Tok::NUMBER:
        return parseNumber();
      case Tok::IDENT:
        return parseIdentExpr();
      case Tok::OQUOTE:
      case Tok::OHEREDOC:
        return parseTemplate();
      case Tok::LBRACK:
        return parseTuple();
      case Tok::LBRACE:
        return parseObject();
      case Tok::LPAREN: {
        Token open = tok;
        NewlineMode mode(*this, true);
        next();
        ExprPtr inner = parseExpr();
        if (!inner) return nullptr;
        if (tok.kind != Tok::RPAREN) {
          error("Unbalanced parentheses",
                "Expected a closing parenthesis to terminate the expression.", range(tok));
          return nullptr;
        }
        Range r = range(open.start, tok.end);
        mode.restore();
        next();
        return checkDepth(std::make_unique<internal::ParenExpr>(r, std::move(inner)));
      }
      case Tok::INVALID:
      case Tok::UNTERMINATED:
        return nullptr;  // already reported
      default:
        error("Invalid expression",
              fmt::format("Expected the start of an expression, but found {}.", found()),
              range(tok));
        return nullptr;
    }
  }

  // `true`, `false`, `null`, a variable reference with its traversal (`a.b[0]`), or a call.
  ExprPtr parseIdentExpr() {
    Token name = tok;
    Range r = range(tok);
    if (name.text == "true" || name.text == "false") {
      next();
      return std::make_unique<internal::LiteralExpr>(r, Value::Bool(name.text == "true"));
    }
    if (name.text == "null") {
      next();
      return std::make_unique<internal::LiteralExpr>(r, Value());
    }
    next();
    if (tok.kind == Tok::LPAREN) return parseCall(name);
    Pos end = name.end;
    while (true) {
      if (tok.kind == Tok::DOT) {
        next();
        if (tok.kind != Tok::IDENT && tok.kind != Tok::NUMBER) {
          error("Invalid attribute name", "An attribute name is required after a dot.",
                range(tok));
          return nullptr;
        }
        end = tok.end;
        next();
      } else if (tok.kind == Tok::LBRACK) {
        NewlineMode mode(*this, true);
        next();
        ExprPtr index = parseExpr();
        if (!index) return nullptr;
        if (tok.kind != Tok::RBRACK) {
          error("Missing close bracket on index",
                "The index operator must end with a closing bracket (\"]\").", range(tok));
          return nullptr;
        }
        end = tok.end;
        mode.restore();
        next();
      } else {
        break;
      }
    }
    return std::make_unique<internal::VariableExpr>(range(name.start, end),
                                                    std::string(name.text));
  }

  ExprPtr parseCall(const Token& name) {
    NewlineMode mode(*this, true);
    next();
    std::vector<ExprPtr> args;
    while (tok.kind != Tok::RPAREN) {
      ExprPtr arg = parseExpr();
      if (!arg) return nullptr;
      args.push_back(std::move(arg));
      if (tok.kind == Tok::COMMA) {
        next();
      } else if (tok.kind != Tok::RPAREN) {
        error("Missing argument separator",
              "A comma is required to separate each function argument from the next.",
              range(tok));
        return nullptr;
      }
    }
    Range r = range(name.start, tok.end);
    mode.restore();
    next();
    return checkDepth(
        std::make_unique<internal::CallExpr>(r, std::string(name.text), std::move(args)));
  }

  ExprPtr parseTuple() {
    Token open = tok;
    NewlineMode mode(*this, true);
    next();
    std::vector<ExprPtr> elems;
    while (tok.kind != Tok::RBRACK) {
      if (tok.kind == Tok::EOF_) {
        error("Unterminated tuple constructor expression",
              "There is no corresponding closing bracket before the end of the file. This may "
              "be caused by incorrect bracket nesting elsewhere in this file.",
              range(open));
        return nullptr;
      }
      ExprPtr e = parseExpr();
      if (!e) return nullptr;
      elems.push_back(std::move(e));
      if (tok.kind == Tok::COMMA) {
        next();
      } else if (tok.kind != Tok::RBRACK) {
        error("Missing item separator", "Expected a comma to mark the beginning of the next item.",
              range(tok));
        return nullptr;
      }
    }
    Range r = range(open.start, tok.end);
    mode.restore();
    next();
    return checkDepth(std::make_unique<internal::TupleExpr>(r, std::move(elems)));
  }

  ExprPtr parseObject() {
    Token open = tok;
    NewlineMode mode(*this, false);
    next();
    std::vector<internal::ObjectItem> items;
    while (true) {
      while (tok.kind == Tok::NEWLINE) next();
      if (tok.kind == Tok::RBRACE) break;
      if (tok.kind == Tok::EOF_) {
        error("Unterminated object constructor expression",
              "There is no corresponding closing brace before the end of the file. This may be "
              "caused by incorrect brace nesting elsewhere in this file.",
              range(open));
        return nullptr;
      }
      ExprPtr key;
      if (tok.kind == Tok::IDENT) {
        key = std::make_unique<internal::LiteralExpr>(range(tok),
                                                      Value::String(std::string(tok.text)));
        next();
      } else {
        key = parseExpr();
        if (!key) return nullptr;
      }
      if (tok.kind != Tok::EQUAL && tok.kind != Tok::COLON) {
        error("Missing key/value separator",
              "Expected an equals sign (\"=\") to mark the beginning of the attribute value.",
              range(tok));
        return nullptr;
      }
      next();
      ExprPtr value = parseExpr();
      if (!value) return nullptr;
      items.push_back({std::move(key), std::move(value)});
      if (tok.kind == Tok::COMMA || tok.kind == Tok::NEWLINE) {
        next();
      } else if (tok.kind != Tok::RBRACE) {
        if (tok.kind != Tok::INVALID && tok.kind != Tok::UNTERMINATED) {
          error("Missing attribute separator",
                "Expected a newline or comma to mark the beginning of the next attribute.",
                range(tok));
        }
        return nullptr;
      }
    }
    Range r = range(open.start, tok.end);
    mode.restore();
    next();
    return checkDepth(std::make_unique<internal::ObjectExpr>(r, std::move(items)));
  }

  // A string or heredoc as parsed: its range, its text when it has no interpolation (`parts`
  // empty), or its parts.
  struct TemplateParts {
    Range range;
    std::string text;
    std::vector<ExprPtr> parts;
  };

  // A quoted string or heredoc, from its opening token to its closing one.
  ExprPtr parseTemplate() {
    TemplateParts t;
    if (!parseTemplateParts(t)) return nullptr;
    if (t.parts.empty()) {
      // Plain text: one literal spanning the whole string, quotes included.
      return std::make_unique<internal::LiteralExpr>(t.range, Value::String(std::move(t.text)));
    }
    return checkDepth(std::make_unique<internal::TemplateExpr>(t.range, std::move(t.parts)));
  }

  bool parseTemplateParts(TemplateParts& t) {
    Token open = tok;
    bool heredoc = tok.kind == Tok::OHEREDOC;
    std::string& lit = t.text;
    Pos litStart;
    Pos litEnd;
    bool haveLit = false;
    bool ok = true;
    auto flush = [&] {
      if (!haveLit) return;
      t.parts.push_back(std::make_unique<internal::LiteralExpr>(range(litStart, litEnd),
                                                                Value::String(std::move(lit))));
      lit.clear();
      haveLit = false;
    };
    next();
    while (true) {
      if (tok.kind == Tok::TEMPLATE_LIT) {
        if (!haveLit) litStart = tok.start;
        haveLit = true;
        litEnd = tok.end;
        if (heredoc) {
          decodeHeredoc(tok.text, lit);
        } else if (!decodeQuoted(tok, lit)) {
          ok = false;
        }
        next();
      } else if (tok.kind == Tok::TEMPLATE_INTERP) {
        flush();
        Token interp = tok;
        NewlineMode mode(*this, true);
        next();
        ExprPtr e = parseExpr();
        if (!e) return false;
        if (tok.kind != Tok::TEMPLATE_SEQ_END) {
          if (tok.kind == Tok::EOF_) {
            error("Unclosed template interpolation",
                  "There is no closing brace for this interpolation sequence before the end of "
                  "the file.",
                  range(interp));
          } else {
            error("Extra characters after interpolation expression",
                  "Expected a closing brace to end the interpolation expression, but found "
                  "extra characters.",
                  range(tok));
          }
          return false;
        }
        t.parts.push_back(std::move(e));
        mode.restore();
        next();
      } else if (tok.kind == Tok::CQUOTE || tok.kind == Tok::CHEREDOC) {
        break;
      } else {
        return false;  // unterminated (reported by the scanner) or the parse was stopped
      }
    }
    t.range = range(open.start, tok.end);
    next();
    if (!t.parts.empty()) flush();
    return ok;
  }

  // Appends the character starting at `text[i]` and returns its width. Invalid UTF-8 (already
  // reported by the scanner) becomes U+FFFD, so decoded strings are always valid UTF-8.
  static size_t appendChar(std::string_view text, size_t i, std::string& out) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i];
      return 1;
    }
    util::DecodedRune r = util::DecodeRune(text.substr(i));
    if (r.rune == util::RuneError && r.width == 1) {
      util::AppendRune(out, util::RuneError);
    } else {
      out.append(text.substr(i, r.width));
    }
    return r.width;
  }

  // Appends text that holds no escapes, replacing invalid UTF-8 as `appendChar` does.
  static void appendText(std::string_view text, std::string& out) {
    if (util::ValidUTF8(text)) {
      out.append(text);
      return;
    }
    for (size_t i = 0; i < text.size();) i += appendChar(text, i, out);
  }

  static void decodeHeredoc(std::string_view text, std::string& out) {
    for (size_t i = 0; i < text.size();) {
      size_t dollar = text.find("$${", i);
      if (dollar == std::string_view::npos) dollar = text.size();
      appendText(text.substr(i, dollar - i), out);
      if (dollar == text.size()) return;
      out += "${";
      i = dollar + 3;
    }
  }

  // Decodes the escapes of quoted-string text, reporting bad ones. A quoted literal never spans
  // lines, so a position inside it is its start moved right by the characters before it.
  bool decodeQuoted(const Token& t, std::string& out) {
    std::string_view text = t.text;
    auto posIn = [&](size_t i) {
      return Pos{t.start.Line, t.start.Column + util::RuneCount(text.substr(0, i)),
                 t.start.Byte + static_cast<int>(i)};
    };
    bool ok = true;
    auto bad = [&](size_t from, size_t to, std::string detail) {
      error("Invalid escape sequence", std::move(detail), range(posIn(from), posIn(to)));
      ok = false;
    };
    for (size_t i = 0; i < text.size();) {
      // Copy plain text up to the next backslash or dollar in one go.
      size_t special = i;
      while (special < text.size() && text[special] != '\\' && text[special] != '$') ++special;
      if (special > i) {
        appendText(text.substr(i, special - i), out);
        i = special;
        continue;
      }
      char c = text[i];
      if (c == '$' && text.compare(i, 3, "$${") == 0) {
        out += "${";
        i += 3;
        continue;
      }
      if (c != '\\') {
        i += appendChar(text, i, out);
        continue;
      }
      if (i + 1 >= text.size()) {
        bad(i, i + 1, "A backslash must be followed by an escape sequence selector.");
        break;
      }
      char sel = text[i + 1];
      switch (sel) {
        case 'n':
          out += '\n';
          i += 2;
          continue;
        case 'r':
          out += '\r';
          i += 2;
          continue;
        case 't':
          out += '\t';
          i += 2;
          continue;
        case '"':
          out += '"';
          i += 2;
          continue;
        case '\\':
          out += '\\';
          i += 2;
          continue;
        case 'u':
        case 'U': {
          size_t want = sel == 'u' ? 4 : 8;
          size_t j = i + 2;
          char32_t r = 0;
          while (j < text.size() && j - (i + 2) < want && hexValue(text[j]) >= 0) {
            r = r * 16 + static_cast<char32_t>(hexValue(text[j]));
            ++j;
          }
          if (j - (i + 2) < want) {
            bad(i, j,
                fmt::format("The \\{} escape sequence must be followed by {} hexadecimal digits.",
                            sel, sel == 'u' ? "four" : "eight"));
          } else if (!util::ValidRune(r)) {
            bad(i, j,
                fmt::format("The escape sequence {} is not a valid Unicode character.",
                            text.substr(i, j - i)));
          } else {
            util::AppendRune(out, r);
          }
          i = j;
          continue;
        }
        default: {
          util::DecodedRune r = util::DecodeRune(text.substr(i + 1));
          bad(i, i + 1 + r.width,
              fmt::format("The symbol {} is not a valid escape sequence selector.",
                          util::Quote(text.substr(i + 1, r.width))));
          i += 1 + r.width;
          continue;
        }
      }
    }
    return ok;
  }

  Scanner sc;
  NativeBody* root = nullptr;  // owns every attribute expression and block body
  Diagnostics& diags;
  size_t firstDiag;
  Token tok;
  bool ignoreNewlines = false;
  bool aborted = false;
  int depth = 0;
};

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::unique_ptr<File> ParseFile(std::string_view src, std::string_view filename,
                                Diagnostics& diags) {
  Parser p(src, filename, diags);
  std::unique_ptr<NativeBody> body = p.parseFile();
  return std::make_unique<File>(filename, std::move(body));
}

std::unique_ptr<File> ParseJsonFile(std::string_view src, std::string_view filename,
                                    Diagnostics& diags) {
  return internal::parseJson(src, filename, diags);
}

std::unique_ptr<File> Parse(std::string_view src, std::string_view filename, Diagnostics& diags) {
  if (endsWith(filename, ".json")) return ParseJsonFile(src, filename, diags);
  return ParseFile(src, filename, diags);
}

}  // namespace ruleward::fcl
