// Reading a JSON document straight into objects (`ReadJSON`, json.h).
#include <cstddef>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "lang/object/heap.h"
#include "lang/object/json.h"
#include "util/json_sax.h"

namespace ruleward::object {
namespace {

// Builds objects from the events of a JSON document. Values wait on a stack until their
// container closes; each open container remembers where its values start.
class objectBuilder {
 public:
  explicit objectBuilder(Heap& heap) : heap(heap) {}

  bool Null() { return push(object::Null); }
  bool Bool(bool b) { return push(object::Bool(b)); }
  bool Int(int64_t i) { return push(FloatObj{static_cast<double>(i)}); }
  bool Float(double d) { return push(FloatObj{d}); }
  bool String(std::string_view s) { return push(str(s, s.size() <= maxSharedValue)); }
  bool Key(std::string_view k) { return push(str(k, true)); }
  bool StartObject() {
    starts.push_back(stack.size());
    return true;
  }
  bool EndObject(size_t members) {
    size_t start = starts.back();
    starts.pop_back();
    MapObj* m = heap.NewMap(members);
    // Keys are shared cells, one per text, so in a small object a repeated key is a repeated
    // cell, and without one (the rule) the members go in as they are, without lookups.
    bool plain = stack.size() - start <= 2 * MapObj::SmallLen;
    for (size_t i = start + 2; plain && i + 1 < stack.size(); i += 2) {
      for (size_t j = start; j < i; j += 2) {
        if (stack[i].Identical(stack[j])) plain = false;
      }
    }
    for (size_t i = start; i + 1 < stack.size(); i += 2) {
      if (plain) {
        m->Append(stack[i], stack[i + 1]);
      } else {
        m->Set(stack[i], stack[i + 1]);
      }
    }
    stack.resize(start);
    return push(m);
  }
  bool StartArray() {
    starts.push_back(stack.size());
    return true;
  }
  bool EndArray(size_t elements) {
    size_t start = starts.back();
    starts.pop_back();
    std::vector<Object> items(stack.begin() + static_cast<std::ptrdiff_t>(start), stack.end());
    (void)elements;
    stack.resize(start);
    return push(heap.NewList(std::move(items)));
  }

  Object Result() const { return stack.empty() ? Object() : stack.front(); }

 private:
  // Values up to this long share one cell per distinct text, as keys always do.
  static constexpr size_t maxSharedValue = 32;

  bool push(Object o) {
    stack.push_back(o);
    return true;
  }

  Object str(std::string_view s, bool shared) {
    if (!shared) return heap.NewString(s);
    auto it = strings.find(s);
    if (it != strings.end()) return it->second;
    StringObj* cell = heap.NewString(s);
    strings.emplace(cell->Value, cell);  // the key lives in the heap, like the cell
    return cell;
  }

  Heap& heap;
  std::vector<Object> stack;
  std::vector<size_t> starts;
  absl::flat_hash_map<std::string_view, StringObj*> strings;
};

}  // namespace

util::Result<Object> ReadJSON(Heap& heap, std::string_view text) {
  objectBuilder b(heap);
  RW_RETURN_IF_ERROR(util::ParseJsonSax(text, b, {util::JsonNumbers::Float}));
  return b.Result();
}

}  // namespace ruleward::object
