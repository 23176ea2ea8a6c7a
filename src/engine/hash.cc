/*
 * Computes the structural hash behind `HashConfig`. Each value's kind is mixed in first, so equal
 * payloads of different kinds start from different seeds. Scalars are combined with their bits and
 * strings with a byte hash. Lists are combined in element order. Maps and records are hashed as a
 * sum of per-entry hashes, so the order of their entries cannot change the result.
 */
#include "engine/hash.h"

#include <bit>
#include <cstring>
#include <string_view>

namespace ruleward {
namespace {

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

uint64_t combine(uint64_t seed, uint64_t v) { return mix(seed ^ (v + 0x632be59bd9b4e019ULL)); }

uint64_t hashBytes(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a, then mixed
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
  return mix(h ^ s.size());
}

uint64_t hashValue(const util::Value& v);

// Map entries are hashed one by one and summed, so their order does not matter.
uint64_t hashEntry(uint64_t key, const util::Value& value) {
  return combine(key, hashValue(value));
}

uint64_t hashValue(const util::Value& v) {
  uint64_t h = mix(static_cast<uint64_t>(v.kind()) + 1);
  switch (v.kind()) {
    case util::Value::Kind::None:
    case util::Value::Kind::NullMarker:
    case util::Value::Kind::UndefinedMarker:
      return h;
    case util::Value::Kind::Bool:
      return combine(h, v.AsBool() ? 1 : 0);
    case util::Value::Kind::Int:
      // A negative int is reinterpreted as its two's-complement bits. Int -1 and the largest Uint
      // therefore share a payload but differ in the kind seed.
      return combine(h, static_cast<uint64_t>(v.AsInt()));
    case util::Value::Kind::Uint:
      return combine(h, v.AsUint());
    case util::Value::Kind::Float: {
      double d = v.AsFloat();
      if (d == 0) d = 0;  // -0 equals 0
      return combine(h, std::bit_cast<uint64_t>(d));
    }
    case util::Value::Kind::String:
      return combine(h, hashBytes(v.AsString()));
    case util::Value::Kind::List: {
      for (const util::Value& e : v.AsList()) h = combine(h, hashValue(e));
      return combine(h, v.AsList().size());
    }
    case util::Value::Kind::Map: {
      uint64_t sum = 0;
      // Unsigned addition wraps and commutes, so {a:1,b:2} and {b:2,a:1} give the same sum.
      for (const auto& [k, e] : v.AsMap()) sum += hashEntry(hashValue(k), e);
      return combine(combine(h, sum), v.AsMap().size());
    }
    case util::Value::Kind::Record: {
      uint64_t sum = 0;
      for (const auto& [name, e] : v.AsRecord()) sum += hashEntry(hashBytes(name), e);
      return combine(combine(h, sum), v.AsRecord().size());
    }
  }
  // Reached only when `kind()` returns a value outside the listed cases.
  return h;
}

}  // namespace

uint64_t HashConfig(const util::Value& v) { return hashValue(v); }

}  // namespace ruleward
