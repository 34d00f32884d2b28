#pragma once

// The context engine contract: for every agent turn an engine recalls the
// memories relevant to the user's message, fits the history sent to the model
// into its window, compacts an over-long history, and observes the finished
// turn and each tool result. The turn, the prompt set-up and single tool
// calls reach "the context engine" only through this class.
//
// Threading: one engine serves the turns of many agents at once; every
// operation may be called concurrently from any thread, so an engine that
// keeps mutable state guards it with its own locks. Operations block their
// caller until done and report failure as a CorvexaError, never by throwing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/serde/describe.h"
#include "llm/llm_driver.h"
#include "types/config/sections/compaction.h"
#include "types/error.h"
#include "types/identity/ids.h"
#include "types/manifest/context/compaction_overrides.h"
#include "types/memory/memory.h"
#include "types/message/message.h"
#include "types/model/reasoning_echo_policy.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::context {

// The effective compaction settings of one run: the `[compaction]` section
// with an agent's overrides applied, plus the fixed chunking constants.
struct CompactionConfig {
  std::uint64_t threshold_messages = 30;
  std::uint64_t keep_recent = 10;
  std::uint32_t max_summary_tokens = 1024;
  double token_threshold_ratio = 0.7;
  std::uint64_t max_chunk_chars = 80'000;
  std::uint32_t max_retries = 3;
  bool aggregate_developer_loops = false;
  std::uint32_t max_loop_steps_before_aggregate = 5;
  std::uint32_t strip_reasoning_after_turns = 0;
  // True keeps the full transcript and shadows the compacted prefix; false
  // rewrites the session's messages.
  bool non_destructive = true;
  std::uint64_t max_tool_result_chars = 8'000;  // 0: no pruning
  double base_chunk_ratio = 0.4;
  double min_chunk_ratio = 0.15;
  double safety_margin = 1.2;
  std::uint64_t context_window_tokens = 200'000;  // callers set the model's window

  // The section, with the overrides in place when any is set; a non-zero
  // tool-result cap below 256 is raised to 256.
  static CompactionConfig from_toml_with_overrides(const types::CompactionTomlConfig& section,
                                                   const std::optional<types::CompactionOverrides>& overrides);

  friend bool operator==(const CompactionConfig&, const CompactionConfig&) = default;
};

// What a compaction produced: the summary of the compacted head (empty when
// nothing was compacted) and the tail kept verbatim, in order.
struct CompactionResult {
  std::string summary;
  std::vector<types::Message> kept_messages;
  std::uint64_t compacted_count = 0;
  std::uint32_t chunks_used = 0;
  bool used_fallback = false;  // no model summary could be obtained
};

// The values an engine is started with.
struct ContextEngineConfig {
  std::optional<types::CompactionTomlConfig> compaction;
  std::size_t context_window_tokens = 200'000;
  std::size_t max_recall_results = 5;
  bool stable_prefix_mode = false;  // the default engine then recalls nothing
  // Plug-in hook calls per agent and hook within 60 seconds; 0: no limit.
  std::uint32_t max_hook_calls_per_minute = 0;
  // True fails a hook reply that breaks its declared output schema; false
  // only logs the violations.
  bool strict_hook_output_schema = false;
};

struct IngestResult {
  std::vector<types::MemoryFragment> recalled_memories;  // most relevant first
};

// How far overflow recovery had to go: 0 nothing cut, 4 beyond repair, any
// other value older messages trimmed.
using RecoveryStage = std::uint8_t;
inline constexpr RecoveryStage kRecoveryNone = 0;
inline constexpr RecoveryStage kRecoveryAutoCompaction = 1;        // a moderate trim of old messages
inline constexpr RecoveryStage kRecoveryOverflowCompaction = 2;    // an aggressive trim, with a notice
inline constexpr RecoveryStage kRecoveryToolResultTruncation = 3;  // long tool results shortened
inline constexpr RecoveryStage kRecoveryFinalError = 4;

struct AssembleResult {
  RecoveryStage recovery = kRecoveryNone;
};

// Calls of one plug-in hook: how many, how they ended, and their summed time.
struct HookStats {
  std::uint64_t calls = 0;
  std::uint64_t successes = 0;
  std::uint64_t failures = 0;
  std::uint64_t total_ms = 0;
  friend bool operator==(const HookStats&, const HookStats&) = default;
};

constexpr auto serde_describe(serde::Tag<HookStats>) {
  using serde::field;
  using H = HookStats;
  return serde::record<H>("HookStats", field("calls", &H::calls), field("successes", &H::successes),
                          field("failures", &H::failures), field("total_ms", &H::total_ms));
}

// One HookStats per hook of an engine that runs plug-in hooks.
struct HookMetrics {
  HookStats ingest, after_turn, bootstrap, assemble, compact, transform_tool_result, prepare_subagent,
      merge_subagent;
  friend bool operator==(const HookMetrics&, const HookMetrics&) = default;
};

constexpr auto serde_describe(serde::Tag<HookMetrics>) {
  using serde::field;
  using M = HookMetrics;
  return serde::record<M>("HookMetrics", field("ingest", &M::ingest), field("after_turn", &M::after_turn),
                          field("bootstrap", &M::bootstrap), field("assemble", &M::assemble),
                          field("compact", &M::compact), field("transform_tool_result", &M::transform_tool_result),
                          field("prepare_subagent", &M::prepare_subagent),
                          field("merge_subagent", &M::merge_subagent));
}

// One recorded hook invocation.
struct HookTrace {
  std::string trace_id;
  std::string correlation_id;
  std::string hook;
  std::string started_at;  // a time stamp as text
  std::uint64_t elapsed_ms = 0;
  bool success = false;
  std::optional<std::string> error;
  Json input_preview;                  // the request, or a truncation marker
  std::optional<Json> output_preview;  // the whole reply; none when the call failed
  std::optional<Json> annotations;
  friend bool operator==(const HookTrace&, const HookTrace&) = default;
};

constexpr auto serde_describe(serde::Tag<HookTrace>) {
  using serde::field;
  using T = HookTrace;
  return serde::record<T>("HookTrace", field("trace_id", &T::trace_id), field("correlation_id", &T::correlation_id),
                          field("hook", &T::hook), field("started_at", &T::started_at),
                          field("elapsed_ms", &T::elapsed_ms), field("success", &T::success),
                          field("error", &T::error), field("input_preview", &T::input_preview),
                          field("output_preview", &T::output_preview),
                          field("annotations", &T::annotations).omit_if_none());
}

// What a plug-in's bootstrap hook may change for its later runs; every key
// is optional and unknown keys are ignored.
struct BootstrapOverrides {
  std::map<std::string, std::string> env_overrides;
  std::optional<std::string> ingest_filter;  // replaces the plug-in's filter when present
  std::optional<bool> allow_network;          // replaces its network permission when present
  friend bool operator==(const BootstrapOverrides&, const BootstrapOverrides&) = default;
};

constexpr auto serde_describe(serde::Tag<BootstrapOverrides>) {
  using serde::field;
  using B = BootstrapOverrides;
  return serde::record<B>("BootstrapOverrides", field("env_overrides", &B::env_overrides).defaulted(),
                          field("ingest_filter", &B::ingest_filter), field("allow_network", &B::allow_network));
}

class ContextEngine {
 public:
  virtual ~ContextEngine();

  // Once after the engine is built.
  virtual std::expected<void, types::CorvexaError> bootstrap(const ContextEngineConfig& config) = 0;
  // The memories to recall for `user_message` before the prompt is built.
  virtual std::expected<IngestResult, types::CorvexaError> ingest(types::RadurId radur_id,
                                                                  std::string_view user_message,
                                                                  std::optional<std::string_view> peer_id) = 0;
  // Rewrites `messages` in place so that the request fits the window and is
  // well formed.
  virtual std::expected<AssembleResult, types::CorvexaError> assemble(types::RadurId radur_id,
                                                                      std::vector<types::Message>& messages,
                                                                      std::string_view system_prompt,
                                                                      const std::vector<types::ToolDefinition>& tools,
                                                                      std::uint64_t context_window_tokens) = 0;
  // Summarises older history with the engine's own settings.
  virtual std::expected<CompactionResult, types::CorvexaError> compact(types::RadurId radur_id,
                                                                       const std::vector<types::Message>& messages,
                                                                       std::shared_ptr<llm::LlmDriver> driver,
                                                                       std::string_view model,
                                                                       std::uint64_t context_window_tokens,
                                                                       types::ReasoningEchoPolicy policy) = 0;
  // As compact, with the caller's settings; by default the settings are
  // ignored and compact answers.
  virtual std::expected<CompactionResult, types::CorvexaError> compact_with_config(
      types::RadurId radur_id, const std::vector<types::Message>& messages, std::shared_ptr<llm::LlmDriver> driver,
      std::string_view model, std::uint64_t context_window_tokens, types::ReasoningEchoPolicy policy,
      const std::optional<CompactionConfig>& config);
  // Observes the history after a turn.
  virtual std::expected<void, types::CorvexaError> after_turn(types::RadurId radur_id,
                                                              const std::vector<types::Message>& messages) = 0;
  // A replacement for a tool's output, or none to keep it; none by default.
  virtual std::expected<std::optional<std::string>, types::CorvexaError> transform_tool_result(
      types::RadurId radur_id, std::string_view tool_name, std::string_view tool_use_id, const Json& input,
      std::string_view content, bool is_error, types::ToolExecutionStatus status);
  // Bracket a child agent's work; nothing by default.
  virtual std::expected<void, types::CorvexaError> prepare_subagent_context(types::RadurId parent_id,
                                                                            types::RadurId child_id);
  virtual std::expected<void, types::CorvexaError> merge_subagent_context(types::RadurId parent_id,
                                                                          types::RadurId child_id);
  // One tool output bounded to what the window allows.
  virtual std::string truncate_tool_result(std::string_view content, std::uint64_t context_window_tokens) = 0;
  // Whether a history of `current_tokens` should be compacted now; by
  // default from four fifths of a non-zero window.
  virtual bool should_compress(std::uint64_t current_tokens, std::uint64_t context_window_tokens);
  // The model and window of the coming requests; nothing by default.
  virtual void update_model(std::string_view model, std::uint64_t context_window_tokens);

  // Observability of plug-in hooks. An engine without hooks reports no
  // metrics (not zeroed ones), no traces and no per-agent figures.
  virtual std::optional<HookMetrics> hook_metrics() const;
  virtual std::vector<HookTrace> hook_traces() const;
  virtual std::map<std::string, HookStats> per_radur_metrics() const;
};

}  // namespace corvexa::runtime::context
