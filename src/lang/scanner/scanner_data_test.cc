// Data-driven scanner tests: each testdata/scanner/NAME.ruleward is scanned with comments on
// and its tokens and errors, in the order they arise, are compared with NAME.tokens. With
// UPDATE_GOLDEN=1 set, the expectations are rewritten instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "lang/scanner/scanner.h"
#include "util/quote.h"
#include "util/testing/golden.h"

namespace ruleward::scanner {
namespace {

namespace fs = std::filesystem;

constexpr const char* DataDir = "testdata/scanner";

std::string line(const std::string& pos, const std::string& what, const std::string& rest) {
  std::string s = pos;
  s.resize(std::max<size_t>(s.size() + 1, 8), ' ');
  s += what;
  if (!rest.empty()) {
    s.resize(std::max<size_t>(s.size() + 1, 22), ' ');
    s += rest;
  }
  return s + "\n";
}

// Positions print as line:column, with the file name only where a line directive changed it.
std::string positionText(const token::Position& p, const std::string& ownName) {
  if (p.Filename == ownName) return std::to_string(p.Line) + ":" + std::to_string(p.Column);
  return p.String();
}

// Scans `src` and renders tokens and errors, one per line.
std::string scanAll(const std::string& name, const std::string& src) {
  token::FileSet fset;
  token::File* file = fset.AddFile(name, -1, static_cast<int64_t>(src.size()));
  std::string out;
  Scanner s;
  s.Init(
      file, src,
      [&](const token::Position& pos, std::string_view msg) {
        out += line(positionText(pos, name), "error:", std::string(msg));
      },
      ScanComments);
  for (int i = 0;; i++) {
    Item it = s.Scan();
    std::string lit = it.lit.empty() ? "" : util::Quote(it.lit);
    out += line(positionText(fset.Position(it.pos), name), it.tok.String(), lit);
    if (it.tok == token::Token::EOF_) break;
    if (i > static_cast<int>(src.size()) + 10) {
      out += "scanner made no progress\n";
      break;
    }
  }
  // After EOF the scanner keeps returning EOF.
  if (s.Scan().tok != token::Token::EOF_) out += "no EOF after EOF\n";
  out += "errors: " + std::to_string(s.ErrorCount) + "\n";
  return out;
}

// Registers one test per source file before main runs.
const bool registered = [] {
  util::testing::RegisterEach(
      "ScannerData", util::testing::ListFiles(fs::path(RULEWARD_SOURCE_DIR) / DataDir, ".ruleward"),
      [](const fs::path& source) {
        fs::path expected = source;
        expected.replace_extension(".tokens");
        std::string name = std::string(DataDir) + "/" + source.filename().string();
        util::testing::ExpectGolden(expected, scanAll(name, util::testing::ReadText(source)));
      });
  return true;
}();

}  // namespace
}  // namespace ruleward::scanner
