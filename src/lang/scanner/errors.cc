/*
 * Formats, orders and trims collected syntax errors. `less` gives one order used by both `Less`
 * and `Sort`. `RemoveMultiples` relies on that order to drop later errors on a line already
 * reported. `Err` turns a non-empty list into a status that carries its own copy of the errors.
 */
#include "lang/scanner/errors.h"

#include <algorithm>
#include <memory>

namespace ruleward::scanner {

std::string Error::Text() const {
  // A name alone is enough, so a position with a file name but no valid line still gets the
  // prefix.
  if (!Pos.Filename.empty() || Pos.IsValid()) return Pos.String() + ": " + Msg;
  return Msg;
}

void ErrorList::Add(token::Position pos, std::string msg) {
  errors.push_back(scanner::Error{std::move(pos), std::move(msg)});
}

void ErrorList::Swap(int i, int j) { std::swap(errors[i], errors[j]); }

namespace {
bool less(const scanner::Error& a, const scanner::Error& b) {
  const token::Position& e = a.Pos;
  const token::Position& f = b.Pos;
  if (e.Filename != f.Filename) return e.Filename < f.Filename;
  if (e.Line != f.Line) return e.Line < f.Line;
  if (e.Column != f.Column) return e.Column < f.Column;
  return a.Msg < b.Msg;
}
}  // namespace

bool ErrorList::Less(int i, int j) const { return less(errors[i], errors[j]); }

void ErrorList::Sort() { std::sort(errors.begin(), errors.end(), less); }

// After sorting, errors on the same file and line are adjacent, so checking only the last kept one
// is enough. The survivor has the lowest column; for example, a:3:5 and a:3:2 leave only a:3:2.
void ErrorList::RemoveMultiples() {
  Sort();
  std::vector<scanner::Error> kept;
  for (scanner::Error& e : errors) {
    if (!kept.empty() && kept.back().Pos.Filename == e.Pos.Filename &&
        kept.back().Pos.Line == e.Pos.Line) {
      continue;
    }
    kept.push_back(std::move(e));
  }
  errors = std::move(kept);
}

std::string ErrorList::Text() const {
  switch (errors.size()) {
    case 0:
      return "no errors";
    case 1:
      return errors[0].Text();
    default:
      return errors[0].Text() + " (and " + std::to_string(errors.size() - 1) + " more errors)";
  }
}

util::Status ErrorList::Err() const {
  if (errors.empty()) return util::OkStatus();
  // The cause is a copy, so clearing or adding to this list later does not change the returned
  // error.
  return util::Error(Text(), std::make_shared<ErrorList>(*this));
}

}  // namespace ruleward::scanner
