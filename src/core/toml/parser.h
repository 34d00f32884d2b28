#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string_view>

#include "core/toml/document.h"
#include "core/toml/error.h"

namespace corvexa::core::toml {

// Deepest nesting of tables and arrays a document may hold, counted the same
// way by the parser and the writer: the root table is level 0, and every
// table or array is one level below the table or array that holds it,
// whether it is written as a header, a dotted key or inline (so [a.b] and
// a.b = {} and a = { b = {} } all put b at level 2; the element of an array
// of tables is one level below its array). A document the parser accepts is
// within it, so its tree always writes back to a document the parser accepts.
inline constexpr std::size_t kMaxNestingDepth = 128;

struct ParseOptions {
  // Largest non-negative integer held in 64 bits; a larger literal (up to
  // 2^127 - 1) is kept wide, and a record reader refuses it as out of range.
  // Only literals beyond 128 bits fail with "integer number overflowed".
  std::uint64_t max_integer = std::numeric_limits<std::uint64_t>::max();
};

// Parses a whole TOML document (TOML 1.0, plus the relaxations of 1.1:
// newlines, comments and a trailing comma inside inline tables, the \e and
// \xHH escapes, times without seconds). Stops at the first error; the error
// carries the span of the offending text and no key path. A key given twice
// in one table, or a table opened twice, is "duplicate key".
std::expected<Document, Error> parse(std::string_view text, const ParseOptions& options = {});

}  // namespace corvexa::core::toml
