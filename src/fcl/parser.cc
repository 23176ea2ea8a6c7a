// The native-syntax parser: recursive descent over the scanner's tokens with one token of
// lookahead. Newlines end attributes and block headers, so the parser tells `next()` whether
// newlines matter (in bodies and objects) or not (inside parentheses, tuples and
// interpolations). On a syntax error the item being parsed is dropped and the parser skips to
// the end of the line at the body's bracket level.
//
// The tree goes into the file's arena. Children are gathered on scratch stacks shared by the
// whole parse (a construct pushes above the mark it took, then copies its part into the arena
// and pops it), so building the tree allocates nothing but arena space.
#include "fcl/parser.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fcl/internal/bodies.h"
#include "fcl/internal/nodes.h"
#include "fcl/internal/scanner.h"
#include "util/quote.h"
#include "util/strconv.h"
#include "util/utf8.h"

namespace ruleward::fcl {

namespace {

using internal::LiteralExpr;
using internal::MaxNesting;
using internal::NativeAttribute;
using internal::NativeBlock;
using internal::NativeBody;
using internal::NativeLabel;
using internal::ObjectItem;
using internal::Op;
using internal::Scanner;
using internal::Tok;
using internal::Token;

// Counted against the diagnostics added since this parser started, including ones the scanner
// reports. `next()` checks it before reading each token.
constexpr size_t MaxErrors = 50;

// Binding strength of binary operators, where higher binds tighter. A result of 0 marks a token
// that is not a binary operator and ends the operator loop in `parseBinary`. For example, `a || b
// && c` groups as `a || (b && c)` because AND (2) outranks OR (1).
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

// Maps an operator token to its tree operator. Callers reach it only after `precedence` returned
// nonzero, so the default branch is taken only for PERCENT.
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

// Appends the character starting at `text[i]` and returns its width. Invalid UTF-8 (reported by
// the scanner) becomes U+FFFD, so decoded strings are always valid UTF-8.
size_t appendChar(std::string_view text, size_t i, std::string& out) {
  // ASCII fast path: one byte is one character.
  if (static_cast<unsigned char>(text[i]) < 0x80) {
    out += text[i];
    return 1;
  }
  util::DecodedRune r = util::DecodeRune(text.substr(i));
  // A width of 1 with RuneError marks a byte that starts no valid sequence. Any other decoded
  // sequence is copied through unchanged by the else branch.
  if (r.rune == util::RuneError && r.width == 1) {
    util::AppendRune(out, util::RuneError);
  } else {
    out.append(text.substr(i, r.width));
  }
  return r.width;
}

// Appends text that holds no escapes, replacing invalid UTF-8 as `appendChar` does.
void appendText(std::string_view text, std::string& out) {
  // The whole string is checked first, so valid text, the common case, is appended in one call.
  if (util::ValidUTF8(text)) {
    out.append(text);
    return;
  }
  for (size_t i = 0; i < text.size();) i += appendChar(text, i, out);
}

// Whether literal text must be decoded, or is its own value.
bool needsDecoding(std::string_view text, bool heredoc) {
  bool ascii = true;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // `$` always needs decoding because `$${` stands for a literal `${`. A backslash starts an
    // escape only in quoted strings; heredocs keep it as text. Example: `a\nb` needs no decoding
    // in a heredoc, but it does in a quoted string.
    if (c == '$' || (c == '\\' && !heredoc)) return true;
    if (c >= 0x80) ascii = false;
  }
  // Non-ASCII text that is valid UTF-8, such as `café`, is its own value. Only invalid bytes force
  // a decoded copy with replacements.
  return !ascii && !util::ValidUTF8(text);
}

// The attributes of one body by name, to find repeats: a linear scan over the few attributes
// most bodies have, a hash index beyond. Names view the source text, which outlives parsing.
class AttrIndex {
 public:
  // Returned by `findOrAdd` when the name was not seen before in this body.
  static constexpr size_t npos = static_cast<size_t>(-1);

  // The index recorded for `name`, or npos after recording `i` for it.
  size_t findOrAdd(std::string_view name, size_t i) {
    // Up to Small names live in the array, and each lookup compares them one by one.
    if (count < Small) {
      for (size_t k = 0; k < count; ++k) {
        if (small[k].first == name) return small[k].second;
      }
      small[count++] = {name, i};
      return npos;
    }
    // The first call past the array fills the map with the eight array entries. From then on
    // `count` stays at Small, so every later call goes to the map alone. Example: the ninth
    // distinct name copies names one to eight into the map, then adds itself.
    if (large.empty()) large.insert(small.begin(), small.end());
    // emplace leaves an existing entry alone, so a repeat returns the index first recorded for
    // that name.
    auto [it, added] = large.emplace(name, i);
    return added ? npos : it->second;
  }

 private:
  static constexpr size_t Small = 8;
  // Filled in order; only the first `count` entries are meaningful.
  std::array<std::pair<std::string_view, size_t>, Small> small;
  size_t count = 0;
  // Empty until more than Small names have been seen.
  std::unordered_map<std::string_view, size_t> large;
};

// Holds the one-token lookahead, the newline mode, the nesting depth and the scratch stacks. Each
// parse method starts at its construct's first token and leaves the token after the construct as
// current.
class Parser {
 public:
  // `firstDiag` records how many diagnostics existed before this parse, so the error limit counts
  // only this file's diagnostics.
  Parser(internal::FileData& fd, Diagnostics& d)
      : file(fd), sc(fd.source, fd.lines, d), diags(d), firstDiag(d.size()) {}

  NativeBody* parseFile() {
    // Primes the lookahead; every parse method expects `tok` to hold its first token.
    next();
    // The top-level body has no braces. It spans the empty range at offset 0 and is parsed at
    // bracket depth 0 with no opening token.
    NativeBody* body = file.arena.New<NativeBody>(&file.lines, 0, 0);
    parseBodyItems(*body, 0, nullptr);
    return body;
  }

 private:
  // Restores the newline mode when a construct ends, however it ends.
  class NewlineMode {
   public:
    // Construction switches the mode at once. The saved mode comes back at destruction, even on an
    // early error return.
    NewlineMode(Parser& p, bool ignore) : parser(p), saved(p.ignoreNewlines) {
      p.ignoreNewlines = ignore;
    }
    ~NewlineMode() { parser.ignoreNewlines = saved; }
    // Lets a construct restore the outer mode before consuming its closing token, so the token
    // after it is read in the outer mode. The destructor later writes the same value again.
    void restore() { parser.ignoreNewlines = saved; }

   private:
    Parser& parser;
    bool saved;
  };

  // Counts recursion; `ok()` is false (and parsing has stopped) when nesting is too deep.
  class Nest {
   public:
    // Depth rises on construction and falls on destruction, so it equals the number of live Nest
    // objects. Going past MaxNesting aborts the whole parse, not just this construct.
    explicit Nest(Parser& p) : parser(p) {
      if (++p.depth > MaxNesting) p.tooDeep();
    }
    ~Nest() { --parser.depth; }
    // Also false when the parse was aborted earlier for any other reason, such as the error limit.
    bool ok() const { return !parser.aborted; }

   private:
    Parser& parser;
  };

  // Copies the top of a scratch stack above `mark` into the arena and pops it.
  template <typename T>
  std::span<const T> take(std::vector<T>& stack, size_t mark) {
    // Constructs nest, so everything above `mark` belongs to the construct that took that mark.
    // Entries below it belong to enclosing constructs and are left untouched.
    std::span<const T> out =
        file.arena.Copy(std::span<const T>(stack.data() + mark, stack.size() - mark));
    stack.resize(mark);
    return out;
  }

  // Every node gets the file's line table as its first constructor argument.
  template <typename T, typename... Args>
  const T* make(Args&&... args) {
    return file.arena.New<T>(&file.lines, std::forward<Args>(args)...);
  }

  void next() {
    // Once aborted, `tok` stays the synthetic end-of-file token, which unwinds every loop in the
    // parser.
    if (aborted) return;
    // The limit is checked before each token is read, so "Too many errors" is the last diagnostic
    // added and parsing stops at the current token.
    if (diags.size() - firstDiag >= MaxErrors) {
      diags.Error("Too many errors", fmt::format("Parsing stopped after {} errors.", MaxErrors),
                  range(tok));
      abort();
      return;
    }
    // With newlines ignored (inside parentheses, brackets, calls and interpolations), the loop
    // skips every NEWLINE. Otherwise a NEWLINE is returned like any other token.
    do {
      tok = sc.Next();
    } while (ignoreNewlines && tok.kind == Tok::NEWLINE);
  }

  void abort() {
    aborted = true;
    sc.Silence();
    // The replacement EOF token is empty and sits at the current token's start, so later ranges
    // still point into the file.
    tok = Token{Tok::EOF_, {}, tok.start, tok.start};
  }

  void tooDeep() {
    // Only the first overflow is reported. Nest objects opened while unwinding see `aborted` and
    // stay silent.
    if (aborted) return;
    diags.Error(
        "Nesting too deep",
        fmt::format("Expressions and blocks may be nested at most {} levels deep.", MaxNesting),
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
  Range range(uint32_t a, uint32_t b) const { return sc.MakeRange(a, b); }

  // Names the current token in a message, calling newlines and the end of the file so.
  std::string found() const {
    // For example, an unexpected `)` is named by its quoted text, while a newline reads "the end
    // of the line".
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
      // Newlines and braces count only at scanner mode depth 1; tokens in deeper scanner modes are
      // skipped past.
      if (sc.ModeDepth() == 1) {
        // Stops on the newline without consuming it, so the body loop skips it and starts the next
        // item. A deeper newline, such as one inside an unclosed `(`, does not end recovery.
        if (tok.kind == Tok::NEWLINE && sc.BracketDepth() <= level) return;
        // A brace that took the depth below `level` closes this body. It is left for
        // `parseBodyItems` to see.
        if (tok.kind == Tok::RBRACE && sc.BracketDepth() < level) return;
      }
      next();
    }
  }

  // Items of a body until its closing brace (left as the current token) or the end of file.
  // `level` is the bracket depth inside the body; `open` its opening brace (null at top level).
  void parseBodyItems(NativeBody& body, int level, const Token* open) {
    // Marks where this body's entries start on the shared stacks. Nested blocks push and pop above
    // these marks.
    size_t attrMark = attrStack.size();
    size_t blockMark = blockStack.size();
    // Repeats are detected per body, so the same name may appear in different blocks.
    AttrIndex index;
    while (true) {
      while (tok.kind == Tok::NEWLINE) next();
      if (tok.kind == Tok::EOF_) {
        // Reaching the end is normal at top level. Inside a block it means the brace was never
        // closed.
        if (open != nullptr) {
          error("Unclosed configuration block",
                "There is no closing brace for this block before the end of the file. This may "
                "be caused by incorrect brace nesting elsewhere in this file.",
                range(*open));
          body.incomplete = true;
        }
        // An aborted parse ends with a synthetic EOF, so the text it left unparsed marks the body
        // incomplete.
        if (aborted) body.incomplete = true;
        break;
      }
      if (tok.kind == Tok::RBRACE) {
        // The brace stays current for `parseBlock`, which consumes it.
        if (open != nullptr) break;
        error("Argument or block definition required",
              "An argument or block definition is required here; this closing brace has no "
              "opening brace.",
              range(tok));
        body.incomplete = true;
        // The stray brace is skipped, and parsing continues at this level.
        next();
        continue;
      }
      if (tok.kind == Tok::IDENT) {
        // On failure the rest of the item's line is skipped; an attribute already recorded by
        // `addAttribute` stays.
        if (!parseItem(attrMark, index)) {
          body.incomplete = true;
          recover(level);
        }
        continue;
      }
      // Malformed tokens were already reported by the scanner. The body is still marked incomplete
      // and recovery still runs.
      if (tok.kind != Tok::INVALID && tok.kind != Tok::UNTERMINATED) {
        error("Argument or block definition required",
              "An argument or block definition is required here.", range(tok));
      }
      body.incomplete = true;
      recover(level);
    }
    // Even an incomplete body keeps the items parsed before and after its errors.
    body.attrs = take(attrStack, attrMark);
    body.blocks = take(blockStack, blockMark);
  }

  // After an item: a newline or the end of the file. `what` is "argument" or "block".
  bool endOfItem(std::string_view what) {
    // End of file counts as an end, so the last item needs no trailing newline.
    if (tok.kind == Tok::NEWLINE || tok.kind == Tok::EOF_) return true;
    error(fmt::format("Missing newline after {} definition", what),
          fmt::format("{} definition must end with a newline.",
                      what == "argument" ? "An argument" : "A block"),
          range(tok));
    return false;
  }

  bool addAttribute(const Token& name, const Expression* expr, size_t attrMark, AttrIndex& index) {
    // Positions are stored relative to `attrMark`, so they index this body's slice of the stack.
    size_t prev = index.findOrAdd(name.text, attrStack.size() - attrMark);
    if (prev != AttrIndex::npos) {
      const NativeAttribute& first = attrStack[attrMark + prev];
      // The first definition's name range is rebuilt from its start offset and name length for the
      // "already set at" message.
      uint32_t firstEnd = first.nameStart + static_cast<uint32_t>(first.name.size());
      error("Attribute redefined",
            fmt::format("The argument {} was already set at {}. Each argument may be set only "
                        "once.",
                        util::Quote(name.text), range(first.nameStart, firstEnd).String()),
            range(name));
      // The repeat is not added, and the first definition stays.
      return false;
    }
    attrStack.push_back({name.text, expr, name.start});
    return true;
  }

  // An attribute or block starting at the identifier `tok`. Returns false after a syntax error
  // (the caller recovers).
  bool parseItem(size_t attrMark, AttrIndex& index) {
    Token name = tok;
    next();
    // `name = expr` is an attribute. A name followed by labels or a brace is a block.
    if (tok.kind == Tok::EQUAL) {
      next();
      const Expression* expr = parseExpr();
      if (expr == nullptr) return false;
      bool ok = endOfItem("argument");
      // `addAttribute` runs even when the line continues past the expression. The attribute is
      // kept and checked for repeats before the caller skips the rest of the line.
      return addAttribute(name, expr, attrMark, index) && ok;
    }
    if (tok.kind != Tok::IDENT && tok.kind != Tok::OQUOTE && tok.kind != Tok::LBRACE) {
      // A lone name at the end of a line: the message points at the name and suggests `=`.
      if (tok.kind == Tok::NEWLINE || tok.kind == Tok::EOF_) {
        error("Argument or block definition required",
              "An argument or block definition is required here. To set an argument, use the "
              "equals sign \"=\" to introduce the argument value.",
              range(name));
      } else {
        error("Invalid block definition",
              "Either a quoted string block label or an opening brace (\"{\") is expected here.",
              range(tok));
      }
      return false;
    }
    return parseBlock(name);
  }

  bool parseBlock(const Token& type) {
    size_t labelMark = labelStack.size();
    // Labels may be bare identifiers or quoted strings, in any mix and number, as in `resource "x"
    // y {`.
    while (tok.kind == Tok::IDENT || tok.kind == Tok::OQUOTE) {
      if (tok.kind == Tok::IDENT) {
        labelStack.push_back({tok.text, tok.start, tok.end});
        next();
        continue;
      }
      TemplateParts label;
      if (!parseTemplateParts(label)) {
        labelStack.resize(labelMark);
        return false;
      }
      // A label with interpolation has its parts on `exprStack` above `label.parts`. Resizing to
      // that mark discards them before the error is reported.
      if (label.parts != SIZE_MAX) {
        exprStack.resize(label.parts);
        error("Invalid block label", "Template sequences are not allowed in block labels.",
              range(label.start, label.end));
        labelStack.resize(labelMark);
        return false;
      }
      labelStack.push_back({label.text, label.start, label.end});
    }
    // The brace must follow the labels on the same line, and a newline here gets its own message.
    if (tok.kind != Tok::LBRACE) {
      labelStack.resize(labelMark);
      if (tok.kind == Tok::NEWLINE) {
        error("Invalid block definition",
              "A block definition must have block content delimited by \"{\" and \"}\", "
              "starting on the same line as the block header.",
              range(tok));
      } else {
        error("Invalid block definition",
              "Either a quoted string block label or an opening brace (\"{\") is expected here.",
              range(tok));
      }
      return false;
    }
    // Opened before the body is parsed and held until return, so it counts this block's level
    // while its items are parsed.
    Nest nest(*this);
    if (!nest.ok()) {
      labelStack.resize(labelMark);
      return false;
    }
    Token open = tok;
    // The bracket depth inside this block's brace. `recover` and `recoverOneLine` stop at this
    // level for this body.
    int inner = sc.BracketDepth();
    NativeBody* body = file.arena.New<NativeBody>(&file.lines, open.start, open.end);
    // Labels leave the scratch stack now, before the body's own blocks push their labels above the
    // same mark.
    NativeBlock block{type.text, type.start, take(labelStack, labelMark), body};
    next();
    bool ok = true;
    // A brace followed by a newline opens a multi-line body, and `{}` is an empty body. Anything
    // else after the brace must be a one-line body.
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
    // The block is kept even when its body failed, with that body marked incomplete.
    blockStack.push_back(block);
    if (!ok) return false;
    return endOfItem("block");
  }

  // `{ name = expr }` on the header's line: at most one attribute, then the closing brace.
  bool parseOneLineBody(NativeBody& body, int inner) {
    // Marks the body incomplete and skips the rest of the one-line block before reporting failure.
    auto fail = [&] {
      body.incomplete = true;
      recoverOneLine(inner);
      return false;
    };
    if (tok.kind != Tok::IDENT) {
      error("Invalid single-argument block definition",
            "A single-line block definition can contain only a single argument. To define a "
            "nested block, place it on a line of its own within its parent block.",
            range(tok));
      return fail();
    }
    Token name = tok;
    next();
    if (tok.kind != Tok::EQUAL) {
      error("Invalid single-argument block definition",
            "A single-line block definition can contain only a single argument. To define a "
            "nested block, place it on a line of its own within its parent block.",
            range(name));
      return fail();
    }
    next();
    const Expression* expr = parseExpr();
    if (expr == nullptr) return fail();
    NativeAttribute attr{name.text, expr, name.start};
    // There is at most one attribute, so no repeat check is needed. It goes straight into the
    // arena and stays even if the closing brace is missing.
    body.attrs = file.arena.Copy(std::span<const NativeAttribute>(&attr, 1));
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
        // The brace is left unclosed, so the scanner's depth still counts it. Resetting the depth
        // to `inner - 1` lets the enclosing body's level checks work again from the next line.
        if (tok.kind == Tok::NEWLINE && sc.BracketDepth() <= inner) {
          sc.ResetBracketDepth(inner - 1);
          return;
        }
        if (tok.kind == Tok::RBRACE && sc.BracketDepth() < inner) {
          // The closing brace is consumed, and the block ends on this line.
          next();
          return;
        }
      }
      next();
    }
  }

  // ---- Expressions ----

  const Expression* checkDepth(const Expression* e) {
    // The tree can grow deeper than the recursion. `parseBinary` builds `a + b + c + ...` in a
    // loop, each step wrapping the previous tree without a Nest, so the finished node's depth is
    // checked too.
    if (e->depth() > MaxNesting) {
      tooDeep();
      return nullptr;
    }
    return e;
  }

  // The conditional has the lowest precedence and is right-associative. `a ? b : c ? d : e` parses
  // as `a ? b : (c ? d : e)` because the false branch is a full `parseExpr`. The condition is a
  // whole binary expression, so `x || y ? 1 : 2` tests `x || y`.
  const Expression* parseExpr() {
    Nest nest(*this);
    if (!nest.ok()) return nullptr;
    const Expression* cond = parseBinary(1);
    if (cond == nullptr || tok.kind != Tok::QUESTION) return cond;
    next();
    const Expression* ifTrue = parseExpr();
    if (ifTrue == nullptr) return nullptr;
    if (tok.kind != Tok::COLON) {
      error("Missing false expression in conditional",
            "The conditional operator (...?...:...) requires a false expression, delimited by "
            "a colon.",
            range(tok));
      return nullptr;
    }
    next();
    const Expression* ifFalse = parseExpr();
    if (ifFalse == nullptr) return nullptr;
    return checkDepth(make<internal::ConditionalExpr>(cond, ifTrue, ifFalse));
  }

  // Precedence climbing. The right operand is parsed at `prec + 1`, so operators of one level
  // associate left: in `a - b - c` the inner call stops at the second `-`, giving `(a - b) - c`.
  // For `a + b * c`, the call made for `+` (at level 6) still takes `*` (6), giving `a + (b * c)`.
  const Expression* parseBinary(int minPrec) {
    const Expression* lhs = parseUnary();
    while (lhs != nullptr) {
      int prec = precedence(tok.kind);
      if (prec == 0 || prec < minPrec) break;
      Op op = binaryOp(tok.kind);
      next();
      const Expression* rhs = parseBinary(prec + 1);
      if (rhs == nullptr) return nullptr;
      lhs = checkDepth(make<internal::BinaryExpr>(op, lhs, rhs));
    }
    return lhs;
  }

  const Expression* parseUnary() {
    // Unary operators bind tighter than any binary one, since `parseBinary` reads each operand
    // through here. So `-a * b` is `(-a) * b`.
    if (tok.kind != Tok::MINUS && tok.kind != Tok::BANG) return parsePrimary();
    Nest nest(*this);
    if (!nest.ok()) return nullptr;
    Token op = tok;
    next();
    // Recursion allows chains such as `!!x` or `- -x`, each level holding its own Nest.
    const Expression* x = parseUnary();
    if (x == nullptr) return nullptr;
    // The node spans from the operator to the end of its operand.
    return checkDepth(make<internal::UnaryExpr>(op.start, x->EndByte(),
                                                op.kind == Tok::MINUS ? Op::NEGATE : Op::NOT, x));
  }

  const Expression* parseNumber() {
    Token t = tok;
    double n = 0;
    const char* first = t.text.data();
    const char* last = first + t.text.size();
    // Reads the whole token as a double. Trailing characters leave `ptr` short of `last`.
    auto [ptr, ec] = std::from_chars(first, last, n);
    if (ec == std::errc::result_out_of_range) {
      // Too small a magnitude reads as zero; too large cannot be represented.
      size_t e = t.text.find_first_of("eE");
      // Example: `1e-400` underflows and becomes 0, while `1e400` overflows and is reported.
      if (e != std::string_view::npos && t.text[e + 1] == '-') {
        n = 0;
      } else {
        error("Invalid number literal",
              fmt::format("The number {} is too large to be represented as a 64-bit "
                          "floating-point number.",
                          t.text),
              range(t));
        return nullptr;
      }
    } else if (ec != std::errc() || ptr != last || !std::isfinite(n)) {
      // Any other conversion failure, leftover characters or a non-finite result rejects the
      // token.
      error("Invalid number literal", "This number cannot be read.", range(t));
      return nullptr;
    }
    next();
    return make<LiteralExpr>(t.start, t.end, n);
  }

  const Expression* parsePrimary() {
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
        // Newlines are ignored inside parentheses, so the expression may span lines.
        NewlineMode mode(*this, true);
        next();
        const Expression* inner = parseExpr();
        if (inner == nullptr) return nullptr;
        if (tok.kind != Tok::RPAREN) {
          error("Unbalanced parentheses",
                "Expected a closing parenthesis to terminate the expression.", range(tok));
          return nullptr;
        }
        uint32_t end = tok.end;
        // Restored before `)` is consumed, so the token after it, such as a newline ending an
        // attribute, is read in the outer mode.
        mode.restore();
        next();
        return checkDepth(make<internal::ParenExpr>(open.start, end, inner));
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
  const Expression* parseIdentExpr() {
    Token name = tok;
    // These keywords are recognized by their text here.
    if (name.text == "true" || name.text == "false") {
      next();
      return make<LiteralExpr>(name.start, name.end, name.text == "true");
    }
    if (name.text == "null") {
      next();
      return make<LiteralExpr>(name.start, name.end);
    }
    next();
    // A name directly followed by `(` is a function call.
    if (tok.kind == Tok::LPAREN) return parseCall(name);
    uint32_t end = name.end;
    // Each `.name`, `.0` or `[expr]` step moves the node's end offset. The node records the root
    // name and the whole span.
    while (true) {
      if (tok.kind == Tok::DOT) {
        next();
        if (tok.kind != Tok::IDENT && tok.kind != Tok::NUMBER) {
          error("Invalid attribute name", "An attribute name is required after a dot.", range(tok));
          return nullptr;
        }
        end = tok.end;
        next();
      } else if (tok.kind == Tok::LBRACK) {
        // Newlines are ignored between `[` and `]`, and the mode is restored before reading past
        // `]`.
        NewlineMode mode(*this, true);
        next();
        const Expression* index = parseExpr();
        if (index == nullptr) return nullptr;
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
    return make<internal::VariableExpr>(name.start, end, name.text);
  }

  const Expression* parseCall(const Token& name) {
    // Arguments may span lines.
    NewlineMode mode(*this, true);
    next();
    size_t mark = exprStack.size();
    // A trailing comma is accepted: after `f(a,` the loop sees `)` and ends. `f()` gives an empty
    // argument list.
    while (tok.kind != Tok::RPAREN) {
      const Expression* arg = parseExpr();
      // Pops the arguments gathered so far, leaving the stack as this call found it.
      if (arg == nullptr) return dropExprs(mark);
      exprStack.push_back(arg);
      if (tok.kind == Tok::COMMA) {
        next();
      } else if (tok.kind != Tok::RPAREN) {
        error("Missing argument separator",
              "A comma is required to separate each function argument from the next.", range(tok));
        return dropExprs(mark);
      }
    }
    uint32_t end = tok.end;
    mode.restore();
    next();
    return checkDepth(make<internal::CallExpr>(name.start, end, name.text, take(exprStack, mark)));
  }

  // Returns null so error paths can pop and fail in one statement.
  const Expression* dropExprs(size_t mark) {
    exprStack.resize(mark);
    return nullptr;
  }

  const Expression* parseTuple() {
    Token open = tok;
    NewlineMode mode(*this, true);
    next();
    size_t mark = exprStack.size();
    // A trailing comma is accepted, so `[1, 2,]` has two items.
    while (tok.kind != Tok::RBRACK) {
      // The tuple checks for end of file itself, so the error names the unmatched `[`.
      if (tok.kind == Tok::EOF_) {
        error("Unterminated tuple constructor expression",
              "There is no corresponding closing bracket before the end of the file. This may "
              "be caused by incorrect bracket nesting elsewhere in this file.",
              range(open));
        return dropExprs(mark);
      }
      const Expression* e = parseExpr();
      if (e == nullptr) return dropExprs(mark);
      exprStack.push_back(e);
      if (tok.kind == Tok::COMMA) {
        next();
      } else if (tok.kind != Tok::RBRACK) {
        error("Missing item separator", "Expected a comma to mark the beginning of the next item.",
              range(tok));
        return dropExprs(mark);
      }
    }
    uint32_t end = tok.end;
    mode.restore();
    next();
    return checkDepth(make<internal::TupleExpr>(open.start, end, take(exprStack, mark)));
  }

  const Expression* parseObject() {
    Token open = tok;
    // Objects keep newlines significant, since a newline separates items the way a comma does.
    NewlineMode mode(*this, false);
    next();
    size_t mark = itemStack.size();
    auto drop = [&] {
      itemStack.resize(mark);
      return nullptr;
    };
    while (true) {
      while (tok.kind == Tok::NEWLINE) next();
      if (tok.kind == Tok::RBRACE) break;
      if (tok.kind == Tok::EOF_) {
        error("Unterminated object constructor expression",
              "There is no corresponding closing brace before the end of the file. This may be "
              "caused by incorrect brace nesting elsewhere in this file.",
              range(open));
        return drop();
      }
      const Expression* key;
      // A bare identifier key becomes a string literal of its text, so `{ a = 1 }` has the key
      // "a". Any other key, such as `(k)` or `"x"`, is parsed as a full expression.
      if (tok.kind == Tok::IDENT) {
        key = make<LiteralExpr>(tok.start, tok.end, tok.text);
        next();
      } else {
        key = parseExpr();
        if (key == nullptr) return drop();
      }
      // Either `=` or `:` separates key and value.
      if (tok.kind != Tok::EQUAL && tok.kind != Tok::COLON) {
        error("Missing key/value separator",
              "Expected an equals sign (\"=\") to mark the beginning of the attribute value.",
              range(tok));
        return drop();
      }
      next();
      const Expression* value = parseExpr();
      if (value == nullptr) return drop();
      itemStack.push_back({key, value});
      // A comma or newline separates items, and the closing brace may also follow the last value
      // directly.
      if (tok.kind == Tok::COMMA || tok.kind == Tok::NEWLINE) {
        next();
      } else if (tok.kind != Tok::RBRACE) {
        error("Missing attribute separator",
              "Expected a newline or comma to mark the beginning of the next attribute.",
              range(tok));
        return drop();
      }
    }
    uint32_t end = tok.end;
    mode.restore();
    next();
    return checkDepth(make<internal::ObjectExpr>(open.start, end, take(itemStack, mark)));
  }

  // A string or heredoc as parsed: its offsets, and either its text (no interpolation; `parts`
  // is SIZE_MAX) or the mark on `exprStack` above which its parts lie.
  struct TemplateParts {
    uint32_t start = 0;
    uint32_t end = 0;
    std::string_view text;
    // SIZE_MAX means no interpolation; any other value is a mark on `exprStack`.
    size_t parts = SIZE_MAX;
  };

  // A quoted string or heredoc, from its opening token to its closing one.
  const Expression* parseTemplate() {
    TemplateParts t;
    if (!parseTemplateParts(t)) return nullptr;
    if (t.parts == SIZE_MAX) {
      // Plain text: one literal spanning the whole string, quotes included.
      return make<LiteralExpr>(t.start, t.end, t.text);
    }
    // With interpolation, the parts become the template's children in source order: literal pieces
    // and expressions.
    return checkDepth(make<internal::TemplateExpr>(t.start, t.end, take(exprStack, t.parts)));
  }

  // Gathers the literal text of a template: a slice of the source while the text needs no
  // decoding and its pieces are contiguous, else a decoded copy.
  class TextBuilder {
   public:
    // `decoded` says `value` differs from the token's source text. An undecoded token extends the
    // source slice only when it starts exactly where the slice ends.
    void add(const Token& t, bool decoded, std::string_view value) {
      if (empty) {
        start = t.start;
        empty = false;
      }
      end = t.end;
      if (!buffered && !decoded && (run.empty() || run.data() + run.size() == t.text.data())) {
        run = run.empty() ? t.text : std::string_view(run.data(), run.size() + t.text.size());
        return;
      }
      // On the first piece that cannot extend the slice, the slice so far is copied into the
      // buffer, and every later piece is appended there.
      if (!buffered) {
        buf.assign(run);
        buffered = true;
      }
      buf.append(value);
    }
    bool has() const { return !empty; }
    // The text, copied into the arena if it is not a slice of the source.
    std::string_view take(internal::Arena& arena) {
      // All state is reset, so the builder can collect the next literal piece after an
      // interpolation.
      std::string_view out = buffered ? arena.Copy(buf) : run;
      run = {};
      buf.clear();
      buffered = false;
      empty = true;
      return out;
    }
    // Offsets of the first and last token added, giving the literal's range.
    uint32_t start = 0;
    uint32_t end = 0;

   private:
    std::string_view run;
    std::string buf;
    bool buffered = false;
    bool empty = true;
  };

  // Walks from the opening quote or heredoc token to its closing token. Literal pieces build up in
  // `text`, and at each interpolation the pending text is pushed as a literal, followed by the
  // parsed expression. Example: `"a${x}b"` leaves literal "a", the expression `x` and literal "b"
  // on `exprStack` above `mark`. Without interpolation nothing is pushed, and the text alone is
  // returned.
  bool parseTemplateParts(TemplateParts& t) {
    Token open = tok;
    bool heredoc = tok.kind == Tok::OHEREDOC;
    TextBuilder text;
    size_t mark = exprStack.size();
    bool interpolated = false;
    bool ok = true;
    std::string decodedScratch;
    // Pops every part pushed since `mark`, so a failed template leaves the stack as it found it.
    auto fail = [&] {
      exprStack.resize(mark);
      return false;
    };
    // Pushes any pending literal text as one LiteralExpr. Adjacent interpolations with no text
    // between them push nothing.
    auto flush = [&] {
      if (!text.has()) return;
      uint32_t s = text.start;
      uint32_t e = text.end;
      exprStack.push_back(make<LiteralExpr>(s, e, text.take(file.arena)));
    };
    next();
    while (true) {
      if (tok.kind == Tok::TEMPLATE_LIT) {
        // One scratch string is reused for each piece that needs decoding. `add` copies what it
        // needs before the next piece clears it.
        if (needsDecoding(tok.text, heredoc)) {
          decodedScratch.clear();
          if (heredoc) {
            decodeHeredoc(tok.text, decodedScratch);
          } else if (!decodeQuoted(tok, decodedScratch)) {
            // A bad escape is reported, but scanning continues to the closing quote, so the whole
            // string is consumed before failing.
            ok = false;
          }
          text.add(tok, true, decodedScratch);
        } else {
          text.add(tok, false, tok.text);
        }
        next();
      } else if (tok.kind == Tok::TEMPLATE_INTERP) {
        flush();
        interpolated = true;
        Token interp = tok;
        // Interpolations ignore newlines until their closing brace.
        NewlineMode mode(*this, true);
        next();
        const Expression* e = parseExpr();
        if (e == nullptr) return fail();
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
          return fail();
        }
        exprStack.push_back(e);
        // Restored before reading on, so the text after `}` is read in the template's outer
        // newline mode.
        mode.restore();
        next();
      } else if (tok.kind == Tok::CQUOTE || tok.kind == Tok::CHEREDOC) {
        break;
      } else {
        return fail();  // unterminated (reported by the scanner) or the parse was stopped
      }
    }
    t.start = open.start;
    // The template's range includes both delimiters.
    t.end = tok.end;
    next();
    // Decoding errors fail only after the closing token is consumed, so the caller resumes after
    // the string.
    if (!ok) return fail();
    if (interpolated) {
      // Pushes text after the last interpolation, such as the "b" in `"a${x}b"`.
      flush();
      t.parts = mark;
    } else {
      t.text = text.take(file.arena);
    }
    return true;
  }

  // In heredocs only `$${` is special, standing for a literal `${`; backslashes are kept. Example:
  // `$${x}` decodes to `${x}`.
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

  // Decodes the escapes of quoted-string text, reporting bad ones.
  bool decodeQuoted(const Token& t, std::string& out) {
    std::string_view text = t.text;
    bool ok = true;
    // Offsets within the token are added to its start, so the message points at the escape itself.
    auto bad = [&](size_t from, size_t to, std::string detail) {
      error("Invalid escape sequence", std::move(detail),
            range(t.start + static_cast<uint32_t>(from), t.start + static_cast<uint32_t>(to)));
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
      // `$${` becomes `${`; any other `$` is kept as is.
      if (c == '$') {
        if (text.compare(i, 3, "$${") == 0) {
          out += "${";
          i += 3;
        } else {
          out += '$';
          ++i;
        }
        continue;
      }
      // A backslash at the very end of the text has no selector. Reporting it and stopping avoids
      // reading past the end.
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
          while (j < text.size() && j - (i + 2) < want && util::HexDigitValue(text[j]) >= 0) {
            r = r * 16 + static_cast<char32_t>(util::HexDigitValue(text[j]));
            ++j;
          }
          // Too few digits: the reported range runs from the backslash through the last digit
          // read.
          if (j - (i + 2) < want) {
            bad(i, j,
                fmt::format("The \\{} escape sequence must be followed by {} hexadecimal digits.",
                            sel, sel == 'u' ? "four" : "eight"));
          } else if (!util::ValidRune(r)) {
            // Rejected by `util::ValidRune`, so nothing is appended for this escape.
            bad(i, j,
                fmt::format("The escape sequence {} is not a valid Unicode character.",
                            text.substr(i, j - i)));
          } else {
            util::AppendRune(out, r);
          }
          // The digits read are skipped even on error, so decoding continues after them.
          i = j;
          continue;
        }
        default: {
          // The selector is decoded as a whole character, so a multi-byte one is quoted and
          // skipped in full, not byte by byte.
          util::DecodedRune r = util::DecodeRune(text.substr(i + 1));
          bad(i, i + 1 + r.width,
              fmt::format("The symbol {} is not a valid escape sequence selector.",
                          util::Quote(text.substr(i + 1, r.width))));
          i += 1 + r.width;
          continue;
        }
      }
    }
    // `out` still holds everything decoded even after errors, so the caller checks this result.
    return ok;
  }

  internal::FileData& file;
  Scanner sc;
  Diagnostics& diags;
  // The diagnostics count when parsing began.
  size_t firstDiag;
  // The one-token lookahead; every parse method finds its first token here.
  Token tok;
  // True while `next()` skips NEWLINE tokens. It changes only through NewlineMode.
  bool ignoreNewlines = false;
  // Set by `abort()`. Afterwards `next()`, `error()` and `tooDeep()` do nothing.
  bool aborted = false;
  // The number of live Nest objects.
  int depth = 0;
  // Scratch stacks, see the file comment.
  std::vector<const Expression*> exprStack;
  std::vector<ObjectItem> itemStack;
  std::vector<NativeAttribute> attrStack;
  std::vector<NativeBlock> blockStack;
  // Labels of the block header being parsed, taken off before its body starts.
  std::vector<NativeLabel> labelStack;
};

// Example: "a.json" ends with ".json". The check is case-sensitive, so "A.JSON" does not match.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// An empty file standing in for one too large to index with 32-bit offsets.
std::unique_ptr<File> tooLarge(std::string_view filename, Diagnostics& diags) {
  auto fd = std::make_unique<internal::FileData>(std::string(), filename);
  diags.Error("File too large", "Configuration files must be smaller than 4 GiB.",
              fd->lines.RangeOf(0, 0));
  auto* body = fd->arena.New<NativeBody>(&fd->lines, 0, 0);
  // Marked incomplete so callers know the body does not reflect the file.
  body->incomplete = true;
  return std::make_unique<File>(std::move(fd), body);
}

}  // namespace

std::unique_ptr<File> ParseFile(std::string src, std::string_view filename, Diagnostics& diags) {
  // Offsets are 32-bit, so sizes from UINT32_MAX up are refused before any scanning.
  if (src.size() >= UINT32_MAX) return tooLarge(filename, diags);
  auto fd = std::make_unique<internal::FileData>(std::move(src), filename);
  Parser p(*fd, diags);
  // Parse errors go to `diags`, and a File is returned even when the body is incomplete.
  NativeBody* body = p.parseFile();
  return std::make_unique<File>(std::move(fd), body);
}

std::unique_ptr<File> ParseJsonFile(std::string src, std::string_view filename,
                                    Diagnostics& diags) {
  // JSON files get the same size limit as native ones.
  if (src.size() >= UINT32_MAX) return tooLarge(filename, diags);
  return internal::parseJson(std::move(src), filename, diags);
}

std::unique_ptr<File> Parse(std::string src, std::string_view filename, Diagnostics& diags) {
  // Chosen by suffix: any name not ending in ".json" is parsed as native syntax.
  if (endsWith(filename, ".json")) return ParseJsonFile(std::move(src), filename, diags);
  return ParseFile(std::move(src), filename, diags);
}

}  // namespace ruleward::fcl
