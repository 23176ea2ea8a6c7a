// Runtime objects: every value a policy computes, binds, passes or receives is an `Object`.
//
// Representation. An `Object` is 16 bytes and trivially copyable: a kind tag (its `Type`) and
// an 8-byte payload. Null, booleans, integers and floats live inline in the payload, so
// arithmetic never allocates; every other kind is a pointer to a cell. Cells come from the
// `object::Heap` of the evaluation that made them (`lang/object/heap.h`) and are freed together
// with it; there is no per-object reference counting. Cells are shared by pointer: a variable,
// a list element and a map value may all hold the same list, and changes made in place through
// one are seen through all. Scalars (including strings) never change.
//
// A default-constructed `Object` is "none": no value at all (a missing binding, an unset rule
// value). It is not a kind of the language and converts to false.
//
// The null object is recognised by its tag (`IsNull()`); `Null`, `True` and `False` are
// constants usable from any thread.
//
// Threading: objects and cells are not synchronised; one evaluation uses its objects from one
// thread.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "lang/ast/arena.h"
#include "lang/object/type.h"
#include "lang/token/position.h"
#include "util/check.h"
#include "util/result.h"
#include "util/value.h"

namespace ruleward::ast {
struct File;
struct Ident;
struct RuleLit;
struct Stmt;
}  // namespace ruleward::ast

namespace ruleward::sdk {
class Plugin;
}  // namespace ruleward::sdk

namespace ruleward::object {

class Heap;
class Scope;
class Handler;
class External;

struct UndefinedObj;
struct StringObj;
class ListObj;
class MapObj;
struct MemoizedRemoteObj;
struct RuleObj;
struct FuncObj;
struct ExternalObj;
struct RuntimeObj;
struct ModuleObj;
struct PluginObj;
struct LibraryObj;

// The inline kinds.
struct BoolObj {
  bool Value;
};
struct IntObj {
  int64_t Value;
};
struct FloatObj {
  double Value;
};

namespace internal {
class Copier;
template <typename T>
struct CellType;
template <>
struct CellType<UndefinedObj> {
  static constexpr Type::Value value = Type::UNDEFINED;
};
template <>
struct CellType<StringObj> {
  static constexpr Type::Value value = Type::STRING;
};
template <>
struct CellType<ListObj> {
  static constexpr Type::Value value = Type::LIST;
};
template <>
struct CellType<MapObj> {
  static constexpr Type::Value value = Type::MAP;
};
template <>
struct CellType<MemoizedRemoteObj> {
  static constexpr Type::Value value = Type::MEMOIZED_REMOTE_OBJECT;
};
template <>
struct CellType<RuleObj> {
  static constexpr Type::Value value = Type::RULE;
};
template <>
struct CellType<FuncObj> {
  static constexpr Type::Value value = Type::FUNC;
};
template <>
struct CellType<ExternalObj> {
  static constexpr Type::Value value = Type::EXTERNAL;
};
template <>
struct CellType<RuntimeObj> {
  static constexpr Type::Value value = Type::RUNTIME;
};
template <>
struct CellType<ModuleObj> {
  static constexpr Type::Value value = Type::MODULE;
};
template <>
struct CellType<PluginObj> {
  static constexpr Type::Value value = Type::PLUGIN;
};
template <>
struct CellType<LibraryObj> {
  static constexpr Type::Value value = Type::LIBRARY;
};
}  // namespace internal

class Object {
 public:
  // None: no value.
  constexpr Object() = default;
  constexpr Object(BoolObj b) : tag(object::Type::BOOL) { u.i = b.Value ? 1 : 0; }  // NOLINT
  constexpr Object(IntObj i) : tag(object::Type::INT) { u.i = i.Value; }      // NOLINT: implicit
  constexpr Object(FloatObj f) : tag(object::Type::FLOAT) { u.f = f.Value; }  // NOLINT: implicit
  // A cell kind; `cell` must not be null.
  template <typename T, typename = decltype(internal::CellType<T>::value)>
  Object(T* cell) : tag(internal::CellType<T>::value) {  // NOLINT: implicit
    RW_DCHECK(cell != nullptr, "object from a null cell");
    u.p = cell;
  }

  // The null object.
  static constexpr Object MakeNull() {
    Object o;
    o.tag = object::Type::NULL_;
    return o;
  }

  object::Type Type() const { return object::Type(static_cast<int>(tag)); }
  // False for none.
  explicit operator bool() const { return tag != 0; }
  bool IsNone() const { return tag == 0; }

  bool IsUndefined() const { return tag == object::Type::UNDEFINED; }
  bool IsNull() const { return tag == object::Type::NULL_; }
  bool IsBool() const { return tag == object::Type::BOOL; }
  bool IsInt() const { return tag == object::Type::INT; }
  bool IsFloat() const { return tag == object::Type::FLOAT; }
  bool IsString() const { return tag == object::Type::STRING; }
  bool IsList() const { return tag == object::Type::LIST; }
  bool IsMap() const { return tag == object::Type::MAP; }
  bool IsMemoized() const { return tag == object::Type::MEMOIZED_REMOTE_OBJECT; }

  // Scalar payloads; asking for the wrong kind is a programming error.
  bool BoolValue() const {
    RW_DCHECK(IsBool(), "BoolValue of a non-bool");
    return u.i != 0;
  }
  int64_t IntValue() const {
    RW_DCHECK(IsInt(), "IntValue of a non-int");
    return u.i;
  }
  double FloatValue() const {
    RW_DCHECK(IsFloat(), "FloatValue of a non-float");
    return u.f;
  }
  // The bytes of a string.
  std::string_view StringValue() const;

  // The cell if the object is of kind `T`, else null.
  template <typename T>
  T* As() const {
    return tag == internal::CellType<T>::value ? static_cast<T*>(u.p) : nullptr;
  }
  // The cell of kind `T`; the object must be of that kind.
  template <typename T>
  T* Cell() const {
    RW_DCHECK(tag == internal::CellType<T>::value, "object of another kind");
    return static_cast<T*>(u.p);
  }

  // True when both have the same kind and the same payload (the same cell for cell kinds,
  // the same bits for scalars). This is identity, not the language's equality (`CompareEqual`).
  bool Identical(const Object& other) const { return tag == other.tag && u.i == other.u.i; }

  // The text form used by `print`, messages and reports: see `AppendString`.
  std::string String() const;

 private:
  uint8_t tag = 0;
  union Payload {
    int64_t i;  // also a bool's value, 0 or 1
    double f;
    void* p;
  } u{};
};

static_assert(sizeof(Object) == 16 && std::is_trivially_copyable_v<Object>);

inline constexpr Object Null = Object::MakeNull();
inline constexpr Object True = Object(BoolObj{true});
inline constexpr Object False = Object(BoolObj{false});

// `True` or `False`.
inline Object Bool(bool b) { return b ? True : False; }

// Appends the text form of `o`: "undefined", "null", "true"/"false", integers in decimal,
// floats with six decimals ("NaN", "+Inf", "-Inf"), strings quoted, lists as
// `[e1 e2]`, maps as `{k: v, ...}` sorted by key text, a memoized remote object as its
// context map, "un-evaluated rule: ..." for a rule, and the kind name for the other kinds.
// None appends "<none>".
//
// Values that contain themselves: a list or map reached again while it is being written (it
// is on the path from `o` to the current element, keys included) appends `[...]` or `{...}`
// there instead; a memoized remote object counts as its context map. So after
// `l = [1]; append(l, l)` the text of `l` is `[1 [...]]`. Nesting depth is not limited: the
// text is written with an explicit stack, not by recursion.
void AppendString(std::string& out, Object o);

// The text form of a float: fixed-point with six decimals; "NaN", "+Inf", "-Inf".
std::string FormatFloat(double d);

// ---------------------------------------------------------------------------------------------
// Cells

// An undefined value and the source positions where it arose (possibly none).
struct UndefinedObj {
  std::span<const token::Pos> Pos;
};

// An immutable byte string (no encoding is enforced). Its bytes live in the same heap.
struct StringObj {
  const std::string_view Value;
};

inline std::string_view Object::StringValue() const {
  RW_DCHECK(IsString(), "StringValue of a non-string");
  return static_cast<const StringObj*>(u.p)->Value;
}

// A list. Lists made by slicing are views of the storage of the list they were sliced from:
// an element assigned through either is seen through the other. Appending to a list that ends
// where its storage ends grows the storage in place; appending to any other view first gives
// the view storage of its own, so it never overwrites elements of another list.
//
// `Elts()` and element references are valid until the next `Append`; iterate by index.
class ListObj {
 public:
  ListObj(std::vector<Object>* store, size_t offset, size_t length)
      : store(store), off(offset), len(length) {}
  ListObj(const ListObj&) = delete;
  ListObj& operator=(const ListObj&) = delete;

  size_t Len() const { return len; }
  Object At(size_t i) const {
    RW_DCHECK(i < len, "list index out of range");
    return (*store)[off + i];
  }
  void Set(size_t i, Object v) {
    RW_DCHECK(i < len, "list index out of range");
    (*store)[off + i] = v;
  }
  std::span<Object> Elts() const { return {store->data() + off, len}; }

  // Adds `v` at the end, in place.
  void Append(Heap& heap, Object v);
  // A view of elements [lo, hi), sharing this list's storage; requires lo <= hi <= Len().
  ListObj* Slice(Heap& heap, size_t lo, size_t hi) const;
  // A new list (own storage) whose elements are copies (`Copy`) of this list's.
  ListObj* Copy(Heap& heap) const;

 private:
  friend class internal::Copier;

  std::vector<Object>* store;
  size_t off;
  size_t len;
};

// One map entry.
struct KeyedObj {
  Object Key;
  Object Value;
};

// A map: an association list of entries in insertion order (as changed by `Delete`). Keys may
// repeat (a map literal keeps every entry); lookups find the first matching entry.
//
// Two lookups exist, as the language needs both:
// - by kind and text form (`Find`, `Get`, `Set`, `Delete`): the first entry whose key has the
//   same `Type` and the same text form as the probe; so 1.0 does not find the int key 1, and
//   two floats with the same six-decimal text find each other;
// - by equality (`FindEqual`): the first key for which `CompareEqual(key, item)` is true.
//
// Index. A map of up to `SmallLen` entries finds keys by scanning its entries. A larger one also
// keeps a hash set locating the first occurrence of every key whose text form cannot change
// (every kind but list, map and memoized remote object), hashed by kind and text form; it is
// built when the map first grows past `SmallLen` (or is reserved for more) and kept from then
// on. A slot packs a 32-bit hash of the key with the entry's position, so growing the set never
// reads keys and a probe reads a key only when the hashes agree. Keys of the three other kinds
// are always found by a scan. `shadowed` counts indexed entries that repeat an earlier key; only
// while it is non-zero does a delete rescan for the next occurrence. The entry list stays the
// source of truth; the set's functions read keys through the map, so a `MapObj` never moves.
//
// Storage. A map lives in the heap that made it (`Heap::NewMap`), and so do its entries while
// they are few (`HeapEntries`); a larger entry array and the index are buffers of their own,
// which the heap frees when it is destroyed. A map needs no destructor, so a small one costs
// its cell and its entries. Growth is charged to the heap's memory limit (see `Heap`), and a
// change that would pass it throws `MemoryLimitExceeded` before changing anything.
class MapObj {
 public:
  // Entries found by scanning, without a hash index.
  static constexpr size_t SmallLen = 8;
  // Entry arrays up to this capacity are taken from the heap's chunks.
  static constexpr size_t HeapEntries = 16;

  explicit MapObj(Heap& heap) : heap(&heap) {}
  MapObj(const MapObj&) = delete;
  MapObj& operator=(const MapObj&) = delete;

  size_t Len() const { return elts.size(); }
  // The entries in stored order; valid until the next change. Iterate by index.
  std::span<const KeyedObj> Elts() const { return {elts.data, elts.len}; }
  void Reserve(size_t n);

  // Appends an entry, even if the key is already present.
  void Append(Object key, Object value);
  // Replaces the value of the first entry matching `key` by kind and text, or appends.
  void Set(Object key, Object value);
  // The position of the first entry matching `key` by kind and text form, or -1.
  int64_t Find(Object key) const;
  // The value of that entry, or none.
  Object Get(Object key) const;
  // The value of the first entry whose key is the string `name`, or none.
  Object GetString(std::string_view name) const;
  // Removes the first entry matching `key` by kind and text form by moving the last entry into
  // its place. Returns false (and changes nothing) when there is none.
  bool Delete(Object key);

  // The result of a scan by equality: `Index` of the first key equal to the item, or -1; when
  // a comparison gave undefined before any gave true, `Undefined` holds that undefined.
  struct EqualMatch {
    int64_t Index = -1;
    Object Undefined;
  };
  EqualMatch FindEqual(Object item) const;

  // A new map with the same entries in the same order: keys shared, values copied (`Copy`).
  MapObj* Copy(Heap& heap) const;

 private:
  friend class internal::Copier;

  // A slot of the index: hash << 32 | position.
  using slot = uint64_t;
  // A key looked up in the index, with its hash computed once.
  struct probe {
    explicit probe(Object k);
    Object key;
    uint32_t hash;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(slot s) const { return s >> 32; }
    size_t operator()(const probe& p) const { return p.hash; }
  };
  // Slots are only ever inserted for keys not yet indexed, so two slots are equal only when
  // they are the same slot.
  struct Eq {
    using is_transparent = void;
    const MapObj* map;
    bool operator()(slot a, slot b) const { return a == b; }
    bool operator()(slot a, const probe& b) const;
    bool operator()(const probe& a, slot b) const { return (*this)(b, a); }
  };
  static slot makeSlot(uint32_t hash, size_t pos) { return uint64_t{hash} << 32 | pos; }
  static size_t slotPos(slot s) { return static_cast<uint32_t>(s); }

  using indexSet = absl::flat_hash_set<slot, Hash, Eq>;

  // The entries: `len` of them in an array of `cap`, which `reserve` provides.
  struct entryList {
    KeyedObj* data = nullptr;
    uint32_t len = 0;
    uint32_t cap = 0;
    size_t size() const { return len; }
    size_t capacity() const { return cap; }
    KeyedObj& operator[](size_t i) { return data[i]; }
    const KeyedObj& operator[](size_t i) const { return data[i]; }
    const KeyedObj* begin() const { return data; }
    const KeyedObj* end() const { return data + len; }
    // Requires room (`len < cap`).
    void push_back(KeyedObj e) {
      RW_DCHECK(len < cap, "map entry without room");
      std::construct_at(data + len, e);
      len++;
    }
    void pop_back() { len--; }
  };

  // Appends, or with `replace` sets the first match; returns the entry's position.
  int64_t append(Object key, Object value, bool replace);
  void countKey(Object key, int delta);
  // The first entry matching an indexable key, found by scanning.
  int64_t linearFind(Object key) const;
  // The first entry matching a key of a kind the index leaves out.
  int64_t scanFind(Object key) const;
  void removeAt(size_t i);
  // Makes room for `n` entries, charging the heap for the growth.
  void reserve(size_t n);
  // Builds the index over the current entries, with room for `n` entries.
  void buildIndex(size_t n);
  // Whether the map holds buffers of its own (a large entry array or an index), which the heap
  // frees through `release`.
  bool ownsBuffers() const { return elts.cap > HeapEntries || index != nullptr; }
  static void release(void* map);

  entryList elts;
  indexSet* index = nullptr;  // null while the map is small
  Heap* heap;
  uint32_t shadowed = 0;       // indexed entries whose key occurs earlier too
  uint32_t unindexedKeys = 0;  // keys that are lists, maps or memoized remote objects
  uint32_t undefinedKeys = 0;
  uint32_t floatKeys = 0;
};

static_assert(std::is_trivially_destructible_v<MapObj>);

// A map-shaped result of an import, kept with the import that produced it.
struct MemoizedRemoteObj {
  std::string_view Tag;         // the name of the chain root it came from; must outlive it
  int64_t Depth = 0;            // keys of a chain resolved from cached data to reach it
  MapObj* Context = nullptr;    // the cached data; never null
  PluginObj* Plugin = nullptr;  // the import to ask for more, or null

  // A new memoized remote object with the same `Tag`, `Depth` and `Plugin` and a copy of
  // `Context`.
  MemoizedRemoteObj* Copy(Heap& heap) const;
};

// A lazily evaluated rule.
struct RuleObj {
  object::Scope* Scope = nullptr;
  const ast::RuleLit* Rule = nullptr;
  Object WhenValue;  // none until the predicate is evaluated
  Object Value;      // none until the rule is evaluated
};

// A function value: a closure over the scope it was created in.
struct FuncObj {
  const ast::Ident* Name = nullptr;  // set only for declared functions
  ast::NodeList<ast::Ident*> Params;
  ast::NodeList<ast::Stmt*> Body;
  object::Scope* Scope = nullptr;
};

// A host function or host value.
struct ExternalObj {
  std::shared_ptr<object::External> External;
};

// A host value placed among objects: the evaluator's loop markers and plugins a host puts into
// a top scope (an `std::shared_ptr<sdk::Plugin>` in `Value`). `TypeName` names the host type in
// messages.
struct RuntimeObj {
  std::any Value;
  std::string_view TypeName;
};

// An evaluated module.
struct ModuleObj {
  object::Scope* Scope = nullptr;
  const ast::File* File = nullptr;
};

// An import answering the request model.
struct PluginObj {
  std::shared_ptr<sdk::Plugin> Plugin;
};

// A built-in function library.
struct LibraryObj {
  std::map<std::string, ExternalObj*, std::less<>> Lib;
};

// ---------------------------------------------------------------------------------------------
// Copying

// True for the kinds that can be deep-copied: list, map and memoized remote object.
inline bool IsCopyable(Object o) { return o.IsList() || o.IsMap() || o.IsMemoized(); }

// A deep copy of a copyable object (see the kinds' `Copy`); any other object is returned as is.
// Copies share every element that is not itself copyable (map keys included).
//
// A copy has the shape of the original: each list, map and memoized remote object reached from
// `o` is copied once, so a sub-value the original holds in two places is one shared copy in
// the result, and a value that contains itself copies into a value that contains its copy.
// Nesting depth is not limited (the copy is made without recursion). The kinds' own `Copy`
// members behave the same way.
Object Copy(Heap& heap, Object o);

// ---------------------------------------------------------------------------------------------
// Host interfaces

// What host code hands back to a policy: a host value, which the caller converts to an object,
// or an object, which passes through unchanged.
using HostValue = std::variant<util::Value, Object>;

// Implemented by the evaluator and passed to every `External::Call`, so that host functions
// can call back into policy code and allocate the objects they return.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual util::Result<Object> HandleExternalObj(ExternalObj* ext,
                                                 std::span<const Object> args) = 0;
  virtual util::Result<Object> HandleFuncObj(FuncObj* fn, std::span<const Object> args) = 0;
  // The heap of the running evaluation.
  virtual object::Heap& Heap() = 0;
};

// A host-provided value or function.
class External {
 public:
  virtual ~External() = default;
  virtual util::Result<HostValue> Call(std::span<const Object> args, Handler& handler) = 0;
  // An absent host value (`util::Value()`) means the key does not exist.
  virtual util::Result<HostValue> Get(std::string_view key) = 0;
};

// A plain host function.
using ExternalFunction =
    std::function<util::Result<HostValue>(std::span<const Object> args, Handler& handler)>;

// Adapts a plain host function to `External`: `Call` invokes it; `Get` always fails with
// "object is a function, not a map".
std::shared_ptr<External> NewExternalFunc(ExternalFunction fn);

}  // namespace ruleward::object
