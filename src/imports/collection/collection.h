// The collection libraries:
// - `collection`: `filter`, `find`, `reject` and `reduce`, which call policy functions back
//   through the evaluator's handler, and `matches`, which selects the maps containing a map;
// - `collection/lists`: `concat`, `difference` (also `diff`), `intersection`, `sort`, `sum`
//   and `union`;
// - `collection/maps`: path-based `get`, `has`, `omit`, `pick`, `set` and `unset`.
//
// A memoized remote object (an import's map-shaped result) is accepted wherever a map is and is
// read through its context map. No member changes its arguments: results are new lists and maps
// that may share unchanged elements with them. Errors of called policy functions pass through
// unchanged.
//
// Thread-safe: the members keep no state.
#pragma once

#include "engine/import.h"

namespace ruleward::imports::collection {

// The members of `collection`.
Library::Members Members();

// The members of `collection/lists`; `diff` is the same function object as `difference`.
Library::Members ListsMembers();

// The members of `collection/maps`.
Library::Members MapsMembers();

}  // namespace ruleward::imports::collection
