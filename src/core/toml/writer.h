#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/serde/value.h"
#include "core/toml/error.h"

namespace corvexa::core::toml {

struct WriteOptions {
  // Path of the table the map is written as: empty for a whole document; a
  // path such as {"agents", "coder"} writes the map as that table of a
  // larger document, every header carrying the path in front.
  std::vector<std::string> table_path;
};

// Writes a map as a TOML document in the canonical layout:
// - the map's plain keys (scalars, arrays of values, empty arrays) form the
//   body of its table, in the map's order; every map value becomes a table
//   and every non-empty array of maps an array of tables, listed in
//   pre-order after the table that holds them, except that the tables which
//   come before the first plain key of a table that is neither the root nor
//   an array element are listed before its header (as "[a.b]" may precede
//   "[a]"), so that a document read back keeps the order of every table;
// - the root table is printed without a header and only when its body is
//   not empty; another table is left out when its body is empty and tables
//   were made under it (their headers imply it), else printed as its
//   header ("[a.b]", or "[[a.b]]" for an array element) and body;
// - one blank line separates printed tables; every line ends with a newline.
// - a map or array marked inline (is_inline(): read from an inline table or
//   array, or a dotted key) stays a plain key written inline, so a table
//   read back keeps the order of its keys.
// Values are written by format_value. Fails, writing nothing, on a null
// anywhere ("unsupported unit type"), a key that is not a string, a root
// that is not a map, or nesting deeper than the parser accepts
// (kMaxNestingDepth, "values nested too deeply").
std::expected<std::string, Error> write_document(const serde::Value& root, const WriteOptions& options = {});

}  // namespace corvexa::core::toml
