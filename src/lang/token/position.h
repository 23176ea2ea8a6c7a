// Source positions: the compact `Pos`, its expanded form `Position`, the per-file line tables
// of `File`, and the `FileSet` that gives every registered file its own range of `Pos` values.
//
// Threading: a `FileSet` may be shared by several threads. Its reader-writer lock guards the
// set's base, file list and lookup cache, and the line and line-directive tables of every file
// in it. Registration and table changes take the write lock; lookups take the read lock and
// never hold both at once. `File` objects are owned by their set and live as long as it does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ruleward::util {
class JSONWriter;
}  // namespace ruleward::util

namespace ruleward::token {

// `Pos` is a compact source position: an offset into the address space of one `FileSet`.
// Positions of different files never overlap, so a `Pos` identifies file, line and column
// together. It converts implicitly from and to `int64_t`, so arithmetic and comparisons read
// as on a plain integer.
class Pos {
 public:
  constexpr Pos() = default;
  constexpr Pos(int64_t v) : value(v) {}                // NOLINT(google-explicit-constructor)
  constexpr operator int64_t() const { return value; }  // NOLINT(google-explicit-constructor)

  // True for every value but `NoPos`.
  constexpr bool IsValid() const { return value != 0; }

 private:
  int64_t value = 0;
};

// The zero `Pos`: no position.
inline constexpr Pos NoPos{};

// The expanded form of a `Pos`. JSON keys: "filename", "offset", "line", "column".
struct Position {
  std::string Filename;  // empty if unknown
  int Offset = 0;        // byte offset from the start of the file, from 0
  int Line = 0;          // from 1
  int Column = 0;        // from 1, counted in bytes

  // True when `Line` is greater than 0.
  bool IsValid() const { return Line > 0; }

  // "file:line:column", "line:column" without a file name, the file name alone for an
  // invalid position that has one, and "-" when there is nothing to print.
  std::string String() const;

  bool operator==(const Position&) const = default;
};

// Writes the JSON form of a position to `w`: an object with the keys "filename", "offset",
// "line" and "column" in that order.
void WriteJSON(util::JSONWriter& w, const Position& p);

// Alternative position information recorded by a line directive: the line beginning at
// `Offset` is reported as line `Line` of `Filename`.
struct lineInfo {
  int64_t Offset = 0;
  std::string Filename;
  int Line = 0;

  bool operator==(const lineInfo&) const = default;
};

class FileSet;

// One source file registered in a `FileSet`. Its valid positions are `Base()` to
// `Base() + Size()` inclusive; the last one is the end-of-file position.
//
// The failures described below are programming errors: they abort with the quoted text.
class File {
 public:
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& Name() const { return name; }
  token::Pos Base() const { return base; }
  int64_t Size() const { return size; }

  // The number of lines (entries of the line table).
  int LineCount() const;

  // Records `offset` as the start of a new line if it is greater than the last line start
  // and less than the file size; otherwise does nothing.
  void AddLine(int64_t offset);

  // Joins line `line` (from 1) with the following line. Fails with "illegal line number (line
  // numbering starts at 1)" for a line below 1 and "illegal line number" for a line that is
  // not below the line count.
  void MergeLine(int line);

  // Replaces the line table (offsets of the first byte of each line) if each entry is less
  // than the size and greater than the one before. Returns false, changing nothing, otherwise.
  bool SetLines(std::vector<int64_t> newLines);

  // Computes the line table from the file's content: 0, then the offset after each newline
  // that is not the content's last byte.
  void SetLinesForContent(std::string_view content);

  // The current line table (a copy).
  std::vector<int64_t> Lines() const;

  // Records that the line starting at `offset` is line `line` of `filename`. Ignored unless
  // the list is empty or `offset` is greater than the last recorded offset and less than the
  // file size.
  void AddLineInfo(int64_t offset, std::string filename, int line);

  // The `Pos` of byte `offset`. Fails with "illegal file offset" if `offset` is greater than
  // the size.
  token::Pos Pos(int64_t offset) const;

  // The byte offset of `p`. Fails with "illegal Pos value" outside the file.
  int64_t Offset(token::Pos p) const;

  // The (adjusted) line number of `p`.
  int Line(token::Pos p) const;

  // The expanded form of `p`: the zero `Position` for `NoPos`; with `adjusted`, file name and
  // line as set by line directives. Fails with "illegal Pos value" outside the file.
  token::Position PositionFor(token::Pos p, bool adjusted) const;
  token::Position Position(token::Pos p) const { return PositionFor(p, true); }

 private:
  friend class FileSet;
  File(FileSet* set, std::string name, int64_t base, int64_t size);

  // Expands an offset known to lie within the file.
  token::Position unpack(int64_t offset, bool adjusted) const;

  FileSet* set;  // the owning set, whose lock guards `lines` and `infos`
  std::string name;
  int64_t base;
  int64_t size;
  std::vector<int64_t> lines;   // Guarded by set->mutex. Strictly increasing; lines[0] == 0.
  std::vector<lineInfo> infos;  // Guarded by set->mutex. Strictly increasing by offset.
};

// A set of source files sharing one `Pos` address space. Bases start at 1 (so that 0 stays
// free for `NoPos`) and every file reserves `size + 1` positions.
class FileSet {
 public:
  FileSet() = default;
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;
  ~FileSet();

  // The base the next file will receive.
  token::Pos Base() const;

  // Registers a file of `size` bytes at `base` (a negative `base` stands for `Base()`) and
  // returns it; the set owns it. Fails with "illegal base or size" for a base below `Base()`
  // or a negative size, and with "token.Pos offset overflow (> 2G of source code in file
  // set)" when the positions would overflow.
  token::File* AddFile(std::string filename, int64_t base, int64_t size);

  // The file containing `p`, or null for `NoPos` and positions outside every file.
  token::File* File(token::Pos p) const;

  // The expanded form of `p`; the zero `Position` for `NoPos` and positions in no file.
  token::Position PositionFor(token::Pos p, bool adjusted) const;
  token::Position Position(token::Pos p) const { return PositionFor(p, true); }

  // The `Pos` of `line` and `column` (both from 1) in the first file registered as
  // `filename`; `NoPos` when there is no such file, line or column.
  token::Pos PositionOf(std::string_view filename, int line, int column) const;

  // Calls `f` on each file in registration order until it returns false. The lock is held
  // only while fetching each file, so `f` may add files.
  void Iterate(const std::function<bool(token::File*)>& f) const;

 private:
  friend class token::File;

  mutable std::shared_mutex mutex;
  int64_t base = 1;                                 // Guarded by mutex.
  std::vector<std::unique_ptr<token::File>> files;  // Guarded by mutex.
  mutable token::File* last = nullptr;              // Guarded by mutex.
};

}  // namespace ruleward::token
