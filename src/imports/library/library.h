// Helpers shared by the standard function libraries (strings, base64, json, collection and
// its lists and maps): argument checks, type names as messages show them, and the assembly of
// a library's member table from plain host functions.
//
// Everything here is stateless and thread-safe.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/import.h"
#include "lang/object/object.h"
#include "util/result.h"

namespace ruleward::imports::library {

using object::Object;

// The arguments of a host function.
using Args = std::span<const Object>;

// No upper bound for `ArgCount`.
inline constexpr size_t NoMax = std::numeric_limits<size_t>::max();

// Succeeds when `args` has from `min` to `max` elements. With `min == max` a different count
// fails with "invalid number of arguments, expected %d, got %d"; otherwise fewer than `min`
// fails with "too few arguments, min %d, got %d" and more than `max` with "too many arguments,
// max %d, got %d".
util::Status ArgCount(std::span<const Object> args, size_t min, size_t max);

// The error "MEMBER WHICH argument must be WANT, got \"TYPE\"" for the argument `got`, such as
// `trim first argument must be a string, got "int"`; with `which` empty, "MEMBER argument must
// be ...".
util::Error ArgTypeError(std::string_view member, std::string_view which, std::string_view want,
                         Object got);

// Succeeds when `args` is one string; else fails as `ArgCount` or `ArgTypeError` do.
util::Status OneString(std::string_view member, std::string_view which, Args args);

// `s` without the Unicode white space at its ends.
std::string_view TrimSpace(std::string_view s);

// True for a list, a map or a memoized remote object.
bool ValidCollection(Object o);

// The type name of `o` ("int", "list", ...), and the same in double quotes.
std::string TypeName(Object o);
std::string QuotedType(Object o);

// The map of a map, or the context map of a memoized remote object; null for anything else.
object::MapObj* MapOf(Object o);

// The member table of a library made of plain host functions. Two names given the same
// function get separate function objects.
Library::Members Members(
    std::initializer_list<std::pair<std::string, object::ExternalFunction>> fns);

}  // namespace ruleward::imports::library
