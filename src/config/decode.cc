// Decoding one configuration body into a `config::File`.
//
// Decoding runs in two passes. The first reads the block structure: the layout, the labels and
// names, the attributes each block has (through the library's schemas) and the checks that need
// no expression (names, kinds, mocks with neither or both of data and module, duplicates). Any
// error there ends decoding. The second converts each block into its record, evaluating every
// attribute and checking its type; blocks are converted kind by kind (ruleward options,
// policies, modules, mocks, plugins, static imports, globals, params, test), each kind in file
// order, so warnings of this pass come in that order.
#include <fmt/format.h>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "fcl/body.h"
#include "fcl/expr.h"
#include "fcl/host_value.h"
#include "fcl/value.h"
#include "util/check.h"
#include "util/quote.h"
#include "util/utf8.h"

namespace ruleward::config {
namespace {

using IdentCheck = std::function<bool(std::string_view)>;

// ---- Schemas ---------------------------------------------------------------------------------

enum class blockKind {
  RULEWARD,
  POLICY,
  MODULE,
  MOCK,
  IMPORT_PLUGIN,
  IMPORT_MODULE,
  IMPORT_STATIC,
  IMPORT_INVALID,  // a current-layout import whose kind label was rejected
  // A one-label import of the legacy layout, converted like a plugin but with `path` in place of
  // `source`.
  LEGACY_IMPORT,
  GLOBAL,
  PARAM,
  TEST,
};

// The top-level blocks and their label names. The legacy schema has no `ruleward` block and gives
// `import` only its name label.
fcl::BodySchema topSchema(bool legacy) {
  fcl::BodySchema s;
  if (!legacy) s.Blocks.push_back({"ruleward", {}});
  s.Blocks.push_back({"policy", {"name"}});
  s.Blocks.push_back({"module", {"name"}});
  s.Blocks.push_back({"mock", {"name"}});
  if (legacy) {
    s.Blocks.push_back({"import", {"name"}});
  } else {
    s.Blocks.push_back({"import", {"kind", "name"}});
  }
  s.Blocks.push_back({"global", {"name"}});
  s.Blocks.push_back({"param", {"name"}});
  s.Blocks.push_back({"test", {}});
  return s;
}

// The schema of a block's body; `required` is false in override files.
fcl::BodySchema bodySchema(blockKind kind, bool required) {
  switch (kind) {
    case blockKind::RULEWARD:
      return {{{"features", false}}, {}};
    case blockKind::POLICY:
      return {{{"source", false}, {"enforcement_level", false}, {"params", false}}, {}};
    case blockKind::MODULE:
    case blockKind::IMPORT_MODULE:
      return {{{"source", required}}, {}};
    case blockKind::MOCK:
      return {{{"data", false}}, {{"module", {}}}};
    case blockKind::IMPORT_PLUGIN:
      return {{{"source", false}, {"args", false}, {"env", false}, {"config", false}}, {}};
    case blockKind::IMPORT_STATIC:
      return {{{"source", required}, {"format", required}}, {}};
    case blockKind::LEGACY_IMPORT:
      return {{{"path", false}, {"args", false}, {"env", false}, {"config", false}}, {}};
    case blockKind::GLOBAL:
    case blockKind::PARAM:
      return {{{"value", required}}, {}};
    case blockKind::TEST:
      return {{{"rules", false}}, {}};
    case blockKind::IMPORT_INVALID:
      return {};
  }
  // Every enumerator returns inside the switch, so this is reached only by a value outside the
  // enum.
  RW_UNREACHABLE();
}

// The word naming a block kind in duplicate and import-name messages.
std::string_view kindWord(blockKind kind) {
  switch (kind) {
    case blockKind::POLICY:
      return "policy";
    case blockKind::MODULE:
      return "module";
    case blockKind::MOCK:
      return "mock";
    case blockKind::IMPORT_PLUGIN:
      return "import plugin";
    case blockKind::IMPORT_MODULE:
      return "import module";
    case blockKind::IMPORT_STATIC:
      return "static import";
    case blockKind::IMPORT_INVALID:
    case blockKind::LEGACY_IMPORT:
      return "import";
    case blockKind::GLOBAL:
      return "global";
    case blockKind::PARAM:
      return "param";
    case blockKind::RULEWARD:
    case blockKind::TEST:
      return "";
  }
  RW_UNREACHABLE();
}

// Listed in the order that error messages show them; joinWords gives "advisory, hard-mandatory,
// soft-mandatory".
constexpr std::array<std::string_view, 3> enforcementLevels = {"advisory", "hard-mandatory",
                                                               "soft-mandatory"};
constexpr std::array<std::string_view, 3> importKinds = {"plugin", "module", "static"};

template <size_t N>
std::string joinWords(const std::array<std::string_view, N>& words) {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += ", ";
    out += w;
  }
  return out;
}

template <size_t N>
bool contains(const std::array<std::string_view, N>& words, std::string_view w) {
  for (std::string_view x : words) {
    if (x == w) return true;
  }
  return false;
}

// ---- Value checks ----------------------------------------------------------------------------

// The types a place accepts, as a bit set.
enum : unsigned {
  T_STRING = 1,
  T_NUMBER = 2,
  T_BOOL = 4,
  T_MAP = 8,
  T_LIST = 16,
  T_NULL = 32,
  T_ANY_PLAIN = T_BOOL | T_MAP | T_LIST | T_NUMBER | T_STRING | T_NULL,
  T_UNCHECKED = 0,  // any value the library can produce
};

// The allowed type names of `allowed`, in the order messages list them.
std::string allowedNames(unsigned allowed) {
  static constexpr std::pair<unsigned, std::string_view> names[] = {
      {T_BOOL, "bool"},     {T_MAP, "map"},       {T_LIST, "list"},
      {T_NUMBER, "number"}, {T_STRING, "string"}, {T_NULL, "null"},
  };
  std::string out;
  for (const auto& [bit, name] : names) {
    if ((allowed & bit) == 0) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// Empty for lists, maps and null; its callers pass only the three primitive kinds.
std::string_view primitiveName(fcl::Value::Kind k) {
  switch (k) {
    case fcl::Value::Kind::STRING:
      return "string";
    case fcl::Value::Kind::NUMBER:
      return "number";
    case fcl::Value::Kind::BOOL:
      return "bool";
    default:
      return "";
  }
}

std::string typeName(const fcl::Value& v);

// "list of string", "map of maps", "list of mixed types"...: the shared element type of a
// collection named `noun` ("list" or "map").
std::string collectionName(std::string_view noun, const std::vector<const fcl::Value*>& elems) {
  if (elems.empty()) return std::string(noun);
  fcl::Value::Kind first = elems[0]->kind();
  for (const fcl::Value* e : elems) {
    if (e->kind() != first) return std::string(noun) + " of mixed types";
  }
  switch (first) {
    case fcl::Value::Kind::STRING:
    case fcl::Value::Kind::NUMBER:
    case fcl::Value::Kind::BOOL:
      return fmt::format("{} of {}", noun, primitiveName(first));
    case fcl::Value::Kind::TUPLE:
      return std::string(noun) + " of lists";
    case fcl::Value::Kind::OBJECT:
      return std::string(noun) + " of maps";
    case fcl::Value::Kind::NULL_:
      // An untyped null has no primitive type to share.
      return std::string(noun) + " of mixed types";
  }
  RW_UNREACHABLE();
}

// Map keys play no part in the name: {a = 1, b = 2} is "map of number". Elements are passed as
// pointers into `v` for collectionName to compare.
std::string typeName(const fcl::Value& v) {
  switch (v.kind()) {
    case fcl::Value::Kind::NULL_:
      return "null";
    case fcl::Value::Kind::BOOL:
    case fcl::Value::Kind::NUMBER:
    case fcl::Value::Kind::STRING:
      return std::string(primitiveName(v.kind()));
    case fcl::Value::Kind::TUPLE: {
      std::vector<const fcl::Value*> elems;
      for (const fcl::Value& e : v.AsTuple()) elems.push_back(&e);
      return collectionName("list", elems);
    }
    case fcl::Value::Kind::OBJECT: {
      std::vector<const fcl::Value*> elems;
      for (const auto& [name, e] : v.AsObject()) elems.push_back(&e);
      return collectionName("map", elems);
    }
  }
  RW_UNREACHABLE();
}

// Lists (TUPLE) map to T_LIST and objects to T_MAP; every other kind maps to the bit of the same
// name.
bool isAllowed(const fcl::Value& v, unsigned allowed) {
  if (allowed == T_UNCHECKED) return true;
  switch (v.kind()) {
    case fcl::Value::Kind::NULL_:
      return (allowed & T_NULL) != 0;
    case fcl::Value::Kind::BOOL:
      return (allowed & T_BOOL) != 0;
    case fcl::Value::Kind::NUMBER:
      return (allowed & T_NUMBER) != 0;
    case fcl::Value::Kind::STRING:
      return (allowed & T_STRING) != 0;
    case fcl::Value::Kind::TUPLE:
      return (allowed & T_LIST) != 0;
    case fcl::Value::Kind::OBJECT:
      return (allowed & T_MAP) != 0;
  }
  RW_UNREACHABLE();
}

// Only errors count, so warnings never make a step fail. Starting at `from` lets each step judge
// just the diagnostics it added to the shared list, not those left by earlier blocks or files.
bool errorsSince(const fcl::Diagnostics& diags, size_t from) {
  for (size_t i = from; i < diags.size(); i++) {
    if (diags[i].Severity == fcl::Severity::ERROR) return true;
  }
  return false;
}

// A valid import name: non-empty, every character graphic and not a space, none of the
// characters that are special in import paths, and no replacement character (which also stands
// for invalid UTF-8).
bool validImportName(std::string_view name) {
  // Only ASCII characters are listed; the `r.rune < 0x80` test below keeps a multi-byte character
  // from being narrowed to a char that happens to match one of them. Thus "a/b" passes, while "a
  // b", "a:b" and "" fail.
  static constexpr std::string_view bad = "!\"#$%&'()*,:;<=>?[\\]^{|}`";
  if (name.empty()) return false;
  while (!name.empty()) {
    util::DecodedRune r = util::DecodeRune(name);
    if (r.rune == util::RuneError || r.rune == ' ' || !util::IsPrint(r.rune)) return false;
    if (r.rune < 0x80 && bad.find(static_cast<char>(r.rune)) != std::string_view::npos) {
      return false;
    }
    // Advancing by the decoded width moves through whole UTF-8 sequences. An invalid sequence has
    // already returned false as RuneError.
    name.remove_prefix(static_cast<size_t>(r.width));
  }
  return true;
}

// ASCII-only, for label names in messages: "kind" becomes "Kind".
std::string capitalized(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

// ---- First pass: block structure -------------------------------------------------------------

// A block that passed the first pass, with what its conversion needs.
struct decodedBlock {
  blockKind kind;
  std::string name;
  fcl::Range defRange;
  fcl::BodyContent content;
  std::optional<fcl::Block> mockModule;      // a mock's nested module block
  std::optional<fcl::BodyContent> mockBody;  // its content
};

// The kind of a block, from its header alone.
blockKind headerKind(const fcl::Block& b, bool legacy) {
  if (b.Type == "ruleward") return blockKind::RULEWARD;
  if (b.Type == "policy") return blockKind::POLICY;
  if (b.Type == "module") return blockKind::MODULE;
  if (b.Type == "mock") return blockKind::MOCK;
  if (b.Type == "global") return blockKind::GLOBAL;
  if (b.Type == "param") return blockKind::PARAM;
  if (b.Type == "test") return blockKind::TEST;
  RW_CHECK(b.Type == "import", "block type outside the schema");
  if (legacy) return blockKind::LEGACY_IMPORT;
  if (b.Labels[0] == "plugin") return blockKind::IMPORT_PLUGIN;
  if (b.Labels[0] == "module") return blockKind::IMPORT_MODULE;
  if (b.Labels[0] == "static") return blockKind::IMPORT_STATIC;
  return blockKind::IMPORT_INVALID;
}

// Lives for one DecodeFile call and holds references to the caller's identifier check and
// diagnostics. Every method appends to the shared list and decides its own failure from a size
// snapshot and errorsSince, so each step reports all its problems before giving up.
class decoder {
 public:
  decoder(bool override, const IdentCheck& identifierCheck, fcl::Diagnostics& diags)
      : override(override), identifierCheck(identifierCheck), diags(diags) {}

  void Run(const fcl::Body& body, File& out);

 private:
  // First pass.
  std::optional<decodedBlock> decodeBlock(const fcl::Block& b, blockKind kind, bool legacy,
                                          size_t nameLabel);
  bool checkImportName(blockKind kind, const std::string& name, const fcl::Range& at);
  void checkParamName(const std::string& name, const fcl::Range& at);
  void decodeMock(const fcl::Block& b, decodedBlock& d);

  // Second pass.
  void convert(const std::vector<decodedBlock>& blocks, File& out);
  std::optional<RulewardOpts> convertRuleward(const decodedBlock& d);
  std::optional<Policy> convertPolicy(const decodedBlock& d);
  std::optional<config::Module> convertModule(const decodedBlock& d);
  std::optional<Mock> convertMock(const decodedBlock& d);
  std::optional<config::Plugin> convertPlugin(const decodedBlock& d);
  std::optional<StaticImport> convertStatic(const decodedBlock& d);
  std::optional<util::Value> convertValue(const decodedBlock& d);
  std::optional<config::Test> convertTest(const decodedBlock& d);

  // Value helpers: each reports its problems and returns false (or none) on an error.
  std::optional<fcl::Value> eval(const fcl::Expression& e, unsigned allowed);
  bool decodeString(const fcl::BodyContent& c, std::string_view attr, std::string& out,
                    bool& given);
  std::optional<std::string> evalString(const fcl::Expression& e);
  // A static map: keys are texts (checked by `keyCheck` when given), values of `allowed` types.
  using keyChecker = std::function<bool(const std::string& key, const fcl::Expression& at)>;
  std::optional<std::vector<std::pair<std::string, util::Value>>> decodeMap(
      const fcl::Expression& e, unsigned allowed, const keyChecker& keyCheck = nullptr);

  void error(std::string summary, std::string detail, const fcl::Range& at) {
    diags.Error(std::move(summary), std::move(detail), at);
  }

  // When true, required attributes become optional, a policy gets no default level or source, and
  // a mock may have neither data nor module.
  bool override;
  const IdentCheck& identifierCheck;
  fcl::Diagnostics& diags;
};

// The legacy layout is chosen when reading the body as one-label `import` blocks with a `path`
// (everything else ignored) gives no error and finds at least one such block.
bool isLegacyLayout(const fcl::Body& body) {
  fcl::Diagnostics probe;
  fcl::BodyContent c = body.PartialContent({{}, {{"import", {"name"}}}}, probe);
  if (probe.HasErrors() || c.Blocks.empty()) return false;
  for (const fcl::Block& b : c.Blocks) {
    fcl::BodyContent inner = b.Body->PartialContent({{{"path", true}}, {}}, probe);
    if (const fcl::Attribute* path = inner.FindAttribute("path")) path->Expr->Evaluate(probe);
    if (probe.HasErrors()) return false;
  }
  return true;
}

// The snapshot lets errors already in the caller's list from earlier files leave this file's
// decoding alone.
void decoder::Run(const fcl::Body& body, File& out) {
  size_t start = diags.size();
  bool legacy = isLegacyLayout(body);
  // Header problems land in `diags`, but the blocks found are still walked, so label and duplicate
  // errors are reported in the same run.
  fcl::BodyContent top = body.Content(topSchema(legacy), diags);

  std::vector<decodedBlock> blocks;
  std::set<std::pair<std::string_view, std::string>> seen;
  for (const fcl::Block& b : top.Blocks) {
    // Current-layout imports are named by their second label, everything else by the first.
    size_t nameLabel = (b.Type == "import" && !legacy) ? 1 : 0;
    blockKind kind = headerKind(b, legacy);
    std::optional<decodedBlock> d = decodeBlock(b, kind, legacy, nameLabel);
    // A block left out still counts for duplicates.
    std::string_view word = kindWord(kind);
    if (!word.empty()) {
      const std::string& name = b.Labels[nameLabel];
      // The key is the kind word plus the name. The string_view points at kindWord's string
      // literals, so it outlives the set.
      if (!seen.emplace(word, name).second) {
        error(fmt::format("Duplicate {} block defined", word),
              fmt::format("{} block with the name of {} has already been defined.", word,
                          util::Quote(name)),
              b.DefRange);
        continue;
      }
    }
    if (d) blocks.push_back(std::move(*d));
  }
  // Any first-pass error stops here: conversion never runs on a partial structure, and `out` is
  // not touched.
  if (errorsSince(diags, start)) return;

  // The file is built aside and replaces `out` as a whole, so `out` changes only when both passes
  // are free of errors.
  File file;
  file.LegacyFormat = legacy;
  convert(blocks, file);
  if (errorsSince(diags, start)) return;
  out = std::move(file);
}

// Label names come from the label count: one label is "name", two are "kind" and "name". `import
// "" "x"` reports "Empty kind label" with "Kind label cannot be empty.". Every empty label is
// reported before the block is dropped.
std::optional<decodedBlock> decoder::decodeBlock(const fcl::Block& b, blockKind kind, bool legacy,
                                                 size_t nameLabel) {
  size_t start = diags.size();
  static const std::vector<std::string> noLabels;
  static const std::vector<std::string> nameOnly = {"name"};
  static const std::vector<std::string> kindAndName = {"kind", "name"};
  const std::vector<std::string>& labelNames =
      b.Labels.empty() ? noLabels : (b.Labels.size() == 1 ? nameOnly : kindAndName);
  bool emptyLabel = false;
  for (size_t i = 0; i < b.Labels.size(); i++) {
    if (!b.Labels[i].empty()) continue;
    error(fmt::format("Empty {} label", labelNames[i]),
          fmt::format("{} label cannot be empty.", capitalized(labelNames[i])), b.LabelRanges[i]);
    emptyLabel = true;
  }
  if (emptyLabel) return std::nullopt;

  decodedBlock d;
  d.defRange = b.DefRange;
  if (!b.Labels.empty()) d.name = b.Labels[nameLabel];
  // Unlabelled blocks point their name diagnostics at the block header.
  const fcl::Range& nameRange = b.Labels.empty() ? b.DefRange : b.LabelRanges[nameLabel];

  d.kind = kind;
  switch (kind) {
    case blockKind::RULEWARD:
    case blockKind::POLICY:
    case blockKind::MOCK:
    case blockKind::TEST:
      break;
    case blockKind::MODULE:
      // The deprecation warning is given only in the current layout and only for a valid name;
      // legacy files use `module` without a warning.
      if (checkImportName(kind, d.name, nameRange) && !legacy) {
        diags.Warning("Deprecation warning: \"module\" block",
                      fmt::format("module {} uses the deprecated \"module\" block, which is "
                                  "being removed in a future release. Please update your "
                                  "configuration.",
                                  util::Quote(d.name)),
                      b.DefRange);
      }
      break;
    // Returning here skips the body, so its attributes go unchecked; the block still counts in
    // Run's duplicate check.
    case blockKind::IMPORT_INVALID:
      error("Invalid value for \"kind\"",
            fmt::format("Invalid value {}, allowed values: {}", util::Quote(b.Labels[0]),
                        joinWords(importKinds)),
            b.LabelRanges[0]);
      return std::nullopt;
    case blockKind::IMPORT_PLUGIN:
    case blockKind::IMPORT_MODULE:
    case blockKind::IMPORT_STATIC:
    case blockKind::LEGACY_IMPORT:
      checkImportName(kind, d.name, nameRange);
      break;
    case blockKind::GLOBAL:
      if (!identifierCheck(d.name)) {
        error("Invalid global name",
              fmt::format("Global name {} is not a valid identifier.", util::Quote(d.name)),
              nameRange);
      }
      break;
    case blockKind::PARAM:
      checkParamName(d.name, nameRange);
      break;
  }

  // Attributes are required only outside override files. decodeMock runs after this line because
  // it scans the nested blocks that Content returns.
  d.content = b.Body->Content(bodySchema(d.kind, !override), diags);
  if (d.kind == blockKind::MOCK) decodeMock(b, d);
  // A name error, a schema error or a mock error drops the block; warnings do not.
  if (errorsSince(diags, start)) return std::nullopt;
  return d;
}

// The summary names the kind, as in "Invalid import path for static import".
bool decoder::checkImportName(blockKind kind, const std::string& name, const fcl::Range& at) {
  if (validImportName(name)) return true;
  error(fmt::format("Invalid import path for {}", kindWord(kind)),
        fmt::format("Invalid import name given {}", util::Quote(name)), at);
  return false;
}

// A parameter may be scoped to a policy ("policy/name", deprecated); its last part must be an
// identifier.
void decoder::checkParamName(const std::string& name, const fcl::Range& at) {
  size_t slash = name.find('/');
  std::string last = name.substr(name.rfind('/') + 1);
  if (slash != std::string::npos) {
    diags.Warning("Deprecation warning: scoped \"param\" block",
                  fmt::format("Parameter {} has been scoped. Support for parameter scopes will "
                              "be removed in a future release. Please move to policy params if "
                              "applicable.",
                              util::Quote(name)),
                  at);
  }
  if (identifierCheck(last)) return;
  error("Invalid parameter name",
        slash == std::string::npos
            ? fmt::format("Parameter name {} is not a valid identifier.", util::Quote(name))
            : fmt::format("Name {} in parameter {} is not a valid identifier.", util::Quote(last),
                          util::Quote(name)),
        at);
}

// Each nested module block after the first is an error that points to the first one's position.
// Only the first block's body is read, with `source` required outside override files. The missing
// check is skipped in override files, but the both-present check applies everywhere.
void decoder::decodeMock(const fcl::Block& b, decodedBlock& d) {
  for (const fcl::Block& m : d.content.Blocks) {
    if (d.mockModule) {
      error("Duplicate module block",
            fmt::format("Only one module block is allowed. Another was defined at {}.",
                        d.mockModule->DefRange.String()),
            m.DefRange);
      continue;
    }
    d.mockModule = m;
    d.mockBody = m.Body->Content({{{"source", !override}}, {}}, diags);
  }
  bool hasData = d.content.FindAttribute("data") != nullptr;
  if (!hasData && !d.mockModule && !override) {
    error("Missing required fields in \"mock\"",
          "One of either \"data\" or \"module\" is required.", b.DefRange);
  }
  if (hasData && d.mockModule) {
    error("Mutually exclusive fields both defined in \"mock\"",
          "One of either \"data\" or \"module\" can be defined, but not both.", b.DefRange);
  }
}

// ---- Second pass: conversion -----------------------------------------------------------------

std::optional<fcl::Value> decoder::eval(const fcl::Expression& e, unsigned allowed) {
  size_t start = diags.size();
  fcl::Value v = e.Evaluate(diags);
  if (errorsSince(diags, start)) return std::nullopt;
  if (!isAllowed(v, allowed)) {
    error("Unexpected type",
          fmt::format("{} not allowed here, allowed types: {}", typeName(v), allowedNames(allowed)),
          e.SrcRange());
    return std::nullopt;
  }
  return v;
}

std::optional<std::string> decoder::evalString(const fcl::Expression& e) {
  std::optional<fcl::Value> v = eval(e, T_STRING);
  if (!v) return std::nullopt;
  return v->AsString();
}

// A missing attribute counts as success, with `given` false and `out` left as the caller set it.
// False means only that the attribute failed to evaluate or was not a string.
bool decoder::decodeString(const fcl::BodyContent& c, std::string_view attr, std::string& out,
                           bool& given) {
  given = false;
  const fcl::Attribute* a = c.FindAttribute(attr);
  if (a == nullptr) return true;
  std::optional<std::string> s = evalString(*a->Expr);
  if (!s) return false;
  out = std::move(*s);
  given = true;
  return true;
}

// Every pair is evaluated even after a failure, so all bad keys and values are reported. A key
// that fails `keyCheck` drops its pair. The vector keeps source order, and duplicate keys stay
// until toValueMap.
std::optional<std::vector<std::pair<std::string, util::Value>>> decoder::decodeMap(
    const fcl::Expression& e, unsigned allowed, const keyChecker& keyCheck) {
  size_t start = diags.size();
  std::vector<fcl::KeyValuePair> items = e.ExprMap(diags);
  std::vector<std::pair<std::string, util::Value>> out;
  out.reserve(items.size());
  for (const fcl::KeyValuePair& kv : items) {
    std::optional<std::string> key = evalString(*kv.Key);
    if (key && keyCheck && !keyCheck(*key, *kv.Key)) key.reset();
    std::optional<fcl::Value> value = eval(*kv.Value, allowed);
    if (key && value) out.emplace_back(std::move(*key), fcl::ToHostValue(*value));
  }
  if (errorsSince(diags, start)) return std::nullopt;
  return out;
}

// A later duplicate key replaces an earlier one: {a = 1, a = 2} gives a: 2.
ValueMap toValueMap(std::vector<std::pair<std::string, util::Value>> items) {
  ValueMap m;
  for (auto& [k, v] : items) m.insert_or_assign(std::move(k), std::move(v));
  return m;
}

// Feature names are not identifier-checked. AsBool sees only bools because decodeMap enforced
// T_BOOL, and one bad feature drops the whole block.
std::optional<RulewardOpts> decoder::convertRuleward(const decodedBlock& d) {
  RulewardOpts opts;
  opts.Location = d.defRange;
  if (const fcl::Attribute* a = d.content.FindAttribute("features")) {
    auto items = decodeMap(*a->Expr, T_BOOL);
    if (!items) return std::nullopt;
    std::map<std::string, bool> features;
    for (const auto& [k, v] : *items) features.insert_or_assign(k, v.AsBool());
    opts.Features = std::move(features);
  }
  return opts;
}

// The source, the level and the params are all checked before the final errorsSince decides, so
// one policy can report several problems.
std::optional<Policy> decoder::convertPolicy(const decodedBlock& d) {
  size_t start = diags.size();
  Policy p;
  p.Name = d.name;
  p.Location = d.defRange;
  bool given = false;
  bool sourceOK = decodeString(d.content, "source", p.Source, given);
  // A missing level becomes "advisory" in primary files and stays empty in override files.
  if (const fcl::Attribute* a = d.content.FindAttribute("enforcement_level")) {
    if (std::optional<std::string> level = evalString(*a->Expr)) {
      if (contains(enforcementLevels, *level)) {
        p.EnforcementLevel = std::move(*level);
      } else {
        error("Invalid value for \"enforcement_level\"",
              fmt::format("Invalid value {}, allowed values: {}", util::Quote(*level),
                          joinWords(enforcementLevels)),
              a->Expr->SrcRange());
      }
    }
  } else if (!override) {
    p.EnforcementLevel = "advisory";
  }
  if (const fcl::Attribute* a = d.content.FindAttribute("params")) {
    // The key check names the policy in its message; a rejected key is left out, and its error
    // drops the policy.
    auto items =
        decodeMap(*a->Expr, T_ANY_PLAIN, [&](const std::string& key, const fcl::Expression& at) {
          if (identifierCheck(key)) return true;
          error("Invalid parameter name",
                fmt::format("Parameter name {} in policy {} is not a valid identifier.",
                            util::Quote(key), util::Quote(p.Name)),
                at.SrcRange());
          return false;
        });
    if (items) p.Params = toValueMap(std::move(*items));
  }
  // Also taken when `source` is given as "": policy "main" gets "./main.ruleward" and a warning.
  // It is skipped when the source failed to decode, and in override files.
  if (sourceOK && p.Source.empty() && !override) {
    p.Source = "./" + p.Name + ".ruleward";
    diags.Warning("Deprecation warning: empty policy source",
                  fmt::format("\"source\" field for policy {} is empty and will be required in "
                              "future releases. Please update your configuration.",
                              util::Quote(p.Name)),
                  d.defRange);
  }
  if (errorsSince(diags, start)) return std::nullopt;
  return p;
}

// Outside override files the schema already requires `source`, so `given` is not needed here.
std::optional<config::Module> decoder::convertModule(const decodedBlock& d) {
  config::Module m;
  m.Name = d.name;
  m.Location = d.defRange;
  bool given = false;
  if (!decodeString(d.content, "source", m.Source, given)) return std::nullopt;
  return m;
}

// `data` must be a map and is converted entry by entry, without identifier checks on its keys. The
// nested module keeps only its source and position; its Name stays empty.
std::optional<Mock> decoder::convertMock(const decodedBlock& d) {
  size_t start = diags.size();
  Mock m;
  m.Name = d.name;
  m.Location = d.defRange;
  if (const fcl::Attribute* a = d.content.FindAttribute("data")) {
    if (std::optional<fcl::Value> v = eval(*a->Expr, T_MAP)) {
      ValueMap data;
      for (const auto& [k, e] : v->AsObject()) data.insert_or_assign(k, fcl::ToHostValue(e));
      m.Data = std::move(data);
    }
  }
  if (d.mockModule) {
    config::Module mod;
    mod.Location = d.mockModule->DefRange;
    bool given = false;
    if (decodeString(*d.mockBody, "source", mod.Source, given)) m.Module = std::move(mod);
  }
  if (errorsSince(diags, start)) return std::nullopt;
  return m;
}

// decodeString's result is not checked here, because a bad source is an error that the final
// errorsSince catches. `args` must be a static list; each non-string element is reported and left
// out.
std::optional<config::Plugin> decoder::convertPlugin(const decodedBlock& d) {
  size_t start = diags.size();
  config::Plugin p;
  p.Name = d.name;
  p.Location = d.defRange;
  bool given = false;
  decodeString(d.content, d.kind == blockKind::LEGACY_IMPORT ? "path" : "source", p.Source, given);
  if (const fcl::Attribute* a = d.content.FindAttribute("args")) {
    std::vector<std::string> args;
    for (const fcl::Expression* e : a->Expr->ExprList(diags)) {
      if (std::optional<std::string> s = evalString(*e)) args.push_back(std::move(*s));
    }
    p.Args = std::move(args);
  }
  if (const fcl::Attribute* a = d.content.FindAttribute("env")) {
    // Env values must be strings, so AsString below sees only strings.
    if (auto items = decodeMap(*a->Expr, T_STRING)) {
      std::map<std::string, std::string> env;
      for (const auto& [k, v] : *items) env.insert_or_assign(k, v.AsString());
      p.Env = std::move(env);
    }
  }
  if (const fcl::Attribute* a = d.content.FindAttribute("config")) {
    // Config values are not type-checked: any value the library produces is kept.
    if (auto items = decodeMap(*a->Expr, T_UNCHECKED)) p.Config = toValueMap(std::move(*items));
  }
  if (errorsSince(diags, start)) return std::nullopt;
  return p;
}

// `format` is checked only when it was given and decoded, so an override file may leave it out.
// The FindAttribute below cannot return null because `given` is true.
std::optional<StaticImport> decoder::convertStatic(const decodedBlock& d) {
  size_t start = diags.size();
  StaticImport s;
  s.Name = d.name;
  s.Location = d.defRange;
  bool given = false;
  decodeString(d.content, "source", s.Source, given);
  if (decodeString(d.content, "format", s.Format, given) && given) {
    bool known = false;
    for (std::string_view f : ImportFormats) known = known || f == s.Format;
    if (!known) {
      error("Invalid static import format",
            fmt::format("format {} for static import {} is invalid. Must be json.",
                        util::Quote(s.Format), util::Quote(s.Name)),
            d.content.FindAttribute("format")->Expr->SrcRange());
    }
  }
  if (errorsSince(diags, start)) return std::nullopt;
  return s;
}

// A missing `value`, which the schema allows only in override files, becomes a null util::Value
// instead of failing.
std::optional<util::Value> decoder::convertValue(const decodedBlock& d) {
  const fcl::Attribute* a = d.content.FindAttribute("value");
  if (a == nullptr) return util::Value();
  std::optional<fcl::Value> v = eval(*a->Expr, T_ANY_PLAIN);
  if (!v) return std::nullopt;
  return fcl::ToHostValue(*v);
}

// Rule names must pass the identifier check, while rule values are kept unchecked.
std::optional<config::Test> decoder::convertTest(const decodedBlock& d) {
  config::Test t;
  t.Location = d.defRange;
  if (const fcl::Attribute* a = d.content.FindAttribute("rules")) {
    auto items =
        decodeMap(*a->Expr, T_UNCHECKED, [&](const std::string& key, const fcl::Expression& at) {
          if (identifierCheck(key)) return true;
          error("Invalid test rule",
                fmt::format("Test rule {} is not a valid identifier.", util::Quote(key)),
                at.SrcRange());
          return false;
        });
    if (!items) return std::nullopt;
    t.Rules = toValueMap(std::move(*items));
  }
  return t;
}

// One loop per kind gives the kind-by-kind order of conversion diagnostics. A block that fails is
// skipped here, and its error makes Run discard the whole file.
void decoder::convert(const std::vector<decodedBlock>& blocks, File& out) {
  // A second `ruleward` or `test` block replaces the first.
  for (const decodedBlock& d : blocks) {
    if (d.kind != blockKind::RULEWARD) continue;
    if (auto r = convertRuleward(d)) out.Ruleward = std::move(r);
  }
  for (const decodedBlock& d : blocks) {
    if (d.kind != blockKind::POLICY) continue;
    if (auto p = convertPolicy(d)) out.Policies.push_back(std::move(*p));
  }
  for (const decodedBlock& d : blocks) {
    if (d.kind != blockKind::MODULE && d.kind != blockKind::IMPORT_MODULE) continue;
    if (auto m = convertModule(d)) out.Modules.push_back(std::move(*m));
  }
  for (const decodedBlock& d : blocks) {
    if (d.kind != blockKind::MOCK) continue;
    if (auto m = convertMock(d)) out.Mocks.push_back(std::move(*m));
  }
  for (const decodedBlock& d : blocks) {
    if (d.kind != blockKind::IMPORT_PLUGIN && d.kind != blockKind::LEGACY_IMPORT) continue;
    if (auto p = convertPlugin(d)) out.Plugins.push_back(std::move(*p));
  }
  for (const decodedBlock& d : blocks) {
    if (d.kind != blockKind::IMPORT_STATIC) continue;
    if (auto s = convertStatic(d)) out.StaticImports.push_back(std::move(*s));
  }
  for (const decodedBlock& d : blocks) {
    if (d.kind != blockKind::GLOBAL) continue;
    if (auto v = convertValue(d)) out.Globals.push_back({d.name, std::move(*v), d.defRange});
  }
  for (const decodedBlock& d : blocks) {
    if (d.kind != blockKind::PARAM) continue;
    if (auto v = convertValue(d)) out.Params.push_back({d.name, std::move(*v), d.defRange});
  }
  for (const decodedBlock& d : blocks) {
    if (d.kind != blockKind::TEST) continue;
    if (auto t = convertTest(d)) out.Test = std::move(t);
  }
}

}  // namespace

// A fresh decoder per call, borrowing the caller's identifier check and diagnostics only for this
// call.
void DecodeFile(const fcl::Body& body, bool override, const IdentCheck& identifierCheck, File& out,
                fcl::Diagnostics& diags) {
  decoder(override, identifierCheck, diags).Run(body, out);
}

}  // namespace ruleward::config
