#include "runtime/format/rule_trace.h"

#include "fmt/format.h"
#include "util/quote.h"
#include "util/utf8.h"
#include "util/wordwrap.h"

namespace ruleward::format {

namespace {

// The byte length of the first `n` characters of `s` (all of it if it has fewer).
size_t prefixBytes(std::string_view s, size_t n) {
  size_t i = 0;
  for (; n > 0 && i < s.size(); --n) i += static_cast<size_t>(util::DecodeRune(s.substr(i)).width);
  return i;
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n)
    i += static_cast<size_t>(util::DecodeRune(s.substr(i)).width);
  return n;
}

}  // namespace

std::string RuleTrace::String() {
  util::Colorize plain;
  plain.Disable = true;
  const util::Colorize& color = Color != nullptr ? *Color : plain;

  buf.clear();
  skipIndent = false;
  if (!Messages.empty()) {
    write(fmt::format("[reset][bold]Print messages:[reset]\n\n{}\n", Messages));
  }
  auto main = Rules.find("main");
  if (main != Rules.end()) writeRule(main->first, main->second);
  for (const auto& [name, rule] : Rules) {
    if (name == "main") continue;
    write("\n");
    writeRule(name, rule);
  }
  return color.Color(buf);
}

void RuleTrace::write(std::string_view text) {
  if (skipIndent) {
    skipIndent = false;
  } else {
    buf.append(static_cast<size_t>(2 * indent), ' ');
  }
  buf += text;
}

void RuleTrace::writeRule(std::string_view name, const trace::Rule& r) {
  valDepth = 0;
  indent = 0;
  std::string_view color = "default";
  if (name == "main") color = EvalResult ? "green" : "red";
  if (!r.Value) color = "red";

  write(fmt::format("[reset][bold][{}]{} - Rule {}[reset]\n", color, r.Position.String(),
                    util::Quote(r.Ident)));
  if (!r.Desc.empty()) {
    indent = 1;
    write(fmt::format("[reset][bold][{}]Description:[reset]\n", color));
    indent = 2;
    std::string wrapped = wrap(r.Desc);
    skipIndent = true;
    write(fmt::format("[reset][{}]{}[reset]\n", color, wrapped));
    indent = 0;
  }
  indent = 1;
  write(fmt::format("[reset][bold][{0}]Value:[reset][{0}]\n", color));
  indent = 2;
  writeValue(r.Value);
  skipIndent = true;
  write("[reset]\n");
  indent = 0;
}

// Wraps at the usable width of the current indentation; every resulting line gets that
// indentation and a newline. A newline ending the text ends its last line rather than
// starting an empty one.
std::string RuleTrace::wrap(std::string_view text) const {
  int width = maxWidth - 2 - 2 * indent;
  std::string wrapped = util::WrapString(text, static_cast<size_t>(width > 0 ? width : 0));
  std::string_view rest = wrapped;
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  std::string out;
  for (;;) {
    size_t nl = rest.find('\n');
    out.append(static_cast<size_t>(2 * indent), ' ');
    out += rest.substr(0, nl);
    out += '\n';
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

// Strings longer than the limit keep their first limit - 3 characters and get "..."; the
// limit is the usable width, scaled by `scale` when it is strictly between 0 and 1.
std::string RuleTrace::stringValue(std::string_view s, double scale) const {
  int limit = maxWidth - 2 - 2 * indent;
  if (scale > 0 && scale < 1) limit = static_cast<int>(limit * scale);
  if (runeCount(s) > static_cast<size_t>(limit > 0 ? limit : 0)) {
    std::string cut(s.substr(0, prefixBytes(s, static_cast<size_t>(limit > 3 ? limit - 3 : 0))));
    cut += "...";
    return util::Quote(cut);
  }
  return util::Quote(s);
}

void RuleTrace::writeValue(object::Object v) {
  if (v.IsNone()) {
    write("(error in evaluating rule)");
    return;
  }
  switch (v.Type()) {
    case object::Type::NULL_:
      write("null");
      return;
    case object::Type::BOOL:
    case object::Type::INT:
    case object::Type::FLOAT:
      write(v.String());
      return;
    case object::Type::STRING:
      write(stringValue(v.StringValue(), 0));
      return;
    case object::Type::LIST:
    case object::Type::MAP:
      writeCollection(v);
      return;
    default:
      break;
  }
  write(fmt::format("(invalid output type {})", v.Type().String()));
}

void RuleTrace::writeCollection(object::Object v) {
  const object::ListObj* list = v.As<object::ListObj>();
  const object::MapObj* map = v.As<object::MapObj>();
  size_t len = list != nullptr ? list->Len() : map->Len();
  std::string_view open = list != nullptr ? "[" : "{";
  std::string_view close = list != nullptr ? "]" : "}";
  // Entries are read by index: the map's entry vector is not changed while the report is
  // written, and a list element is copied out.
  auto element = [&](size_t i) {
    if (list != nullptr) {
      writeElement(list->At(i), nullptr);
    } else {
      writeElement(object::Object(), &map->Elts()[i]);
    }
  };

  if (len == 0) {
    write(list != nullptr ? "[ (empty list) ]" : "{ (empty map) }");
    return;
  }
  // Every collection counts one level, however many elements it has: a chain of one-element
  // collections (or one that holds itself) is summarised at the depth limit like any other.
  ++valDepth;
  if (valDepth > maxDepth) {
    write(fmt::format("{} ({} items...) {}", open, len, close));
    --valDepth;
    return;
  }
  if (len == 1) {
    write(open);
    skipIndent = true;
    element(0);
    skipIndent = true;
    write(close);
    --valDepth;
    return;
  }
  write(open);
  skipIndent = true;
  write("\n");
  ++indent;
  size_t shown = static_cast<size_t>(maxCollectionItems / valDepth);
  for (size_t i = 0; i < len; ++i) {
    element(i);
    skipIndent = true;
    write("\n");
    if (i + 1 >= shown) {
      write(fmt::format("({} other items...)\n", len - (i + 1)));
      break;
    }
  }
  --indent;
  --valDepth;
  write(close);
}

void RuleTrace::writeElement(object::Object v, const object::KeyedObj* kv) {
  if (kv == nullptr) {
    writeValue(v);
    return;
  }
  std::string key =
      kv->Key.IsString() ? stringValue(kv->Key.StringValue(), 0.33) : kv->Key.String();
  if (kv->Value.IsString()) {
    write(fmt::format("{}: {}", key, stringValue(kv->Value.StringValue(), 0.66)));
    return;
  }
  write(fmt::format("{}: ", key));
  skipIndent = true;
  writeValue(kv->Value);
}

}  // namespace ruleward::format
