#pragma once
// A short visible text for a reply that holds reasoning but no answer, so
// that such a reply does not reach the user empty.

#include <vector>

#include "types/message/content_block.h"

namespace corvexa::llm::openai {

// Shown when the reasoning gives nothing to quote.
inline constexpr std::string_view kThinkingOnlyNotice =
    "[The model produced reasoning but no final answer. Try rephrasing your question.]";

// The longest synthesized text, in bytes.
inline constexpr std::size_t kMaxSynthesizedTextBytes = 2000;

// When `content` holds a thinking block, no text block and the reply carries
// no tool calls: appends a text block with the last paragraph of the first
// thinking block (its last 2000 bytes at most, starting on a character
// boundary) or the notice, and answers true. Otherwise leaves `content` alone
// and answers false.
bool synthesize_thinking_only_text(std::vector<types::ContentBlock>& content, bool has_tool_calls);

}  // namespace corvexa::llm::openai
