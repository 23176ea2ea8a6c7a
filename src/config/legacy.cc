/*
 * Decodes a legacy JSON configuration document into a LegacyConfig, and converts a LegacyConfig
 * into a Config. LoadLegacyConfig parses the bytes with every number read as a float. It then
 * hands the root to decodeDocument, which walks each top-level member, matching names without
 * regard to letter case, and either fills the output or collects raw mock values. After the walk,
 * mocks are split into data mocks and module mocks, and module paths are normalised through
 * LegacyModulePath. Shape errors come from typeError as "json: cannot unmarshal KIND into field F
 * of type T".
 */
#include "config/legacy.h"

#include <fmt/format.h>

#include <utility>

#include "util/json.h"
#include "util/quote.h"
#include "util/read_file.h"
#include "util/strconv.h"

namespace ruleward::config {
namespace {

// Case folding is ASCII only: "PATH" equals "path", but bytes outside A–Z must match exactly.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    // Adding 32 maps 'A' (65) to 'a' (97).
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The JSON kind of a value, as decoding errors name it.
std::string_view jsonKind(const util::Value& v) {
  switch (v.kind()) {
    case util::Value::Kind::Bool:
      return "bool";
    case util::Value::Kind::Float:
    // All numeric kinds are reported as "number"; any kind not listed, including a map, falls to
    // "object".
    case util::Value::Kind::Int:
    case util::Value::Kind::Uint:
      return "number";
    case util::Value::Kind::String:
      return "string";
    case util::Value::Kind::List:
      return "array";
    default:
      return "object";
  }
}

util::Error typeError(const util::Value& v, std::string_view field, std::string_view type) {
  return util::Error(
      fmt::format("json: cannot unmarshal {} into field {} of type {}", jsonKind(v), field, type));
}

// Each entry of a JSON object, or a type error. Null decodes as nothing.
template <typename Fn>
util::Status eachEntry(const util::Value& v, std::string_view field, std::string_view type, Fn fn) {
  // A null field is accepted as empty, and fn is never called.
  if (v.IsNone()) return {};
  if (!v.IsMap()) return typeError(v, field, type);
  // Iteration stops at the first entry whose handler fails, and that error is returned.
  for (const auto& [k, e] : v.AsMap()) RW_RETURN_IF_ERROR(fn(k.AsString(), e));
  return {};
}

util::Result<std::string> decodeText(const util::Value& v, std::string_view field) {
  // Null decodes to the empty string, so a null path is the same as a missing one.
  if (v.IsNone()) return std::string();
  if (!v.IsString()) return typeError(v, field, "text");
  return v.AsString();
}

util::Result<std::vector<std::string>> decodeTexts(const util::Value& v, std::string_view field) {
  // Callers skip null before calling, so only a real list reaches this point. An element error
  // names the list's field, not the element's index.
  if (!v.IsList()) return typeError(v, field, "list of text");
  std::vector<std::string> out;
  for (const util::Value& e : v.AsList()) {
    RW_ASSIGN_OR_RETURN(std::string s, decodeText(e, field));
    out.push_back(std::move(s));
  }
  return out;
}

util::Result<ValueMap> decodeMap(const util::Value& v, std::string_view field) {
  ValueMap out;
  RW_RETURN_IF_ERROR(eachEntry(v, field, "object",
                               [&](const std::string& k, const util::Value& e) -> util::Status {
                                 // A later duplicate key overwrites an earlier one.
                                 out.insert_or_assign(k, e);
                                 return util::Status();
                               }));
  return out;
}

util::Result<LegacyImport> decodeImport(const util::Value& v, const std::string& field) {
  LegacyImport imp;
  RW_RETURN_IF_ERROR(eachEntry(v, field, "object",
                               [&](const std::string& k, const util::Value& e) -> util::Status {
                                 // The nested field name used in errors: field "imports.x" with
                                 // key "path" gives "imports.x.path".
                                 std::string sub = field + "." + k;
                                 // Keys not listed here are ignored. If "path" and "Path" both
                                 // appear, the one processed later wins for Path, Args and Env.
                                 if (equalFold(k, "path")) {
                                   RW_ASSIGN_OR_RETURN(imp.Path, decodeText(e, sub));
                                 } else if (equalFold(k, "args")) {
                                   if (!e.IsNone()) {
                                     RW_ASSIGN_OR_RETURN(imp.Args, decodeTexts(e, sub));
                                   }
                                 } else if (equalFold(k, "env")) {
                                   if (!e.IsNone()) {
                                     RW_ASSIGN_OR_RETURN(imp.Env, decodeTexts(e, sub));
                                   }
                                 } else if (equalFold(k, "config")) {
                                   if (!e.IsNone()) {
                                     RW_ASSIGN_OR_RETURN(ValueMap m, decodeMap(e, sub));
                                     // A config given twice under differently cased keys is
                                     // merged, and later entries override earlier ones.
                                     if (imp.Config) {
                                       for (auto& [name, value] : m)
                                         imp.Config->insert_or_assign(name, std::move(value));
                                     } else {
                                       imp.Config = std::move(m);
                                     }
                                   }
                                 }
                                 return util::Status();
                               }));
  return imp;
}

// The document's members by field; a member given twice in different letter cases adds to
// the same map.
util::Status decodeDocument(const util::Value& doc, LegacyConfig& out,
                            std::map<std::string, util::Value>& mocks) {
  // A null document yields an empty configuration, not an error.
  if (doc.IsNone()) return {};
  if (!doc.IsMap()) return typeError(doc, "(document)", "object");
  for (const auto& [key, v] : doc.AsMap()) {
    const std::string& k = key.AsString();
    // Wraps eachEntry so every handler gets its own field name, e.g. member "imports" and entry
    // "x" give "imports.x".
    auto each = [&](auto fn) -> util::Status {
      return eachEntry(v, k, "object",
                       [&](const std::string& name, const util::Value& e) -> util::Status {
                         return fn(name, e, k + "." + name);
                       });
    };
    util::Status st;
    // Mock values are kept raw here; their shape is checked in LoadLegacyConfig after the whole
    // document is walked.
    if (equalFold(k, "mock")) {
      st = each(
          [&](const std::string& name, const util::Value& e, const std::string&) -> util::Status {
            mocks.insert_or_assign(name, e);
            return util::Status();
          });
    } else if (equalFold(k, "imports")) {
      st = each([&](const std::string& name, const util::Value& e,
                    const std::string& field) -> util::Status {
        // If "imports" appears twice in different cases, an import with the same name is replaced
        // whole by the later one.
        RW_ASSIGN_OR_RETURN(out.Imports[name], decodeImport(e, field));
        return util::Status();
      });
    } else if (equalFold(k, "modules")) {
      st = each([&](const std::string& name, const util::Value& e,
                    const std::string& field) -> util::Status {
        // The entry is taken by reference through operator[], so repeated "modules" members update
        // the same module; keys other than "path" are ignored.
        LegacyModuleConfig& m = out.Modules[name];
        return eachEntry(e, field, "object",
                         [&](const std::string& mk, const util::Value& me) -> util::Status {
                           if (equalFold(mk, "path")) {
                             RW_ASSIGN_OR_RETURN(m.Path, decodeText(me, field + "." + mk));
                           }
                           return util::Status();
                         });
      });
    } else if (equalFold(k, "global") || equalFold(k, "param")) {
      // The target map is chosen once; both maps store names against raw values.
      ValueMap& into = equalFold(k, "global") ? out.Global : out.Param;
      st = each(
          [&](const std::string& name, const util::Value& e, const std::string&) -> util::Status {
            into.insert_or_assign(name, e);
            return util::Status();
          });
    } else if (equalFold(k, "test")) {
      st = each([&](const std::string& name, const util::Value& e,
                    const std::string& field) -> util::Status {
        // Null counts as false. Any other non-bool, such as "yes", is a type error naming, for
        // example, "test.r".
        if (!e.IsNone() && !e.IsBool()) return typeError(e, field, "bool");
        out.Test.insert_or_assign(name, e.IsBool() && e.AsBool());
        return util::Status();
      });
    }
    // An unknown top-level member leaves st as its default success, so it is skipped.
    RW_RETURN_IF_ERROR(st);
  }
  return {};
}

// True when `text` reads as a URL with a scheme: "scheme:" where the scheme is a letter followed
// by letters, digits, "+", "-" or "."; and the rest is acceptable URL text (no control
// characters, well-formed percent escapes outside the query). Text that fails as a URL is a
// path, whatever it starts with.
bool isURLWithScheme(std::string_view text) {
  // The first loop finds the scheme. Letters are allowed anywhere, digits and "+-." only after the
  // first character, and the scan stops at the first other character. A scheme exists only if that
  // character is ':' past index 0. "git+ssh:x" gives colon 7, while "a/b:c" stops at '/' and is a
  // path.
  size_t colon = std::string_view::npos;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (letter || (i > 0 && other)) continue;
    if (c == ':' && i > 0) colon = i;
    break;
  }
  if (colon == std::string_view::npos) return false;
  bool inQuery = false;
  // The second loop checks the whole text, scheme included.
  for (size_t i = 0; i < text.size(); i++) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // Percent escapes inside the query are not checked; '#' ends the query, so the fragment is
    // checked again.
    if (c == '?') inQuery = true;
    if (c == '#') inQuery = false;
    // A '%' needs two hex digits after it: "s:a%4" and "s:a%zz" both fail here and are treated as
    // paths.
    if (c == '%' && !inQuery &&
        (i + 2 >= text.size() || util::HexDigitValue(text[i + 1]) < 0 ||
         util::HexDigitValue(text[i + 2]) < 0)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The URL check runs first, but a leading "/" can never start a scheme. "lib/m.ruleward" becomes
// "./lib/m.ruleward", "../m" is kept as is, and "" becomes "./".
util::Result<std::string> LegacyModulePath(std::string_view path) {
  if (isURLWithScheme(path)) {
    return util::Error("remote URLs are not supported in legacy configurations");
  }
  if (path.starts_with("/")) return util::Error("absolute paths are no longer supported");
  if (path.starts_with("./") || path.starts_with("../")) return std::string(path);
  return "./" + std::string(path);
}

util::Result<LegacyConfig> LoadLegacyConfigFile(std::string_view fileName) {
  // A read failure is returned without the file-name prefix that decoding errors get.
  RW_ASSIGN_OR_RETURN(std::string bytes, util::ReadFile(fileName));
  return LoadLegacyConfig(bytes, fileName);
}

util::Result<LegacyConfig> LoadLegacyConfig(std::string_view bytes, std::string_view fileName) {
  // Prefixes an error with the file name, as "FILE: REASON".
  auto inFile = [&](const util::Error& err) {
    return util::Error(fmt::format("{}: {}", fileName, err.Text()));
  };
  util::Result<util::Value> doc =
      util::ParseJson(bytes, util::JsonReadOptions{util::JsonNumbers::Float});
  if (!doc.has_value()) return inFile(doc.error());
  LegacyConfig out;
  std::map<std::string, util::Value> mocks;
  if (util::Status st = decodeDocument(*doc, out, mocks); !st) return inFile(st.error());

  // Mocks are checked in name order, since std::map sorts them; the first bad mock ends the load.
  for (const auto& [name, v] : mocks) {
    if (v.IsMap()) {
      ValueMap data;
      // Keys become strings; nested values are kept as raw values.
      for (const auto& [k, e] : v.AsMap()) data.insert_or_assign(k.AsString(), e);
      out.MockStatic[name] = std::move(data);
    } else if (v.IsString()) {
      util::Result<std::string> path = LegacyModulePath(v.AsString());
      if (!path.has_value()) {
        return inFile(util::Error(fmt::format("error in module path {} for mock {}: {}",
                                              util::Quote(v.AsString()), util::Quote(name),
                                              path.error().Text())));
      }
      out.MockModule[name] = std::move(*path);
    } else {
      return inFile(util::Error(
          fmt::format("expected mock {} to be path to module or JSON object", util::Quote(name))));
    }
  }
  // Paths are rewritten in place, so the returned LegacyConfig already holds normalised paths for
  // ToConfig.
  for (auto& [name, m] : out.Modules) {
    util::Result<std::string> path = LegacyModulePath(m.Path);
    if (!path.has_value()) {
      return util::Error(fmt::format("error in module path {} for module {}: {}",
                                     util::Quote(m.Path), util::Quote(name), path.error().Text()));
    }
    m.Path = std::move(*path);
  }
  return out;
}

// Data mocks are written before module mocks, so a name present in both maps would end as a module
// mock. LoadLegacyConfig puts each mock name in only one of the two maps.
Config LegacyConfig::ToConfig() const {
  Config c;
  // The module's name is repeated inside the Module, and its third member is left default.
  for (const auto& [name, m] : Modules) c.Modules[name] = config::Module{name, m.Path, {}};
  for (const auto& [name, data] : MockStatic) {
    Mock m;
    m.Name = name;
    m.Data = data;
    c.Mocks[name] = std::move(m);
  }
  for (const auto& [name, path] : MockModule) {
    Mock m;
    m.Name = name;
    // A module mock's Module has an empty name; only its path is carried over.
    m.Module = config::Module{"", path, {}};
    c.Mocks[name] = std::move(m);
  }
  for (const auto& [name, imp] : Imports) {
    config::Plugin p;
    p.Name = name;
    p.Source = imp.Path;
    p.Args = imp.Args;
    std::map<std::string, std::string> env;
    for (const std::string& entry : imp.Env) {
      // The split is at the first '=', so "A=b=c" gives A → "b=c" and "A=" gives an empty value.
      size_t eq = entry.find('=');
      if (eq == std::string::npos) continue;
      env.insert_or_assign(entry.substr(0, eq), entry.substr(eq + 1));
    }
    p.Env = std::move(env);
    // The optional is copied as is, so an import with no config stays without one.
    p.Config = imp.Config;
    c.Plugins[name] = std::move(p);
  }
  for (const auto& [name, v] : Global) c.Globals[name] = config::Global{name, v, {}};
  for (const auto& [name, v] : Param) c.Params[name] = Parameter{name, v, {}};
  ValueMap rules;
  // Each bool is wrapped back into a value to form the rules map.
  for (const auto& [name, b] : Test) rules.insert_or_assign(name, util::Value::Bool(b));
  c.Test = config::Test{std::move(rules), {}};
  return c;
}

}  // namespace ruleward::config
