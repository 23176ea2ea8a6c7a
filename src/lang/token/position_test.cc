/*
 * Tests position formatting and JSON, `Pos` validity, and `FileSet` base assignment, lookup and
 * line-table edits. Also covers line directives, `PositionOf`, iteration, aborting misuse and
 * concurrent use. Most cases run on the fixture: file "a" at base 1 owns positions 1 to 11, and
 * the empty file "b" at base 12 owns position 12 alone. The expected values below are traced from
 * those bases and from line starts 0, 4 and 8.
 */
#include "lang/token/position.h"

#include <gtest/gtest.h>

#include <thread>

#include "util/json.h"
#include "util/testing/result_matchers.h"
#include "util/value.h"

namespace ruleward::token {
namespace {

using ::ruleward::util::testing::IsOkAndHolds;

TEST(PositionTest, String) {
  struct Case {
    Position pos;
    std::string want;
  } cases[] = {
      {{}, "-"},
      {{"policy.ruleward", 0, 0, 0}, "policy.ruleward"},
      {{"", 0, 3, 1}, "3:1"},
      {{"policy.ruleward", 12, 3, 7}, "policy.ruleward:3:7"},
      {{"", 0, 0, 5}, "-"},  // a column without a line is not printed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.pos.String(), c.want);
    // Validity depends on the line alone, whatever the file name or column.
    EXPECT_EQ(c.pos.IsValid(), c.pos.Line > 0);
  }
}

TEST(PositionTest, Json) {
  Position p{"a<b>.ruleward", 12, 3, 7};
  const std::string want =
      R"({"filename":"a\u003cb\u003e.ruleward","offset":12,"line":3,"column":7})";
  std::string direct;
  util::JSONWriter w(direct);
  WriteJSON(w, p);
  EXPECT_EQ(direct, want);
}

TEST(PosTest, NoPos) {
  EXPECT_FALSE(NoPos.IsValid());
  EXPECT_TRUE(Pos(1).IsValid());
  // Only 0 is invalid, so even a negative `Pos` counts as valid.
  EXPECT_TRUE(Pos(-1).IsValid());
  Pos p = 41;
  // The implicit conversions to and from `int64_t` let `p + 1` compile and assign back.
  p = p + 1;
  EXPECT_EQ(static_cast<int64_t>(p), 42);
}

// A file "a" of 10 bytes with lines starting at 0, 4 and 8, and a second file "b" of size 0.
class FileSetTest : public testing::Test {
 protected:
  void SetUp() override {
    a = fset.AddFile("a", -1, 10);
    for (int64_t off : {4, 8}) a->AddLine(off);
    b = fset.AddFile("b", -1, 0);
  }
  FileSet fset;
  File* a = nullptr;
  File* b = nullptr;
};

TEST_F(FileSetTest, BasesAndLookup) {
  EXPECT_EQ(a->Base(), 1);
  // "a" takes 10 bytes plus its end-of-file position, so 1 + 11 = 12.
  EXPECT_EQ(b->Base(), 12);  // one extra position per file
  EXPECT_EQ(fset.Base(), 13);

  struct Case {
    int64_t pos;
    const File* file;
    Position want;
  } cases[] = {
      {0, nullptr, {}},
      {1, a, {"a", 0, 1, 1}},
      {4, a, {"a", 3, 1, 4}},
      {5, a, {"a", 4, 2, 1}},
      {11, a, {"a", 10, 3, 3}},  // end of file: one column past the last
                                 // byte
      {12, b, {"b", 0, 1, 1}},   // a file of size 0 still has its single position
      {13, nullptr, {}},
      {-5, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos);
    EXPECT_EQ(fset.File(c.pos), c.file);
    EXPECT_EQ(fset.Position(c.pos), c.want);
    if (c.file != nullptr) {
      EXPECT_EQ(c.file->Position(c.pos), c.want);
      EXPECT_EQ(c.file->Line(c.pos), c.want.Line);
      // `Offset` and `Pos` must be inverses on every valid position, including end of file.
      EXPECT_EQ(c.file->Pos(c.file->Offset(c.pos)), c.pos);
    }
  }
  // Lookups alternating between files go through the cache and the search alike.
  EXPECT_EQ(fset.File(2), a);
  EXPECT_EQ(fset.File(12), b);
  // Pos 11 is a's end-of-file position, so it belongs to "a" even though "b" starts right after
  // it.
  EXPECT_EQ(fset.File(11), a);
}

TEST_F(FileSetTest, AddLineIgnoresOutOfOrderAndEnd) {
  a->AddLine(8);   // not greater than the last start
  a->AddLine(6);   // smaller
  a->AddLine(10);  // equal to the size
  EXPECT_EQ(a->Lines(), (std::vector<int64_t>{0, 4, 8}));
  // 9 is above the last start 8 and below the size 10, so it is accepted.
  a->AddLine(9);
  EXPECT_EQ(a->LineCount(), 4);
}

TEST_F(FileSetTest, MergeAndSetLines) {
  a->MergeLine(1);  // joins lines 1 and 2
  EXPECT_EQ(a->Lines(), (std::vector<int64_t>{0, 8}));
  EXPECT_EQ(a->Position(a->Pos(6)).Line, 1);
  EXPECT_EQ(a->Position(a->Pos(6)).Column, 7);

  // The three rejected tables have a repeated entry, an entry equal to the size, and a decreasing
  // entry. None of them changes the table.
  EXPECT_FALSE(a->SetLines({0, 5, 5}));
  EXPECT_FALSE(a->SetLines({0, 10}));
  EXPECT_FALSE(a->SetLines({0, 6, 2}));
  EXPECT_EQ(a->Lines(), (std::vector<int64_t>{0, 8}));
  EXPECT_TRUE(a->SetLines({0, 2, 9}));
  EXPECT_EQ(a->Lines(), (std::vector<int64_t>{0, 2, 9}));
}

TEST_F(FileSetTest, SetLinesForContent) {
  struct Case {
    std::string content;
    std::vector<int64_t> want;
  } cases[] = {
      {"", {0}},
      {"ab", {0}},
      {"ab\n", {0}},  // a final newline starts no line
      {"a\nb\n\nc", {0, 2, 4, 5}},
      {"\n\n", {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // Each case registers another file named "c" in the same set. Only the returned pointer is
    // used, so the repeated name does not matter.
    File* f = fset.AddFile("c", -1, static_cast<int64_t>(c.content.size()));
    f->SetLinesForContent(c.content);
    EXPECT_EQ(f->Lines(), c.want);
  }
}

TEST(FileSetDeathTest, ProgrammingErrors) {
  FileSet fset;
  File* f = fset.AddFile("a", -1, 10);
  EXPECT_DEATH(f->MergeLine(0), "illegal line number \\(line numbering starts at 1\\)");
  // A new file has one line, so 1 is not below the line count.
  EXPECT_DEATH(f->MergeLine(1), "illegal line number");
  EXPECT_DEATH((void)f->Pos(11), "illegal file offset");
  // The file owns positions 1 to 11, so 12 is outside it.
  EXPECT_DEATH((void)f->Offset(12), "illegal Pos value");
  EXPECT_DEATH((void)f->Position(12), "illegal Pos value");
  // By now the set's base is 12, so base 5 is too low.
  EXPECT_DEATH(fset.AddFile("b", 5, 1), "illegal base or size");
  EXPECT_DEATH(fset.AddFile("b", -1, -1), "illegal base or size");
  // INT64_MAX - 5 + 10 overflows the signed addition.
  EXPECT_DEATH(fset.AddFile("b", INT64_MAX - 5, 10),
               "token.Pos offset overflow \\(> 2G of source code in file set\\)");
}

TEST(FileSetTest2, LineDirectives) {
  // Ten lines of 2 bytes each: "x\n" * 10.
  FileSet fset;
  File* f = fset.AddFile("policy.ruleward", -1, 20);
  for (int64_t off = 2; off < 20; off += 2) f->AddLine(off);
  f->AddLineInfo(8, "other.ruleward", 20);  // line 5 reports as line 20
  // Rejected because 8 is not after the recorded offset. The next one is rejected because 25 is
  // not below the size 20.
  f->AddLineInfo(8, "ignored", 1);          // not after the last entry
  f->AddLineInfo(25, "ignored", 1);         // beyond the file

  Pos line7 = f->Pos(12);
  EXPECT_EQ(f->PositionFor(line7, true), (Position{"other.ruleward", 12, 22, 1}));
  EXPECT_EQ(f->PositionFor(line7, false), (Position{"policy.ruleward", 12, 7, 1}));
  EXPECT_EQ(fset.PositionFor(line7, false), (Position{"policy.ruleward", 12, 7, 1}));
  // Before the directive nothing changes.
  EXPECT_EQ(fset.Position(f->Pos(7)), (Position{"policy.ruleward", 7, 4, 2}));
  EXPECT_EQ(fset.Position(f->Pos(8)), (Position{"other.ruleward", 8, 20, 1}));
}

TEST_F(FileSetTest, PositionOf) {
  // This second "a" sits at base 13, after "b".
  fset.AddFile("a", -1, 3);  // a second file of the same name is never found
  struct Case {
    const char* name;
    int line, column;
    int64_t want;
  } cases[] = {
      {"a", 1, 1, 1},  {"a", 2, 1, 5}, {"a", 1, 4, 4},  {"a", 3, 3, 11},  // end of file
      {"a", 1, 5, 0},                                                     // past line 1
      {"a", 3, 4, 0},  {"a", 0, 1, 0}, {"a", 4, 1, 0},  {"a", 1, -1, 0},
      {"a", -1, 1, 0}, {"a", 1, 0, 0}, {"zz", 1, 1, 0}, {"b", 1, 1, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ":" << c.line << ":" << c.column);
    EXPECT_EQ(fset.PositionOf(c.name, c.line, c.column), c.want);
  }
}

TEST_F(FileSetTest, IterateMayAddFiles) {
  std::vector<std::string> seen;
  fset.Iterate([&](File* f) {
    seen.push_back(f->Name());
    // Adding a file from inside the callback works because `Iterate` holds no lock while it calls
    // the callback.
    if (seen.size() == 1) fset.AddFile("c", -1, 1);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  seen.clear();
  fset.Iterate([&](File* f) {
    seen.push_back(f->Name());
    return false;
  });
  // Returning false stops the walk after the first file.
  EXPECT_EQ(seen, (std::vector<std::string>{"a"}));
}

TEST(FileSetConcurrencyTest, ConcurrentRegistrationAndLookup) {
  FileSet fset;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    // Each thread checks that its own new file is found and expanded correctly while the others
    // keep registering.
    threads.emplace_back([&fset, t] {
      for (int i = 0; i < 200; i++) {
        File* f = fset.AddFile("f" + std::to_string(t), -1, 4);
        f->AddLine(2);
        Pos p = f->Pos(3);
        EXPECT_EQ(fset.File(p), f);
        EXPECT_EQ(fset.Position(p).Line, 2);
      }
    });
  }
  for (auto& th : threads) th.join();
  // 800 files of 4 bytes each reserve 5 positions apiece, starting from base 1.
  EXPECT_EQ(fset.Base(), 1 + 800 * 5);
}

}  // namespace
}  // namespace ruleward::token
