#include "lang/object/compare.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "fmt/format.h"
#include "lang/object/path_set.h"
#include "util/quote.h"

namespace ruleward::object {

namespace {

Object floatsEqual(double a, double b) { return Bool(a == b); }

// The equality of `x` and `y` when it can be decided without looking inside lists and maps;
// none for two lists of the same non-zero length and for two maps of the same non-zero size,
// which need their elements compared.
Object shallowEqual(Object x, Object y) {
  if (x.IsUndefined()) return x;
  if (y.IsUndefined()) return y;
  if (x.IsNull() && y.IsNull()) return True;
  switch (x.Type()) {
    case Type::MAP:
      if (y.IsMap()) {
        size_t n = x.Cell<MapObj>()->Len();
        if (n != y.Cell<MapObj>()->Len()) return False;
        return n == 0 ? True : Object();
      }
      break;
    case Type::FLOAT:
      if (y.IsFloat()) return floatsEqual(x.FloatValue(), y.FloatValue());
      if (y.IsInt()) return floatsEqual(x.FloatValue(), static_cast<double>(y.IntValue()));
      break;
    case Type::INT:
      if (y.IsFloat()) return floatsEqual(static_cast<double>(x.IntValue()), y.FloatValue());
      if (y.IsInt()) return Bool(x.IntValue() == y.IntValue());
      break;
    case Type::LIST:
      if (y.IsList()) {
        size_t n = x.Cell<ListObj>()->Len();
        if (n != y.Cell<ListObj>()->Len()) return False;
        return n == 0 ? True : Object();
      }
      break;
    case Type::STRING:
      if (y.IsString()) return Bool(x.StringValue() == y.StringValue());
      break;
    case Type::BOOL:
      if (y.IsBool()) return Bool(x.BoolValue() == y.BoolValue());
      break;
    default:
      break;
  }
  return False;
}

// Whether a comparison result ends the comparison of the enclosing list or map.
bool decisive(Object r) { return r.IsUndefined() || !r.BoolValue(); }

// Lists and maps are compared pair by pair of containers. A frame is one pair of lists or maps
// being compared: it asks for its element pairs one at a time (`next`) and takes the answer
// for each (`take`) until it has its own answer. A map frame finds, for each entry of `x`, the
// first key of `y` equal to the entry's key: keys that are not lists or maps are looked up
// with `MapObj::FindEqual` (which never looks inside a list or map); list and map keys are
// compared one by one as element pairs of the frame, so that their comparison shares its path.
struct frame {
  const ListObj* xl = nullptr;  // the two lists, or null for two maps
  const ListObj* yl = nullptr;
  const MapObj* xm = nullptr;
  const MapObj* ym = nullptr;
  bool partial = false;
  bool onPath = true;  // whether the pair goes on the path (see `equalWalk`)
  enum : uint8_t { findKey, scanKeys, compareValue } phase = findKey;
  size_t i = 0;        // the element of `x` being compared
  size_t j = 0;        // maps: the key of `y` being compared in `scanKeys`
  size_t match = 0;    // maps: the entry of `y` whose key matched
  size_t matches = 0;  // maps: entries of `x` found in `y`
};

// The frame comparing two lists or two maps (equality, not containment).
frame frameFor(Object x, Object y) {
  if (x.IsList()) return frame{.xl = x.Cell<ListObj>(), .yl = y.Cell<ListObj>()};
  return frame{.xm = x.Cell<MapObj>(), .ym = y.Cell<MapObj>()};
}

// Sets the next pair `f` needs compared and returns none, or returns `f`'s answer. Asking
// again before `take` gives the same pair.
Object next(frame& f, Object& x, Object& y) {
  if (f.xl != nullptr) {
    if (f.i == f.xl->Len()) return True;
    x = f.xl->At(f.i);
    y = f.yl->At(f.i);
    return Object();
  }
  std::span<const KeyedObj> xs = f.xm->Elts();
  std::span<const KeyedObj> ys = f.ym->Elts();
  for (;;) {
    if (f.i == xs.size()) return f.partial ? Bool(f.matches == ys.size()) : True;
    Object k = xs[f.i].Key;
    switch (f.phase) {
      case frame::findKey: {
        if (k.IsList() || k.IsMap()) {
          f.phase = frame::scanKeys;
          f.j = 0;
          continue;
        }
        MapObj::EqualMatch m = f.ym->FindEqual(k);
        if (!m.Undefined.IsNone()) return m.Undefined;
        if (m.Index < 0) {
          if (!f.partial) return False;
          f.i++;
          continue;
        }
        f.match = static_cast<size_t>(m.Index);
        f.phase = frame::compareValue;
        continue;
      }
      case frame::scanKeys:
        if (f.j == ys.size()) {
          if (!f.partial) return False;
          f.i++;
          f.phase = frame::findKey;
          continue;
        }
        // The key of `y` first, as `FindEqual` compares.
        x = ys[f.j].Key;
        y = k;
        return Object();
      case frame::compareValue:
        x = xs[f.i].Value;
        y = ys[f.match].Value;
        return Object();
    }
  }
}

// Takes the answer `r` for the pair `f` asked for; returns none, or `f`'s own answer.
Object take(frame& f, Object r) {
  if (f.xl != nullptr) {
    if (decisive(r)) return r;
    f.i++;
    return Object();
  }
  if (f.phase == frame::scanKeys) {
    if (r.IsUndefined()) return r;
    if (r.BoolValue()) {
      f.match = f.j;
      f.phase = frame::compareValue;
    } else {
      f.j++;
    }
    return Object();
  }
  if (decisive(r)) return r;
  f.matches++;
  f.i++;
  f.phase = frame::findKey;
  return Object();
}

// Compares the element pairs of `f` that `shallowEqual` decides, from where `f` stands: returns
// `f`'s answer, or none with `f` at the first pair that needs a frame of its own. Most lists
// and maps hold no other list or map, and are compared here in full without a walk (the steps
// of `next` and `take`, unrolled).
Object flatScan(frame& f) {
  if (f.xl != nullptr) {
    for (; f.i < f.xl->Len(); f.i++) {
      Object r = shallowEqual(f.xl->At(f.i), f.yl->At(f.i));
      if (r.IsNone()) return r;
      if (decisive(r)) return r;
    }
    return True;
  }
  std::span<const KeyedObj> xs = f.xm->Elts();
  std::span<const KeyedObj> ys = f.ym->Elts();
  if (f.phase == frame::findKey) {
    for (; f.i < xs.size(); f.i++) {
      Object k = xs[f.i].Key;
      if (k.IsList() || k.IsMap()) break;
      MapObj::EqualMatch m = f.ym->FindEqual(k);
      if (!m.Undefined.IsNone()) return m.Undefined;
      if (m.Index < 0) {
        if (!f.partial) return False;
        continue;
      }
      Object r = shallowEqual(xs[f.i].Value, ys[static_cast<size_t>(m.Index)].Value);
      if (r.IsNone()) {
        f.match = static_cast<size_t>(m.Index);
        f.phase = frame::compareValue;
        return r;
      }
      if (decisive(r)) return r;
      f.matches++;
    }
  }
  for (;;) {
    Object x, y;
    Object done = next(f, x, y);
    if (!done.IsNone()) return done;
    Object r = shallowEqual(x, y);
    if (r.IsNone()) return r;
    done = take(f, r);
    if (!done.IsNone()) return done;
  }
}

// Compares nested lists and maps with an explicit stack of frames instead of recursion, so
// that no nesting depth exhausts the C++ stack; a frame's answer goes to the frame below it.
//
// Cycles: a pair of containers met again while it is being compared (it is on the path) is
// taken as equal. This is the co-inductive reading of structural equality: two values are
// equal unless a finite walk finds a difference. Every walk then ends, since there are finitely
// many pairs of cells, and two cyclic values of the same shape compare equal. The path holds
// the pairs of every frame but a containment (`CompareMaps` with `partial`), which is another
// relation than the equality the assumption stands for.
class equalWalk {
 public:
  // The answer of `root`, which `flatScan` left at a pair that needs a frame.
  Object run(const frame& root) {
    push(root);
    Object answer;  // the answer of the last pair compared, none before the first
    for (;;) {
      frame& f = stack.back();
      Object done;
      if (!answer.IsNone()) done = take(f, answer);
      if (done.IsNone()) {
        Object x, y;
        done = next(f, x, y);
        if (done.IsNone()) {
          answer = shallowEqual(x, y);
          if (answer.IsNone()) {
            frame g = frameFor(x, y);
            if (path.Contains(key(g))) {
              answer = True;
            } else {
              // A flat pair is decided without a frame; else `g` goes on from where the scan
              // stopped.
              answer = flatScan(g);
              if (answer.IsNone()) push(g);  // `f` is not used after this
            }
          }
          continue;
        }
      }
      pop();
      if (stack.empty()) return done;
      answer = done;
    }
  }

 private:
  using pair = std::pair<const void*, const void*>;

  static pair key(const frame& f) {
    if (f.xl != nullptr) return {f.xl, f.yl};
    return {f.xm, f.ym};
  }
  void push(const frame& f) {
    if (f.onPath) path.Push(key(f));
    stack.push_back(f);
  }
  void pop() {
    if (stack.back().onPath) path.Pop();
    stack.pop_back();
  }

  absl::InlinedVector<frame, 8> stack;
  PathSet<pair> path;
};

// The answer of frame `f`: by `flatScan` alone when it can, else by a walk.
Object compare(frame f) {
  Object r = flatScan(f);
  return r.IsNone() ? equalWalk().run(f) : r;
}

}  // namespace

Object CompareEqual(Object x, Object y) {
  Object r = shallowEqual(x, y);
  if (!r.IsNone()) return r;
  return compare(frameFor(x, y));
}

Object CompareMaps(const MapObj& x, const MapObj& y, bool partial) {
  if (!partial && x.Len() != y.Len()) return False;
  if (x.Len() == 0) return Bool(!partial || y.Len() == 0);
  return compare(frame{.xm = &x, .ym = &y, .partial = partial, .onPath = !partial});
}

namespace {

int compareFloats(double a, double b) {
  bool an = std::isnan(a);
  bool bn = std::isnan(b);
  if (an || bn) {
    if (an && bn) return 0;
    return an ? -1 : 1;
  }
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}

}  // namespace

util::Result<int> Compare(Object x, Object y) {
  if (x.IsInt() || x.IsFloat()) {
    if (!y.IsInt() && !y.IsFloat()) {
      return util::Error(fmt::format(
          "compare second argument must be int or float when first argument is int or float, "
          "got {}",
          util::Quote(y.Type().String())));
    }
    if (x.IsInt() && y.IsInt()) {
      int64_t a = x.IntValue();
      int64_t b = y.IntValue();
      return a < b ? -1 : (a > b ? 1 : 0);
    }
    double a = x.IsInt() ? static_cast<double>(x.IntValue()) : x.FloatValue();
    double b = y.IsInt() ? static_cast<double>(y.IntValue()) : y.FloatValue();
    return compareFloats(a, b);
  }
  if (x.IsString()) {
    if (!y.IsString()) {
      return util::Error(fmt::format(
          "compare second argument must be string when first argument is string, got {}",
          util::Quote(y.Type().String())));
    }
    int c = x.StringValue().compare(y.StringValue());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return util::Error(
      fmt::format("compare first argument must be one of int, float or string, got {}",
                  util::Quote(x.Type().String())));
}

}  // namespace ruleward::object
