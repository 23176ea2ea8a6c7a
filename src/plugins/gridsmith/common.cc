/*
 * Turns plan records into address strings and host values. SplitAddress cuts an address at
 * top-level dots and feeds StripIndex and AddressToPath, while ModuleAddress builds the reverse
 * form used by ResourceAddress and CollectionKey. ExpressionValue and ExpressionMapValue call each
 * other to turn expressions and nested blocks into maps and lists. StateResourcesValue walks a
 * state module tree, builds each resource's address and key with AppendIndex, and settles key
 * clashes between managed and data resources. It then emits one map per resource, sharing repeated
 * strings through a StringCache.
 */
#include "plugins/gridsmith/common.h"

#include <cmath>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "fmt/format.h"
#include "util/quote.h"

namespace ruleward::gridsmith {

// Trace for `a.b["x.y"].c`: the first dot splits off `a`. `[` raises depth and `"` opens a quote,
// so the dot in "x.y" is passed over. After the quote and `]` close, the next dot splits off
// `b["x.y"]`, and `c` is pushed after the loop. A backslash inside quotes skips the next byte, and
// a `]` at depth 0 is ignored. The last part is always pushed, so "a." gives `a` and an empty
// part.
std::vector<std::string_view> SplitAddress(std::string_view address) {
  std::vector<std::string_view> parts;
  int depth = 0;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < address.size(); i++) {
    char c = address[i];
    if (quoted) {
      if (c == '\\') {
        i++;
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '[') {
      depth++;
    } else if (c == ']') {
      if (depth > 0) depth--;
    } else if (c == '.' && depth == 0) {
      parts.push_back(address.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(address.substr(start));
  return parts;
}

std::string StripIndex(std::string_view address) {
  std::string out;
  bool first = true;
  for (std::string_view part : SplitAddress(address)) {
    if (!first) out += '.';
    first = false;
    out += part.substr(0, part.find('['));
  }
  return out;
}

std::string ModuleAddress(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& name : path) {
    if (!out.empty()) out += '.';
    out += "module.";
    out += name;
  }
  return out;
}

// Parts alternate between the word `module` and a name: `module.a.module.b.aws_x.y` gives a and b,
// then stops at `aws_x`. An index stays with its name, so `module.a[0]` gives `a[0]`.
std::vector<std::string> AddressToPath(std::string_view address) {
  std::vector<std::string> path;
  if (address.empty()) return path;
  std::vector<std::string_view> parts = SplitAddress(address);
  for (size_t i = 0; i < parts.size(); i++) {
    if (i % 2 == 0) {
      if (parts[i] != "module") break;
      continue;
    }
    path.emplace_back(parts[i]);
  }
  return path;
}

std::string ResourceAddress(const std::vector<std::string>& path, std::string_view address) {
  if (path.empty()) return std::string(address);
  return ModuleAddress(path) + "." + std::string(address);
}

std::string CollectionKey(const std::vector<std::string>& path, std::string_view name) {
  if (path.empty()) return std::string(name);
  return ModuleAddress(path) + ":" + std::string(name);
}

// Floats are truncated toward zero, so 2.9 gives "[2]" and -1.5 gives "[-1]". Nothing is appended
// when the kind is rejected.
util::Status AppendIndex(std::string& out, const util::Value& index) {
  switch (index.kind()) {
    case util::Value::Kind::None:
    case util::Value::Kind::NullMarker:
      return util::OkStatus();
    case util::Value::Kind::Float:
      fmt::format_to(std::back_inserter(out), "[{}]",
                     static_cast<int64_t>(std::trunc(index.AsFloat())));
      return util::OkStatus();
    case util::Value::Kind::Int:
      fmt::format_to(std::back_inserter(out), "[{}]", index.AsInt());
      return util::OkStatus();
    case util::Value::Kind::String:
      out += '[';
      util::AppendQuoted(out, index.AsString());
      out += ']';
      return util::OkStatus();
    default:
      return util::Error(fmt::format("invalid type for index {}", util::KindName(index.kind())));
  }
}

util::Value StringCache::Get(std::string_view s) {
  // Plans repeat a few values (modes, types, provider names) on every entry: a short list of
  // the latest distinct ones catches them.
  for (auto& [k, v] : recent) {
    if (k == s) return v;
  }
  util::Value v = S(s);
  if (recent.size() < 16) recent.emplace_back(std::string(s), v);
  return v;
}

util::Value StringList(const std::vector<std::string>& l) {
  std::vector<util::Value> items;
  items.reserve(l.size());
  for (const std::string& s : l) items.push_back(S(s));
  return util::Value::List(std::move(items));
}

util::Value MapOf(std::vector<std::pair<util::Value, util::Value>> entries) {
  return util::Value::Map(std::move(entries));
}

util::Value ExpressionValue(const Expression& e) {
  if (!e.Present) return MapOf({});
  // References are checked first, so an expression that has them reports only them. The decoder
  // also marks such expressions as unknown constants, and this order keeps them from turning into
  // the undefined marker.
  if (!e.References.empty()) return MapOf({{S("references"), StringList(e.References)}});
  if (e.IsBlocks) {
    std::vector<util::Value> blocks;
    blocks.reserve(e.NestedBlocks.size());
    for (const Block& b : e.NestedBlocks) blocks.push_back(ExpressionMapValue(b.Attributes));
    return util::Value::List(std::move(blocks));
  }
  if (e.UnknownConstant) return util::Value::Undefined();
  return MapOf({{S("constant_value"), e.ConstantValue}});
}

util::Value ExpressionMapValue(const ExpressionMap& m) {
  std::vector<std::pair<util::Value, util::Value>> entries;
  entries.reserve(m.size());
  for (const auto& [name, e] : m) entries.emplace_back(S(name), ExpressionValue(e));
  return MapOf(std::move(entries));
}

namespace {

void walk(const StateModule& m,
          const std::function<void(const StateModule&, const StateResource&)>& visit) {
  for (const StateResource& r : m.Resources) visit(m, r);
  for (const StateModule& child : m.ChildModules) walk(child, visit);
}

}  // namespace

void WalkStateModules(const StateModule& root,
                      const std::function<void(const StateModule&, const StateResource&)>& visit) {
  walk(root, visit);
}

util::Result<util::Value> StateResourcesValue(const StateModule* root) {
  if (root == nullptr) return MapOf({});
  struct entry {
    const StateModule* module;
    const StateResource* resource;
    std::string address;  // the state resource address
    std::string key;
  };
  std::vector<entry> entries;
  util::Status failed = util::OkStatus();
  WalkStateModules(*root, [&](const StateModule& m, const StateResource& r) {
    // After the first failure the walk still runs to the end, but each visit returns at once.
    if (!failed) return;
    entry e{&m, &r, {}, {}};
    // For module `module.a` and resource aws_x.y with index 0, the address is
    // `module.a.aws_x.y[0]`; in the root module it is `aws_x.y[0]`. The mode is not part of it, so
    // managed and data resources can share a key below. A deposed object's key adds ":" and its
    // deposed key.
    if (!m.Address.empty()) e.address = m.Address + ".";
    e.address += r.Type;
    e.address += '.';
    e.address += r.Name;
    if (util::Status st = AppendIndex(e.address, r.Index); !st) {
      failed = st;
      return;
    }
    e.key = e.address;
    if (!r.DeposedKey.empty()) e.key += ":" + r.DeposedKey;
    entries.push_back(std::move(e));
  });
  RW_RETURN_IF_ERROR(failed);

  // Keys of managed resources win; a data resource with the same key moves to the key of its
  // address with the `data.` prefix.
  absl::flat_hash_set<std::string> managed;
  for (const entry& e : entries) {
    if (e.resource->Mode != "data") managed.insert(e.key);
  }
  for (entry& e : entries) {
    // A data resource keyed `module.a.aws_x.y` beside a managed one with that key keeps the prefix
    // `module.a.` and becomes `module.a.data.aws_x.y`. At the root, `aws_x.y` becomes
    // `data.aws_x.y`. A deposed suffix survives because only the prefix is cut.
    if (e.resource->Mode != "data" || !managed.contains(e.key)) continue;
    std::string prefix = e.module->Address.empty() ? "" : e.module->Address + ".";
    e.key = prefix + "data." + e.key.substr(prefix.size());
  }

  // These key values are created once per process, on the first call.
  static const util::Value kAddress = S("address"), kModuleAddress = S("module_address"),
                           kMode = S("mode"), kType = S("type"), kName = S("name"),
                           kIndex = S("index"), kProviderName = S("provider_name"),
                           kValues = S("values"), kDependsOn = S("depends_on"),
                           kTainted = S("tainted"), kDeposedKey = S("deposed_key");
  StringCache strings;
  std::vector<std::pair<util::Value, util::Value>> out;
  out.reserve(entries.size());
  // Maps each key to its position in `out`. The result keeps first-seen order, while a later
  // duplicate overwrites the value in place.
  absl::flat_hash_map<std::string, size_t> seen;
  for (const entry& e : entries) {
    const StateResource& r = *e.resource;
    util::Value v = MapOf({
        {kAddress, S(e.address)},
        {kModuleAddress, strings.Get(e.module->Address)},
        {kMode, strings.Get(r.Mode)},
        {kType, strings.Get(r.Type)},
        {kName, S(r.Name)},
        {kIndex, r.Index},
        {kProviderName, strings.Get(r.ProviderName)},
        {kValues, r.Values},
        {kDependsOn, StringList(r.DependsOn)},
        {kTainted, util::Value::Bool(r.Tainted)},
        {kDeposedKey, S(r.DeposedKey)},
    });
    auto [it, fresh] = seen.emplace(e.key, out.size());
    if (fresh) {
      out.emplace_back(S(e.key), std::move(v));
    } else {
      out[it->second].second = std::move(v);  // a repeated key keeps the later resource
    }
  }
  return MapOf(std::move(out));
}

}  // namespace ruleward::gridsmith
