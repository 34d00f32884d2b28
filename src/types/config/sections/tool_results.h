#pragma once

#include <cstdint>

#include "core/serde/describe.h"

namespace corvexa::types {

// The `[tool_results]` section: the byte budgets of tool results in a turn
// (spill to the artifact store, per-turn cap, artifact cap), the folding of
// stale results in the history, and the age at which spilled artifacts are
// evicted. A plain value.
struct ToolResultsConfig {
  std::uint64_t spill_threshold_bytes = 16'384;
  std::uint64_t max_artifact_bytes = 67'108'864;
  std::uint64_t max_bytes_per_turn = 50'000;
  std::uint32_t history_fold_after_turns = 8;  // 0: no folding
  std::uint32_t fold_min_batch_size = 4;       // 0 counts as 1
  std::uint32_t artifact_max_age_days = 30;    // 0: no eviction

  friend bool operator==(const ToolResultsConfig&, const ToolResultsConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<ToolResultsConfig>) {
  using serde::field;
  using R = ToolResultsConfig;
  return serde::record<R>(
             "ToolResultsConfig",
             field("spill_threshold_bytes", &R::spill_threshold_bytes)
                 .describe("Spill threshold in bytes. Tool results larger than this are written to the artifact "
                           "store; the agent receives a stub with a `read_artifact` handle instead of the raw "
                           "payload. Default: 16384 bytes (16 KB)."),
             field("max_artifact_bytes", &R::max_artifact_bytes)
                 .describe("Maximum bytes for a single artifact write. Spill is skipped (falling back to "
                           "truncation) when a tool result exceeds this cap, preventing a single oversized response "
                           "from filling the artifact store. Default: 67108864 bytes (64 MiB)."),
             field("max_bytes_per_turn", &R::max_bytes_per_turn)
                 .describe("Cumulative byte cap across all tool results in a single LLM turn. When the running "
                           "total would exceed this, the next result is escalated to artifact spill (or tail "
                           "truncation if spill fails). Resets between assistant turns. Default: 50000 bytes."),
             field("history_fold_after_turns", &R::history_fold_after_turns)
                 .describe("Stale tool results are folded (summarised through the auxiliary LLM) after this many "
                           "turns. Tool-result messages older than this threshold have each "
                           "`ContentBlock::ToolResult.content` rewritten in place to a compact `[history-fold] "
                           "<summary>` stub before the next LLM call. The tool-use id, tool name, error flag and "
                           "status are kept, so every tool-use block keeps its matching result; without an "
                           "auxiliary LLM, or when its call fails, a static `[summarisation unavailable]` stub is "
                           "used instead. Default: 8 turns."),
             field("fold_min_batch_size", &R::fold_min_batch_size)
                 .describe("Minimum number of newly-stale tool-result messages required to trigger a fold pass. "
                           "Without a batch threshold a long session would pay one auxiliary-LLM round trip per "
                           "turn to fold a single message; waiting until at least N have gathered spreads that "
                           "cost. Set to `1` to fold every turn (no batching); `0` is treated as `1`. Default: 4."),
             field("artifact_max_age_days", &R::artifact_max_age_days)
                 .describe("Evict spill artifacts older than this many days at daemon startup. Otherwise the "
                           "store grows without bound: every large result writes a content-addressed file under "
                           "`~/.corvexa/data/artifacts/` that only its handle in the message history keeps in use. "
                           "GC runs once per daemon boot, fire-and-forget. Set to `0` to disable eviction entirely. "
                           "Default: 30 days."))
      .defaults_from_record()
      .describe("Tool-result context budget and artifact spill configuration.\n\nResults above "
                "`spill_threshold_bytes` are written under `~/.corvexa/data/artifacts/` and replaced by a compact "
                "stub with a handle that `read_artifact` accepts to fetch the content in chunks; "
                "`max_bytes_per_turn` caps the bytes per turn; `history_fold_after_turns` triggers the summarising "
                "of old tool results through the auxiliary LLM, falling back to byte truncation when no auxiliary "
                "LLM is configured; `artifact_max_age_days` evicts old artifacts at daemon start-up, 0 disabling "
                "eviction.\n\n```toml [tool_results] spill_threshold_bytes = 16384     # 16 KB "
                "max_artifact_bytes = 67108864    # 64 MiB max_bytes_per_turn = 50000 history_fold_after_turns = 8 "
                "artifact_max_age_days = 30 ```");
}

}  // namespace corvexa::types
