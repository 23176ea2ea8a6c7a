#include "lang/object/object.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>

#include "absl/hash/hash.h"
#include "fmt/format.h"
#include "lang/ast/ast.h"
#include "lang/object/compare.h"
#include "lang/object/heap.h"
#include "util/quote.h"

namespace ruleward::object {

std::string Type::String() const {
  switch (value) {
    case ILLEGAL:
      return "illegal";
    case UNDEFINED:
      return "undefined";
    case NULL_:
      return "null";
    case BOOL:
      return "bool";
    case INT:
      return "int";
    case FLOAT:
      return "float";
    case STRING:
      return "string";
    case LIST:
      return "list";
    case MAP:
      return "map";
    case MEMOIZED_REMOTE_OBJECT:
      return "memoized_remote_object";
    case RULE:
      return "rule";
    case FUNC:
      return "func";
    case EXTERNAL:
      return "external";
    case RUNTIME:
      return "runtime";
    case MODULE:
      return "module";
    case PLUGIN:
      return "plugin";
    case LIBRARY:
      return "library";
    case comparable_beg:
    case ordered_beg:
    case ordered_end:
    case comparable_end:
    case collection_beg:
    case collection_end:
      break;
  }
  return fmt::format("type({})", static_cast<int>(value));
}

std::string Object::String() const {
  std::string out;
  AppendString(out, *this);
  return out;
}

std::string FormatFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%f", d);
  if (n >= 0 && static_cast<size_t>(n) < sizeof buf)
    return std::string(buf, static_cast<size_t>(n));
  // Large magnitudes print every integer digit (up to 309 of them).
  std::string s(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(s.data(), s.size(), "%f", d);
  s.resize(static_cast<size_t>(n));
  return s;
}

namespace {

void appendMap(std::string& out, const MapObj& m) {
  const auto& elts = m.Elts();
  std::vector<std::string> keys;
  keys.reserve(elts.size());
  for (const KeyedObj& e : elts) keys.push_back(e.Key.String());
  std::vector<size_t> order(elts.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  out.push_back('{');
  bool first = true;
  for (size_t i : order) {
    if (!first) out += ", ";
    first = false;
    out += keys[i];
    out += ": ";
    AppendString(out, elts[i].Value);
  }
  out.push_back('}');
}

}  // namespace

void AppendString(std::string& out, Object o) {
  switch (o.Type()) {
    case Type::ILLEGAL:
      out += "<none>";
      return;
    case Type::UNDEFINED:
      out += "undefined";
      return;
    case Type::NULL_:
      out += "null";
      return;
    case Type::BOOL:
      out += o.BoolValue() ? "true" : "false";
      return;
    case Type::INT:
      fmt::format_to(std::back_inserter(out), "{}", o.IntValue());
      return;
    case Type::FLOAT:
      out += FormatFloat(o.FloatValue());
      return;
    case Type::STRING:
      util::AppendQuoted(out, o.StringValue());
      return;
    case Type::LIST: {
      out.push_back('[');
      const ListObj* l = o.Cell<ListObj>();
      for (size_t i = 0; i < l->Len(); i++) {
        if (i > 0) out.push_back(' ');
        AppendString(out, l->At(i));
      }
      out.push_back(']');
      return;
    }
    case Type::MAP:
      appendMap(out, *o.Cell<MapObj>());
      return;
    case Type::MEMOIZED_REMOTE_OBJECT:
      appendMap(out, *o.Cell<MemoizedRemoteObj>()->Context);
      return;
    case Type::RULE: {
      const ast::RuleLit* r = o.Cell<RuleObj>()->Rule;
      out += "un-evaluated rule: ";
      if (r == nullptr) {
        out += "<nil>";
      } else {
        fmt::format_to(std::back_inserter(out), "RuleLit{{Rule: {}, When: {}}}",
                       static_cast<int64_t>(r->Rule), r->When != nullptr);
      }
      return;
    }
    case Type::FUNC:
    case Type::EXTERNAL:
    case Type::RUNTIME:
    case Type::MODULE:
    case Type::PLUGIN:
    case Type::LIBRARY:
      out += o.Type().String();
      return;
    case Type::comparable_beg:
    case Type::ordered_beg:
    case Type::ordered_end:
    case Type::comparable_end:
    case Type::collection_beg:
    case Type::collection_end:
      break;
  }
  RW_UNREACHABLE();
}

// ---------------------------------------------------------------------------------------------
// Lists

void ListObj::Append(Heap& heap, Object v) {
  if (off + len != store->size()) {
    // A view that ends before its storage does: appending in place would overwrite elements
    // other lists see, so take storage of its own first.
    auto* own = heap.New<std::vector<Object>>(store->begin() + static_cast<ptrdiff_t>(off),
                                              store->begin() + static_cast<ptrdiff_t>(off + len));
    store = own;
    off = 0;
  }
  store->push_back(v);
  len++;
}

ListObj* ListObj::Slice(Heap& heap, size_t lo, size_t hi) const {
  RW_CHECK(lo <= hi && hi <= len, "list slice out of range");
  return heap.New<ListObj>(store, off + lo, hi - lo);
}

ListObj* ListObj::Copy(Heap& heap) const {
  ListObj* c = heap.NewList(len);
  for (size_t i = 0; i < len; i++) c->store->push_back(object::Copy(heap, At(i)));
  c->len = len;
  return c;
}

// ---------------------------------------------------------------------------------------------
// Maps

namespace {

bool indexable(Type t) {
  return t != Type::LIST && t != Type::MAP && t != Type::MEMOIZED_REMOTE_OBJECT;
}

size_t hashKey(Object k) {
  int t = k.Type();
  switch (k.Type()) {
    case Type::BOOL:
      return absl::HashOf(t, k.BoolValue());
    case Type::INT:
      return absl::HashOf(t, k.IntValue());
    case Type::STRING:
      return absl::HashOf(t, k.StringValue());
    case Type::FLOAT:
      return absl::HashOf(t, FormatFloat(k.FloatValue()));
    case Type::RULE:
      return absl::HashOf(t, k.String());
    default:
      return absl::HashOf(t);
  }
}

// Whether two keys have the same kind and the same text form.
bool sameKey(Object a, Object b) {
  if (a.Type() != b.Type()) return false;
  switch (a.Type()) {
    case Type::BOOL:
      return a.BoolValue() == b.BoolValue();
    case Type::INT:
      return a.IntValue() == b.IntValue();
    case Type::STRING:
      return a.StringValue() == b.StringValue();
    case Type::FLOAT:
      return a.Identical(b) || FormatFloat(a.FloatValue()) == FormatFloat(b.FloatValue());
    case Type::RULE:
    case Type::LIST:
    case Type::MAP:
    case Type::MEMOIZED_REMOTE_OBJECT:
      return a.Identical(b) || a.String() == b.String();
    default:
      // Every other kind has one text form per kind.
      return true;
  }
}

}  // namespace

MapObj::probe::probe(Object k) : key(k) {
  size_t h = hashKey(k);
  hash = static_cast<uint32_t>(h ^ (h >> 32));
}

bool MapObj::Eq::operator()(slot a, const probe& b) const {
  return (a >> 32) == b.hash && sameKey(map->elts[slotPos(a)].Key, b.key);
}

MapObj::MapObj() : index(0, Hash{}, Eq{this}) {}

void MapObj::Reserve(size_t n) {
  elts.reserve(n);
  index.reserve(n);
}

void MapObj::countKey(Object key, int delta) {
  switch (key.Type()) {
    case Type::LIST:
    case Type::MAP:
    case Type::MEMOIZED_REMOTE_OBJECT:
      unindexedKeys += static_cast<size_t>(delta);
      break;
    case Type::UNDEFINED:
      undefinedKeys += static_cast<size_t>(delta);
      break;
    case Type::FLOAT:
      floatKeys += static_cast<size_t>(delta);
      break;
    default:
      break;
  }
}

int64_t MapObj::append(Object key, Object value, bool replace) {
  RW_DCHECK(!key.IsNone() && !value.IsNone(), "map entry without a key or value");
  RW_CHECK(elts.size() < UINT32_MAX, "map too large");
  const size_t pos = elts.size();
  if (!indexable(key.Type())) {
    if (replace) {
      int64_t i = scanFind(key);
      if (i >= 0) {
        elts[static_cast<size_t>(i)].Value = value;
        return i;
      }
    }
    elts.push_back({key, value});
    countKey(key, 1);
    return static_cast<int64_t>(pos);
  }
  // The entry goes in first, so that the set may read it while it grows.
  elts.push_back({key, value});
  probe p(key);
  bool added = false;
  auto it = index.lazy_emplace(p, [&](const auto& ctor) {
    ctor(makeSlot(p.hash, pos));
    added = true;
  });
  if (added) {
    countKey(key, 1);
    return static_cast<int64_t>(pos);
  }
  if (replace) {
    elts.pop_back();
    size_t i = slotPos(*it);
    elts[i].Value = value;
    return static_cast<int64_t>(i);
  }
  countKey(key, 1);
  shadowed++;
  return static_cast<int64_t>(pos);
}

void MapObj::Append(Object key, Object value) { (void)append(key, value, false); }

void MapObj::Set(Object key, Object value) { (void)append(key, value, true); }

int64_t MapObj::scanFind(Object key) const {
  if (unindexedKeys == 0) return -1;
  std::string text;  // computed on the first key of the same kind
  for (size_t i = 0; i < elts.size(); i++) {
    Object k = elts[i].Key;
    if (k.Type() != key.Type()) continue;
    if (k.Identical(key)) return static_cast<int64_t>(i);
    if (text.empty()) text = key.String();
    if (k.String() == text) return static_cast<int64_t>(i);
  }
  return -1;
}

int64_t MapObj::Find(Object key) const {
  if (!indexable(key.Type())) return scanFind(key);
  auto it = index.find(probe(key));
  return it == index.end() ? -1 : static_cast<int64_t>(slotPos(*it));
}

Object MapObj::Get(Object key) const {
  int64_t i = Find(key);
  return i < 0 ? Object() : elts[static_cast<size_t>(i)].Value;
}

Object MapObj::GetString(std::string_view name) const {
  StringObj probeCell{name};
  return Get(Object(&probeCell));
}

bool MapObj::Delete(Object key) {
  int64_t i = Find(key);
  if (i < 0) return false;
  removeAt(static_cast<size_t>(i));
  return true;
}

// Removes entry `f`, which is the first occurrence of its key, by moving the last entry into
// its place, and repairs the index: the moved key may now occur first at `f`, and a repeat of
// the removed key may now be its first occurrence.
void MapObj::removeAt(size_t f) {
  const Object removed = elts[f].Key;
  const bool removedIndexed = indexable(removed.Type());
  uint32_t removedHash = 0;
  if (removedIndexed) {
    probe p(removed);
    removedHash = p.hash;
    auto it = index.find(p);
    RW_DCHECK(it != index.end() && slotPos(*it) == f, "map index out of step");
    index.erase(it);
  }
  countKey(removed, -1);

  const size_t last = elts.size() - 1;
  if (f != last) {
    const Object moved = elts[last].Key;
    std::optional<probe> mp;
    auto it = index.end();
    if (indexable(moved.Type())) {
      mp.emplace(moved);
      it = index.find(*mp);
    }
    elts[f] = elts[last];
    elts.pop_back();
    // Not found: not indexed, or a repeat of the removed key (the rescan below handles it).
    if (it != index.end() && (slotPos(*it) == last || f < slotPos(*it))) {
      // The moved entry becomes the first occurrence of its key.
      index.erase(it);
      index.insert(makeSlot(mp->hash, f));
    }
  } else {
    elts.pop_back();
  }

  if (removedIndexed && shadowed > 0) {
    for (size_t j = 0; j < elts.size(); j++) {
      if (sameKey(elts[j].Key, removed)) {
        index.insert(makeSlot(removedHash, j));
        shadowed--;
        break;
      }
    }
  }
}

MapObj::EqualMatch MapObj::FindEqual(Object item) const {
  EqualMatch m;
  // For these items, and without undefined keys, equality is "same kind and same text form",
  // except that an int also equals a float key of the same value.
  bool fast = undefinedKeys == 0 && (item.IsString() || item.IsBool() || item.IsNull() ||
                                     (item.IsInt() && floatKeys == 0));
  if (fast) {
    m.Index = Find(item);
    return m;
  }
  for (size_t i = 0; i < elts.size(); i++) {
    Object r = CompareEqual(elts[i].Key, item);
    if (r.IsUndefined()) {
      m.Undefined = r;
      return m;
    }
    if (r.BoolValue()) {
      m.Index = static_cast<int64_t>(i);
      return m;
    }
  }
  return m;
}

MapObj* MapObj::Copy(Heap& heap) const {
  MapObj* c = heap.NewMap(elts.size());
  for (const KeyedObj& e : elts) c->elts.push_back({e.Key, object::Copy(heap, e.Value)});
  // Same keys at the same positions: the slots carry over unchanged.
  c->index.insert(index.begin(), index.end());
  c->shadowed = shadowed;
  c->unindexedKeys = unindexedKeys;
  c->undefinedKeys = undefinedKeys;
  c->floatKeys = floatKeys;
  return c;
}

MemoizedRemoteObj* MemoizedRemoteObj::Copy(Heap& heap) const {
  return heap.New<MemoizedRemoteObj>(MemoizedRemoteObj{Tag, Depth, Context->Copy(heap), Plugin});
}

Object Copy(Heap& heap, Object o) {
  switch (o.Type()) {
    case Type::LIST:
      return o.Cell<ListObj>()->Copy(heap);
    case Type::MAP:
      return o.Cell<MapObj>()->Copy(heap);
    case Type::MEMOIZED_REMOTE_OBJECT:
      return o.Cell<MemoizedRemoteObj>()->Copy(heap);
    default:
      return o;
  }
}

// ---------------------------------------------------------------------------------------------
// Host functions

namespace {

class externalFunc final : public External {
 public:
  explicit externalFunc(ExternalFunction f) : fn(std::move(f)) {}
  util::Result<HostValue> Call(std::span<const Object> args, Handler& handler) override {
    return fn(args, handler);
  }
  util::Result<HostValue> Get(std::string_view) override {
    return util::Error("object is a function, not a map");
  }

 private:
  ExternalFunction fn;
};

}  // namespace

std::shared_ptr<External> NewExternalFunc(ExternalFunction fn) {
  return std::make_shared<externalFunc>(std::move(fn));
}

}  // namespace ruleward::object
