// The scanner of the policy language: turns the bytes of one source file into tokens with
// positions and literal text, inserting semicolons at line ends, merging `is empty`,
// `is not empty`, `is defined` and `is not defined` into single tokens, recording line starts
// in the file's line table and honouring `//line` directives.
//
// A `Scanner` scans one file on one thread. It does not own the source or the file: both must
// outlive it, and so must the literals it returns, which are views into the source (or into
// the scanner itself for comments from which carriage returns were removed).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/scanner/errors.h"
#include "lang/token/position.h"
#include "lang/token/token.h"

namespace ruleward::scanner {

// Scan mode bits.
using Mode = unsigned;
// Return comments as `COMMENT` tokens instead of skipping them.
constexpr Mode ScanComments = 1;
// Never insert automatic semicolons (for tests of the scanner itself).
constexpr Mode dontInsertSemis = 2;

// Receives each error the scanner finds: its (directive-adjusted) position and message.
using ErrorHandler = std::function<void(const token::Position& pos, std::string_view msg)>;

// One scanned token.
struct Item {
  token::Pos pos;
  token::Token tok;
  // The word for identifiers and keywords; the source text of numbers and strings (quotes
  // included, escapes unprocessed); the comment text; ";" for an explicit semicolon and "\n"
  // for an inserted one; the spelling for the merged `is ...` tokens; the offending character
  // for `ILLEGAL`; empty otherwise.
  std::string_view lit;
  // The position just after the token's source text. It is `pos` for `EOF` and for a semicolon
  // inserted before a comment or at the end of the file. For a comment it is where the comment
  // ends in the source, which `lit` does not tell when carriage returns were removed from it.
  token::Pos end;
};

class Scanner {
 public:
  Scanner() = default;
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Prepares to scan `src`, the content of `file` (whose size must equal the length of `src`:
  // a mismatch is the programming error "file size (N) does not match src len (M)"). A byte
  // order mark at offset 0 is skipped. `err` may be empty. `ForceSemi` is left as it is.
  void Init(token::File* file, std::string_view src, ErrorHandler err, Mode mode);

  // Returns the next token. At the end it returns `EOF` (after a pending semicolon) again
  // and again. Errors go to the handler and never stop scanning.
  Item Scan();

  // The number of errors reported so far.
  int ErrorCount = 0;
  // Set by the parser after a period: the next word token ends a statement at a line end
  // like an identifier does, whatever word it is. Consumed by that word.
  bool ForceSemi = false;

 private:
  // Everything that the `is ...` look-ahead and `findLineEnd` save and restore.
  struct state {
    int32_t ch = ' ';         // current character; -1 at end of file
    int64_t offset = 0;       // offset of ch
    int64_t rdOffset = 0;     // offset of the character after ch
    int64_t lineOffset = 0;   // start of the current line
    bool insertSemi = false;  // a newline or end of file here produces a semicolon
  };

  void next();
  void error(int64_t offset, std::string msg);
  void skipWhitespace();
  std::string_view scanIdentifier();
  token::Token scanIsSequence();
  token::Token scanNumber(bool seenDecimalPoint);
  void scanMantissa(int base);
  void scanString();
  bool scanEscape();
  std::string_view scanComment();
  void interpretLineComment(std::string_view text, int64_t rawLength);
  bool findLineEnd();

  // While positive, errors are held in `pending` instead of being reported: a look-ahead
  // whose characters will be read again must not report them twice.
  void beginLookahead();
  void endLookahead(bool keep);

  token::File* file = nullptr;
  std::string dir;
  std::string_view src;
  ErrorHandler err;
  Mode mode = 0;
  state st;

  int lookahead = 0;
  std::vector<std::pair<int64_t, std::string>> pending;
  // Comment texts with carriage returns removed; a deque keeps earlier ones in place.
  std::deque<std::string> stripped;
};

}  // namespace ruleward::scanner
