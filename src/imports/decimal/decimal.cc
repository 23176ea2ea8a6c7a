/*
 * Wraps libmpdec decimals as plugin namespaces. rootNS turns text, integers, floats or a decimal's
 * map form into a value through parseDecimalInput, and each value is a decimalNS that holds a
 * shared, read-only context and an immutable Dec. Every operation allocates a fresh result, runs a
 * quiet library call in the context, and passes the status through finish, which either fails on
 * an error condition or hands the result to a Dec that is wrapped as a new decimalNS. Field reads
 * other than string build the whole map form once per value and reuse it.
 */
#include "imports/decimal/decimal.h"

#include <fmt/format.h>
#include <mpdecimal.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sdk/framework/framework.h"
#include "util/quote.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward::imports::decimal {
namespace {

using framework::ValueMap;
using util::Value;

// The conditions that fail an operation. An invalid operation is not among them: its result
// is NaN.
constexpr uint32_t ErrorConditions = MPD_Overflow | MPD_Underflow | MPD_Subnormal |
                                     MPD_Division_undefined | MPD_Division_by_zero |
                                     MPD_Division_impossible | MPD_Malloc_error;

// Deleter for the unique_ptr of a result still being built and for the shared_ptr of a finished
// Dec, so a value is freed with mpd_del whichever owner drops it last.
struct mpdDelete {
  void operator()(mpd_t* d) const { mpd_del(d); }
};

// An immutable decimal.
using Dec = std::shared_ptr<const mpd_t>;

// A fresh decimal to write a result into; null only when memory runs out.
std::unique_ptr<mpd_t, mpdDelete> fresh() { return std::unique_ptr<mpd_t, mpdDelete>(mpd_qnew()); }

// Renders the condition bits in status as the library's list of condition names; if the printer
// reports a failure, a generic message is returned instead.
util::Error conditionError(uint32_t status) {
  char buf[MPD_MAX_FLAG_LIST];
  if (mpd_snprint_flags(buf, sizeof buf, status) < 0) return util::Error("decimal error");
  return util::Error(buf);
}

// Uses the same wording as an allocation failure reported from inside a library call.
util::Error outOfMemory() { return conditionError(MPD_Malloc_error); }

// The result `r` of an operation that reported `status`.
util::Result<Dec> finish(std::unique_ptr<mpd_t, mpdDelete> r, uint32_t status) {
  // Only bits in ErrorConditions fail the call; others, such as Inexact, Rounded or
  // Invalid_operation with its NaN result, let the value through. Masking keeps those harmless
  // flags out of the message. On failure r still owns the result and frees it.
  if (status & ErrorConditions) return conditionError(status & ErrorConditions);
  return Dec(r.release(), mpdDelete());
}

// Scientific text with an upper-case E, selected by the 1 argument; the library's buffer is copied
// and then freed with mpd_free. When conversion returns null, the text NaN is returned.
std::string sci(const mpd_t* d) {
  char* s = mpd_to_sci(d, 1);
  if (s == nullptr) return "NaN";
  std::string out(s);
  mpd_free(s);
  return out;
}

// Arithmetic settings shared by every value made from one root. ctx is used for parsing and for
// every operation, and it is only read through a shared_ptr<const context> after construction.
struct context {
  mpd_context_t ctx;
  // The library's base context for comparisons: no precision limit.
  mpd_context_t base;

  context() {
    // Starting from the maximal context keeps every field that is not set below at the library's
    // widest setting; precision and exponent range are then narrowed.
    mpd_maxcontext(&ctx);
    ctx.prec = DecimalPrecision;
    ctx.emax = 100000;
    ctx.emin = -100000;
    // Ties round away from zero, so at one digit 2.5 becomes 3 and -2.5 becomes -3.
    ctx.round = MPD_ROUND_HALF_UP;
    // With no traps, conditions are only recorded in the status word that finish inspects and
    // never raise anything.
    ctx.traps = 0;
    ctx.status = 0;
    ctx.clamp = 0;
    mpd_maxcontext(&base);
    base.traps = 0;
  }
};

// Syntax errors are checked before finish so that unparsable text gets a message quoting it rather
// than a condition list. The copy into s gives the library a NUL-terminated string, and texts
// longer than 100 digits are rounded to the precision as they are read.
util::Result<Dec> fromText(const context& c, std::string_view text) {
  auto r = fresh();
  if (r == nullptr) return outOfMemory();
  uint32_t status = 0;
  std::string s(text);
  mpd_qset_string(r.get(), s.c_str(), &c.ctx, &status);
  if (status & MPD_Conversion_syntax) {
    return util::Error(fmt::format("unable to parse decimal value: {} is not a decimal number",
                                   util::Quote(text)));
  }
  return finish(std::move(r), status);
}

// Picks a conversion by the host value's kind. None and NullMarker fail, and any kind without a
// case falls to the default error.
util::Result<Dec> parseDecimalInput(const context& c, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None:
    case Value::Kind::NullMarker:
      return util::Error("nil input to decimal parser");
    case Value::Kind::String:
      return fromText(c, v.AsString());
    case Value::Kind::Int:
    case Value::Kind::Uint: {
      auto r = fresh();
      if (r == nullptr) return outOfMemory();
      uint32_t status = 0;
      if (v.IsInt()) {
        // Every 64-bit integer has at most 20 digits, well within the 100-digit precision, so
        // these conversions are exact.
        mpd_qset_i64(r.get(), v.AsInt(), &c.ctx, &status);
      } else {
        mpd_qset_u64(r.get(), v.AsUint(), &c.ctx, &status);
      }
      return finish(std::move(r), status);
    }
    case Value::Kind::Float: {
      // The shortest text that reads back as the same float, in exponential form, so 0.1 is
      // exactly 0.1.
      char buf[64];
      // With no precision argument, to_chars writes the shortest text that reads back as the same
      // double. For example, 0.1 becomes 1e-01, which parses as exactly 0.1 rather than as the
      // binary value's long expansion.
      auto res = std::to_chars(buf, buf + sizeof buf, v.AsFloat(), std::chars_format::scientific);
      return fromText(c, std::string_view(buf, res.ptr - buf));
    }
    case Value::Kind::Map:
    case Value::Kind::Record: {
      // The entry is decoded as text; other scalars convert weakly to their text form.
      const Value* s = v.Find("string");
      std::string text;
      if (s == nullptr || s->IsNone()) {
        text = "";
      } else if (s->IsString()) {
        text = s->AsString();
      } else if (s->IsInt()) {
        text = std::to_string(s->AsInt());
      } else if (s->IsUint()) {
        text = std::to_string(s->AsUint());
      } else if (s->IsBool()) {
        text = s->AsBool() ? "1" : "0";
      } else if (s->IsFloat()) {
        char buf[64];
        // Plain to_chars with no format gives the shortest round-trip text, in either fixed or
        // scientific form.
        auto res = std::to_chars(buf, buf + sizeof buf, s->AsFloat());
        text.assign(buf, res.ptr);
      } else {
        return util::Error(fmt::format("'string' expected type 'string', got unconvertible type {}",
                                       util::Quote(util::KindName(s->kind()))));
      }
      // A missing string entry, a None entry and an empty string all end here.
      if (text.empty()) return util::Error("unexpected blank value for 'string'");
      return fromText(c, text);
    }
    default:
      return util::Error(fmt::format("unknown decimal format: {}", util::KindName(v.kind())));
  }
}

using binaryOp = void (*)(mpd_t*, const mpd_t*, const mpd_t*, const mpd_context_t*, uint32_t*);
using unaryOp = void (*)(mpd_t*, const mpd_t*, const mpd_context_t*, uint32_t*);

// Declared ahead of its definition because the operation closures below return their results
// wrapped as new values, and decimalNS is defined after them.
framework::Value wrap(std::shared_ptr<const context> c, Dec d);

// Returns a one-argument function bound to x. It parses the argument, then runs op(x, y) in the
// operation context. A non-null zeroMessage rejects a zero divisor of either sign, 0 or -0, before
// the library is called, so the error carries that message instead of a condition name.
framework::Func binary(std::shared_ptr<const context> c, Dec x, binaryOp op,
                       const char* zeroMessage) {
  return framework::Func{{sdk::HostType::Any()},
                         [c = std::move(c), x = std::move(x), op, zeroMessage](
                             std::span<const Value> args) -> util::Result<framework::Value> {
                           RW_ASSIGN_OR_RETURN(Dec y, parseDecimalInput(*c, args[0]));
                           if (zeroMessage != nullptr && mpd_iszero(y.get())) {
                             return util::Error(zeroMessage);
                           }
                           auto r = fresh();
                           if (r == nullptr) return outOfMemory();
                           uint32_t status = 0;
                           op(r.get(), x.get(), y.get(), &c->ctx, &status);
                           RW_ASSIGN_OR_RETURN(Dec out, finish(std::move(r), status));
                           return wrap(c, std::move(out));
                         }};
}

// Returns a no-argument function that applies op to x. Any condition in ErrorConditions, such as
// overflow from exp of a large value, fails the call.
framework::Func unary(std::shared_ptr<const context> c, Dec x, unaryOp op) {
  return framework::Func{{},
                         [c = std::move(c), x = std::move(x),
                          op](std::span<const Value>) -> util::Result<framework::Value> {
                           auto r = fresh();
                           if (r == nullptr) return outOfMemory();
                           uint32_t status = 0;
                           op(r.get(), x.get(), &c->ctx, &status);
                           RW_ASSIGN_OR_RETURN(Dec out, finish(std::move(r), status));
                           return wrap(c, std::move(out));
                         }};
}

// Ceiling and floor round to an integral value in a direction; infinities are integral values
// of themselves (the library's own ceiling and floor make them NaN).
void ceilingOf(mpd_t* r, const mpd_t* a, const mpd_context_t* ctx, uint32_t* status) {
  if (mpd_isinfinite(a)) {
    mpd_qcopy(r, a, status);
    return;
  }
  mpd_qceil(r, a, ctx, status);
}

void floorOf(mpd_t* r, const mpd_t* a, const mpd_context_t* ctx, uint32_t* status) {
  if (mpd_isinfinite(a)) {
    mpd_qcopy(r, a, status);
    return;
  }
  mpd_qfloor(r, a, ctx, status);
}

// abs and neg change only the sign flag, NaN and infinities included.
framework::Func copySign(std::shared_ptr<const context> c, Dec x, bool negate) {
  return framework::Func{{},
                         [c = std::move(c), x = std::move(x),
                          negate](std::span<const Value>) -> util::Result<framework::Value> {
                           auto r = fresh();
                           if (r == nullptr) return outOfMemory();
                           uint32_t status = 0;
                           // The copy calls ignore the context and never round, and they touch
                           // only the sign.
                           if (negate) {
                             mpd_qcopy_negate(r.get(), x.get(), &status);
                           } else {
                             mpd_qcopy_abs(r.get(), x.get(), &status);
                           }
                           RW_ASSIGN_OR_RETURN(Dec out, finish(std::move(r), status));
                           return wrap(c, std::move(out));
                         }};
}

// x compared with y in the base context; a NaN on either side makes every comparison false.
framework::Func comparison(std::shared_ptr<const context> c, Dec x, bool (*want)(int)) {
  return framework::Func{{sdk::HostType::Any()},
                         [c = std::move(c), x = std::move(x),
                          want](std::span<const Value> args) -> util::Result<framework::Value> {
                           RW_ASSIGN_OR_RETURN(Dec y, parseDecimalInput(*c, args[0]));
                           uint32_t status = 0;
                           // mpd_qcmp returns -1, 0 or 1, or INT_MAX when either side is NaN. The
                           // status it sets for a signaling NaN is ignored, so sNaN compares false
                           // instead of failing. The comparison is numeric, so 1.0 is 1.00.
                           int r = mpd_qcmp(x.get(), y.get(), &status);
                           if (r == INT_MAX) return framework::Value(Value::Bool(false));
                           return framework::Value(Value::Bool(want(r)));
                         }};
}

// The value's fields: string, sign, coefficient, exponent, float and int.
util::Result<ValueMap> buildMap(const context& c, const mpd_t* d) {
  // The scientific text is computed first because it also feeds the float field below.
  std::string text = sci(d);
  int64_t sign = mpd_isnegative(d) ? -1 : 1;
  // A zero of either sign, for example -0E+3, reports sign 0, while specials keep 1 or -1.
  if (!mpd_isspecial(d) && mpd_iszerocoeff(d)) sign = 0;
  // Infinities and NaN show a zero coefficient.
  std::string coefficient = "0";
  int64_t exponent = 0;
  if (!mpd_isspecial(d) && !mpd_iszerocoeff(d)) {
    // The coefficient's digits: the value with its sign cleared and exponent 0.
    auto tmp = fresh();
    if (tmp == nullptr) return outOfMemory();
    uint32_t status = 0;
    // The copy with its sign cleared and exponent set to 0 prints as the bare digits. For example,
    // 12.30 is stored as coefficient 1230 with exponent -2, and its coefficient text is 1230.
    mpd_qcopy(tmp.get(), d, &status);
    if (status & MPD_Malloc_error) return outOfMemory();
    mpd_set_positive(tmp.get());
    mpd_clear_flags(tmp.get());
    tmp->exp = 0;
    coefficient = sci(tmp.get());
  }
  // Specials keep exponent 0.
  if (!mpd_isspecial(d)) exponent = d->exp;

  Value floatV = Value::Undefined();
  Value intV = Value::Undefined();
  if (!mpd_isspecial(d)) {
    // int truncates toward zero, for example -7.9 gives -7, by rounding in a copy of the operation
    // context with ROUND_DOWN.
    mpd_context_t down = c.ctx;
    down.round = MPD_ROUND_DOWN;
    auto whole = fresh();
    if (whole == nullptr) return outOfMemory();
    uint32_t status = 0;
    mpd_qround_to_int(whole.get(), d, &down, &status);
    if (status & MPD_Errors) {
      return util::Error(fmt::format("rounding error: {}", conditionError(status).Text()));
    }
    uint32_t getStatus = 0;
    // When the whole part does not fit in an int64, for example 1E+30, the get call sets a status
    // and int stays undefined.
    int64_t i = mpd_qget_i64(whole.get(), &getStatus);
    if (getStatus == 0) intV = Value::Int(i);
    // Out-of-range results keep the converter's infinity or zero.
    char* end = nullptr;
    double f = std::strtod(text.c_str(), &end);
    if (end == nullptr || *end != '\0') {
      return util::Error(fmt::format("syntax error parsing the decimal: {}", text));
    }
    floatV = Value::Float(f);
  } else if (mpd_isinfinite(d)) {
    floatV = Value::Float(mpd_isnegative(d) ? -HUGE_VAL : HUGE_VAL);
  } else if (mpd_isqnan(d)) {
    floatV = Value::Float(mpd_isnegative(d) ? -NAN : NAN);
  }

  // Entries are kept in a fixed order, and Get finds one by a linear scan.
  ValueMap m;
  m.reserve(6);
  m.emplace_back("string", framework::Value(Value::String(std::move(text))));
  m.emplace_back("sign", framework::Value(Value::Int(sign)));
  m.emplace_back("coefficient", framework::Value(Value::String(std::move(coefficient))));
  m.emplace_back("exponent", framework::Value(Value::Int(exponent)));
  m.emplace_back("float", framework::Value(floatV));
  m.emplace_back("int", framework::Value(intV));
  return m;
}

// A single decimal value exposed as a namespace, with fields through Get or AsMap and operations
// through Func. c and d are const shared pointers, so the functions it hands out share them and
// can outlive this object.
class decimalNS final : public framework::Call, public framework::Map {
 public:
  decimalNS(std::shared_ptr<const context> c, Dec d) : c(std::move(c)), d(std::move(d)) {}

  util::Result<framework::Value> Get(std::string_view key) override {
    // The text alone is the common question; it needs no other field.
    if (key == "string") return framework::Value(Value::String(sci(d.get())));
    // Any other key builds the cached map, or reuses it if already built. If the build failed, for
    // example on a rounding error, every later field read returns that same error.
    RW_ASSIGN_OR_RETURN(const ValueMap* m, mapForm());
    for (const auto& [k, v] : *m) {
      if (k == key) return v;
    }
    return util::Error(fmt::format("unsupported field: {}", key));
  }

  util::Result<ValueMap> AsMap() override {
    RW_ASSIGN_OR_RETURN(const ValueMap* m, mapForm());
    return *m;
  }

  // Searches the binary, unary and comparison tables in turn, then the sign copies, and returns a
  // function bound to this value, or nullopt for an unknown name. Aliases share one library call,
  // for example mod, modulo, rem and remainder all use the remainder with the same zero check.
  std::optional<framework::Func> Func(std::string_view key) override {
    static const struct {
      const char* name;
      binaryOp op;
      const char* zeroMessage;
    } binaries[] = {
        {"add", mpd_qadd, nullptr},
        {"sub", mpd_qsub, nullptr},
        {"subtract", mpd_qsub, nullptr},
        {"mul", mpd_qmul, nullptr},
        {"multiply", mpd_qmul, nullptr},
        {"div", mpd_qdiv, "divide by zero not allowed"},
        {"divide", mpd_qdiv, "divide by zero not allowed"},
        {"mod", mpd_qrem, "modulo by zero not allowed"},
        {"modulo", mpd_qrem, "modulo by zero not allowed"},
        {"rem", mpd_qrem, "modulo by zero not allowed"},
        {"remainder", mpd_qrem, "modulo by zero not allowed"},
        {"pow", mpd_qpow, nullptr},
        {"power", mpd_qpow, nullptr},
    };
    static const struct {
      const char* name;
      unaryOp op;
    } unaries[] = {
        {"exp", mpd_qexp},          {"ln", mpd_qln},       {"loge", mpd_qln},
        {"log", mpd_qlog10},        {"log10", mpd_qlog10}, {"sqrt", mpd_qsqrt},
        {"square_root", mpd_qsqrt}, {"ceil", ceilingOf},   {"ceiling", ceilingOf},
        {"floor", floorOf},
    };
    // Captureless lambdas convert to plain function pointers, so the tables can be static arrays.
    static const struct {
      const char* name;
      bool (*want)(int);
    } comparisons[] = {
        {"is", [](int r) { return r == 0; }},
        {"is_not", [](int r) { return r != 0; }},
        {"lt", [](int r) { return r < 0; }},
        {"less_than", [](int r) { return r < 0; }},
        {"lte", [](int r) { return r <= 0; }},
        {"less_than_or_equals", [](int r) { return r <= 0; }},
        {"gt", [](int r) { return r > 0; }},
        {"greater_than", [](int r) { return r > 0; }},
        {"gte", [](int r) { return r >= 0; }},
        {"greater_than_or_equals", [](int r) { return r >= 0; }},
    };
    for (const auto& b : binaries) {
      if (key == b.name) return binary(c, d, b.op, b.zeroMessage);
    }
    for (const auto& u : unaries) {
      if (key == u.name) return unary(c, d, u.op);
    }
    for (const auto& cmp : comparisons) {
      if (key == cmp.name) return comparison(c, d, cmp.want);
    }
    if (key == "abs" || key == "absolute") return copySign(c, d, false);
    if (key == "neg" || key == "negate") return copySign(c, d, true);
    return std::nullopt;
  }

 private:
  util::Result<const ValueMap*> mapForm() {
    // call_once builds the map at most once, even with concurrent readers. The result, whether a
    // value or an error, is stored in mapData, so every caller sees the same outcome. The returned
    // pointer lives as long as this namespace.
    std::call_once(once, [this] { mapData = buildMap(*c, d.get()); });
    if (!mapData->has_value()) return mapData->error();
    return &**mapData;
  }

  const std::shared_ptr<const context> c;
  const Dec d;

  std::once_flag once;
  std::optional<util::Result<ValueMap>> mapData;
};

// Wraps a finished decimal as a new namespace that shares context c.
framework::Value wrap(std::shared_ptr<const context> c, Dec d) {
  return framework::Value(std::make_shared<decimalNS>(std::move(c), std::move(d)));
}

// The import's root. It offers the nan field, constructors and predicates under Func, and
// Instantiate for rebuilding a value from stored state. Configure replaces c with a fresh default
// context, and values made earlier keep their old context through their own shared_ptr.
class rootNS final : public framework::Call, public framework::New, public framework::Root {
 public:
  util::Status Configure(const util::Value&) override {
    c = std::make_shared<const context>();
    return util::OkStatus();
  }

  util::Result<framework::Value> Get(std::string_view key) override {
    // Each read parses a new NaN value.
    if (key == "nan" || key == "NaN") {
      RW_ASSIGN_OR_RETURN(Dec n, fromText(*c, "NaN"));
      return wrap(c, std::move(n));
    }
    return util::Error(fmt::format("unsupported field: {}", key));
  }

  std::optional<framework::Func> Func(std::string_view key) override {
    using Args = std::span<const Value>;
    // The closures capture this shared_ptr by value rather than this, so the context they use
    // stays alive as long as the functions do.
    std::shared_ptr<const context> ctx = c;
    if (key == "new") {
      return framework::Func{{sdk::HostType::Any()},
                             [ctx](Args a) -> util::Result<framework::Value> {
                               RW_ASSIGN_OR_RETURN(Dec d, parseDecimalInput(*ctx, a[0]));
                               return wrap(ctx, std::move(d));
                             }};
    }
    if (key == "inf" || key == "infinity") {
      return framework::Func{
          {sdk::HostType::Int()}, [ctx](Args a) -> util::Result<framework::Value> {
            // The sign of the integer argument picks the infinity; zero and any positive value
            // give +Infinity.
            RW_ASSIGN_OR_RETURN(Dec d, fromText(*ctx, a[0].AsInt() < 0 ? "-Infinity" : "Infinity"));
            return wrap(ctx, std::move(d));
          }};
    }
    if (key == "is_nan" || key == "isnan") {
      return framework::Func{{sdk::HostType::Any()},
                             [ctx](Args a) -> util::Result<framework::Value> {
                               RW_ASSIGN_OR_RETURN(Dec d, parseDecimalInput(*ctx, a[0]));
                               // Both quiet and signaling NaN count as NaN.
                               return framework::Value(Value::Bool(mpd_isnan(d.get())));
                             }};
    }
    if (key == "is_infinite" || key == "isinfinite" || key == "is_inf" || key == "isinf") {
      return framework::Func{
          {sdk::HostType::Any(), sdk::HostType::Int()},
          [ctx](Args a) -> util::Result<framework::Value> {
            RW_ASSIGN_OR_RETURN(Dec d, parseDecimalInput(*ctx, a[0]));
            // The second argument chooses the sign to match: is_infinite(x, -1) is true only for
            // -Infinity, and any non-negative argument is true only for +Infinity.
            bool negative = a[1].AsInt() < 0;
            return framework::Value(
                Value::Bool(mpd_isinfinite(d.get()) && (mpd_isnegative(d.get()) != 0) == negative));
          }};
    }
    return std::nullopt;
  }

  util::Result<std::shared_ptr<framework::Namespace>> Instantiate(
      const util::Value& state) override {
    // Stored state is parsed like the argument of new, so a value's map form restores it through
    // its string field.
    RW_ASSIGN_OR_RETURN(Dec d, parseDecimalInput(*c, state));
    return std::shared_ptr<framework::Namespace>(std::make_shared<decimalNS>(c, std::move(d)));
  }

 private:
  std::shared_ptr<const context> c = std::make_shared<const context>();
};

}  // namespace

std::shared_ptr<sdk::Plugin> New() {
  return std::make_shared<framework::Plugin>(std::make_shared<rootNS>());
}

}  // namespace ruleward::imports::decimal
