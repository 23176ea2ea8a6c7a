#include "lang/object/object.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <type_traits>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"
#include "absl/hash/hash.h"
#include "fmt/format.h"
#include "lang/ast/ast.h"
#include "lang/object/compare.h"
#include "lang/object/heap.h"
#include "lang/object/path_set.h"
#include "util/quote.h"

namespace ruleward::object {

namespace internal {

// Deep copies of lists, maps and memoized remote objects, made without recursion and keeping
// the shape of the original. Every container reached from the original gets exactly one copy
// (`memo`, from original cell to copy), so sub-values shared within the original are shared
// within the copy, and a value that contains itself copies into one that contains its copy.
// A list or map's copy is made empty when first reached and filled later from the work list
// `pending`, in no particular order; a memoized remote object's copy is complete at once (its
// context map's copy is filled later).
//
// Most values hold few containers: the memo is a short list searched linearly, and becomes a
// hash map only once it grows past `linearLimit` entries.
class Copier {
 public:
  explicit Copier(Heap& heap) : heap(heap) {}

  ListObj* List(const ListObj* l);
  MapObj* Map(const MapObj* m) { return finish(shell(m)); }
  MemoizedRemoteObj* Memoized(const MemoizedRemoteObj* m) { return finish(shell(m)); }
  // A copy of `o` if it is copyable, else `o` itself.
  Object Any(Object o) { return o.IsList() ? List(o.Cell<ListObj>()) : finish(copyOf(o)); }

 private:
  // A list or map whose copy is still empty.
  struct pendingCopy {
    const void* orig;
    Object copy;
  };

  template <typename T>
  T finish(T copy) {
    drain();
    return copy;
  }
  Object copyOf(Object o);
  ListObj* shell(const ListObj* l);
  MapObj* shell(const MapObj* m);
  MemoizedRemoteObj* shell(const MemoizedRemoteObj* m);
  const Object* find(const void* cell) const;
  void remember(const void* cell, Object copy);
  void drain();

  static constexpr size_t linearLimit = 16;

  Heap& heap;
  absl::InlinedVector<std::pair<const void*, Object>, 4> few;  // the memo while it is short
  std::unique_ptr<absl::flat_hash_map<const void*, Object>> memo;
  absl::InlinedVector<pendingCopy, 4> pending;
};

}  // namespace internal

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

// Appends the text of an object that holds no other objects (every kind but list, map and
// memoized remote object).
void appendLeaf(std::string& out, Object o) {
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
    case Type::LIST:
    case Type::MAP:
    case Type::MEMOIZED_REMOTE_OBJECT:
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

// The positions of map entries in the order of their key texts `keys` (ties keep their order).
std::vector<size_t> keyOrder(const std::vector<std::string>& keys) {
  std::vector<size_t> order(keys.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
  return order;
}

// Whether a list or map holds no list, map or memoized remote object. Most do not; the text
// form writes these at once, and copying copies them without the memo.
bool flat(const ListObj& l) {
  for (Object e : l.Elts()) {
    if (IsCopyable(e)) return false;
  }
  return true;
}

bool flat(const MapObj& m) {
  for (const KeyedObj& e : m.Elts()) {
    if (IsCopyable(e.Key) || IsCopyable(e.Value)) return false;
  }
  return true;
}

void appendFlat(std::string& out, const ListObj& l) {
  out.push_back('[');
  for (size_t i = 0; i < l.Len(); i++) {
    if (i > 0) out.push_back(' ');
    appendLeaf(out, l.At(i));
  }
  out.push_back(']');
}

void appendFlat(std::string& out, const MapObj& m) {
  std::span<const KeyedObj> elts = m.Elts();
  std::vector<std::string> keys(elts.size());
  for (size_t i = 0; i < elts.size(); i++) appendLeaf(keys[i], elts[i].Key);
  out.push_back('{');
  bool first = true;
  for (size_t i : keyOrder(keys)) {
    if (!first) out += ", ";
    first = false;
    out += keys[i];
    out += ": ";
    appendLeaf(out, elts[i].Value);
  }
  out.push_back('}');
}

// Writes the text form of lists and maps with an explicit stack instead of recursion, so that
// no nesting depth exhausts the C++ stack. A frame is a list or map being written: a list
// writes its elements in order; a map first computes the text of every key (each into a
// buffer of its own, since a key may itself be a list or map), sorts the entries by key text,
// then writes them. A container reached again while it is on the path prints as `[...]` or
// `{...}`; a memoized remote object counts as its context map.
class textWriter {
 public:
  void write(std::string& out, Object root) {
    visit(&out, root);
    while (!stack.empty()) {
      frame& f = stack.back();
      if (f.list != nullptr) {
        if (f.next == f.list->Len()) {
          f.out->push_back(']');
          pop();
          continue;
        }
        if (f.next > 0) f.out->push_back(' ');
        Object e = f.list->At(f.next++);
        visit(f.out, e);  // may push: `f` is not used after this
        continue;
      }
      std::span<const KeyedObj> elts = f.map->Elts();
      if (f.keysDone < elts.size()) {
        size_t i = f.keysDone++;
        visit(&f.keys[i], elts[i].Key);
        continue;
      }
      if (!f.sorted) {
        f.order = keyOrder(f.keys);
        f.sorted = true;
      }
      if (f.next == elts.size()) {
        f.out->push_back('}');
        pop();
        continue;
      }
      if (f.next > 0) *f.out += ", ";
      size_t i = f.order[f.next++];
      *f.out += f.keys[i];
      *f.out += ": ";
      visit(f.out, elts[i].Value);
    }
  }

 private:
  struct frame {
    const ListObj* list = nullptr;  // the list being written, or null for a map
    const MapObj* map = nullptr;
    std::string* out = nullptr;  // where the container's text goes
    size_t next = 0;             // the next element, or the next position in `order`
    // Maps only.
    std::vector<std::string> keys{};  // the key texts, in stored order
    size_t keysDone = 0;              // keys whose text is complete (or being written)
    bool sorted = false;
    std::vector<size_t> order{};  // entry positions sorted by key text
  };
  // Frames move when the stack grows, but their key buffers stay where they are, so the
  // `out` pointers into them stay valid.
  static_assert(std::is_nothrow_move_constructible_v<frame>);

  void visit(std::string* out, Object o) {
    const MapObj* m = nullptr;
    switch (o.Type()) {
      case Type::LIST: {
        const ListObj* l = o.Cell<ListObj>();
        // A flat container holds none, so it is never on the path: written at once.
        if (flat(*l)) {
          appendFlat(*out, *l);
          return;
        }
        if (path.Contains(l)) {
          *out += "[...]";
          return;
        }
        path.Push(l);
        out->push_back('[');
        stack.push_back(frame{.list = l, .out = out});
        return;
      }
      case Type::MAP:
        m = o.Cell<MapObj>();
        break;
      case Type::MEMOIZED_REMOTE_OBJECT:
        m = o.Cell<MemoizedRemoteObj>()->Context;
        break;
      default:
        appendLeaf(*out, o);
        return;
    }
    if (flat(*m)) {
      appendFlat(*out, *m);
      return;
    }
    if (path.Contains(m)) {
      *out += "{...}";
      return;
    }
    path.Push(m);
    out->push_back('{');
    stack.push_back(frame{.map = m, .out = out, .keys = std::vector<std::string>(m->Len())});
  }

  void pop() {
    path.Pop();
    stack.pop_back();
  }

  absl::InlinedVector<frame, 4> stack;
  PathSet<const void*> path;
};

}  // namespace

void AppendString(std::string& out, Object o) {
  if (!IsCopyable(o)) {
    appendLeaf(out, o);
  } else if (o.IsList() && flat(*o.Cell<ListObj>())) {
    appendFlat(out, *o.Cell<ListObj>());  // the commonest case, without setting up a walk
  } else {
    textWriter().write(out, o);
  }
}

// ---------------------------------------------------------------------------------------------
// Lists

void ListObj::Append(Heap& heap, Object v) {
  if (off + len != store->size()) {
    // A view that ends before its storage does: appending in place would overwrite elements
    // other lists see, so take storage of its own first.
    const size_t cap = std::max<size_t>(2 * len, 4);
    heap.ChargeElements(cap, sizeof(Object));
    auto* own = heap.New<std::vector<Object>>();
    own->reserve(cap);
    own->assign(store->begin() + static_cast<ptrdiff_t>(off),
                store->begin() + static_cast<ptrdiff_t>(off + len));
    store = own;
    off = 0;
  } else if (store->size() == store->capacity()) {
    // Grows as the vector would, but charges the heap first.
    const size_t cap = store->capacity();
    const size_t more = std::max<size_t>(cap, 4);
    heap.ChargeElements(more, sizeof(Object));
    store->reserve(cap + more);
  }
  store->push_back(v);
  len++;
}

ListObj* ListObj::Slice(Heap& heap, size_t lo, size_t hi) const {
  RW_CHECK(lo <= hi && hi <= len, "list slice out of range");
  return heap.New<ListObj>(store, off + lo, hi - lo);
}

ListObj* ListObj::Copy(Heap& heap) const { return internal::Copier(heap).List(this); }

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

namespace {
// What an entry costs beyond its `KeyedObj` once the map is indexed: a slot and a control byte,
// with the set's spare capacity.
constexpr size_t indexBytesPerEntry = 2 * (sizeof(uint64_t) + 1);
}  // namespace

void MapObj::release(void* map) {
  auto* m = static_cast<MapObj*>(map);
  if (m->elts.cap > HeapEntries) std::free(m->elts.data);
  delete m->index;
}

void MapObj::Reserve(size_t n) {
  reserve(n);
  if (n > SmallLen && index == nullptr) buildIndex(n);
}

static_assert(std::is_trivially_copyable_v<KeyedObj>);

void MapObj::reserve(size_t n) {
  const size_t cap = elts.cap;
  if (n <= cap) return;
  KeyedObj* fresh = nullptr;
  if (n <= HeapEntries) {
    fresh = static_cast<KeyedObj*>(heap->Allocate(n * sizeof(KeyedObj), alignof(KeyedObj)));
    std::uninitialized_copy(elts.begin(), elts.end(), fresh);
  } else {
    const bool indexed = index != nullptr || n > SmallLen;
    heap->ChargeElements(n - cap, sizeof(KeyedObj) + (indexed ? indexBytesPerEntry : 0));
    RW_CHECK(n <= UINT32_MAX, "map too large");
    if (!ownsBuffers()) heap->AddCleanup(this, &MapObj::release);
    if (cap > HeapEntries) {
      // Entries are plain data, so a buffer of our own grows in place where the allocator can
      // (large buffers are remapped, not copied and faulted in again).
      fresh = static_cast<KeyedObj*>(std::realloc(elts.data, n * sizeof(KeyedObj)));
    } else {
      fresh = static_cast<KeyedObj*>(std::malloc(n * sizeof(KeyedObj)));
      if (fresh != nullptr) std::uninitialized_copy(elts.begin(), elts.end(), fresh);
    }
    if (fresh == nullptr) throw std::bad_alloc();
  }
  elts.data = fresh;
  elts.cap = static_cast<uint32_t>(n);
}

void MapObj::buildIndex(size_t n) {
  if (elts.size() > 0) heap->ChargeElements(elts.size(), indexBytesPerEntry);
  if (!ownsBuffers()) heap->AddCleanup(this, &MapObj::release);
  index = new indexSet(0, Hash{}, Eq{this});
  index->reserve(std::max(n, elts.size()));
  shadowed = 0;
  for (size_t i = 0; i < elts.size(); i++) {
    Object k = elts[i].Key;
    if (!indexable(k.Type())) continue;
    probe p(k);
    bool added = false;
    index->lazy_emplace(p, [&](const auto& ctor) {
      ctor(makeSlot(p.hash, i));
      added = true;
    });
    if (!added) shadowed++;
  }
}

void MapObj::countKey(Object key, int delta) {
  const auto d = static_cast<uint32_t>(delta);
  switch (key.Type()) {
    case Type::LIST:
    case Type::MAP:
    case Type::MEMOIZED_REMOTE_OBJECT:
      unindexedKeys += d;
      break;
    case Type::UNDEFINED:
      undefinedKeys += d;
      break;
    case Type::FLOAT:
      floatKeys += d;
      break;
    default:
      break;
  }
}

int64_t MapObj::append(Object key, Object value, bool replace) {
  RW_DCHECK(!key.IsNone() && !value.IsNone(), "map entry without a key or value");
  RW_CHECK(elts.size() < UINT32_MAX, "map too large");
  const size_t pos = elts.size();
  if (index == nullptr || !indexable(key.Type())) {
    if (replace) {
      int64_t i = index == nullptr && indexable(key.Type()) ? linearFind(key) : scanFind(key);
      if (i >= 0) {
        elts[static_cast<size_t>(i)].Value = value;
        return i;
      }
    }
    if (pos == elts.capacity()) reserve(std::max<size_t>(2 * pos, 4));
    if (index == nullptr && pos == SmallLen) {
      // The entry that makes the map large goes in through the index.
      buildIndex(pos + 1);
      return append(key, value, false);
    }
    elts.push_back({key, value});
    countKey(key, 1);
    return static_cast<int64_t>(pos);
  }
  if (pos == elts.capacity()) reserve(2 * pos);
  // The entry goes in first, so that the set may read it while it grows.
  elts.push_back({key, value});
  probe p(key);
  bool added = false;
  auto it = index->lazy_emplace(p, [&](const auto& ctor) {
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

int64_t MapObj::linearFind(Object key) const {
  const Type t = key.Type();
  for (size_t i = 0; i < elts.size(); i++) {
    Object k = elts[i].Key;
    if (k.Type() == t && sameKey(k, key)) return static_cast<int64_t>(i);
  }
  return -1;
}

int64_t MapObj::Find(Object key) const {
  if (!indexable(key.Type())) return scanFind(key);
  if (index == nullptr) return linearFind(key);
  auto it = index->find(probe(key));
  return it == index->end() ? -1 : static_cast<int64_t>(slotPos(*it));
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
  countKey(removed, -1);
  const size_t last = elts.size() - 1;
  if (index == nullptr) {
    // Without an index, order is all there is to keep.
    elts[f] = elts[last];
    elts.pop_back();
    return;
  }

  const bool removedIndexed = indexable(removed.Type());
  uint32_t removedHash = 0;
  if (removedIndexed) {
    probe p(removed);
    removedHash = p.hash;
    auto it = index->find(p);
    RW_DCHECK(it != index->end() && slotPos(*it) == f, "map index out of step");
    index->erase(it);
  }

  if (f != last) {
    const Object moved = elts[last].Key;
    std::optional<probe> mp;
    auto it = index->end();
    if (indexable(moved.Type())) {
      mp.emplace(moved);
      it = index->find(*mp);
    }
    elts[f] = elts[last];
    elts.pop_back();
    // Not found: not indexed, or a repeat of the removed key (the rescan below handles it).
    if (it != index->end() && (slotPos(*it) == last || f < slotPos(*it))) {
      // The moved entry becomes the first occurrence of its key.
      index->erase(it);
      index->insert(makeSlot(mp->hash, f));
    }
  } else {
    elts.pop_back();
  }

  if (removedIndexed && shadowed > 0) {
    for (size_t j = 0; j < elts.size(); j++) {
      if (sameKey(elts[j].Key, removed)) {
        index->insert(makeSlot(removedHash, j));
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

MapObj* MapObj::Copy(Heap& heap) const { return internal::Copier(heap).Map(this); }

MemoizedRemoteObj* MemoizedRemoteObj::Copy(Heap& heap) const {
  return internal::Copier(heap).Memoized(this);
}

Object Copy(Heap& heap, Object o) { return internal::Copier(heap).Any(o); }

// ---------------------------------------------------------------------------------------------
// Copying

namespace internal {

ListObj* Copier::List(const ListObj* l) {
  // The commonest case, without the memo and the work list.
  if (flat(*l)) return heap.NewList(std::vector<Object>(l->Elts().begin(), l->Elts().end()));
  return finish(shell(l));
}

Object Copier::copyOf(Object o) {
  switch (o.Type()) {
    case Type::LIST:
      return shell(o.Cell<ListObj>());
    case Type::MAP:
      return shell(o.Cell<MapObj>());
    case Type::MEMOIZED_REMOTE_OBJECT:
      return shell(o.Cell<MemoizedRemoteObj>());
    default:
      return o;
  }
}

ListObj* Copier::shell(const ListObj* l) {
  if (const Object* c = find(l)) return c->Cell<ListObj>();
  ListObj* c = heap.NewList(l->Len());
  remember(l, c);
  pending.push_back({l, c});
  return c;
}

MapObj* Copier::shell(const MapObj* m) {
  if (const Object* c = find(m)) return c->Cell<MapObj>();
  MapObj* c = heap.NewMap(m->Len());
  remember(m, c);
  pending.push_back({m, c});
  return c;
}

MemoizedRemoteObj* Copier::shell(const MemoizedRemoteObj* m) {
  if (const Object* c = find(m)) return c->Cell<MemoizedRemoteObj>();
  auto* c = heap.New<MemoizedRemoteObj>(MemoizedRemoteObj{m->Tag, m->Depth, nullptr, m->Plugin});
  remember(m, c);
  c->Context = shell(m->Context);
  return c;
}

const Object* Copier::find(const void* cell) const {
  if (memo != nullptr) {
    auto it = memo->find(cell);
    return it == memo->end() ? nullptr : &it->second;
  }
  for (const auto& [orig, copy] : few) {
    if (orig == cell) return &copy;
  }
  return nullptr;
}

void Copier::remember(const void* cell, Object copy) {
  if (memo != nullptr) {
    memo->emplace(cell, copy);
    return;
  }
  few.emplace_back(cell, copy);
  if (few.size() > linearLimit) {
    memo = std::make_unique<absl::flat_hash_map<const void*, Object>>(few.begin(), few.end());
  }
}

void Copier::drain() {
  while (!pending.empty()) {
    pendingCopy p = pending.back();
    pending.pop_back();
    if (ListObj* c = p.copy.As<ListObj>()) {
      const auto* l = static_cast<const ListObj*>(p.orig);
      for (size_t i = 0; i < l->len; i++) c->store->push_back(copyOf(l->At(i)));
      c->len = l->len;
      continue;
    }
    MapObj* c = p.copy.Cell<MapObj>();
    const auto* m = static_cast<const MapObj*>(p.orig);
    c->reserve(m->elts.size());
    for (const KeyedObj& e : m->elts) c->elts.push_back({e.Key, copyOf(e.Value)});
    // Same keys at the same positions: the slots carry over unchanged.
    if (m->index != nullptr) {
      if (c->index == nullptr) {
        c->buildIndex(m->elts.size());
      } else {
        c->index->insert(m->index->begin(), m->index->end());
      }
    }
    c->shadowed = m->shadowed;
    c->unindexedKeys = m->unindexedKeys;
    c->undefinedKeys = m->undefinedKeys;
    c->floatKeys = m->floatKeys;
  }
}

}  // namespace internal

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
