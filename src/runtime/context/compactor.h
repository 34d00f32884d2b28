#pragma once

// Summarising compaction: the older part of a history is replaced by a
// model-written summary and the recent part stays verbatim. The cut never
// separates a tool call from the message carrying its results; oversized
// tool results of the summarised head are shortened first. Compaction never
// fails: when the model gives no summary after its retries, a fixed
// placeholder stands in. Nothing is written back; the caller applies the
// result. Holds no state; model calls are made one after another on the
// caller's thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "llm/llm_driver.h"
#include "memory/session/session.h"
#include "runtime/context/context_engine.h"
#include "types/message/message.h"
#include "types/model/reasoning_echo_policy.h"

namespace corvexa::runtime::context {

// Whether `message` is a user message holding at least one tool result.
bool carries_tool_results(const types::Message& message);

// Whether `message` is a user message carrying a result for one of `ids`.
bool delivers_result_for(const types::Message& message, std::span<const std::string> ids);

// The split to use instead of `split` so that the head does not end between
// an assistant's tool calls and the results answering them; it only moves
// forward, never past `split + keep_recent` or the end.
std::size_t adjust_split_for_tool_pair(std::span<const types::Message> messages, std::size_t split,
                                       std::uint64_t keep_recent);

// Tool results over `max_chars` characters cut to that many, a line feed and
// a note; 0 leaves everything as it is.
std::vector<types::Message> prune_tool_results(std::vector<types::Message> messages, std::uint64_t max_chars);

// The plain-text transcript given to the summarising model; long texts,
// tool parameters and tool results are shortened (`budget` in characters,
// in practice the chunk limit).
std::string build_conversation_text(std::span<const types::Message> messages, std::uint64_t budget);

// One summary of `messages`, retried up to `config.max_retries` more times on
// a failed or empty reply; the last error text otherwise.
std::expected<std::string, std::string> summarize_messages(llm::LlmDriver& driver, std::string_view model,
                                                           std::span<const types::Message> messages,
                                                           const CompactionConfig& config,
                                                           types::ReasoningEchoPolicy policy);

// The share of a history one summarising chunk takes: smaller for longer
// messages, between `min_ratio` and `base_ratio`.
double compute_adaptive_chunk_ratio(std::span<const types::Message> messages, double base_ratio, double min_ratio);

// Summaries of consecutive chunks merged by one more call; a chunk that
// fails stands as a placeholder. Fails only when every chunk failed.
std::expected<std::string, std::string> summarize_in_chunks(llm::LlmDriver& driver, std::string_view model,
                                                            std::span<const types::Message> messages,
                                                            const CompactionConfig& config,
                                                            types::ReasoningEchoPolicy policy);

// Summarises all but the `keep_recent` newest messages (moved so that no
// tool pair is split) in one pass, else in chunks, else with a placeholder;
// nothing when there are no more than that. The kept messages pass through
// apply_context_engineering (not when nothing is compacted).
CompactionResult compact_messages(llm::LlmDriver& driver, std::string_view model,
                                  std::span<const types::Message> messages, const CompactionConfig& config,
                                  types::ReasoningEchoPolicy policy);

// compact_messages over the session's messages.
CompactionResult compact_session(llm::LlmDriver& driver, std::string_view model, const memory::Session& session,
                                 const CompactionConfig& config, types::ReasoningEchoPolicy policy);

}  // namespace corvexa::runtime::context
