#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/json.h"

// Rewriting tool argument schemas into the narrow, OpenAPI-like subset that
// providers with strict schema validators accept. Pure functions of their
// arguments (the only side effect is a warning log line); any thread may call
// them.
namespace corvexa::types {

// A call this deep (or deeper) gives the permissive placeholder (normaliser)
// or changes nothing (reference expansion).
inline constexpr std::size_t kSchemaDepthLimit = 128;

// Reference expansions allowed per tool schema; once the shared counter has
// reached it, each further reference becomes {"type": "object"}.
inline constexpr std::size_t kSchemaInliningBudget = 4096;

// JSON values that expansions may copy per tool schema. Counting expansions
// alone lets a few references to large definitions multiply a small schema
// into hundreds of megabytes; a copy that would pass this budget spends it,
// and that reference and every later one become {"type": "object"}, the same
// shape as a reference beyond the expansion budget.
inline constexpr std::size_t kSchemaInlinedNodeBudget = 65536;

// What reference expansions have spent so far for one tool schema; shared by
// every level of its normalisation, nested "$defs" tables included.
struct SchemaInlining {
  std::size_t expansions = 0;  // references expanded
  std::size_t nodes = 0;       // JSON values those expansions copied
};

// Rewrites a tool's argument schema for a strict validator: local references
// ("#/$defs/…", "#/definitions/…", both looked up in "$defs") are expanded in
// place, type lists become one type plus "nullable", unions of typed variants
// collapse, annotations such validators reject are removed, and an array
// without "items" gets string items (with a warning). Never fails: anything
// that is not a schema, and anything nested `kSchemaDepthLimit` deep, becomes
// {"type": "object", "properties": {}}; a string holding a JSON object is
// parsed and rewritten.
//
// `depth` is 0 at the top; `inlined` counts reference expansions and what they
// copied, and is shared by every level of one tool schema (start a fresh one
// for each tool). The input is left as it is. Work and output grow linearly
// with the input plus the inlining budgets.
Json normalize_schema_for_strict_validators(const Json& schema, std::size_t depth, SchemaInlining& inlined);

// The same for one whole tool schema: depth 0 and a fresh counter.
Json normalize_schema_for_strict_validators(const Json& schema);

// Expands, in place, every local reference in `value` whose name `definitions`
// (the "$defs" object) holds. `chain` lists the names being expanded, innermost
// last: a reference back into it becomes {"type": "object"}, as does every
// reference once `inlined` has reached either budget. Keys that stood beside an
// expanded "$ref" are lost; a reference to a name the table lacks stays.
void inline_refs(Json& value, const Json& definitions, std::vector<std::string>& chain, std::size_t depth,
                 SchemaInlining& inlined);

}  // namespace corvexa::types
