#pragma once

// Bounding tool output against the model's window: one result as it enters
// the history (cut to 30% of the window), and all results of a working list
// together before a model request (the context guard, oldest first, once
// they pass 75% of the window). Both cuts keep the head and the tail of a
// long text, drop the middle at a nearby line break, and leave a bracketed
// note. Lengths are characters; no cut splits a character. Pure functions;
// the guard changes only the list its caller holds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "types/message/message.h"

namespace corvexa::runtime::context {

// Characters one token of tool output is assumed to hold.
inline constexpr double kToolCharsPerToken = 2.0;

// The effective window of a run and the characters per token of tool output.
struct ContextBudget {
  std::size_t context_window_tokens = 0;
  double tool_chars_per_token = kToolCharsPerToken;
};

// `value` as an unsigned count: truncated toward zero, 0 for negative or NaN,
// the largest value beyond range.
std::uint64_t saturating_count(double value);

// Byte offset of the character with index `n`; the byte length when the
// text has `n` characters or fewer.
std::size_t byte_index_at_char(std::string_view text, std::size_t n);
// The first `n` characters.
std::string hard_char_prefix(std::string_view text, std::size_t n);
// Where a kept head may end near `pos`: just before the last line feed of the
// 200 bytes before it, else `pos` on a character boundary.
std::size_t find_safe_break_before(std::string_view text, std::size_t pos);
// Where a kept tail may start near `pos`: just past the first line feed of
// the 200 bytes after it, else `pos` on a character boundary.
std::size_t find_safe_break_after(std::string_view text, std::size_t pos);
// `candidate` when it has at most `max_chars` characters, else the first
// `max_chars` characters of `source`.
std::string enforce_char_cap(std::string candidate, std::string_view source, std::size_t max_chars);

// One tool result bounded to 30% of the window (in tokens times
// `tool_chars_per_token` characters); unchanged when it fits.
std::string truncate_tool_result_dynamic(std::string_view content, std::size_t context_window_tokens,
                                         double tool_chars_per_token);

// The guard's cut of `content` to `max_chars` characters; unchanged when it
// fits.
std::string truncate_to(std::string_view content, std::size_t max_chars);

// Shortens tool results, oldest first, until all of them together hold at
// most 75% of the window; text outside tool results is never touched.
void apply_context_guard(std::vector<types::Message>& messages, const ContextBudget& budget);

}  // namespace corvexa::runtime::context
