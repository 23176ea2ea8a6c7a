// The `collection/maps` library: reading, writing and removing values at paths.
//
// A path is a text of keys separated by "." (surrounding white space and one leading "." are
// ignored). A key selects the entry of a map whose key is that string, or the element of a list
// at a decimal index; the key "*" stands for every element of a list. Reading never fails (a
// step that finds nothing gives undefined); writing and removing work on shallow copies, level
// by level, so the arguments never change.
//
// The walks recurse once per key, so paths are limited to `maxPathKeys` keys.
#include <string>
#include <string_view>
#include <vector>

#include "fmt/format.h"
#include "imports/collection/collection.h"
#include "imports/library/library.h"
#include "lang/object/heap.h"
#include "util/strconv.h"

namespace ruleward::imports::collection {
namespace {

using library::ArgCount;
using library::Args;
using library::MapOf;
using library::QuotedType;
using object::Handler;
using object::HostValue;
using object::Object;
using Keys = std::vector<std::string_view>;

constexpr size_t maxPathKeys = 1000;
constexpr std::string_view splat = "*";

// The keys of `path`. Fails when there are more than `maxPathKeys`.
util::Result<Keys> splitPath(std::string_view path) {
  path = library::TrimSpace(path);
  if (path.starts_with('.')) path.remove_prefix(1);
  Keys keys;
  for (size_t dot; (dot = path.find('.')) != std::string_view::npos;) {
    keys.push_back(path.substr(0, dot));
    path.remove_prefix(dot + 1);
    if (keys.size() >= maxPathKeys) {
      return util::Error(fmt::format("path has more than {} keys", maxPathKeys));
    }
  }
  keys.push_back(path);
  return keys;
}

Object undefined(object::Heap& heap) { return heap.NewUndefined(); }

// Reading

// The value at `keys[k:]` below `v`. With `pick`, a splat collects the list elements for which
// the rest of the path is defined instead of the values it reaches.
Object readPath(object::Heap& heap, Object v, const Keys& keys, size_t k, bool pick) {
  for (size_t i = k; i < keys.size(); i++) {
    const std::string_view key = keys[i];
    if (const object::MapObj* m = MapOf(v)) {
      v = m->GetString(key);
      if (v.IsNone()) return undefined(heap);
      continue;
    }
    auto* l = v.As<object::ListObj>();
    if (l == nullptr) return undefined(heap);
    if (key == splat) {
      if (i + 1 == keys.size()) return Object(object::IntObj{static_cast<int64_t>(l->Len())});
      std::vector<Object> out;
      for (size_t j = 0; j < l->Len(); j++) {
        Object e = l->At(j);
        Object r = readPath(heap, e, keys, i + 1, pick);
        if (!r.IsUndefined()) out.push_back(pick ? e : r);
      }
      return heap.NewList(std::move(out));
    }
    util::Result<int64_t> idx = util::ParseInt(key, 10, 64);
    if (!idx.has_value() || *idx < 0 || static_cast<uint64_t>(*idx) >= l->Len()) {
      return undefined(heap);
    }
    v = l->At(static_cast<size_t>(*idx));
  }
  if (keys.size() == k) return undefined(heap);
  return v;
}

// Writing and removing

// A new map with the entries of `m`.
object::MapObj* shallowMap(object::Heap& heap, const object::MapObj& m) {
  object::MapObj* out = heap.NewMap(m.Len());
  for (const object::KeyedObj& e : m.Elts()) out->Append(e.Key, e.Value);
  return out;
}

// The position in `l` that `key` addresses, a negative index counting from the end.
util::Result<size_t> listIndex(std::string_view key, const object::ListObj& l) {
  util::Result<int64_t> idx = util::ParseInt(key, 10, 64);
  if (!idx.has_value()) return util::Error("list index must be an integer");
  const auto len = static_cast<int64_t>(l.Len());
  int64_t i = *idx;
  if (i >= len) {
    return util::Error(
        fmt::format("index out of range. {} is greater or equal to length {}", i, len));
  }
  if (i < 0) {
    i += len;
    if (i < 0) {
      return util::Error(
          fmt::format("negative index out of range. {} is less than length {}", i, len));
    }
  }
  return static_cast<size_t>(i);
}

// Stores `v` under the string `key` of the new map `m`: in the first entry with that key, or in
// a new entry at the end.
void store(object::Heap& heap, object::MapObj* m, std::string_view key, Object v) {
  for (size_t i = 0; i < m->Len(); i++) {
    const object::KeyedObj& e = m->Elts()[i];
    if (e.Key.IsString() && e.Key.StringValue() == key) {
      m->Set(e.Key, v);
      return;
    }
  }
  m->Append(heap.NewString(key), v);
}

// `cur` with `value` written at `keys[i:]`.
util::Result<Object> writePath(object::Heap& heap, Object cur, const Keys& keys, size_t i,
                               Object value) {
  const std::string_view key = keys[i];
  const bool last = i + 1 == keys.size();
  if (auto* l = cur.As<object::ListObj>()) {
    std::vector<Object> elts(l->Elts().begin(), l->Elts().end());
    if (key == splat) {
      for (Object& e : elts) {
        if (last) {
          e = value;
        } else {
          RW_ASSIGN_OR_RETURN(e, writePath(heap, e, keys, i + 1, value));
        }
      }
    } else {
      RW_ASSIGN_OR_RETURN(size_t at, listIndex(key, *l));
      if (last) {
        elts[at] = value;
      } else {
        RW_ASSIGN_OR_RETURN(elts[at], writePath(heap, elts[at], keys, i + 1, value));
      }
    }
    return Object(heap.NewList(std::move(elts)));
  }
  const object::MapObj* from = MapOf(cur);
  object::MapObj* m = from != nullptr ? shallowMap(heap, *from) : heap.NewMap();
  Object v = value;
  if (!last) {
    Object old = m->GetString(key);
    RW_ASSIGN_OR_RETURN(v,
                        writePath(heap, old.IsNone() ? undefined(heap) : old, keys, i + 1, value));
  }
  store(heap, m, key, v);
  return Object(m);
}

// `cur` without the value at `keys[i:]`.
util::Result<Object> removePath(object::Heap& heap, Object cur, const Keys& keys, size_t i) {
  const std::string_view key = keys[i];
  const bool last = i + 1 == keys.size();
  if (auto* l = cur.As<object::ListObj>()) {
    std::vector<Object> elts(l->Elts().begin(), l->Elts().end());
    if (key == splat) {
      if (last) return Object(heap.NewList());
      for (Object& e : elts) {
        RW_ASSIGN_OR_RETURN(e, removePath(heap, e, keys, i + 1));
      }
    } else {
      RW_ASSIGN_OR_RETURN(size_t at, listIndex(key, *l));
      if (last) {
        elts.erase(elts.begin() + static_cast<std::ptrdiff_t>(at));
      } else {
        RW_ASSIGN_OR_RETURN(elts[at], removePath(heap, elts[at], keys, i + 1));
      }
    }
    return Object(heap.NewList(std::move(elts)));
  }
  const object::MapObj* from = MapOf(cur);
  if (from == nullptr) return cur;
  object::MapObj* m = heap.NewMap(from->Len());
  bool removed = false;
  for (const object::KeyedObj& e : from->Elts()) {
    const bool match = e.Key.IsString() && e.Key.StringValue() == key;
    if (match && last && !removed) {
      removed = true;
      continue;
    }
    m->Append(e.Key, e.Value);
  }
  if (!last) {
    Object v = m->GetString(key);
    if (!v.IsNone() && !v.IsUndefined()) {
      RW_ASSIGN_OR_RETURN(v, removePath(heap, v, keys, i + 1));
      store(heap, m, key, v);
    }
  }
  return Object(m);
}

// Argument checks

util::Status wantMap(std::string_view member, std::string_view verb, Args args) {
  if (MapOf(args[0]) == nullptr) {
    return util::Error(
        fmt::format("{} first argument {}, got {}", member, verb, QuotedType(args[0])));
  }
  return util::OkStatus();
}

util::Status wantPath(std::string_view member, Args args) {
  if (!args[1].IsString()) return library::ArgTypeError(member, "second", "a string", args[1]);
  return util::OkStatus();
}

constexpr std::string_view canOnly = "can only be called with maps";

util::Result<HostValue> get(Args args, Handler& h) {
  RW_RETURN_IF_ERROR(ArgCount(args, 2, 3));
  RW_RETURN_IF_ERROR(wantMap("get", canOnly, args));
  RW_RETURN_IF_ERROR(wantPath("get", args));
  RW_ASSIGN_OR_RETURN(Keys keys, splitPath(args[1].StringValue()));
  Object v = readPath(h.Heap(), args[0], keys, 0, false);
  if (v.IsUndefined() && args.size() == 3) return object::HostValue(args[2]);
  return object::HostValue(v);
}

util::Result<HostValue> has(Args args, Handler& h) {
  RW_RETURN_IF_ERROR(ArgCount(args, 2, 2));
  RW_RETURN_IF_ERROR(wantMap("has", canOnly, args));
  RW_RETURN_IF_ERROR(wantPath("has", args));
  RW_ASSIGN_OR_RETURN(Keys keys, splitPath(args[1].StringValue()));
  return object::HostValue(
      object::Bool(!readPath(h.Heap(), args[0], keys, 0, false).IsUndefined()));
}

util::Result<HostValue> set(Args args, Handler& h) {
  RW_RETURN_IF_ERROR(ArgCount(args, 3, 3));
  RW_RETURN_IF_ERROR(wantMap("set", canOnly, args));
  RW_RETURN_IF_ERROR(wantPath("set", args));
  RW_ASSIGN_OR_RETURN(Keys keys, splitPath(args[1].StringValue()));
  RW_ASSIGN_OR_RETURN(Object m, writePath(h.Heap(), args[0], keys, 0, args[2]));
  return object::HostValue(m);
}

util::Result<HostValue> unset(Args args, Handler& h) {
  RW_RETURN_IF_ERROR(ArgCount(args, 2, 2));
  RW_RETURN_IF_ERROR(wantMap("unset", "must be a map", args));
  RW_RETURN_IF_ERROR(wantPath("unset", args));
  RW_ASSIGN_OR_RETURN(Keys keys, splitPath(args[1].StringValue()));
  RW_ASSIGN_OR_RETURN(Object m, removePath(h.Heap(), args[0], keys, 0));
  return object::HostValue(m);
}

// Checks the arguments of `pick` and `omit` and returns the paths.
util::Result<std::span<Object>> pathList(std::string_view member, Args args) {
  RW_RETURN_IF_ERROR(ArgCount(args, 2, 2));
  RW_RETURN_IF_ERROR(wantMap(member, canOnly, args));
  auto* l = args[1].As<object::ListObj>();
  if (l == nullptr) return library::ArgTypeError(member, "second", "a list", args[1]);
  for (size_t i = 0; i < l->Len(); i++) {
    if (!l->At(i).IsString()) {
      return util::Error(
          fmt::format("{} second argument must be a list of string paths, element {} of type {}",
                      member, i, QuotedType(l->At(i))));
    }
  }
  return l->Elts();
}

util::Result<HostValue> pick(Args args, Handler& h) {
  RW_ASSIGN_OR_RETURN(std::span<Object> paths, pathList("pick", args));
  object::Heap& heap = h.Heap();
  std::vector<std::string_view> texts;
  for (Object p : paths) texts.push_back(p.StringValue());
  object::MapObj* out = heap.NewMap();
  for (std::string_view text : texts) {
    RW_ASSIGN_OR_RETURN(Keys keys, splitPath(text));
    Object v = readPath(heap, args[0], keys, 0, true);
    if (v.IsUndefined()) continue;
    bool hasSplat = false;
    for (std::string_view k : keys) hasSplat = hasSplat || k == splat;
    // Wrap the picked value in the shape of the levels above it.
    for (size_t n = keys.size() - 1; n >= 1; n--) {
      Keys prefix(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n));
      Object at = readPath(heap, args[0], prefix, 0, true);
      if (at.IsUndefined()) break;
      if (at.IsList() && !hasSplat) {
        v = heap.NewList(std::vector<Object>{v});
      } else if (MapOf(at) != nullptr) {
        object::MapObj* wrap = heap.NewMap(1);
        wrap->Append(heap.NewString(keys[n]), v);
        v = wrap;
      }
    }
    store(heap, out, keys[0], v);
  }
  return object::HostValue(Object(out));
}

util::Result<HostValue> omit(Args args, Handler& h) {
  RW_ASSIGN_OR_RETURN(std::span<Object> paths, pathList("omit", args));
  object::Heap& heap = h.Heap();
  std::vector<std::string_view> texts;
  for (Object p : paths) texts.push_back(p.StringValue());
  Object m = object::Copy(heap, args[0]);
  for (std::string_view text : texts) {
    RW_ASSIGN_OR_RETURN(Keys keys, splitPath(text));
    RW_ASSIGN_OR_RETURN(m, removePath(heap, m, keys, 0));
  }
  return object::HostValue(m);
}

}  // namespace

Library::Members MapsMembers() {
  return library::Members({
      {"get", get},
      {"has", has},
      {"omit", omit},
      {"pick", pick},
      {"set", set},
      {"unset", unset},
  });
}

}  // namespace ruleward::imports::collection
