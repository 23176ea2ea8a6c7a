#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>

#include "util/check.h"
#include "util/json.h"
#include "util/json_sax.h"
#include "util/utf8.h"

namespace ruleward::util {

namespace {

constexpr char HexDigits[] = "0123456789abcdef";

// Bytes below 0x80 that are written as they are; the others need an escape.
struct AsciiTable {
  bool plain[128];
  bool plainHtml[128];
  constexpr AsciiTable() : plain(), plainHtml() {
    for (int c = 0x20; c < 0x80; c++) {
      plain[c] = c != '"' && c != '\\';
      plainHtml[c] = plain[c] && c != '<' && c != '>' && c != '&';
    }
  }
};
constexpr AsciiTable Ascii;

// True when none of the eight bytes at `p` needs an escape or is non-ASCII (bit tricks:
// a byte of `w ^ c*ones` is zero exactly where `w` holds `c`).
bool plainWord(const char* p, bool escapeHtml) {
  constexpr uint64_t Ones = 0x0101010101010101ULL;
  constexpr uint64_t Highs = 0x8080808080808080ULL;
  uint64_t w;
  std::memcpy(&w, p, 8);
  auto zeroByte = [](uint64_t x) { return (x - Ones) & ~x & Highs; };
  uint64_t bad = (w & Highs) | ((w - 0x20 * Ones) & ~w & Highs) | zeroByte(w ^ ('"' * Ones)) |
                 zeroByte(w ^ ('\\' * Ones));
  if (escapeHtml)
    bad |= zeroByte(w ^ ('<' * Ones)) | zeroByte(w ^ ('>' * Ones)) | zeroByte(w ^ ('&' * Ones));
  return bad == 0;
}

std::string unsupportedFloat(double d) {
  if (std::isnan(d)) return "json: unsupported value: NaN";
  return d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf";
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s, bool escapeHtml) {
  const bool* plain = escapeHtml ? Ascii.plainHtml : Ascii.plain;
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  const size_t n = s.size();
  size_t start = 0;
  size_t i = 0;
  auto flush = [&] { out.append(s.data() + start, i - start); };
  while (i < n) {
    // Skip eight plain ASCII bytes at a time.
    while (i + 8 <= n && plainWord(s.data() + i, escapeHtml)) i += 8;
    if (i >= n) break;
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (plain[b]) {
        i++;
        continue;
      }
      flush();
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out.push_back(HexDigits[b >> 4]);
          out.push_back(HexDigits[b & 0xF]);
          break;
      }
      start = ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == RuneError && d.width == 1) {
      flush();
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      flush();
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += 3;
      start = i;
      continue;
    }
    i += static_cast<size_t>(d.width);
  }
  flush();
  out.push_back('"');
}

void AppendJSONFloat(std::string& out, double d) {
  // The shortest round-trip digits come from to_chars in scientific form (its fixed form
  // prints every digit of large values exactly, e.g. 123456789012345683968 instead of
  // 123456789012345680000); plain notation is then laid out from those digits.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  double a = std::fabs(d);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    // At least two exponent digits are written; a negative one-digit exponent loses its zero.
    size_t n = sci.size();
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') {
      out.append(sci.data(), n - 2);
      out.push_back(sci[n - 1]);
    } else {
      out += sci;
    }
    return;
  }
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  int exp10 = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  char digits[24];
  size_t nd = 0;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits[nd++] = c;
  }
  if (exp10 < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp10 - 1), '0');
    out.append(digits, nd);
    return;
  }
  auto intDigits = static_cast<size_t>(exp10) + 1;
  if (nd <= intDigits) {
    out.append(digits, nd);
    out.append(intDigits - nd, '0');
  } else {
    out.append(digits, intDigits);
    out.push_back('.');
    out.append(digits + intDigits, nd - intDigits);
  }
}

std::string FormatJSONFloat(double d) {
  std::string out;
  AppendJSONFloat(out, d);
  return out;
}

JSONWriter::JSONWriter(std::string& out, JSONWriteOptions opts)
    : out(out),
      opts(std::move(opts)),
      indenting(!this->opts.prefix.empty() || !this->opts.indent.empty()) {}

void JSONWriter::newline(size_t depth) {
  out.push_back('\n');
  out += opts.prefix;
  for (size_t i = 0; i < depth; i++) out += opts.indent;
}

void JSONWriter::beforeValue() {
  if (levels.empty()) return;
  Level& top = levels.back();
  if (top.object) {
    RW_DCHECK(afterKey, "JSONWriter: object member without a key");
    afterKey = false;
    return;
  }
  if (top.count > 0) out.push_back(',');
  top.count++;
  if (indenting) newline(levels.size());
}

void JSONWriter::BeginObject() {
  beforeValue();
  out.push_back('{');
  levels.push_back({true, 0});
}

void JSONWriter::Key(std::string_view k) {
  RW_DCHECK(!levels.empty() && levels.back().object && !afterKey, "JSONWriter: misplaced key");
  Level& top = levels.back();
  if (top.count > 0) out.push_back(',');
  top.count++;
  if (indenting) newline(levels.size());
  AppendJSONString(out, k, opts.escapeHtml);
  out.push_back(':');
  if (indenting) out.push_back(' ');
  afterKey = true;
}

void JSONWriter::EndObject() {
  RW_DCHECK(!levels.empty() && levels.back().object && !afterKey, "JSONWriter: misplaced end");
  size_t count = levels.back().count;
  levels.pop_back();
  if (indenting && count > 0) newline(levels.size());
  out.push_back('}');
}

void JSONWriter::BeginArray() {
  beforeValue();
  out.push_back('[');
  levels.push_back({false, 0});
}

void JSONWriter::EndArray() {
  RW_DCHECK(!levels.empty() && !levels.back().object, "JSONWriter: misplaced end");
  size_t count = levels.back().count;
  levels.pop_back();
  if (indenting && count > 0) newline(levels.size());
  out.push_back(']');
}

void JSONWriter::Null() {
  beforeValue();
  out += "null";
}

void JSONWriter::Bool(bool b) {
  beforeValue();
  out += b ? "true" : "false";
}

void JSONWriter::Int(int64_t i) {
  beforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

void JSONWriter::Uint(uint64_t u) {
  beforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, res.ptr);
}

Status JSONWriter::Float(double d) {
  if (!std::isfinite(d)) return Error(unsupportedFloat(d));
  beforeValue();
  AppendJSONFloat(out, d);
  return OkStatus();
}

void JSONWriter::String(std::string_view s) {
  beforeValue();
  AppendJSONString(out, s, opts.escapeHtml);
}

void JSONWriter::NumberLiteral(std::string_view literal) {
  beforeValue();
  out += literal;
}

namespace {

// One member of an object being written: key text and value.
struct Member {
  std::string_view key;
  const Value* value;
};

// Appends the members of a map or record to `members` in writing order. Map keys must be all
// strings or all integers of one kind; integer keys are written as decimal text, kept in
// `keyTexts` (a deque, so the texts do not move while more are added).
Status appendMembers(const Value& v, std::vector<Member>& members,
                     std::deque<std::string>& keyTexts) {
  if (v.IsRecord()) {
    for (const auto& [name, value] : v.AsRecord()) members.push_back({name, &value});
    return OkStatus();
  }
  const auto& entries = v.AsMap();
  if (entries.empty()) return OkStatus();
  Value::Kind keyKind = entries.front().first.kind();
  for (const auto& entry : entries) {
    if (entry.first.kind() != keyKind) return Error("json: unsupported type: map with mixed keys");
  }
  const size_t first = members.size();
  switch (keyKind) {
    case Value::Kind::String:
      for (const auto& [k, value] : entries) members.push_back({k.AsString(), &value});
      break;
    case Value::Kind::Int:
    case Value::Kind::Uint:
      for (const auto& [k, value] : entries) {
        keyTexts.push_back(keyKind == Value::Kind::Int ? std::to_string(k.AsInt())
                                                       : std::to_string(k.AsUint()));
        members.push_back({keyTexts.back(), &value});
      }
      break;
    default:
      return Error("json: unsupported type: map with " + std::string(KindName(keyKind)) + " keys");
  }
  // Entries are contiguous, so comparing value addresses keeps repeated keys in entry order.
  auto before = [](const Member& a, const Member& b) {
    return a.key < b.key || (a.key == b.key && a.value < b.value);
  };
  auto begin = members.begin() + static_cast<std::ptrdiff_t>(first);
  if (!std::is_sorted(begin, members.end(), before)) std::sort(begin, members.end(), before);
  return OkStatus();
}

}  // namespace

// Written with an explicit stack of open containers, so any depth is safe. The members of all
// open objects share one vector, each frame owning a range at its end.
Status JSONWriter::WriteValue(const Value& root) {
  struct Frame {
    const Value* container;
    size_t next;          // index of the next element or member
    size_t membersBegin;  // objects: their range in `members`, up to the next frame's
    size_t membersEnd;
    size_t keyTextsBegin;
  };
  std::vector<Frame> frames;
  std::vector<Member> members;
  std::deque<std::string> keyTexts;
  const Value* cur = &root;
  for (;;) {
    if (cur != nullptr) {
      switch (cur->kind()) {
        case Value::Kind::None:
        case Value::Kind::NullMarker:
          Null();
          break;
        case Value::Kind::UndefinedMarker:
          return Error("json: unsupported value: undefined");
        case Value::Kind::Bool:
          Bool(cur->AsBool());
          break;
        case Value::Kind::Int:
          Int(cur->AsInt());
          break;
        case Value::Kind::Uint:
          Uint(cur->AsUint());
          break;
        case Value::Kind::Float:
          RW_RETURN_IF_ERROR(Float(cur->AsFloat()));
          break;
        case Value::Kind::String:
          String(cur->AsString());
          break;
        case Value::Kind::List:
          BeginArray();
          frames.push_back({cur, 0, 0, 0, 0});
          break;
        case Value::Kind::Map:
        case Value::Kind::Record: {
          Frame frame{cur, members.size(), members.size(), 0, keyTexts.size()};
          RW_RETURN_IF_ERROR(appendMembers(*cur, members, keyTexts));
          frame.membersEnd = members.size();
          BeginObject();
          frames.push_back(frame);
          break;
        }
      }
      cur = nullptr;
    }
    if (frames.empty()) return OkStatus();
    Frame& top = frames.back();
    if (top.container->IsList()) {
      const auto& items = top.container->AsList();
      if (top.next < items.size()) {
        cur = &items[top.next++];
      } else {
        EndArray();
        frames.pop_back();
      }
    } else if (top.next < top.membersEnd) {
      const Member& m = members[top.next++];
      Key(m.key);
      cur = m.value;
    } else {
      EndObject();
      members.resize(top.membersBegin);
      keyTexts.resize(top.keyTextsBegin);
      frames.pop_back();
    }
  }
}

namespace {

// Replays a parsed document into a writer.
class RawCopier final : public JsonSaxHandler {
 public:
  explicit RawCopier(JSONWriter& w) : w(w) {}
  bool Null() override {
    w.Null();
    return true;
  }
  bool Bool(bool b) override {
    w.Bool(b);
    return true;
  }
  bool Int(int64_t i) override {
    w.Int(i);
    return true;
  }
  bool Float(double d) override { return w.Float(d).has_value(); }
  bool Number(std::string_view literal) override {
    w.NumberLiteral(literal);
    return true;
  }
  bool String(std::string_view s) override {
    w.String(s);
    return true;
  }
  bool Key(std::string_view k) override {
    w.Key(k);
    return true;
  }
  bool StartObject() override {
    w.BeginObject();
    return true;
  }
  bool EndObject(size_t) override {
    w.EndObject();
    return true;
  }
  bool StartArray() override {
    w.BeginArray();
    return true;
  }
  bool EndArray(size_t) override {
    w.EndArray();
    return true;
  }

 private:
  JSONWriter& w;
};

}  // namespace

Status JSONWriter::Raw(std::string_view json) {
  // Validate first so that nothing is written for an invalid document.
  RW_RETURN_IF_ERROR(CheckJson(json));
  RawCopier copier(*this);
  return ParseJsonEvents(json, copier, {JsonNumbers::Text});
}

Result<std::string> WriteJSON(const Value& v, const JSONWriteOptions& opts) {
  std::string out;
  JSONWriter w(out, opts);
  RW_RETURN_IF_ERROR(w.WriteValue(v));
  return out;
}

}  // namespace ruleward::util
