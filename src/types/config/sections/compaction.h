/*
 * Defines three independent settings records, each followed by the compile-time description that
 * maps its keys to its members. None of the records refers to another, though two of them act on
 * the same conversation: the gateway pass comes first in a turn and has the higher token
 * threshold, and the LLM-based compaction follows with the lower one. Defaults live in the member
 * initialisers and are repeated as literal numbers in the help texts, so a changed default has to
 * be edited in both places.
 */
#pragma once

// The three sections that keep a conversation inside the model's context
// window and end a pathological turn: `[compaction]` (the LLM-based history
// compaction), `[harness]` (the loop's hard stop and empty-reply handling) and
// `[gateway_compression]` (the cheap pass before the first model call of a
// turn). Values are read, held and written back unchanged: no range checks,
// and the gateway ratio is not compared with the compaction ratio.

#include <cstddef>
#include <cstdint>

#include "core/serde/describe.h"

namespace corvexa::types {

// `[compaction]`.
struct CompactionTomlConfig {
  // Counts messages, whatever their size; token_threshold_ratio is the separate trigger that looks
  // at size. With the defaults, a history of 30 messages has 20 older ones to compact once the
  // latest 10 are kept verbatim.
  std::size_t threshold_messages = 30;
  std::size_t keep_recent = 10;
  std::size_t max_summary_tokens = 1024;
  // A fraction of the model's context window, not a percentage: with a window of 200,000 tokens,
  // 0.7 sets the trigger at 140,000 estimated tokens.
  double token_threshold_ratio = 0.7;
  // Measured in characters, unlike max_summary_tokens. A text of 200,000 characters needs at least
  // three chunks of 80,000.
  std::size_t max_chunk_chars = 80000;
  std::uint32_t max_retries = 3;
  bool aggregate_developer_loops = false;
  // Has a meaning only while aggregate_developer_loops is true. It is a minimum, so with 5 a run
  // of four developer-tool steps stays as it is and a run of five qualifies.
  std::uint32_t max_loop_steps_before_aggregate = 5;
  // Counted in turns, not messages. Since 0 switches stripping off, the smallest active value is
  // 1; with 3, reasoning goes from messages more than three turns old.
  std::uint32_t strip_reasoning_after_turns = 0;  // 0 = never strip
  // The flag is phrased in the negative: false is the setting that deletes the compacted prefix,
  // true the one that keeps the transcript.
  bool non_destructive = true;
  // Applies to one tool-result block at a time, so ten blocks trimmed to 8000 characters still
  // hold as much text as one chunk of 80,000. The key of the same name in GatewayCompressionConfig
  // is a separate setting with its own default, and its description gives 0 no special meaning.
  std::size_t max_tool_result_chars = 8000;  // 0 = no trimming

  // The ratio is compared exactly, as a double. A NaN there makes the record unequal even to
  // itself, whereas RawSection treats two NaNs as equal.
  friend bool operator==(const CompactionTomlConfig&, const CompactionTomlConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<CompactionTomlConfig>) {
  using serde::field;
  using R = CompactionTomlConfig;
  // The std::size_t members are marked expect_as("usize") and the std::uint32_t ones are not; a
  // new count should follow its type in the same way.
  return serde::record<R>(
             "CompactionTomlConfig",
             field("threshold_messages", &R::threshold_messages)
                 .expect_as("usize")
                 .describe("Number of messages that triggers compaction (default: 30)."),
             field("keep_recent", &R::keep_recent)
                 .expect_as("usize")
                 .describe("Number of recent messages to preserve verbatim (default: 10)."),
             field("max_summary_tokens", &R::max_summary_tokens)
                 .expect_as("usize")
                 .describe("Maximum tokens for summary output (default: 1024)."),
             field("token_threshold_ratio", &R::token_threshold_ratio)
                 .describe("Token threshold ratio to trigger compaction (default: 0.7). Compaction fires when "
                           "estimated session tokens exceed this fraction of the model's context window."),
             field("max_chunk_chars", &R::max_chunk_chars)
                 .expect_as("usize")
                 .describe("Maximum characters per summarization chunk (default: 80000)."),
             field("max_retries", &R::max_retries).describe("Maximum retries for LLM summarization (default: 3)."),
             field("aggregate_developer_loops", &R::aggregate_developer_loops)
                 .describe("Aggregate consecutive developer-tool loops (edit/run/test) during compaction (default: "
                           "false)."),
             field("max_loop_steps_before_aggregate", &R::max_loop_steps_before_aggregate)
                 .describe("Minimum consecutive developer-tool steps before loop aggregation triggers (default: 5)."),
             field("strip_reasoning_after_turns", &R::strip_reasoning_after_turns)
                 .describe("Strip reasoning from assistant messages older than this many turns during compaction; "
                           "0 disables (default: 0)."),
             field("non_destructive", &R::non_destructive)
                 .describe("Keep the full transcript and shadow the compacted prefix instead of deleting it. `true` "
                           "= non-destructive (default); `false` = legacy destructive `session.messages` rewrite."),
             field("max_tool_result_chars", &R::max_tool_result_chars)
                 .expect_as("usize")
                 .describe("Trim a single tool-result block's text to this many chars before summarization (0 "
                           "disables pruning). Default: 8000."))
      .defaults_from_record()
      .surplus_fewer_in_array()
      .describe("Session compaction configuration (exposed in `[compaction]` TOML section).\n\nControls when and "
                "how the LLM-based history compaction runs. Internal algorithmic ratios (base_chunk_ratio, "
                "safety_margin, etc.) are kept as private constants inside the runtime compactor and are not "
                "exposed here.");
}

// `[harness]`.
struct HarnessTomlConfig {
  // Counts turns that consist of tool calls alone. Reaching the limit leads to one last completion
  // without tools, not to an immediate stop.
  std::uint32_t convergence_tool_only_turns = 12;
  // Covers a reply that has reasoning but no content, and spares a full-context retry. It is
  // independent of empty_content_nudge, so either may be set without the other.
  bool synthesize_thinking_only = true;
  bool empty_content_nudge = true;

  // With one integer and two flags, equality here is exact, and a record is equal to its own copy,
  // NaN being impossible.
  friend bool operator==(const HarnessTomlConfig&, const HarnessTomlConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<HarnessTomlConfig>) {
  using serde::field;
  using R = HarnessTomlConfig;
  return serde::record<R>(
             "HarnessTomlConfig",
             field("convergence_tool_only_turns", &R::convergence_tool_only_turns)
                 .describe("Tool-only turns before the loop forces one tools-stripped completion (the one last "
                           "chance to produce prose). Default: 12."),
             field("synthesize_thinking_only", &R::synthesize_thinking_only)
                 .describe("Synthesize prose from a thinking-only empty-content response instead of an expensive "
                           "full-context retry. Default: true."),
             field("empty_content_nudge", &R::empty_content_nudge)
                 .describe("Issue one cheap \"continue\" nudge before an honest stop when the model returns no "
                           "content. Default: true."))
      .defaults_from_record()
      .surplus_fewer_in_array()
      .describe("Loop hard-stop and reasoning empty-content harness configuration (exposed in the `[harness]` TOML "
                "section).\n\nParameterizes the runtime loop guards so an operator can tune how a pathological turn "
                "terminates and how a reasoning model's empty-`content` response is handled. Safe defaults mirror "
                "the pre-tunable behavior.");
}

// `[gateway_compression]`. The ratio is held in single precision, as written.
struct GatewayCompressionConfig {
  // Governs the gateway pass alone; switching it off leaves the `[compaction]` settings in force.
  bool enabled = true;
  // For a 200,000-token window the default gives a trigger at about 170,000 tokens, against
  // 140,000 for the compaction default, so a session between the two is left to the compactor. The
  // suffix matters when comparing: 0.85F widened to double is about 0.850000024, which is not
  // equal to the double 0.85.
  float threshold_ratio = 0.85F;
  // The limit itself still passes: a result of 200 characters is kept and one of 201 is replaced
  // by a stub.
  std::size_t max_tool_result_chars = 200;
  // Protects the newest messages from being dropped. Stubbing tool results comes first, and older
  // messages that are not pinned go only if the estimate is still above the threshold.
  std::size_t keep_recent_messages = 5;

  friend bool operator==(const GatewayCompressionConfig&, const GatewayCompressionConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<GatewayCompressionConfig>) {
  using serde::field;
  using R = GatewayCompressionConfig;
  // The keys max_tool_result_chars and enabled also occur in other sections; they do not clash,
  // because each record is described under its own name with its own member pointers.
  return serde::record<R>(
             "GatewayCompressionConfig",
             field("enabled", &R::enabled)
                 .describe("Master switch. Default ON. Set to `false` to disable the gateway safety-net pass "
                           "entirely (the agent-level compactor still runs)."),
             field("threshold_ratio", &R::threshold_ratio)
                 .describe("Trigger ratio: gateway pass fires when estimated session tokens exceed `context_window "
                           "* threshold_ratio` (default: 0.85). Must be strictly greater than "
                           "[`CompactionTomlConfig::token_threshold_ratio`] (default 0.70) so the agent-level "
                           "compactor gets first crack."),
             field("max_tool_result_chars", &R::max_tool_result_chars)
                 .expect_as("usize")
                 .describe("Tool results larger than this character count get stubbed (default: 200). Stubbing "
                           "preserves `tool_use_id` pairing so the assistant ↔ tool-result chain stays well-formed "
                           "for the provider."),
             field("keep_recent_messages", &R::keep_recent_messages)
                 .expect_as("usize")
                 .describe("Number of most-recent messages always kept verbatim (default: 5). Older non-pinned "
                           "messages are dropped first if stubbing tool results alone does not bring the estimate "
                           "below the threshold."))
      .defaults_from_record()
      .surplus_fewer_in_array()
      .describe("Gateway-level safety-net compression (exposed in `[gateway_compression]` TOML section). Runs at "
                "the top of the agent loop, *before* the first LLM call and *before* the LLM-based "
                "[`CompactionTomlConfig`] runs.\n\n"
                "Purpose: catch sessions that grew between turns (overnight Telegram backlog, cron-job output "
                "piling up, etc.) and have already exceeded the model's context window when the next turn starts. "
                "Without this pass the first LLM call would 400 with \"context too long\" before the agent-level "
                "compactor ever gets a chance to run.\n\n"
                "Trade-off vs. [`CompactionTomlConfig`]: - Gateway pass: cheap (rough token estimation, no LLM "
                "call), runs at a *higher* threshold (default 0.85), prunes tool results + drops oldest non-pinned "
                "messages. - Radur-level compactor: LLM-summarises, runs at a *lower* threshold (default 0.70). "
                "Owns history compaction proper.\n\n"
                "The gateway pass aims to bring the session below ~0.80 so the agent-level compactor can run "
                "normally on the next iteration. It never calls the LLM.");
}

}  // namespace corvexa::types
