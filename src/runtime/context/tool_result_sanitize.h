#pragma once

// Making tool output safe and affordable to place in a conversation: long
// base64 runs are replaced by a notice, known prompt-injection markers are
// neutralised, and the whole is capped in size. Safe from any thread (the
// marker pattern is compiled once and then only read).

#include <cstddef>
#include <string>
#include <string_view>

namespace corvexa::runtime::context {

// Longer runs of base64 characters (letters, digits, "+", "/", "=") are removed.
inline constexpr std::size_t kMaxBase64RunChars = 1000;
// The size, in bytes, sanitised output is cut to.
inline constexpr std::size_t kMaxSanitizedResultBytes = 16384;

std::string strip_tool_result_details(std::string_view text);

}  // namespace corvexa::runtime::context
