// The JSON-form parser: a strict JSON reader (RFC 8259) that keeps the source range of every
// value and property name, building the same expression nodes as the native syntax (arrays are
// tuples, objects are objects that double as bodies). The first syntax error ends parsing; the
// file then has an empty body marked incomplete, so readers report nothing more about it.
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fcl/body.h"
#include "fcl/internal/bodies.h"
#include "fcl/internal/nodes.h"
#include "fcl/internal/scanner.h"
#include "util/check.h"
#include "util/quote.h"
#include "util/utf8.h"

namespace ruleward::fcl::internal {

namespace {

class JsonParser {
 public:
  JsonParser(std::string_view s, std::string_view name, Diagnostics& d)
      : src(s), filename(InternFilename(name)), diags(d) {
    if (src.substr(0, 3) == "\xEF\xBB\xBF") off = lineStart = 3;
  }

  std::unique_ptr<JsonObjectExpr> parseRoot() {
    ExprPtr root = parseValue();
    if (root) {
      skipSpace();
      if (off < src.size()) {
        unexpected("Extraneous data after value", "Extra characters appear after the JSON value.");
        root.reset();
      } else if (root->kind() != Expression::Kind::OBJECT) {
        fail("Root value must be object",
             "The root value in a JSON-based configuration must be a JSON object.",
             root->SrcRange().Start, root->SrcRange().End);
        root.reset();
      }
    }
    if (!root) {
      Pos start;
      start.Byte = std::min(static_cast<int>(src.size()), 3 * hasBom());
      auto empty = std::make_unique<JsonObjectExpr>(Range{filename, start, start},
                                                    Range{filename, start, start},
                                                    std::vector<ObjectItem>());
      empty->incomplete = true;
      return empty;
    }
    return std::unique_ptr<JsonObjectExpr>(static_cast<JsonObjectExpr*>(root.release()));
  }

 private:
  int hasBom() const { return src.substr(0, 3) == "\xEF\xBB\xBF" ? 1 : 0; }

  // Columns as in the native scanner: distances from the line start up to the first non-ASCII
  // byte of the line, counted forward from a cursor after it.
  Pos posAt(size_t o) {
    if (o <= firstNonAscii) {
      return Pos{line, static_cast<int>(o - lineStart) + 1, static_cast<int>(o)};
    }
    RW_DCHECK(o >= cursorOff, "positions must be asked for in order");
    int col = cursorCol + CountColumns(src.substr(cursorOff, o - cursorOff));
    cursorOff = o;
    cursorCol = col;
    return Pos{line, col, static_cast<int>(o)};
  }

  void noteNonAscii(size_t o) {
    if (o < firstNonAscii) {
      firstNonAscii = o;
      cursorOff = o;
      cursorCol = static_cast<int>(o - lineStart) + 1;
    }
  }

  // The position `n` ASCII characters after `p` on its line.
  static Pos advance(const Pos& p, int n) { return Pos{p.Line, p.Column + n, p.Byte + n}; }

  Range range(const Pos& a, const Pos& b) const { return Range{filename, a, b}; }

  void fail(std::string summary, std::string detail, const Pos& a, const Pos& b) {
    if (failed) return;
    failed = true;
    diags.Error(std::move(summary), std::move(detail), range(a, b));
  }

  void skipSpace() {
    while (off < src.size()) {
      char c = src[off];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++off;
      } else if (c == '\n') {
        ++line;
        lineStart = off + 1;
        firstNonAscii = SIZE_MAX;
        ++off;
      } else {
        return;
      }
    }
  }

  // Reports the character at `off` as unexpected, with `what` describing what was expected.
  void unexpected(std::string summary, std::string detail) {
    Pos a = posAt(off);
    if (off >= src.size()) {
      fail(std::move(summary), std::move(detail), a, a);
      return;
    }
    util::DecodedRune r = util::DecodeRune(src.substr(off));
    if (r.rune == util::RuneError && r.width == 1) {
      fail("Invalid character encoding",
           "All input files must be UTF-8 encoded. Ensure that UTF-8 encoding is selected in "
           "your editor.",
           a, advance(a, 1));
      return;
    }
    fail(std::move(summary), std::move(detail), a, Pos{a.Line, a.Column + 1, a.Byte + r.width});
  }

  ExprPtr parseValue() {
    skipSpace();
    if (off >= src.size()) {
      unexpected("Missing JSON value", "A JSON value was expected here, but the file ends.");
      return nullptr;
    }
    char c = src[off];
    switch (c) {
      case '{':
      case '[': {
        if (++depth > MaxNesting) {
          Pos a = posAt(off);
          fail("Nesting too deep",
               fmt::format("JSON values may be nested at most {} levels deep.", MaxNesting), a,
               advance(a, 1));
          return nullptr;
        }
        ExprPtr e = c == '{' ? parseObject() : parseArray();
        --depth;
        return e;
      }
      case '"':
        return parseString();
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return parseNumber();
      default:
        break;
    }
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return parseKeyword();
    unexpected("Invalid JSON value",
               "A JSON value must start here: an object, array, string, number, true, false or "
               "null.");
    return nullptr;
  }

  ExprPtr parseKeyword() {
    size_t from = off;
    Pos a = posAt(off);
    while (off < src.size() && (src[off] | 0x20) >= 'a' && (src[off] | 0x20) <= 'z') ++off;
    std::string_view word = src.substr(from, off - from);
    Pos b = posAt(off);
    Value v;
    if (word == "true" || word == "false") {
      v = Value::Bool(word == "true");
    } else if (word != "null") {
      fail("Invalid JSON keyword",
           fmt::format("The JSON keyword {} is not valid. Valid keywords are true, false, and "
                       "null.",
                       util::Quote(word)),
           a, b);
      return nullptr;
    }
    return std::make_unique<LiteralExpr>(range(a, b), std::move(v));
  }

  ExprPtr parseNumber() {
    size_t from = off;
    Pos a = posAt(off);
    auto digits = [&] {
      size_t start = off;
      while (off < src.size() && src[off] >= '0' && src[off] <= '9') ++off;
      return off - start;
    };
    bool ok = true;
    if (src[off] == '-') ++off;
    size_t intStart = off;
    size_t n = digits();
    if (n == 0 || (n > 1 && src[intStart] == '0')) ok = false;
    if (off < src.size() && src[off] == '.') {
      ++off;
      if (digits() == 0) ok = false;
    }
    if (off < src.size() && (src[off] == 'e' || src[off] == 'E')) {
      ++off;
      if (off < src.size() && (src[off] == '+' || src[off] == '-')) ++off;
      if (digits() == 0) ok = false;
    }
    std::string_view text = src.substr(from, off - from);
    Pos b = posAt(off);
    if (!ok) {
      fail("Invalid JSON number", fmt::format("The number {} is not valid in JSON.", text), a, b);
      return nullptr;
    }
    double v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc::result_out_of_range) {
      size_t e = text.find_first_of("eE");
      if (e == std::string_view::npos || text[e + 1] != '-') {
        fail("Invalid number literal",
             fmt::format("The number {} is too large to be represented as a 64-bit "
                         "floating-point number.",
                         text),
             a, b);
        return nullptr;
      }
      v = 0;  // too small a magnitude reads as zero
    } else if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(v)) {
      fail("Invalid JSON number", fmt::format("The number {} is not valid in JSON.", text), a, b);
      return nullptr;
    }
    return std::make_unique<LiteralExpr>(range(a, b), Value::Number(v));
  }

  static int hex4(std::string_view s) {
    if (s.size() < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s[i];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // A string; the current character is its opening quote. Returns a literal spanning quotes.
  std::unique_ptr<LiteralExpr> parseString() {
    Pos a = posAt(off);
    ++off;
    std::string out;
    while (true) {
      size_t run = off;
      while (off < src.size()) {
        auto c = static_cast<unsigned char>(src[off]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++off;
      }
      out.append(src.substr(run, off - run));
      if (off >= src.size()) {
        fail("Unterminated JSON string", "No closing quote was found for this string.", a,
             advance(a, 1));
        return nullptr;
      }
      auto c = static_cast<unsigned char>(src[off]);
      if (c == '"') {
        ++off;
        break;
      }
      if (c < 0x20) {
        unexpected("Invalid JSON string",
                   "A JSON string cannot contain control characters such as a literal newline; "
                   "use escapes like \\n instead.");
        return nullptr;
      }
      if (c >= 0x80) {
        noteNonAscii(off);
        util::DecodedRune r = util::DecodeRune(src.substr(off));
        if (r.rune == util::RuneError && r.width == 1) {
          unexpected("", "");
          return nullptr;
        }
        out.append(src.substr(off, r.width));
        off += r.width;
        continue;
      }
      // A backslash escape.
      if (off + 1 >= src.size()) {
        fail("Unterminated JSON string", "No closing quote was found for this string.", a,
             advance(a, 1));
        return nullptr;
      }
      char sel = src[off + 1];
      const char* simple = nullptr;
      switch (sel) {
        case '"': simple = "\""; break;
        case '\\': simple = "\\"; break;
        case '/': simple = "/"; break;
        case 'b': simple = "\b"; break;
        case 'f': simple = "\f"; break;
        case 'n': simple = "\n"; break;
        case 'r': simple = "\r"; break;
        case 't': simple = "\t"; break;
        default: break;
      }
      if (simple != nullptr) {
        out += simple;
        off += 2;
        continue;
      }
      size_t escStart = off;
      if (sel != 'u') {
        Pos e = posAt(escStart);
        util::DecodedRune r = util::DecodeRune(src.substr(off + 1));
        fail("Invalid JSON string",
             fmt::format("The escape sequence {} is not valid in JSON.",
                         util::Quote(src.substr(off, 1 + r.width))),
             e, advance(e, 2));
        return nullptr;
      }
      int v = hex4(src.substr(off + 2));
      size_t len = 6;
      char32_t rune = static_cast<char32_t>(v);
      if (v >= 0xD800 && v <= 0xDBFF && src.substr(off + 6, 2) == "\\u") {
        int lo = hex4(src.substr(off + 8));
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          rune = 0x10000 + ((static_cast<char32_t>(v) - 0xD800) << 10) +
                 (static_cast<char32_t>(lo) - 0xDC00);
          len = 12;
        }
      }
      if (v < 0 || (len == 6 && v >= 0xD800 && v <= 0xDFFF)) {
        Pos e = posAt(escStart);
        size_t shown = std::min<size_t>(6, src.size() - escStart);
        fail("Invalid JSON string",
             v < 0 ? std::string("The \\u escape sequence must be followed by four hexadecimal "
                                 "digits.")
                   : fmt::format("The escape sequence {} is an unpaired surrogate.",
                                 src.substr(escStart, 6)),
             e, advance(e, static_cast<int>(shown)));
        return nullptr;
      }
      util::AppendRune(out, rune);
      off += len;
    }
    Pos b = posAt(off);
    return std::make_unique<LiteralExpr>(range(a, b), Value::String(std::move(out)));
  }

  ExprPtr parseObject() {
    Pos a = posAt(off);
    Range brace = range(a, advance(a, 1));
    ++off;
    std::vector<ObjectItem> items;
    skipSpace();
    if (off < src.size() && src[off] == '}') {
      ++off;
      return std::make_unique<JsonObjectExpr>(range(a, posAt(off)), brace, std::move(items));
    }
    while (true) {
      skipSpace();
      if (off >= src.size()) {
        fail("Unclosed JSON object", "No closing brace was found for this JSON object.", a,
             advance(a, 1));
        return nullptr;
      }
      if (src[off] != '"') {
        if (src[off] == '}' && !items.empty()) {
          unexpected("Trailing comma in object",
                     "JSON does not permit a trailing comma after the final property in an "
                     "object.");
        } else {
          unexpected("Invalid JSON property name",
                     "A JSON object property name must be a quoted string.");
        }
        return nullptr;
      }
      ExprPtr key = parseString();
      if (!key) return nullptr;
      skipSpace();
      if (off >= src.size() || src[off] != ':') {
        if (off < src.size() && src[off] == '=') {
          unexpected("Missing property value colon",
                     "JSON uses a colon as its name/value delimiter, not an equals sign.");
        } else {
          unexpected("Missing property value colon",
                     "A colon must appear between an object property's name and its value.");
        }
        return nullptr;
      }
      ++off;
      ExprPtr value = parseValue();
      if (!value) return nullptr;
      items.push_back({std::move(key), std::move(value)});
      skipSpace();
      if (off < src.size() && src[off] == ',') {
        ++off;
        continue;
      }
      if (off < src.size() && src[off] == '}') {
        ++off;
        break;
      }
      if (off >= src.size()) {
        fail("Unclosed JSON object", "No closing brace was found for this JSON object.", a,
             advance(a, 1));
      } else {
        unexpected("Missing property separator",
                   "A comma must separate the properties of an object, and a closing brace "
                   "must follow the last one.");
      }
      return nullptr;
    }
    return std::make_unique<JsonObjectExpr>(range(a, posAt(off)), brace, std::move(items));
  }

  ExprPtr parseArray() {
    Pos a = posAt(off);
    ++off;
    std::vector<ExprPtr> elems;
    skipSpace();
    if (off < src.size() && src[off] == ']') {
      ++off;
      return std::make_unique<TupleExpr>(range(a, posAt(off)), std::move(elems));
    }
    while (true) {
      skipSpace();
      if (off < src.size() && src[off] == ']' && !elems.empty()) {
        unexpected("Trailing comma in array",
                   "JSON does not permit a trailing comma after the final value in an array.");
        return nullptr;
      }
      if (off >= src.size()) {
        fail("Unclosed JSON array", "No closing bracket was found for this JSON array.", a,
             advance(a, 1));
        return nullptr;
      }
      ExprPtr e = parseValue();
      if (!e) return nullptr;
      elems.push_back(std::move(e));
      skipSpace();
      if (off < src.size() && src[off] == ',') {
        ++off;
        continue;
      }
      if (off < src.size() && src[off] == ']') {
        ++off;
        break;
      }
      if (off >= src.size()) {
        fail("Unclosed JSON array", "No closing bracket was found for this JSON array.", a,
             advance(a, 1));
      } else {
        unexpected("Missing array element separator",
                   "A comma must separate the values of an array, and a closing bracket must "
                   "follow the last one.");
      }
      return nullptr;
    }
    return std::make_unique<TupleExpr>(range(a, posAt(off)), std::move(elems));
  }

  std::string_view src;
  std::string_view filename;
  Diagnostics& diags;
  size_t off = 0;
  int line = 1;
  size_t lineStart = 0;
  size_t firstNonAscii = SIZE_MAX;
  size_t cursorOff = 0;
  int cursorCol = 1;
  int depth = 0;
  bool failed = false;
};

}  // namespace

std::unique_ptr<File> parseJson(std::string_view src, std::string_view filename,
                                Diagnostics& diags) {
  JsonParser p(src, filename, diags);
  std::unique_ptr<JsonObjectExpr> root = p.parseRoot();
  return std::make_unique<File>(filename, nullptr, std::move(root));
}

}  // namespace ruleward::fcl::internal
