#pragma once

// Keeping a history well formed for a model request: every tool result
// answers a tool call made before it, every tool call has an answer, nothing
// empty is sent, and a trimmed history starts at a user message that opens an
// exchange. Pure functions over their arguments; safe from any thread.
//
// validate_and_repair_with_stats is the one repair every caller uses (the
// turn before a request and before saving, compaction, the default context
// engine); the trim-boundary helpers below share its content predicates.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "types/message/message.h"

namespace corvexa::runtime::context {

// The text of the error result given to a tool call that has none.
inline constexpr std::string_view kSyntheticToolResultText = "[Tool execution was interrupted or lost]";

// What one repair fixed; all zero when the history was already sound.
struct RepairStats {
  std::uint64_t orphaned_results_removed = 0;
  std::uint64_t empty_messages_removed = 0;
  std::uint64_t messages_merged = 0;
  std::uint64_t results_reordered = 0;
  std::uint64_t synthetic_results_inserted = 0;
  std::uint64_t duplicates_removed = 0;
  std::uint64_t misplaced_results_rescued = 0;
  std::uint64_t positional_synthetic_inserted = 0;

  bool any() const;
  friend bool operator==(const RepairStats&, const RepairStats&) = default;
};

struct RepairedHistory {
  std::vector<types::Message> messages;
  RepairStats stats;
};

// A repaired copy of `messages` (the input is untouched): blank messages and
// results whose call appears nowhere dropped, results misplaced in assistant
// messages or far from their call moved right after the call, an error
// result for every unanswered call, one result per call (a decided one
// preferred over one waiting for approval), aborted assistant messages
// dropped, same-role runs merged where no tool exchange separates them, and
// adjacent text blocks folded. Never fails.
RepairedHistory validate_and_repair_with_stats(std::span<const types::Message> messages);

// The id of every tool-use block of every message, whatever its role.
std::unordered_set<std::string> collect_tool_use_ids(std::span<const types::Message> messages);
// The content as blocks: a block list as it is, a text as one text block
// (also when empty).
types::MessageContent::Blocks content_to_blocks(types::MessageContent content);
// The size of a content in characters, with fixed weights for images (8) and
// tool calls (16); for log lines.
std::size_t content_char_len(const types::MessageContent& content);

// A user message made only of tool results (at least one).
bool is_tool_result_only(const types::Message& message);
// An assistant message holding at least one tool call.
bool has_tool_call(const types::Message& message);

// True when a tool result comes before (or without) the tool call it answers.
bool has_orphaned_tool_results(std::span<const types::Message> messages);

// Whether a kept tail may start at `index` (< size): a user message that is
// not only tool results and does not follow an assistant tool call.
bool is_safe_boundary(std::span<const types::Message> messages, std::size_t index);

// The first safe boundary at or after `target` (the last message excluded),
// else the nearest one before it; none when `target` is not inside the list.
std::optional<std::size_t> find_safe_trim_point(std::span<const types::Message> messages, std::size_t target);

// Drops whatever precedes the first user message (with the tool results that
// lost their call and messages left empty), repeatedly; a history without a
// user message is returned as it is.
std::vector<types::Message> ensure_starts_with_user(std::vector<types::Message> messages);

}  // namespace corvexa::runtime::context
