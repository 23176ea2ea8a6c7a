/*
 * Formats ranges as text, merges two ranges, and keeps file names in one process-wide set guarded
 * by a mutex so that ranges can hold plain views of them.
 */
#include "fcl/range.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

namespace ruleward::fcl {

std::string Range::String() const {
  if (Start.Line == End.Line) {
    return fmt::format("{}:{},{}-{}", Filename, Start.Line, Start.Column, End.Column);
  }
  return fmt::format("{}:{},{}-{},{}", Filename, Start.Line, Start.Column, End.Line, End.Column);
}

// Only byte offsets are compared and the file name is always `a`'s; for example, `a` at bytes
// 10-20 and `b` at 5-12 give bytes 5-20, with each position's line and column copied whole.
Range Range::Between(const Range& a, const Range& b) {
  Range r = a;
  if (b.Start.Byte < r.Start.Byte) r.Start = b.Start;
  if (b.End.Byte > r.End.Byte) r.End = b.End;
  return r;
}

std::string_view InternFilename(std::string_view name) {
  // Names are few (one per configuration file read), so they are simply kept forever.
  static std::mutex mu;
  static auto* names = new std::unordered_set<std::string>();
  std::lock_guard<std::mutex> lock(mu);
  // A duplicate name finds the stored copy, and set elements never move on rehash, so every
  // earlier view stays valid.
  return *names->emplace(name).first;
}

}  // namespace ruleward::fcl
