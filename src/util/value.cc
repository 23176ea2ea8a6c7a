/*
 * Implements Value's reference-counted cells and its operations. Scalars live inline in the union;
 * the String, List, Map and Record kinds point at a heap cell whose first member is an atomic
 * count. Copying bumps that count through retain, and release calls destroyCell only for the last
 * reference. Factories store the cell before setting kind_, and accessors check kind_ before
 * casting u_.cell to the matching cell type. Equality and DebugString walk nested values
 * recursively, while destruction walks them with an explicit work list.
 */
#include "util/value.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <ostream>
#include <tuple>

#include "util/check.h"
#include "util/quote.h"

namespace ruleward::util {

// Every cell starts with its reference count. The concrete type follows from the owning
// value's kind, so cells need no virtual destructor.
struct Value::Cell {
  // Starts at 1, so a freshly built cell is owned by the Value its factory returns; retain and
  // release adjust it from there.
  std::atomic<uint32_t> refs{1};
};
struct Value::StringCell : Cell {
  explicit StringCell(std::string s) : str(std::move(s)) {}
  std::string str;
};
struct Value::ListCell : Cell {
  explicit ListCell(std::vector<Value> v) : items(std::move(v)) {}
  std::vector<Value> items;
};
struct Value::MapCell : Cell {
  explicit MapCell(std::vector<std::pair<Value, Value>> v) : entries(std::move(v)) {}
  std::vector<std::pair<Value, Value>> entries;
};
struct Value::RecordCell : Cell {
  explicit RecordCell(std::vector<std::pair<std::string, Value>> v) : fields(std::move(v)) {}
  std::vector<std::pair<std::string, Value>> fields;
};

// Both assignments build the new value first and release the old one last: `other` may live
// inside the value being replaced (`v = v.AsList()[0]`).
Value& Value::operator=(const Value& other) noexcept {
  // The copy constructor retains other's cell before the swap, and copy's destructor then releases
  // the old contents of *this. On self-assignment the count goes up by one and back down by one,
  // so the value stays intact.
  Value copy(other);
  std::swap(kind_, copy.kind_);
  std::swap(u_, copy.u_);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  // Moving into a local turns `other` into None at once. When `other` is a part of *this, the
  // part's reference is held by `moved` while the old value is released at return.
  Value moved(std::move(other));
  std::swap(kind_, moved.kind_);
  std::swap(u_, moved.u_);
  return *this;
}

void Value::retain() const noexcept {
  // Relaxed ordering is enough for an increment: the caller already holds a reference, so the cell
  // cannot be freed meanwhile.
  if (hasCell()) u_.cell->refs.fetch_add(1, std::memory_order_relaxed);
}

void Value::release() noexcept {
  if (!hasCell()) return;
  Cell* cell = u_.cell;
  Kind kind = kind_;
  // Clearing kind_ before dropping the count makes this value None, so a later release or the
  // destructor does nothing.
  kind_ = Kind::None;
  // With acq_rel, each thread's last uses of the cell happen before its delete. Only the thread
  // that sees the count fall from 1 to 0 destroys the cell.
  if (cell->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroyCell(kind, cell);
}

// Destroys a cell whose count reached zero. Children whose last reference is held by this
// cell are not destroyed by their own destructors (which would recurse once per level) but
// detached onto `pending` and destroyed by this loop.
void Value::destroyCell(Kind kind, Cell* cell) noexcept {
  // Strings have no children, so they are deleted without the work list.
  if (kind == Kind::String) {
    delete static_cast<StringCell*>(cell);
    return;
  }
  std::vector<std::pair<Kind, Cell*>> pending;
  auto detach = [&pending](Value& child) {
    if (!child.hasCell()) return;
    Cell* c = child.u_.cell;
    Kind k = child.kind_;
    child.kind_ = Kind::None;
    // A child still referenced elsewhere only loses one count and its subtree is left alone; this
    // is how a shared inner part survives.
    if (c->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (k == Kind::String) {
      delete static_cast<StringCell*>(c);
    } else {
      // Queued instead of destroyed here; a later turn of the loop frees it, so stack depth stays
      // constant however deep the value is.
      pending.emplace_back(k, c);
    }
  };
  for (;;) {
    switch (kind) {
      case Kind::List: {
        auto* list = static_cast<ListCell*>(cell);
        for (Value& v : list->items) detach(v);
        // Every child was detached (made None) just above, so the vector's Value destructors run
        // inside delete but find nothing to release.
        delete list;
        break;
      }
      case Kind::Map: {
        auto* map = static_cast<MapCell*>(cell);
        for (auto& [k, v] : map->entries) {
          detach(k);
          detach(v);
        }
        delete map;
        break;
      }
      case Kind::Record: {
        auto* rec = static_cast<RecordCell*>(cell);
        for (auto& field : rec->fields) detach(field.second);
        delete rec;
        break;
      }
      default:
        // Only container kinds reach the loop: strings return above, and detach never queues a
        // string or a scalar.
        RW_UNREACHABLE();
    }
    if (pending.empty()) return;
    // Takes the most recently queued cell next, walking the value depth first.
    std::tie(kind, cell) = pending.back();
    pending.pop_back();
  }
}

Value Value::Null() {
  Value v;
  // Markers carry no payload; u_ keeps the default constructor's value and is never read for these
  // kinds.
  v.kind_ = Kind::NullMarker;
  return v;
}

Value Value::Undefined() {
  Value v;
  v.kind_ = Kind::UndefinedMarker;
  return v;
}

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.u_.b = b;
  return v;
}

Value Value::Int(int64_t i) {
  Value v;
  v.kind_ = Kind::Int;
  v.u_.i = i;
  return v;
}

Value Value::Uint(uint64_t u) {
  Value v;
  v.kind_ = Kind::Uint;
  v.u_.u = u;
  return v;
}

Value Value::Float(double d) {
  Value v;
  v.kind_ = Kind::Float;
  v.u_.d = d;
  return v;
}

Value Value::String(std::string s) {
  Value v;
  // The cell is stored before kind_ is set. If the allocation throws, v is still None and its
  // destructor releases nothing.
  v.u_.cell = new StringCell(std::move(s));
  v.kind_ = Kind::String;
  return v;
}

Value Value::List(std::vector<Value> items) {
  Value v;
  v.u_.cell = new ListCell(std::move(items));
  v.kind_ = Kind::List;
  return v;
}

Value Value::Map(std::vector<std::pair<Value, Value>> entries) {
  Value v;
  v.u_.cell = new MapCell(std::move(entries));
  v.kind_ = Kind::Map;
  return v;
}

Value Value::Record(std::vector<std::pair<std::string, Value>> fields) {
  Value v;
  v.u_.cell = new RecordCell(std::move(fields));
  v.kind_ = Kind::Record;
  return v;
}

bool Value::AsBool() const {
  // Each check guards the read below it: reading another union member, or casting u_.cell to the
  // wrong cell type, would be undefined behaviour.
  RW_CHECK(kind_ == Kind::Bool, "Value::AsBool on another kind");
  return u_.b;
}

int64_t Value::AsInt() const {
  RW_CHECK(kind_ == Kind::Int, "Value::AsInt on another kind");
  return u_.i;
}

uint64_t Value::AsUint() const {
  RW_CHECK(kind_ == Kind::Uint, "Value::AsUint on another kind");
  return u_.u;
}

double Value::AsFloat() const {
  RW_CHECK(kind_ == Kind::Float, "Value::AsFloat on another kind");
  return u_.d;
}

const std::string& Value::AsString() const {
  RW_CHECK(kind_ == Kind::String, "Value::AsString on another kind");
  // The reference points into the shared cell and stays valid while any Value holds that cell.
  return static_cast<const StringCell*>(u_.cell)->str;
}

const std::vector<Value>& Value::AsList() const {
  RW_CHECK(kind_ == Kind::List, "Value::AsList on another kind");
  return static_cast<const ListCell*>(u_.cell)->items;
}

const std::vector<std::pair<Value, Value>>& Value::AsMap() const {
  RW_CHECK(kind_ == Kind::Map, "Value::AsMap on another kind");
  return static_cast<const MapCell*>(u_.cell)->entries;
}

const std::vector<std::pair<std::string, Value>>& Value::AsRecord() const {
  RW_CHECK(kind_ == Kind::Record, "Value::AsRecord on another kind");
  return static_cast<const RecordCell*>(u_.cell)->fields;
}

// Returns a pointer into the cell, valid while this value lives; when keys repeat, the first match
// wins.
const Value* Value::Find(std::string_view key) const {
  if (kind_ == Kind::Map) {
    for (const auto& [k, v] : AsMap()) {
      // Keys of other kinds are skipped even when they print alike, so Find("1") never matches the
      // key Int 1.
      if (k.kind_ == Kind::String && k.AsString() == key) return &v;
    }
  } else if (kind_ == Kind::Record) {
    for (const auto& [name, v] : AsRecord()) {
      if (name == key) return &v;
    }
  }
  return nullptr;
}

namespace {

using Entry = std::pair<Value, Value>;

// Compares two entry lists as unordered sets. Sizes must match first; then every entry of `a`
// needs an equal key in `b` with an equal value.
bool sameEntries(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  if (a.size() != b.size()) return false;
  bool allStrings =
      std::all_of(a.begin(), a.end(), [](const Entry& e) { return e.first.IsString(); }) &&
      std::all_of(b.begin(), b.end(), [](const Entry& e) { return e.first.IsString(); });
  // Above 16 entries, when all keys on both sides are strings, pointers are sorted on the key, O(n
  // log n), instead of the quadratic scan below. For example, 40 keys from "0" to "39" in reverse
  // order line up once sorted.
  if (allStrings && a.size() > 16) {
    // Large string-keyed maps: match entries up by sorting both sides on the key.
    std::vector<const Entry*> sa, sb;
    sa.reserve(a.size());
    sb.reserve(b.size());
    for (const Entry& e : a) sa.push_back(&e);
    for (const Entry& e : b) sb.push_back(&e);
    auto byKey = [](const Entry* x, const Entry* y) {
      return x->first.AsString() < y->first.AsString();
    };
    std::sort(sa.begin(), sa.end(), byKey);
    std::sort(sb.begin(), sb.end(), byKey);
    for (size_t i = 0; i < sa.size(); i++) {
      // After sorting, position i must hold the same key on both sides; any key present on one
      // side only misaligns the lists and fails here.
      if (sa[i]->first.AsString() != sb[i]->first.AsString()) return false;
      if (!(sa[i]->second == sb[i]->second)) return false;
    }
    return true;
  }
  // Small maps and maps with non-string keys: each key of `a` is searched for in `b` with Value
  // equality, so Int 1 and String "1" are different keys.
  for (const Entry& ea : a) {
    auto it =
        std::find_if(b.begin(), b.end(), [&](const Entry& eb) { return eb.first == ea.first; });
    if (it == b.end() || !(it->second == ea.second)) return false;
  }
  return true;
}

void appendDebug(std::string& out, const Value& v);

void appendFloatDebug(std::string& out, double d) {
  char buf[64];
  // With no format argument, to_chars writes the shortest text that reads back as d; 64 bytes hold
  // any double.
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  out += text;
  // Adds ".0" when the text has no point, no exponent and none of the letters of inf and nan: 2
  // becomes "2.0", while 1e+300, inf and nan stay as written.
  if (text.find_first_of(".eninf") == std::string_view::npos) out += ".0";
}

void appendDebug(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None:
      out += "nil";
      return;
    case Value::Kind::NullMarker:
      out += "<null>";
      return;
    case Value::Kind::UndefinedMarker:
      out += "<undefined>";
      return;
    case Value::Kind::Bool:
      out += v.AsBool() ? "true" : "false";
      return;
    case Value::Kind::Int:
      out += std::to_string(v.AsInt());
      return;
    case Value::Kind::Uint:
      out += std::to_string(v.AsUint());
      // The u suffix keeps Uint 5 apart from Int 5 in the output.
      out += 'u';
      return;
    case Value::Kind::Float:
      appendFloatDebug(out, v.AsFloat());
      return;
    case Value::Kind::String:
      AppendQuoted(out, v.AsString());
      return;
    case Value::Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& item : v.AsList()) {
        if (!first) out += ", ";
        first = false;
        appendDebug(out, item);
      }
      out += ']';
      return;
    }
    case Value::Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, item] : v.AsMap()) {
        if (!first) out += ", ";
        first = false;
        appendDebug(out, k);
        out += ": ";
        appendDebug(out, item);
      }
      out += '}';
      return;
    }
    case Value::Kind::Record: {
      out += "Record{";
      bool first = true;
      for (const auto& [name, item] : v.AsRecord()) {
        if (!first) out += ", ";
        first = false;
        // Field names are written bare, whereas map keys go through appendDebug and are quoted
        // when they are strings.
        out += name;
        out += ": ";
        appendDebug(out, item);
      }
      out += '}';
      return;
    }
  }
  // Reached only for a kind_ outside the enumerators.
  RW_UNREACHABLE();
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  // Different kinds never compare equal, so Int 1, Uint 1 and Float 1.0 are all distinct.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::None:
    case Value::Kind::NullMarker:
    case Value::Kind::UndefinedMarker:
      return true;
    case Value::Kind::Bool:
      return a.u_.b == b.u_.b;
    case Value::Kind::Int:
      return a.u_.i == b.u_.i;
    case Value::Kind::Uint:
      return a.u_.u == b.u_.u;
    case Value::Kind::Float:
      // IEEE comparison: 0.0 equals -0.0, and NaN equals nothing.
      return a.u_.d == b.u_.d;
    case Value::Kind::String:
    case Value::Kind::List:
    case Value::Kind::Map:
    case Value::Kind::Record:
      break;
  }
  // Two values sharing one cell are equal without looking inside. So a list holding NaN equals its
  // own copy, but not an equal list built separately.
  if (a.u_.cell == b.u_.cell) return true;
  switch (a.kind_) {
    case Value::Kind::String:
      return a.AsString() == b.AsString();
    case Value::Kind::List:
      // Vector equality compares elements in order through this operator, recursing once per level
      // of nesting.
      return a.AsList() == b.AsList();
    case Value::Kind::Map:
      return sameEntries(a.AsMap(), b.AsMap());
    case Value::Kind::Record:
      // Pairs compare the name first and then the value, in order, so the same fields in a
      // different order are unequal.
      return a.AsRecord() == b.AsRecord();
    default:
      RW_UNREACHABLE();
  }
}

std::string Value::DebugString() const {
  std::string out;
  // Building into a single string lets the nested calls append to it instead of concatenating
  // partial results.
  appendDebug(out, *this);
  return out;
}

std::string_view KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::None:
      return "nil";
    case Value::Kind::NullMarker:
      return "null";
    case Value::Kind::UndefinedMarker:
      return "undefined";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Int:
      return "int";
    case Value::Kind::Uint:
      return "uint";
    case Value::Kind::Float:
      return "float";
    case Value::Kind::String:
      return "string";
    case Value::Kind::List:
      return "list";
    case Value::Kind::Map:
      return "map";
    case Value::Kind::Record:
      return "record";
  }
  // For a Kind outside the enumerators, such as one cast from an integer.
  return "invalid";
}

// gtest finds this overload by argument-dependent lookup in Value's namespace.
void PrintTo(const Value& v, std::ostream* os) { *os << v.DebugString(); }

}  // namespace ruleward::util
