// Differential test of the decimal import against Python's decimal module: a few thousand
// generated operations (seeded, so every run is the same) go through the plugin's request
// interface and through /usr/bin/python3 with the same precision, exponent range, rounding and
// error conditions, and the result texts ("ERR" for an error) must agree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "imports/decimal/decimal.h"
#include "util/testing/temp_dir.h"

namespace ruleward::imports::decimal {
namespace {

using util::Value;

// A fixed interpreter path; the test is skipped when the file there is not executable.
constexpr const char* Python = "/usr/bin/python3";

// Reads "OP X [Y]" lines and prints one result per line.
constexpr const char* Script = R"PY(
import sys
from decimal import *

strict = Context(prec=100, rounding=ROUND_HALF_UP, Emin=-100000, Emax=100000, capitals=1,
                 clamp=0, flags=[],
                 traps=[Overflow, Underflow, Subnormal, DivisionByZero, InvalidOperation])
quiet = strict.copy()
quiet.traps[InvalidOperation] = False

BIN = {'add': 'add', 'sub': 'subtract', 'mul': 'multiply', 'div': 'divide',
       'mod': 'remainder', 'pow': 'power'}
UN = {'exp': 'exp', 'ln': 'ln', 'log10': 'log10', 'sqrt': 'sqrt'}
CMP = {'is': lambda r: r == 0, 'is_not': lambda r: r != 0, 'lt': lambda r: r < 0,
       'lte': lambda r: r <= 0, 'gt': lambda r: r > 0, 'gte': lambda r: r >= 0}

class Refused(Exception):
    pass

def go(c, op, xs, ys):
    x = c.create_decimal(xs)
    y = c.create_decimal(ys) if ys is not None else None
    if op in ('div', 'mod') and y.is_zero():
        raise Refused()
    if op in BIN:
        return str(getattr(c, BIN[op])(x, y))
    if op in UN:
        return str(getattr(c, UN[op])(x))
    if op == 'ceil':
        return str(x.to_integral_value(rounding=ROUND_CEILING, context=c))
    if op == 'floor':
        return str(x.to_integral_value(rounding=ROUND_FLOOR, context=c))
    if op == 'abs':
        return str(x.copy_abs())
    if op == 'neg':
        return str(x.copy_negate())
    r = x.compare(y, context=c)
    if r.is_nan():
        return 'false'
    return 'true' if CMP[op](int(r)) else 'false'

for line in sys.stdin:
    parts = line.split()
    op, xs, ys = parts[0], parts[1], parts[2] if len(parts) > 2 else None
    try:
        try:
            out = go(strict, op, xs, ys)
        except InvalidOperation as e:
            # An invalid operation gives NaN, except the division conditions, which fail.
            if 'DivisionImpossible' in str(e) or 'DivisionUndefined' in str(e):
                raise Refused()
            out = go(quiet, op, xs, ys)
    except (Refused, DecimalException):
        out = 'ERR'
    print(out)
)PY";

// Operation names sent to the plugin; the script's tables accept these same spellings.
const char* const Binary[] = {"add", "sub", "mul", "div", "mod", "pow"};
const char* const Unary[] = {"exp", "ln", "log10", "sqrt", "ceil", "floor", "abs", "neg"};
// Membership in Compare also decides below whether the request reads the string field.
const char* const Compare[] = {"is", "is_not", "lt", "lte", "gt", "gte"};

// Wraps a seeded mt19937_64, so the same seed always yields the same operations.
class generator {
 public:
  explicit generator(uint64_t seed) : rng(seed) {}

  // Both bounds are inclusive.
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  std::string digits(int n) {
    std::string s;
    // The first digit is never 0, so an n-digit string has exactly n significant digits.
    for (int i = 0; i < n; i++) s += static_cast<char>('0' + between(i == 0 ? 1 : 0, 9));
    return s;
  }

  // An operand text: mostly finite numbers of 1 to 20 digits, some around the precision
  // (95 to 110 digits, so rounding happens on reading), zeros, specials, and exponents near
  // the ends of the range.
  std::string operand(int maxDigits = 110, int maxExp = 30) {
    // kind picks the case: 0 to 3 give specials, 4 to 8 zeros, 9 to 29 long operands and 30 to 99
    // short ones. Kinds 9 to 33 also get exponents near the ends of the range.
    int kind = between(0, 99);
    if (kind < 4) {
      const char* specials[] = {"NaN", "Infinity", "-Infinity", "sNaN"};
      return specials[between(0, 3)];
    }
    if (kind < 9) {
      const char* zeros[] = {"0", "-0", "0E-5", "0.000", "0E+3"};
      return zeros[between(0, 4)];
    }
    // The max keeps the range valid when maxDigits is below 95, and the min on the next line cuts
    // the count back, so operand(30, 3) gives 30-digit long operands.
    int n = kind < 30 ? between(95, std::max(95, maxDigits)) : between(1, std::min(20, maxDigits));
    n = std::min(n, maxDigits);
    // Negative extremes reach down to -100100, beyond the range, so underflowing and subnormal
    // values appear.
    int exp = kind < 34 ? (between(0, 1) ? between(99880, 100000) : -between(99880, 100100))
                        : between(-maxExp, maxExp);
    std::string s = between(0, 3) == 0 ? "-" : "";
    s += digits(n);
    // Half of the ties: a last digit of 5 after the precision boundary.
    if (n > 100 && between(0, 1)) s[s.size() - 1] = '5';
    // The written exponent is shifted down by half the digit count; for n = 10 and exp = 4 it is
    // -1.
    s += "E" + std::to_string(exp - n / 2);
    return s;
  }

 private:
  std::mt19937_64 rng;
};

sdk::GetKey call(std::string name, std::vector<Value> args) {
  return {std::move(name), std::move(args)};
}

// The import's answer for one operation: the result's text, "true"/"false", or "ERR".
std::string viaImport(sdk::Plugin& p, const std::string& op, const std::string& x,
                      const std::string* y) {
  // One request walks a chain of keys: new(x) makes the value, then op applies the operation, and,
  // except for comparisons, which already return a bool, a string read returns the result's text.
  sdk::GetReq req;
  req.ExecId = 1;
  req.KeyId = 42;
  req.Keys.push_back(call("new", {Value::String(x)}));
  req.Keys.push_back(
      call(op, y != nullptr ? std::vector<Value>{Value::String(*y)} : std::vector<Value>{}));
  bool comparison = std::find(std::begin(Compare), std::end(Compare), op) != std::end(Compare);
  if (!comparison) req.Keys.push_back({"string", std::nullopt});
  util::Result<std::vector<sdk::GetResult>> r = p.Get({&req, 1});
  // Any failure of the request, such as a division by zero or an overflow, counts as ERR, which
  // matches the script's error line.
  if (!r.has_value()) return "ERR";
  const Value& v = r->at(0).Value;
  if (v.IsBool()) return v.AsBool() ? "true" : "false";
  if (v.IsString()) return v.AsString();
  // Any other kind cannot equal a script line, so it shows up as a mismatch.
  return "unexpected " + v.DebugString();
}

TEST(DecimalDifferentialTest, AgreesWithPython) {
  if (access(Python, X_OK) != 0) GTEST_SKIP() << Python << " is not available";
  std::shared_ptr<sdk::Plugin> p = New();
  ASSERT_TRUE(p->Configure(Value()).has_value());

  // With a fixed seed, every run generates the same 3000 operations.
  generator g(20261215);
  std::ostringstream input;
  std::vector<std::string> lines, ours;
  for (int i = 0; i < 3000; i++) {
    // k runs from 0 to 19: 0 to 5 pick a binary operation, 6 to 13 a unary one and 14 to 19 a
    // comparison, so each operation is about equally likely.
    int k = g.between(0, 19);
    std::string op, x, y;
    bool hasY = true;
    if (k < 6) {
      op = Binary[k];
      if (op == "pow") {
        // Small operands keep powers quick; integral exponents are exact powers.
        x = g.operand(30, 3);
        // Half the exponents are integers from -60 to 60; the rest are short decimals of up to 4
        // digits.
        y = g.between(0, 1) ? std::to_string(g.between(-60, 60)) : g.operand(4, 2);
      } else if (op == "mod" || op == "div") {
        x = g.operand();
        // About one divisor in ten is 0, so the zero checks are reached.
        y = g.between(0, 9) == 0 ? "0" : g.operand();
      } else {
        x = g.operand();
        y = g.operand();
      }
    } else if (k < 14) {
      op = Unary[k - 6];
      hasY = false;
      x = (op == "exp") ? g.operand(40, 3) : g.operand();
      // A quarter of the ln, log10 and exp operands are redrawn with up to 110 digits and the
      // default exponent range.
      if ((op == "ln" || op == "log10" || op == "exp") && g.between(0, 3) == 0) x = g.operand(110);
    } else {
      op = Compare[k - 14];
      x = g.operand();
      // A quarter of comparisons compare an operand with itself, which reaches the equal case and
      // NaN against NaN.
      y = g.between(0, 3) == 0 ? x : g.operand();
    }
    std::string line = op + " " + x + (hasY ? " " + y : "");
    lines.push_back(line);
    input << line << "\n";
    // The plugin answers each line now; the script answers all lines afterwards, in order, so line
    // i of its output pairs with ours[i].
    ours.push_back(viaImport(*p, op, x, hasY ? &y : nullptr));
  }

  util::testing::TempDir dir("decimal-diff");
  const std::string scriptPath = dir.Path() + "/check.py";
  const std::string inputPath = dir.Path() + "/ops.txt";
  std::ofstream(scriptPath) << Script;
  std::ofstream(inputPath) << input.str();
  std::string cmd = std::string(Python) + " " + scriptPath + " < " + inputPath;
  FILE* out = popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  // pclose returns the interpreter's exit status, and anything non-zero fails the test before any
  // comparison.
  ASSERT_EQ(pclose(out), 0) << "python3 failed";

  std::vector<std::string> theirs;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) theirs.push_back(l);
  ASSERT_EQ(theirs.size(), lines.size());

  int mismatches = 0, errors = 0, nans = 0, rounded = 0;
  for (size_t i = 0; i < lines.size(); i++) {
    if (ours[i] == "ERR") errors++;
    if (ours[i] == "NaN" || ours[i] == "-NaN") nans++;
    // A text longer than 100 characters counts as a full-precision result, such as 100 digits plus
    // an exponent.
    if (ours[i].size() > 100) rounded++;
    // Every mismatch is counted, but only the first 20 are reported.
    if (ours[i] != theirs[i] && ++mismatches <= 20) {
      ADD_FAILURE() << lines[i] << "\n  import: " << ours[i] << "\n  python: " << theirs[i];
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The generated operations reach errors, NaN results and results at full precision.
  EXPECT_GT(errors, 50);
  EXPECT_GT(nans, 50);
  EXPECT_GT(rounded, 200);
}

}  // namespace
}  // namespace ruleward::imports::decimal
