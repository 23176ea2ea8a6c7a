#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "util/check.h"
#include "util/json.h"
#include "util/json_sax.h"
#include "util/quote.h"
#include "util/strconv.h"
#include "util/utf8.h"

namespace ruleward::util {
namespace {

// RapidJSON's iterative SAX reader does the syntax; it never recurses, and neither does anything
// below (the value builder keeps one flat stack). Numbers are taken as their literal text and
// converted here with std::from_chars, which rounds correctly and keeps "-0" negative. Strings
// pass through RapidJSON byte for byte and are cleaned up here (invalid UTF-8 -> U+FFFD).

enum class Stop { None, Depth, NumberRange, Handler };

struct Failure {
  rapidjson::ParseErrorCode code;
  size_t offset;
  Stop stop;
  std::string number;  // the literal, for Stop::NumberRange
};

// True when every byte of `s` is ASCII or `s` is valid UTF-8.
bool cleanUTF8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  for (; i < n && static_cast<unsigned char>(s[i]) < 0x80; i++) {
  }
  return i == n || ValidUTF8(s.substr(i));
}

// Copies `s` into `out` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
void replaceInvalidUTF8(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == RuneError && d.width == 1) {
      AppendRune(out, RuneError);
      i++;
    } else {
      out.append(s.data() + i, static_cast<size_t>(d.width));
      i += static_cast<size_t>(d.width);
    }
  }
}

// The value of the four hexadecimal digits at `p`, or -1.
int hex4(const char* p) {
  int v = 0;
  for (int k = 0; k < 4; k++) {
    int d = HexDigitValue(p[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// A \u escape of a UTF-16 surrogate that is not part of a high-low pair stands for U+FFFD.
// RapidJSON rejects an unpaired high surrogate and encodes an unpaired low one as invalid
// UTF-8, so such escapes are rewritten to \ufffd (same length, so offsets stay valid) before
// parsing. Returns false when there is nothing to rewrite. Backslashes outside strings make the
// document invalid anyway, so escapes can be found without tracking string boundaries.
bool rewriteLoneSurrogates(std::string_view text, std::string& fixed) {
  const char* const base = text.data();
  const char* const end = base + text.size();
  const char* p = base;
  bool rewritten = false;
  while (p < end) {
    p = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(end - p)));
    if (p == nullptr || end - p < 2) break;
    if (p[1] != 'u' || end - p < 6) {
      p += 2;
      continue;
    }
    int cp = hex4(p + 2);
    if (cp < 0xD800 || cp > 0xDFFF) {  // also an invalid escape (-1), reported by the parser
      p += 2;
      continue;
    }
    if (cp <= 0xDBFF && end - p >= 12 && p[6] == '\\' && p[7] == 'u') {
      int lo = hex4(p + 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        p += 12;
        continue;
      }
    }
    if (!rewritten) {
      fixed.assign(text);
      rewritten = true;
    }
    std::memcpy(fixed.data() + (p - base) + 2, "fffd", 4);
    p += 6;
  }
  return rewritten;
}

// Adapts RapidJSON's handler protocol to ours: numbers converted, strings cleaned, depth
// limited.
template <typename H>
class Adapter {
 public:
  Adapter(H& h, JsonNumbers numbers) : h(h), numbers(numbers) {}

  bool Null() { return h.Null(); }
  bool Bool(bool b) { return h.Bool(b); }
  // With kParseNumbersAsStringsFlag every number arrives through RawNumber.
  bool Int(int) { RW_UNREACHABLE(); }
  bool Uint(unsigned) { RW_UNREACHABLE(); }
  bool Int64(int64_t) { RW_UNREACHABLE(); }
  bool Uint64(uint64_t) { RW_UNREACHABLE(); }
  bool Double(double) { RW_UNREACHABLE(); }

  bool RawNumber(const char* str, rapidjson::SizeType len, bool) {
    std::string_view lit(str, len);
    const char* end = str + len;
    if (numbers == JsonNumbers::IntOrFloat && lit.find_first_of(".eE") == std::string_view::npos) {
      int64_t i;
      auto res = std::from_chars(str, end, i);
      // "-0" is a float: an integer cannot keep the sign, and -0.0 is written back as "-0".
      if (res.ec == std::errc() && res.ptr == end && !(i == 0 && lit.front() == '-')) {
        return h.Int(i);
      }
    }
    double d;
    auto res = std::from_chars(str, end, d);
    if (res.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero, overflow is an error; strtod tells them apart (the literal
      // is NUL-terminated by the reader).
      d = std::strtod(str, nullptr);
      if (std::isinf(d)) {
        stop = Stop::NumberRange;
        number.assign(lit);
        return false;
      }
    } else if (res.ec != std::errc() || res.ptr != end) {
      RW_UNREACHABLE();  // the reader has checked the syntax
    }
    // Texts are range-checked too, so that every mode accepts the same documents.
    return numbers == JsonNumbers::Text ? h.Number(lit) : h.Float(d);
  }

  bool String(const char* str, rapidjson::SizeType len, bool) {
    return h.String(clean(std::string_view(str, len)));
  }
  bool Key(const char* str, rapidjson::SizeType len, bool) {
    return h.Key(clean(std::string_view(str, len)));
  }

  bool StartObject() { return enter() && h.StartObject(); }
  bool EndObject(rapidjson::SizeType n) {
    depth--;
    return h.EndObject(n);
  }
  bool StartArray() { return enter() && h.StartArray(); }
  bool EndArray(rapidjson::SizeType n) {
    depth--;
    return h.EndArray(n);
  }

  Stop stop = Stop::None;
  std::string number;

 private:
  bool enter() {
    if (++depth > JsonMaxDepth) {
      stop = Stop::Depth;
      return false;
    }
    return true;
  }
  std::string_view clean(std::string_view s) {
    if (cleanUTF8(s)) return s;
    replaceInvalidUTF8(s, scratch);
    return scratch;
  }

  H& h;
  JsonNumbers numbers;
  int depth = 0;
  std::string scratch;
};

struct IgnoreEvents {
  bool Null() { return true; }
  bool Bool(bool) { return true; }
  bool Int(int64_t) { return true; }
  bool Float(double) { return true; }
  bool Number(std::string_view) { return true; }
  bool String(std::string_view) { return true; }
  bool Key(std::string_view) { return true; }
  bool StartObject() { return true; }
  bool EndObject(size_t) { return true; }
  bool StartArray() { return true; }
  bool EndArray(size_t) { return true; }
};

template <typename H>
std::optional<Failure> parse(std::string_view text, H& h, JsonNumbers numbers) {
  // The reader treats a NUL byte as the end of input, so NULs are handled first: a NUL is
  // never valid JSON, and any error before it comes first.
  if (const void* nul = std::memchr(text.data(), 0, text.size())) {
    size_t at = static_cast<size_t>(static_cast<const char*>(nul) - text.data());
    IgnoreEvents ignore;
    std::optional<Failure> before = parse(text.substr(0, at), ignore, numbers);
    if (before && before->offset < at) return before;
    return Failure{rapidjson::kParseErrorValueInvalid, at, Stop::None, {}};
  }
  std::string fixed;
  if (rewriteLoneSurrogates(text, fixed)) text = fixed;

  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  Adapter<H> adapter(h, numbers);
  constexpr unsigned Flags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::ParseResult res = reader.Parse<Flags>(stream, adapter);
  if (!res.IsError()) return std::nullopt;
  Failure f{res.Code(), res.Offset(), Stop::None, {}};
  if (res.Code() == rapidjson::kParseErrorTermination) {
    f.stop = adapter.stop == Stop::None ? Stop::Handler : adapter.stop;
    f.number = std::move(adapter.number);
  }
  return f;
}

std::string quoteByte(char c) { return Quote(std::string_view(&c, 1)); }

Error describe(const Failure& f, std::string_view text) {
  std::string what;
  bool atEnd = f.offset >= text.size();
  char c = atEnd ? '\0' : text[f.offset];
  switch (f.stop) {
    case Stop::Depth:
      what = "exceeded max depth";
      break;
    case Stop::NumberRange:
      what = "number " + f.number + " out of range";
      break;
    case Stop::Handler:
      what = "stopped by the handler";
      break;
    case Stop::None:
      break;
  }
  if (what.empty() && atEnd) what = "unexpected end of input";
  if (what.empty()) {
    switch (f.code) {
      case rapidjson::kParseErrorDocumentRootNotSingular:
        what = "unexpected character " + quoteByte(c) + " after the top-level value";
        break;
      case rapidjson::kParseErrorObjectMissName:
        what = "expected a string for an object key, found " + quoteByte(c);
        break;
      case rapidjson::kParseErrorObjectMissColon:
        what = "expected ':' after an object key, found " + quoteByte(c);
        break;
      case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
        what = "expected ',' or '}' after an object member, found " + quoteByte(c);
        break;
      case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
        what = "expected ',' or ']' after an array element, found " + quoteByte(c);
        break;
      case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
        what = "invalid \\u escape in string";
        break;
      case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
        what = "invalid surrogate pair in string";
        break;
      case rapidjson::kParseErrorStringEscapeInvalid:
        if (static_cast<unsigned char>(c) < 0x20) {
          what = "invalid control character " + quoteByte(c) + " in string";
        } else {
          what = "invalid escape in string";
        }
        break;
      case rapidjson::kParseErrorStringMissQuotationMark:
        what = "unterminated string";
        break;
      case rapidjson::kParseErrorNumberTooBig:
        what = "number out of range";
        break;
      case rapidjson::kParseErrorNumberMissFraction:
        what = "missing digits after the decimal point";
        break;
      case rapidjson::kParseErrorNumberMissExponent:
        what = "missing digits in the exponent";
        break;
      default:
        what = "unexpected character " + quoteByte(c);
        break;
    }
  }
  return Error("invalid JSON at offset " + std::to_string(f.offset) + ": " + what);
}

// Builds Values on one flat stack: scalars and keys are pushed, and the end of a container
// moves its top elements into the new list or map.
//
// Documents repeat the same short strings (object keys above all) many times. Short strings
// go through a direct-mapped cache of cells, so a repeated one shares the cell made for its
// previous occurrence instead of allocating its own; values are immutable, so sharing is
// invisible. This roughly halves the allocations and the memory of a typical document.
class ValueBuilder {
 public:
  explicit ValueBuilder(size_t textSize) {
    stack.reserve(64);
    if (textSize >= 4096) cache.resize(CacheSlots);
  }

  bool Null() {
    stack.emplace_back();
    return true;
  }
  bool Bool(bool b) {
    stack.push_back(Value::Bool(b));
    return true;
  }
  bool Int(int64_t i) {
    stack.push_back(Value::Int(i));
    return true;
  }
  bool Float(double d) {
    stack.push_back(Value::Float(d));
    return true;
  }
  bool Number(std::string_view literal) { return String(literal); }
  bool String(std::string_view s) {
    if (cache.empty() || s.size() > MaxCachedLength) {
      stack.push_back(Value::String(std::string(s)));
      return true;
    }
    Value& slot = cache[slotOf(s)];
    if (!slot.IsString() || slot.AsString() != s) slot = Value::String(std::string(s));
    stack.push_back(slot);
    return true;
  }
  bool Key(std::string_view k) { return String(k); }
  bool StartObject() { return true; }
  bool StartArray() { return true; }

  bool EndArray(size_t n) {
    auto first = stack.end() - static_cast<std::ptrdiff_t>(n);
    std::vector<Value> items(std::make_move_iterator(first), std::make_move_iterator(stack.end()));
    stack.erase(first, stack.end());
    stack.push_back(Value::List(std::move(items)));
    return true;
  }

  bool EndObject(size_t n) {
    auto first = stack.end() - static_cast<std::ptrdiff_t>(2 * n);
    std::vector<std::pair<Value, Value>> entries;
    entries.reserve(n);
    for (auto it = first; it != stack.end(); it += 2) {
      entries.emplace_back(std::move(it[0]), std::move(it[1]));
    }
    stack.erase(first, stack.end());
    if (n > 1) dropRepeatedKeys(entries);
    stack.push_back(Value::Map(std::move(entries)));
    return true;
  }

  Value Take() {
    RW_CHECK(stack.size() == 1, "JSON value builder finished with a partial stack");
    return std::move(stack.back());
  }

 private:
  // A repeated key keeps its first position and takes the last value.
  static void dropRepeatedKeys(std::vector<std::pair<Value, Value>>& entries) {
    const size_t n = entries.size();
    auto key = [&](size_t i) -> const std::string& { return entries[i].first.AsString(); };
    bool repeated = false;
    if (n <= 16) {
      for (size_t i = 1; i < n && !repeated; i++) {
        for (size_t j = 0; j < i; j++) {
          if (key(i) == key(j)) {
            repeated = true;
            break;
          }
        }
      }
    } else {
      std::vector<std::string_view> keys;
      keys.reserve(n);
      for (size_t i = 0; i < n; i++) keys.emplace_back(key(i));
      std::sort(keys.begin(), keys.end());
      repeated = std::adjacent_find(keys.begin(), keys.end()) != keys.end();
    }
    if (!repeated) return;
    std::vector<std::pair<Value, Value>> kept;
    kept.reserve(n);
    for (auto& entry : entries) {
      auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& k) {
        return k.first.AsString() == entry.first.AsString();
      });
      if (it == kept.end()) {
        kept.push_back(std::move(entry));
      } else {
        it->second = std::move(entry.second);
      }
    }
    entries = std::move(kept);
  }

  static constexpr int CacheBits = 12;
  static constexpr size_t CacheSlots = size_t{1} << CacheBits;
  static constexpr size_t MaxCachedLength = 32;

  // A quick hash of a short string from its length and up to 24 of its bytes.
  static size_t slotOf(std::string_view s) {
    const char* p = s.data();
    const size_t n = s.size();
    auto load = [p](size_t at, size_t len) {
      uint64_t v = 0;
      std::memcpy(&v, p + at, len);
      return v;
    };
    uint64_t a, b, c = 0;
    if (n >= 8) {
      a = load(0, 8);
      b = load(n - 8, 8);
      if (n > 16) c = load(n / 2 - 4, 8);
    } else if (n >= 4) {
      a = load(0, 4);
      b = load(n - 4, 4);
    } else {
      a = load(0, n);
      b = 0;
    }
    uint64_t h = (n + 1) * 0x9E3779B97F4A7C15ULL;
    h ^= a * 0xC2B2AE3D27D4EB4FULL;
    h = (h << 29 | h >> 35) ^ (b * 0x165667B19E3779F9ULL);
    h = (h << 29 | h >> 35) ^ (c * 0x27D4EB2F165667C5ULL);
    h *= 0x9E3779B97F4A7C15ULL;
    return static_cast<size_t>(h >> (64 - CacheBits));
  }

  std::vector<Value> stack;
  std::vector<Value> cache;  // String values or None
};

}  // namespace

Result<Value> ParseJson(std::string_view text, JsonReadOptions opts) {
  ValueBuilder builder(text.size());
  if (auto failure = parse(text, builder, opts.numbers)) return describe(*failure, text);
  return builder.Take();
}

Status CheckJson(std::string_view text) {
  IgnoreEvents ignore;
  if (auto failure = parse(text, ignore, JsonNumbers::Float)) return describe(*failure, text);
  return OkStatus();
}

Status ParseJsonEvents(std::string_view text, JsonSaxHandler& handler, JsonReadOptions opts) {
  if (auto failure = parse(text, handler, opts.numbers)) return describe(*failure, text);
  return OkStatus();
}

}  // namespace ruleward::util
