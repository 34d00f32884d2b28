#pragma once

// Tool output made safe and affordable to place in a conversation: long
// base64 runs replaced by a notice, known prompt-injection markers
// neutralised, the size capped. Applied to a tool's output before it is cut
// to the context budget, and to tool results that compaction quotes. Safe
// from any thread (the marker pattern is compiled once and shared).

#include <cstddef>
#include <string>
#include <string_view>

namespace corvexa::runtime {

// Base64 characters a run may hold before it is replaced, and the bytes of
// the whole text kept.
inline constexpr std::size_t kMaxBase64RunChars = 1'000;
inline constexpr std::size_t kMaxToolResultDetailBytes = 16'384;

std::string strip_tool_result_details(std::string_view text);

}  // namespace corvexa::runtime
