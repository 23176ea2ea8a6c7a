// The JSON-form parser: a strict JSON reader (RFC 8259) that keeps the source range of every
// value and property name, building the same expression nodes as the native syntax (arrays are
// tuples, objects are objects that double as bodies). The first syntax error ends parsing; the
// file then has an empty body marked incomplete, so readers report nothing more about it.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fcl/body.h"
#include "fcl/internal/bodies.h"
#include "fcl/internal/nodes.h"
#include "util/check.h"
#include "util/quote.h"
#include "util/strconv.h"
#include "util/utf8.h"

namespace ruleward::fcl::internal {

namespace {

// A recursive-descent reader with one cursor, off. Each parse method starts at the first byte of
// its value and leaves off just past it, or returns nullptr after reporting. Nodes live in the
// file's arena, so they last as long as the FileData.
class JsonParser {
 public:
  // src views fd.source, so the FileData must outlive the parser and every node that holds a slice
  // of it.
  JsonParser(FileData& fd, Diagnostics& d) : file(fd), src(fd.source), diags(d) {
    if (src.substr(0, 3) == "\xEF\xBB\xBF") off = 3;
  }

  // The fallback is an empty object at offset 0 marked incomplete, so this never returns nullptr.
  // It covers any failure, including trailing data or a root that is not an object.
  const JsonObjectExpr* parseRoot() {
    const Expression* root = parseValue();
    if (root != nullptr) {
      skipSpace();
      // Trailing data is checked before the root's kind, so `[] x` reports the extra data rather
      // than the array root.
      if (off < src.size()) {
        unexpected("Extraneous data after value", "Extra characters appear after the JSON value.");
        root = nullptr;
      } else if (root->kind() != Expression::Kind::OBJECT) {
        fail("Root value must be object",
             "The root value in a JSON-based configuration must be a JSON object.",
             root->StartByte(), root->EndByte());
        root = nullptr;
      }
    }
    if (root == nullptr) {
      auto* empty =
          file.arena.New<JsonObjectExpr>(&file.lines, 0, 0, std::span<const ObjectItem>());
      empty->incomplete = true;
      return empty;
    }
    return static_cast<const JsonObjectExpr*>(root);
  }

 private:
  template <typename T, typename... Args>
  T* make(Args&&... args) {
    // Every node receives the file's line index first, then its own arguments.
    return file.arena.New<T>(&file.lines, std::forward<Args>(args)...);
  }

  void fail(std::string summary, std::string detail, size_t a, size_t b) {
    // Only the first call reports; failed is never cleared, so a file yields at most one syntax
    // diagnostic.
    if (failed) return;
    failed = true;
    diags.Error(std::move(summary), std::move(detail),
                file.lines.RangeOf(static_cast<uint32_t>(a), static_cast<uint32_t>(b)));
  }

  void skipSpace() {
    while (off < src.size()) {
      char c = src[off];
      // Only the four JSON white space bytes are skipped; comments are not part of the format, so
      // `//` reaches parseValue and is rejected.
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
      ++off;
    }
  }

  // Reports the character at `off` as unexpected.
  void unexpected(std::string summary, std::string detail) {
    // The range covers the whole UTF-8 character at off, or is empty at the end of input. A
    // malformed byte is reported as bad encoding instead of with the given texts.
    if (off >= src.size()) {
      fail(std::move(summary), std::move(detail), off, off);
      return;
    }
    util::DecodedRune r = util::DecodeRune(src.substr(off));
    if (r.rune == util::RuneError && r.width == 1) {
      fail("Invalid character encoding",
           "All input files must be UTF-8 encoded. Ensure that UTF-8 encoding is selected in "
           "your editor.",
           off, off + 1);
      return;
    }
    fail(std::move(summary), std::move(detail), off, off + r.width);
  }

  const Expression* parseValue() {
    skipSpace();
    if (off >= src.size()) {
      unexpected("Missing JSON value", "A JSON value was expected here, but the file ends.");
      return nullptr;
    }
    char c = src[off];
    switch (c) {
      case '{':
      case '[': {
        // depth counts the arrays and objects open along the recursion, bounding how deep the C++
        // calls nest.
        if (++depth > MaxNesting) {
          fail("Nesting too deep",
               fmt::format("JSON values may be nested at most {} levels deep.", MaxNesting), off,
               off + 1);
          return nullptr;
        }
        const Expression* e = c == '{' ? parseObject() : parseArray();
        // depth is restored whether the nested value succeeded or failed.
        --depth;
        return e;
      }
      case '"':
        return parseString();
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return parseNumber();
      default:
        break;
    }
    // Any letter starts a keyword attempt, so `True` gets the keyword message rather than a
    // generic one.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return parseKeyword();
    unexpected("Invalid JSON value",
               "A JSON value must start here: an object, array, string, number, true, false or "
               "null.");
    return nullptr;
  }

  const Expression* parseKeyword() {
    size_t from = off;
    while (off < src.size() && (src[off] | 0x20) >= 'a' && (src[off] | 0x20) <= 'z') ++off;
    std::string_view word = src.substr(from, off - from);
    auto s = static_cast<uint32_t>(from);
    auto e = static_cast<uint32_t>(off);
    if (word == "true" || word == "false") return make<LiteralExpr>(s, e, word == "true");
    if (word == "null") return make<LiteralExpr>(s, e);
    fail("Invalid JSON keyword",
         fmt::format("The JSON keyword {} is not valid. Valid keywords are true, false, and "
                     "null.",
                     util::Quote(word)),
         from, off);
    return nullptr;
  }

  // The grammar is checked by hand before conversion. It is an optional '-', an integer part with
  // no leading zero unless it is exactly `0`, then an optional fraction and exponent that each
  // need at least one digit. So `01`, `1.` and `1e` fail, while `-0.5E+2` passes.
  const Expression* parseNumber() {
    size_t from = off;
    auto digits = [&] {
      size_t start = off;
      while (off < src.size() && src[off] >= '0' && src[off] <= '9') ++off;
      return off - start;
    };
    bool ok = true;
    if (src[off] == '-') ++off;
    size_t intStart = off;
    size_t n = digits();
    // A leading '0' with more digits after it catches `00` and `012`.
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
    if (!ok) {
      fail("Invalid JSON number", fmt::format("The number {} is not valid in JSON.", text), from,
           off);
      return nullptr;
    }
    double v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Out-of-range results are split by the exponent sign: `1e400` is rejected as too large, while
    // `1e-400` falls to zero below.
    if (ec == std::errc::result_out_of_range) {
      size_t e = text.find_first_of("eE");
      // text[e + 1] exists because the grammar check required digits after the 'e'.
      if (e == std::string_view::npos || text[e + 1] != '-') {
        fail("Invalid number literal",
             fmt::format("The number {} is too large to be represented as a 64-bit "
                         "floating-point number.",
                         text),
             from, off);
        return nullptr;
      }
      v = 0;  // too small a magnitude reads as zero
    } else if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(v)) {
      fail("Invalid JSON number", fmt::format("The number {} is not valid in JSON.", text), from,
           off);
      return nullptr;
    }
    return make<LiteralExpr>(static_cast<uint32_t>(from), static_cast<uint32_t>(off), v);
  }

  // Reads exactly four hex digits from the front of s and returns -1 if fewer bytes remain or one
  // is not hex, so valid results lie in 0..0xFFFF.
  static int hex4(std::string_view s) {
    if (s.size() < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      int d = util::HexDigitValue(s[i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // A string; the current character is its opening quote. Returns a literal spanning the
  // quotes, whose text is a slice of the source unless escapes had to be decoded.
  const LiteralExpr* parseString() {
    // Text with no escapes ends up as a slice of the source. The first backslash copies the text
    // so far into out, and every later piece is appended to out, decoded.
    size_t open = off;
    ++off;
    size_t textStart = off;
    std::string out;
    bool decoded = false;
    while (true) {
      size_t run = off;
      while (off < src.size()) {
        auto c = static_cast<unsigned char>(src[off]);
        // The fast path covers plain ASCII; quotes, backslashes, control bytes and non-ASCII bytes
        // need separate handling.
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++off;
      }
      // Before any escape, runs are not copied because the result will be a source slice.
      if (decoded) out.append(src.substr(run, off - run));
      if (off >= src.size()) {
        fail("Unterminated JSON string", "No closing quote was found for this string.", open,
             open + 1);
        return nullptr;
      }
      auto c = static_cast<unsigned char>(src[off]);
      if (c == '"') break;
      if (c < 0x20) {
        unexpected("Invalid JSON string",
                   "A JSON string cannot contain control characters such as a literal newline; "
                   "use escapes like \\n instead.");
        return nullptr;
      }
      if (c >= 0x80) {
        util::DecodedRune r = util::DecodeRune(src.substr(off));
        if (r.rune == util::RuneError && r.width == 1) {
          // For a malformed byte, unexpected substitutes its own encoding message, so the empty
          // texts are never shown.
          unexpected("", "");  // reports the invalid encoding
          return nullptr;
        }
        if (decoded) out.append(src.substr(off, r.width));
        off += r.width;
        continue;
      }
      // A backslash escape: from here on the text is decoded into `out`.
      if (!decoded) {
        out.assign(src.substr(textStart, off - textStart));
        decoded = true;
      }
      // A backslash as the last byte cannot begin an escape, so the string has no closing quote.
      if (off + 1 >= src.size()) {
        fail("Unterminated JSON string", "No closing quote was found for this string.", open,
             open + 1);
        return nullptr;
      }
      char sel = src[off + 1];
      const char* simple = nullptr;
      switch (sel) {
        case '"':
          simple = "\"";
          break;
        case '\\':
          simple = "\\";
          break;
        case '/':
          simple = "/";
          break;
        case 'b':
          simple = "\b";
          break;
        case 'f':
          simple = "\f";
          break;
        case 'n':
          simple = "\n";
          break;
        case 'r':
          simple = "\r";
          break;
        case 't':
          simple = "\t";
          break;
        default:
          break;
      }
      if (simple != nullptr) {
        out += simple;
        off += 2;
        continue;
      }
      if (sel != 'u') {
        // The bad escape is quoted with its whole following character, even a multibyte one.
        util::DecodedRune r = util::DecodeRune(src.substr(off + 1));
        fail("Invalid JSON string",
             fmt::format("The escape sequence {} is not valid in JSON.",
                         util::Quote(src.substr(off, 1 + r.width))),
             off, off + 1 + r.width);
        return nullptr;
      }
      // A value of -1 from hex4 means fewer than four hex digits followed; the check below catches
      // it.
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
      // Any surrogate still at length 6 is unpaired and rejected: a lone low one, or a high one
      // without a valid partner. shown caps the highlight at the end of input.
      if (v < 0 || (len == 6 && v >= 0xD800 && v <= 0xDFFF)) {
        size_t shown = std::min<size_t>(6, src.size() - off);
        fail("Invalid JSON string",
             v < 0 ? std::string("The \\u escape sequence must be followed by four hexadecimal "
                                 "digits.")
                   : fmt::format("The escape sequence {} is an unpaired surrogate.",
                                 src.substr(off, 6)),
             off, off + shown);
        return nullptr;
      }
      util::AppendRune(out, rune);
      off += len;
    }
    // Decoded text is copied into the arena because out is local; undecoded text stays a view into
    // the source owned by FileData.
    std::string_view text = decoded ? file.arena.Copy(out) : src.substr(textStart, off - textStart);
    ++off;  // the closing quote
    return make<LiteralExpr>(static_cast<uint32_t>(open), static_cast<uint32_t>(off), text);
  }

  const Expression* parseObject() {
    // Properties collect on the shared items stack above mark. Nested objects push onto the same
    // stack but cut it back to their own mark before returning, so only this object's entries
    // remain above mark. finish copies them into the arena, and drop discards them on failure.
    size_t open = off;
    ++off;
    size_t mark = items.size();
    auto drop = [&] {
      items.resize(mark);
      return nullptr;
    };
    auto finish = [&] {
      std::span<const ObjectItem> taken =
          file.arena.Copy(std::span<const ObjectItem>(items.data() + mark, items.size() - mark));
      items.resize(mark);
      return make<JsonObjectExpr>(static_cast<uint32_t>(open), static_cast<uint32_t>(off), taken);
    };
    skipSpace();
    // An empty object closes at once; otherwise each property must be a quoted name, a colon and a
    // value.
    if (off < src.size() && src[off] == '}') {
      ++off;
      return finish();
    }
    while (true) {
      skipSpace();
      if (off >= src.size()) {
        fail("Unclosed JSON object", "No closing brace was found for this JSON object.", open,
             open + 1);
        return drop();
      }
      if (src[off] != '"') {
        // Properties above mark mean this position follows a comma, so the '}' marks a trailing
        // comma.
        if (src[off] == '}' && items.size() > mark) {
          unexpected("Trailing comma in object",
                     "JSON does not permit a trailing comma after the final property in an "
                     "object.");
        } else {
          unexpected("Invalid JSON property name",
                     "A JSON object property name must be a quoted string.");
        }
        return drop();
      }
      const Expression* key = parseString();
      if (key == nullptr) return drop();
      skipSpace();
      if (off >= src.size() || src[off] != ':') {
        // A '=' in place of the colon gets its own hint.
        if (off < src.size() && src[off] == '=') {
          unexpected("Missing property value colon",
                     "JSON uses a colon as its name/value delimiter, not an equals sign.");
        } else {
          unexpected("Missing property value colon",
                     "A colon must appear between an object property's name and its value.");
        }
        return drop();
      }
      ++off;
      const Expression* value = parseValue();
      if (value == nullptr) return drop();
      // Repeated names are kept in source order; nothing here rejects them.
      items.push_back({key, value});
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
        fail("Unclosed JSON object", "No closing brace was found for this JSON object.", open,
             open + 1);
      } else {
        unexpected("Missing property separator",
                   "A comma must separate the properties of an object, and a closing brace "
                   "must follow the last one.");
      }
      return drop();
    }
    return finish();
  }

  // Works like parseObject, but on the elems stack, and builds the array as a TupleExpr.
  const Expression* parseArray() {
    size_t open = off;
    ++off;
    size_t mark = elems.size();
    auto drop = [&] {
      elems.resize(mark);
      return nullptr;
    };
    auto finish = [&] {
      Exprs taken = file.arena.Copy(
          std::span<const Expression* const>(elems.data() + mark, elems.size() - mark));
      elems.resize(mark);
      return make<TupleExpr>(static_cast<uint32_t>(open), static_cast<uint32_t>(off), taken);
    };
    skipSpace();
    if (off < src.size() && src[off] == ']') {
      ++off;
      return finish();
    }
    while (true) {
      skipSpace();
      // Elements above mark mean a comma was just read, so ']' here is a trailing comma.
      if (off < src.size() && src[off] == ']' && elems.size() > mark) {
        unexpected("Trailing comma in array",
                   "JSON does not permit a trailing comma after the final value in an array.");
        return drop();
      }
      if (off >= src.size()) {
        fail("Unclosed JSON array", "No closing bracket was found for this JSON array.", open,
             open + 1);
        return drop();
      }
      const Expression* e = parseValue();
      if (e == nullptr) return drop();
      elems.push_back(e);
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
        fail("Unclosed JSON array", "No closing bracket was found for this JSON array.", open,
             open + 1);
      } else {
        unexpected("Missing array element separator",
                   "A comma must separate the values of an array, and a closing bracket must "
                   "follow the last one.");
      }
      return drop();
    }
    return finish();
  }

  FileData& file;
  std::string_view src;
  Diagnostics& diags;
  // The single cursor that every method reads and advances.
  size_t off = 0;
  int depth = 0;
  // Set by the first fail; from then on nothing more is reported.
  bool failed = false;
  // Scratch stacks for the children of open arrays and objects.
  std::vector<const Expression*> elems;
  std::vector<ObjectItem> items;
};

}  // namespace

std::unique_ptr<File> parseJson(std::string src, std::string_view filename, Diagnostics& diags) {
  // parseRoot never returns nullptr, so the File always gets a body; after a syntax error that
  // body is the empty incomplete object.
  auto fd = std::make_unique<FileData>(std::move(src), filename);
  JsonParser p(*fd, diags);
  const JsonObjectExpr* root = p.parseRoot();
  return std::make_unique<File>(std::move(fd), &root->body);
}

}  // namespace ruleward::fcl::internal
