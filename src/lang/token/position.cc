/*
 * Gives every registered file its own range of `Pos` values and expands a `Pos` back into file
 * name, line and column. `FileSet::AddFile` hands out bases in increasing order, each file
 * reserving `size + 1` positions, so the file list stays sorted by base and the files' ranges are
 * contiguous. `FileSet::File` finds the owning file through a one-entry cache or a binary search
 * over the bases. `File::unpack` then binary-searches the file's line table, and optionally its
 * line-directive table, to build the `Position`. Every table read or write goes through the owning
 * set's `shared_mutex`: shared for lookups, exclusive for changes.
 */
#include "lang/token/position.h"

#include <algorithm>
#include <mutex>

#include "util/check.h"
#include "util/json.h"

namespace ruleward::token {

std::string Position::String() const {
  if (!IsValid()) return Filename.empty() ? std::string("-") : Filename;
  std::string s = Filename;
  if (!s.empty()) s += ':';
  s += std::to_string(Line);
  s += ':';
  s += std::to_string(Column);
  return s;
}

// Keys are written in a fixed order, so the output can be compared as a plain string.
void WriteJSON(util::JSONWriter& w, const Position& p) {
  w.BeginObject();
  w.Key("filename");
  w.String(p.Filename);
  w.Key("offset");
  w.Int(p.Offset);
  w.Key("line");
  w.Int(p.Line);
  w.Key("column");
  w.Int(p.Column);
  w.EndObject();
}

// File

File::File(FileSet* owner, std::string filename, int64_t fileBase, int64_t fileSize)
    : set(owner), name(std::move(filename)), base(fileBase), size(fileSize), lines{0} {}

int File::LineCount() const {
  // The line table belongs to the set's lock, so even a count needs the shared lock.
  std::shared_lock lock(set->mutex);
  return static_cast<int>(lines.size());
}

// `lines` always holds at least the initial 0, so `back()` is defined. With lines {0, 4, 8} and
// size 10, offsets 8, 6 and 10 are dropped silently and 9 is appended.
void File::AddLine(int64_t offset) {
  std::unique_lock lock(set->mutex);
  if (offset > lines.back() && offset < size) lines.push_back(offset);
}

// The range check on `line` comes before the lock because it needs no table.
void File::MergeLine(int line) {
  RW_CHECK(line >= 1, "illegal line number (line numbering starts at 1)");
  std::unique_lock lock(set->mutex);
  // Erasing index `line` removes the start of line `line + 1`, which joins it to line `line`. That
  // entry must exist, so `line` must be below the count. For {0, 4, 8}, MergeLine(1) erases 4 and
  // leaves {0, 8}.
  RW_CHECK(line < static_cast<int>(lines.size()), "illegal line number");
  lines.erase(lines.begin() + line);
}

bool File::SetLines(std::vector<int64_t> newLines) {
  // Validation reads only the argument and `size`, which is fixed at construction, so it runs
  // before the lock is taken. A rejected table leaves the old one in place.
  for (size_t i = 0; i < newLines.size(); i++) {
    if (newLines[i] >= size || (i > 0 && newLines[i] <= newLines[i - 1])) return false;
  }
  std::unique_lock lock(set->mutex);
  lines = std::move(newLines);
  return true;
}

void File::SetLinesForContent(std::string_view content) {
  // Line 1 always starts at 0, even in empty content; a newline that is the last byte starts
  // no line.
  std::vector<int64_t> newLines{0};
  // Stopping one byte short of the end keeps a trailing newline from starting a line. "a\nb\n\nc"
  // has newlines at 1, 3 and 4, which give {0, 2, 4, 5}, and "\n\n" gives {0, 1}.
  for (size_t i = 0; i + 1 < content.size(); i++) {
    if (content[i] == '\n') newLines.push_back(static_cast<int64_t>(i) + 1);
  }
  std::unique_lock lock(set->mutex);
  lines = std::move(newLines);
}

std::vector<int64_t> File::Lines() const {
  std::shared_lock lock(set->mutex);
  // The table is returned by value under the lock, so the caller keeps a consistent snapshot after
  // the lock is released.
  return lines;
}

void File::AddLineInfo(int64_t offset, std::string filename, int line) {
  std::unique_lock lock(set->mutex);
  // The first directive is accepted at any offset. Later ones must lie strictly after the last one
  // and inside the file, which keeps `infos` sorted for the `upper_bound` in `unpack`.
  if (infos.empty() || (offset > infos.back().Offset && offset < size)) {
    infos.push_back(lineInfo{offset, std::move(filename), line});
  }
}

token::Pos File::Pos(int64_t offset) const {
  // `offset == size` is allowed: that is the end-of-file position.
  RW_CHECK(offset <= size, "illegal file offset");
  return base + offset;
}

int64_t File::Offset(token::Pos p) const {
  // Both ends are inclusive, matching the `size + 1` positions each file reserves.
  RW_CHECK(p >= base && p <= base + size, "illegal Pos value");
  return p - base;
}

// Goes through `Position`, so the line is the directive-adjusted one.
int File::Line(token::Pos p) const { return Position(p).Line; }

token::Position File::PositionFor(token::Pos p, bool adjusted) const {
  // `NoPos` returns before the range check, so it never aborts, whatever the file.
  if (!p.IsValid()) return {};
  RW_CHECK(p >= base && p <= base + size, "illegal Pos value");
  return unpack(p - base, adjusted);
}

token::Position File::unpack(int64_t offset, bool adjusted) const {
  // The tables are complete once the file has been scanned, but a reader lock keeps a lookup
  // during scanning (an error report, say) well-defined too.
  std::shared_lock lock(set->mutex);
  token::Position pos;
  pos.Filename = name;
  pos.Offset = static_cast<int>(offset);
  // Counts the line starts not greater than `off`, which is the 1-based line number. With lines
  // {0, 4, 8}, offset 4 gives 2 (column 4 - 4 + 1 = 1) and offset 10 gives 3 (column 3).
  auto lineCount = [this](int64_t off) {
    return static_cast<int>(std::upper_bound(lines.begin(), lines.end(), off) - lines.begin());
  };
  int i = lineCount(offset);
  // When no line start is at or before the offset, line and column stay 0 and the position is
  // invalid.
  if (i > 0) {
    pos.Line = i;
    pos.Column = static_cast<int>(offset - lines[i - 1]) + 1;
  }
  if (adjusted && !infos.empty()) {
    auto it = std::upper_bound(infos.begin(), infos.end(), offset,
                               [](int64_t off, const lineInfo& info) { return off < info.Offset; });
    if (it != infos.begin()) {
      const lineInfo& alt = *(it - 1);
      pos.Filename = alt.Filename;
      pos.Line += alt.Line - lineCount(alt.Offset);
    }
  }
  return pos;
}

// FileSet

FileSet::~FileSet() = default;

token::Pos FileSet::Base() const {
  std::shared_lock lock(mutex);
  return base;
}

token::File* FileSet::AddFile(std::string filename, int64_t fileBase, int64_t size) {
  std::unique_lock lock(mutex);
  // After this check every new base is at least the previous `base`, so `files` stays sorted by
  // base for the binary search in `File`.
  if (fileBase < 0) fileBase = base;
  RW_CHECK(fileBase >= base && size >= 0, "illegal base or size");
  int64_t next;
  // The next base is `fileBase + size + 1`, which leaves room for the end-of-file position. Base 1
  // and size 10 give 12. Both additions are checked for signed overflow.
  bool overflow = __builtin_add_overflow(fileBase, size, &next) ||
                  __builtin_add_overflow(next, int64_t{1}, &next);
  RW_CHECK(!overflow && next >= 0, "token.Pos offset overflow (> 2G of source code in file set)");
  base = next;
  files.push_back(
      std::unique_ptr<token::File>(new token::File(this, std::move(filename), fileBase, size)));
  last = files.back().get();
  return last;
}

token::File* FileSet::File(token::Pos p) const {
  if (!p.IsValid()) return nullptr;
  token::File* found = nullptr;
  {
    std::shared_lock lock(mutex);
    // The cached file answers directly when `p` lies in its inclusive range.
    if (last != nullptr && last->base <= p && p <= last->base + last->size) return last;
    // The last file whose base is not greater than p.
    auto it = std::upper_bound(
        files.begin(), files.end(), static_cast<int64_t>(p),
        [](int64_t v, const std::unique_ptr<token::File>& f) { return v < f->base; });
    // No file starts at or before `p`, which covers negative values.
    if (it == files.begin()) return nullptr;
    token::File* f = (it - 1)->get();
    // `p` is past the end of the nearest earlier file, which only happens beyond the last file
    // because ranges are contiguous. Returning here leaves the cache unchanged.
    if (p > f->base + f->size) return nullptr;
    found = f;
  }
  // The shared lock is released before the exclusive one is taken, because `shared_mutex` cannot
  // be upgraded. A race on `last` only changes which path a later lookup takes, since a cache hit
  // is range-checked.
  std::unique_lock lock(mutex);
  last = found;
  return found;
}

token::Position FileSet::PositionFor(token::Pos p, bool adjusted) const {
  if (!p.IsValid()) return {};
  // `File` already returns null for positions outside every file, so those give the zero
  // `Position` here instead of aborting.
  token::File* f = File(p);
  if (f == nullptr) return {};
  return f->PositionFor(p, adjusted);
}

token::Pos FileSet::PositionOf(std::string_view filename, int line, int column) const {
  // Column 0 is refused along with negative values: it would name the byte before the line
  // start, which for line 1 is not even in this file.
  if (line < 1 || column < 1) return NoPos;
  std::shared_lock lock(mutex);
  for (const auto& f : files) {
    if (f->name != filename) continue;
    // `lines.size()` is the number of lines.
    if (line > static_cast<int>(f->lines.size())) return NoPos;
    int64_t start = f->lines[line - 1];
    int64_t length =
        line < static_cast<int>(f->lines.size()) ? f->lines[line] - start : f->size - start + 1;
    if (column > length) return NoPos;
    // Returns from the first file with a matching name, so later files of the same name are never
    // reached.
    return f->base + start + column - 1;
  }
  return NoPos;
}

void FileSet::Iterate(const std::function<bool(token::File*)>& f) const {
  for (size_t i = 0;; i++) {
    token::File* file = nullptr;
    {
      std::shared_lock lock(mutex);
      // The size is re-read on each step, so files added by the callback are visited too.
      // `unique_ptr` storage keeps each `File*` valid even if the vector reallocates.
      if (i < files.size()) file = files[i].get();
    }
    if (file == nullptr || !f(file)) return;
  }
}

}  // namespace ruleward::token
