#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvexa::runtime::tools::text_calls {

// For a text that starts with "{": the byte offset just past the "}" that
// balances it, or nothing (no such "}", or a "}" at depth zero). Braces inside
// JSON strings are skipped: a double quote opens and closes a string, and a
// backslash inside one escapes the next character. Linear, no allocation.
std::optional<std::size_t> find_json_object_end(std::string_view text);

}  // namespace corvexa::runtime::tools::text_calls
