#pragma once

// The one cheap, deterministic token estimate that every caller comparing a
// history with a window uses: a weight per character (CJK scripts weigh more
// than Latin text, JSON punctuation more than letters), summed per string and
// rounded up once per string. Two callers that estimate the same messages get
// the same number. Pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "types/message/message.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::context {

// Tokens of per-message overhead in a whole-call estimate.
inline constexpr std::uint64_t kPerMessageOverheadTokens = 4;
// What an image costs beyond its data, and a file image as a whole.
inline constexpr std::uint64_t kImageBaseTokens = 85;

// The weighted characters of a plain text, rounded up; 0 for "".
std::uint64_t estimate_text_tokens(std::string_view text);
// The same with JSON punctuation weighing more (for serialised JSON).
std::uint64_t estimate_json_tokens(std::string_view text);

// One message: its text, or the sum over its blocks. Role, pin and time are
// not counted.
std::uint64_t estimate_message_tokens(const types::Message& message);

// A whole model call: the system prompt, every message with its overhead,
// and every tool definition's name, description and schema.
std::uint64_t estimate_token_count(std::span<const types::Message> messages, std::optional<std::string_view> system,
                                   std::span<const types::ToolDefinition> tools);

}  // namespace corvexa::runtime::context
