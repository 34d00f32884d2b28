#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/serde/describe.h"

namespace corvexa::types {

// The global `[compaction]` section (CompactionTomlConfig) as far as the
// overrides reach into it: the nine members they may replace.
template <class S>
concept CompactionSettings = requires(S s) {
  s.threshold_messages = std::uint64_t{};
  s.keep_recent = std::uint64_t{};
  s.max_summary_tokens = std::uint64_t{};
  s.token_threshold_ratio = double{};
  s.max_chunk_chars = std::uint64_t{};
  s.max_retries = std::uint32_t{};
  s.aggregate_developer_loops = bool{};
  s.max_loop_steps_before_aggregate = std::uint32_t{};
  s.strip_reasoning_after_turns = std::uint32_t{};
};

// One agent's overrides of the daemon-wide history-compaction settings (the
// manifest's optional `compaction` table over the `[compaction]` section of
// config.toml). A member that is set replaces the global setting of the same
// key for this agent, also when it is 0 or false; an unset one inherits it.
// The global `non_destructive` and `max_tool_result_chars` have no override.
// A plain value of fixed size.
struct CompactionOverrides {
  std::optional<std::uint64_t> threshold_messages;
  std::optional<std::uint64_t> keep_recent;
  std::optional<std::uint64_t> max_summary_tokens;
  // Clamped into [0, 1] when it takes effect, kept as written otherwise.
  std::optional<double> token_threshold_ratio;
  std::optional<std::uint64_t> max_chunk_chars;
  std::optional<std::uint32_t> max_retries;
  std::optional<bool> aggregate_developer_loops;
  std::optional<std::uint32_t> max_loop_steps_before_aggregate;
  std::optional<std::uint32_t> strip_reasoning_after_turns;

  // True when no member is set: the global settings then apply unchanged.
  bool is_empty() const;

  // The agent's effective settings: `global` with every set member in place
  // of the global one (the ratio clamped into [0, 1], a NaN passing as it
  // is); every other setting, `non_destructive` and `max_tool_result_chars`
  // among them, keeps its global value. Neither input changes.
  template <CompactionSettings S>
  S resolve(S global) const {
    if (threshold_messages) global.threshold_messages = *threshold_messages;
    if (keep_recent) global.keep_recent = *keep_recent;
    if (max_summary_tokens) global.max_summary_tokens = *max_summary_tokens;
    if (token_threshold_ratio) global.token_threshold_ratio = std::clamp(*token_threshold_ratio, 0.0, 1.0);
    if (max_chunk_chars) global.max_chunk_chars = *max_chunk_chars;
    if (max_retries) global.max_retries = *max_retries;
    if (aggregate_developer_loops) global.aggregate_developer_loops = *aggregate_developer_loops;
    if (max_loop_steps_before_aggregate) global.max_loop_steps_before_aggregate = *max_loop_steps_before_aggregate;
    if (strip_reasoning_after_turns) global.strip_reasoning_after_turns = *strip_reasoning_after_turns;
    return global;
  }

  friend bool operator==(const CompactionOverrides&, const CompactionOverrides&) = default;
};

// Only the members that are set are written, in this order; a record with
// nothing set is an empty table.
constexpr auto serde_describe(serde::Tag<CompactionOverrides>) {
  using serde::field;
  using C = CompactionOverrides;
  return serde::record<C>("CompactionOverrides",
                          field("threshold_messages", &C::threshold_messages).omit_if_none(),
                          field("keep_recent", &C::keep_recent).omit_if_none(),
                          field("max_summary_tokens", &C::max_summary_tokens).omit_if_none(),
                          field("token_threshold_ratio", &C::token_threshold_ratio).omit_if_none(),
                          field("max_chunk_chars", &C::max_chunk_chars).omit_if_none(),
                          field("max_retries", &C::max_retries).omit_if_none(),
                          field("aggregate_developer_loops", &C::aggregate_developer_loops).omit_if_none(),
                          field("max_loop_steps_before_aggregate", &C::max_loop_steps_before_aggregate).omit_if_none(),
                          field("strip_reasoning_after_turns", &C::strip_reasoning_after_turns).omit_if_none());
}

}  // namespace corvexa::types
