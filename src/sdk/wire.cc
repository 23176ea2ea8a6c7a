/*
 * Holds the non-template helpers of wire decoding and text form. `ToString` names wire type
 * numbers for error messages and for `AppendWireText`. `AppendWireFloat` writes float fields in a
 * shortest-%g layout.
 */
#include "sdk/wire.h"

#include <charconv>
#include <cmath>
#include <string>

namespace ruleward::sdk {

// Numbers outside the enumeration fall out of the switch to decimal; for example, 9 gives "9".
std::string ToString(WireType t) {
  switch (t) {
    case WireType::INVALID:
      return "INVALID";
    case WireType::UNDEFINED:
      return "UNDEFINED";
    case WireType::NULL_:
      return "NULL";
    case WireType::BOOL:
      return "BOOL";
    case WireType::INT:
      return "INT";
    case WireType::FLOAT:
      return "FLOAT";
    case WireType::STRING:
      return "STRING";
    case WireType::LIST:
      return "LIST";
    case WireType::MAP:
      return "MAP";
  }
  return std::to_string(static_cast<int>(t));
}

void AppendWireFloat(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  // Shortest round-trip digits in scientific form, laid out as a shortest %g conversion does:
  // a decimal exponent below -4 or of 6 and more is written with "e", anything else plainly.
  char buf[64];
  // 64 bytes hold any double in shortest scientific form.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  // The exponent text has a sign and at least two digits, such as "+21" or "-04", which `stoi`
  // parses.
  int exp = std::stoi(sci.substr(e + 1));
  // The sign is removed so that `digits` holds only digits; it is written back before the layout.
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  if (neg) out += '-';
  // Exponent form, padded to two digits: 1e21 gives "1e+21" and 1e-5 gives "1e-05"; 0.0001
  // (exponent -4) stays plain.
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return;
  }
  // For example, 0.00123 ("1.23e-03") gives "0." plus 2 zeros plus "123", which is "0.00123".
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return;
  }
  // `intLen` digits go before the point: 123.45 gives "123.45", 1500 ("1.5e+03") gives "15" padded
  // to "1500", and 0 gives "0".
  size_t intLen = static_cast<size_t>(exp) + 1;
  if (digits.size() <= intLen) {
    out += digits;
    out.append(intLen - digits.size(), '0');
  } else {
    out.append(digits, 0, intLen);
    out += '.';
    out.append(digits, intLen);
  }
}

}  // namespace ruleward::sdk
