// Parsing configuration files into `fcl::File`s.
//
// Two forms are read: the native syntax (attributes `name = expr`, blocks `type "label" { }`,
// comments, heredocs, templates, constant arithmetic and logic) and the JSON form (one JSON
// object, whose properties become attributes and blocks only when read through a schema, see
// body.h). Parsing never fails as a whole and never throws: problems are appended to `diags`
// with exact ranges, and the returned file is never null. Its body holds every item that parsed
// cleanly; an attribute whose expression had a syntax error is left out, and the body is marked
// so that it does not also report that attribute as missing.
//
// Input limits: files must be smaller than 4 GiB ("File too large"); expressions, blocks and JSON
// values nest at most 500 levels deep (deeper input gives "Nesting too deep" and parsing stops
// there), and parsing stops after 50 errors ("Too many errors"). Both keep the time and memory
// spent on hostile input proportional to its size.
//
// Syntax error texts (summary / detail) include, among others:
//   "Argument or block definition required" / "An argument or block definition is required here."
//   "Attribute redefined" / `The argument "x" was already set at FILE:L,C-C. Each argument may be
//     set only once.`
//   "Unclosed configuration block" / "There is no closing brace for this block before the end of
//     the file. This may be caused by incorrect brace nesting elsewhere in this file."
//   "Unterminated template string" / "No closing marker was found for the string."
//   "Invalid escape sequence" / `The symbol "q" is not a valid escape sequence selector.`
//   "Invalid character encoding" / "All input files must be UTF-8 encoded. Ensure that UTF-8
//     encoding is selected in your editor."
//   "Invalid character" / "This character is not used within the language."
#pragma once

#include <memory>
#include <string_view>

#include "fcl/body.h"
#include "fcl/diagnostic.h"

namespace ruleward::fcl {

// Parses `src` in the native syntax; `filename` is used in ranges. The file keeps `src` (move
// the text in to avoid a copy), since its tree points into it.
std::unique_ptr<File> ParseFile(std::string src, std::string_view filename, Diagnostics& diags);

// Parses `src` in the JSON form. The root must be a JSON object ("Root value must be object").
std::unique_ptr<File> ParseJsonFile(std::string src, std::string_view filename, Diagnostics& diags);

// `ParseJsonFile` when `filename` ends in ".json", else `ParseFile`.
std::unique_ptr<File> Parse(std::string src, std::string_view filename, Diagnostics& diags);

}  // namespace ruleward::fcl
