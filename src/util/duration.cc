#include "util/duration.h"

#include <cstdint>

#include "util/utf8.h"

namespace ruleward::util {
namespace {

constexpr uint64_t Nanosecond = 1;
constexpr uint64_t Microsecond = 1000 * Nanosecond;
constexpr uint64_t Millisecond = 1000 * Microsecond;
constexpr uint64_t Second = 1000 * Millisecond;
constexpr uint64_t Minute = 60 * Second;
constexpr uint64_t Hour = 60 * Minute;
constexpr uint64_t Limit = uint64_t{1} << 63;  // magnitude of the most negative duration

// The output is built backwards from the end of a fixed buffer; the longest duration,
// "-2562047h47m16.854775808s", needs 25 bytes.
struct Backwards {
  char buf[32];
  int w = sizeof(buf);

  void Put(char c) { buf[--w] = c; }
  void PutStr(std::string_view s) {
    for (size_t i = s.size(); i > 0; --i) Put(s[i - 1]);
  }
  // Writes the fraction v / 10^prec without trailing zeros (and without the point when the
  // fraction is zero); returns the integer part.
  uint64_t PutFrac(uint64_t v, int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      uint64_t digit = v % 10;
      print = print || digit != 0;
      if (print) Put(static_cast<char>('0' + digit));
      v /= 10;
    }
    if (print) Put('.');
    return v;
  }
  void PutInt(uint64_t v) {
    if (v == 0) {
      Put('0');
      return;
    }
    while (v > 0) {
      Put(static_cast<char>('0' + v % 10));
      v /= 10;
    }
  }
  std::string Str() const { return std::string(buf + w, sizeof(buf) - w); }
};

// Quotes `s` for duration messages: double quotes, with `"` and `\` escaped and every byte of
// a non-ASCII or control character written as \xNN.
std::string quoteDuration(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    DecodedRune r = DecodeRune(s.substr(i));
    if (r.rune >= 0x80 || r.rune < ' ') {
      for (int j = 0; j < r.width; ++j) {
        auto b = static_cast<unsigned char>(s[i + j]);
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 0xF];
      }
    } else {
      if (r.rune == '"' || r.rune == '\\') out += '\\';
      out += static_cast<char>(r.rune);
    }
    i += static_cast<size_t>(r.width);
  }
  out += '"';
  return out;
}

Error invalidDuration(std::string_view orig) {
  return Error("time: invalid duration " + quoteDuration(orig));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes leading [0-9]* from `s`; false on overflow past 2^63.
bool leadingInt(std::string_view& s, uint64_t& x) {
  size_t i = 0;
  x = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (x > Limit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > Limit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes leading [0-9]* from `s` as a fraction x / scale. Digits beyond the precision of
// 63 bits are consumed and ignored.
void leadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  size_t i = 0;
  x = 0;
  scale = 1;
  bool overflow = false;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (overflow) continue;
    if (x > (Limit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > Limit) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

bool unitValue(std::string_view u, uint64_t& unit) {
  struct Entry {
    std::string_view name;
    uint64_t value;
  };
  static constexpr Entry units[] = {
      {"ns", Nanosecond},
      {"us", Microsecond},
      {"\xC2\xB5s", Microsecond},  // U+00B5 micro sign
      {"\xCE\xBCs", Microsecond},  // U+03BC Greek mu
      {"ms", Millisecond},
      {"s", Second},
      {"m", Minute},
      {"h", Hour},
  };
  for (const Entry& e : units) {
    if (e.name == u) {
      unit = e.value;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string FormatDuration(Duration d) {
  int64_t n = d.count();
  bool neg = n < 0;
  uint64_t u = static_cast<uint64_t>(n);
  if (neg) u = -u;

  Backwards b;
  if (u < Second) {
    int prec;
    b.Put('s');
    if (u == 0) {
      b.Put('0');
      return b.Str();
    } else if (u < Microsecond) {
      prec = 0;
      b.Put('n');
    } else if (u < Millisecond) {
      prec = 3;
      b.PutStr("\xC2\xB5");  // µ, U+00B5
    } else {
      prec = 6;
      b.Put('m');
    }
    u = b.PutFrac(u, prec);
    b.PutInt(u);
  } else {
    b.Put('s');
    u = b.PutFrac(u, 9);
    b.PutInt(u % 60);  // seconds
    u /= 60;
    if (u > 0) {
      b.Put('m');
      b.PutInt(u % 60);  // minutes
      u /= 60;
      // Hours are the largest unit: days vary in length.
      if (u > 0) {
        b.Put('h');
        b.PutInt(u);
      }
    }
  }
  if (neg) b.Put('-');
  return b.Str();
}

Result<Duration> ParseDuration(std::string_view s) {
  const std::string_view orig = s;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return invalidDuration(orig);

  uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalidDuration(orig);

    size_t before = s.size();
    uint64_t v;
    if (!leadingInt(s, v)) return invalidDuration(orig);
    bool pre = before != s.size();

    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t afterPoint = s.size();
      leadingFraction(s, f, scale);
      post = afterPoint != s.size();
    }
    if (!pre && !post) return invalidDuration(orig);  // no digits, as in ".s"

    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
    if (i == 0) return Error("time: missing unit in duration " + quoteDuration(orig));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit;
    if (!unitValue(u, unit)) {
      return Error("time: unknown unit " + quoteDuration(u) + " in duration " +
                   quoteDuration(orig));
    }
    if (v > Limit / unit) return invalidDuration(orig);
    v *= unit;
    if (f > 0) {
      // A double keeps fractions of an hour exact to the nanosecond: f*unit/scale <= 3.6e12.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > Limit) return invalidDuration(orig);
    }
    d += v;
    if (d > Limit) return invalidDuration(orig);
  }
  if (neg) return Duration(static_cast<int64_t>(-d));
  if (d > Limit - 1) return invalidDuration(orig);
  return Duration(static_cast<int64_t>(d));
}

}  // namespace ruleward::util
