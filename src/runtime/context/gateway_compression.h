#pragma once

// The cheap safety net for a history that grew between turns past the
// model's window (a channel backlog, piled-up job output): before the first
// model call of a turn it stubs oversized tool results and then drops the
// oldest messages that are neither pinned nor system messages, keeping tool
// calls and their results paired. It uses only the rough token estimate and
// never calls a model; its default threshold (0.85 of the window) lies above
// the one at which summarising compaction acts. Pure functions on a list the
// caller holds exclusively.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "types/config/sections/compaction.h"
#include "types/message/message.h"

namespace corvexa::runtime::context {

// The range the configured trigger ratio is held to.
inline constexpr float kGatewayMinThresholdRatio = 0.7F;
inline constexpr float kGatewayMaxThresholdRatio = 0.99F;

// What one pass did; every counter starts at 0.
struct GatewayCompressionStats {
  std::size_t tokens_before = 0;  // the estimate on entry
  // The estimate after the pass: tokens_before when it did not fire, 0 when
  // every message went.
  std::size_t tokens_after = 0;
  std::size_t tool_results_stubbed = 0;
  std::size_t tool_result_bytes_elided = 0;  // old length minus stub length, summed
  std::size_t messages_dropped = 0;
  bool fired = false;  // the estimate on entry exceeded the threshold

  // Whether the pass changed the list.
  bool pruned() const { return tool_results_stubbed > 0 || messages_dropped > 0; }

  friend bool operator==(const GatewayCompressionStats&, const GatewayCompressionStats&) = default;
};

// The text that replaces a tool result of `elided_bytes` bytes.
std::string gateway_stub_text(std::size_t elided_bytes);

// True when `block` is a tool result answering one of `tool_use_ids`.
bool block_is_tool_result_for(const types::ContentBlock& block, std::span<const std::string> tool_use_ids);

// One pass over `messages` (changed in place) for a window of
// `context_window_tokens`: nothing while `config.enabled` is false, the list is
// empty or its estimate (each message's tokens plus 4) stays at or below the
// clamped ratio of the window. Once it fires, every unpinned tool result
// longer than `config.max_tool_result_chars` bytes becomes the stub (the block
// keeps its id, tool name and error flag); if the estimate is still above the
// threshold, the oldest droppable message whose calls have no result in a
// later pinned message, and whose results answer no call before it, goes
// together with the results of its calls in later messages (a message left
// without blocks goes too), until the estimate fits or no more than
// `config.keep_recent_messages` droppable messages remain. Linear in the
// list's blocks, apart from a logarithmic factor. Cannot fail.
GatewayCompressionStats apply_if_needed(std::vector<types::Message>& messages, std::uint32_t context_window_tokens,
                                        const types::GatewayCompressionConfig& config);

}  // namespace corvexa::runtime::context
