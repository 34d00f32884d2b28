#pragma once

// The records of one agent turn: its options, its result, the per-turn
// context that travels down every model and tool call, and the session
// interrupt. Plain values except TurnContext, which one turn owns.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "llm/completion.h"
#include "types/config/sections/compaction.h"
#include "types/config/sections/prompt_cache.h"
#include "types/identity/principal.h"
#include "types/prompt/prompt_records.h"
#include "runtime/turn/reply_directives.h"
#include "types/tool/tool_deferred.h"

namespace corvexa::runtime::context {
class ContextEngine;
}

namespace corvexa::runtime::handle {
class KernelHandle;
}

namespace corvexa::runtime::turn {

class StepListener;
class HookRegistry;



// Size limits of tool results (the `[tool_results]` settings).
struct ToolResultLimits {
  std::uint64_t spill_threshold_bytes = 16'384;
  std::uint64_t max_bytes_per_turn = 50'000;
  std::uint64_t max_artifact_bytes = 67'108'864;
  std::uint32_t history_fold_after_turns = 8;
  std::uint32_t fold_min_batch_size = 4;
};

// The `[harness]` switches of a turn.
struct HarnessSettings {
  std::uint32_t convergence_tool_only_turns = 12;  // 0 reads as 12
  bool synthesize_thinking_only = true;
  bool empty_content_nudge = true;
};

// The `[parallel_tools]` settings.
struct ParallelToolsSettings {
  bool enabled = false;
  std::uint32_t max_concurrent = 4;  // 0: the whole group at once
  // The safety of "mcp__*" tools ("read_only", ...); anything else: none.
  std::string mcp_default_safety;
  // MCP tools (exact names) that only read.
  std::vector<std::string> mcp_readonly_allowlist;
};

// The canvas limits a turn's tools see.
struct CanvasSettings {
  std::size_t max_html_bytes = 524'288;
  std::vector<std::string> allowed_tags;
};

// A cancel flag shared between a session's sender and its running turn,
// optionally chained to an upstream flag (the turn of a parent session).
// Safe for use from any thread.
class SessionInterrupt {
 public:
  SessionInterrupt() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  // A flag of its own that also reads `upstream`.
  static SessionInterrupt child_of(const SessionInterrupt& upstream) {
    SessionInterrupt child;
    child.upstream_ = upstream.flag_;
    return child;
  }
  void cancel() { flag_->store(true); }
  bool is_cancelled() const { return flag_->load() || (upstream_ && upstream_->load()); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
  std::shared_ptr<std::atomic<bool>> upstream_;
};

// Who sent the message a turn answers, as the kernel vouches for it: each
// text present only when it is known and not empty, all of them absent for
// the kernel's own messages. The turn reads its sender here and nowhere else;
// the manifest's reserved sender metadata keys are removed before a turn.
struct TurnSender {
  std::optional<std::string> user_id;
  std::optional<std::string> channel;
  std::optional<std::string> chat_id;
  std::optional<std::string> account_id;
  // The channel and chat as one scope (types::compose_sender_scope).
  std::optional<std::string> chat_scope;
  std::optional<std::string> display_name;
  bool is_group = false;

  friend bool operator==(const TurnSender&, const TurnSender&) = default;
};

// The prompt caching of a turn's model requests: the daemon's master switch
// and its `[prompt_cache]` section.
struct TurnPromptCache {
  bool enabled = false;
  types::PromptCacheConfig config;
};

// Per-call options the kernel gives a turn.
struct LoopOptions {
  std::optional<std::uint64_t> per_turn_token_budget;
  std::optional<ToolResultLimits> tool_results;
  std::optional<std::uint32_t> max_iterations;  // the operator's cap
  std::optional<HarnessSettings> harness;
  std::optional<std::uint64_t> max_history;
  std::optional<ParallelToolsSettings> parallel_tools;
  std::optional<std::uint64_t> approval_wait_secs;
  std::optional<SessionInterrupt> interrupt;
  std::shared_ptr<StepListener> step_emit;
  std::optional<CanvasSettings> canvas;
  // The `[compaction]` section; absent: the engine's own settings.
  std::optional<types::CompactionTomlConfig> compaction;
  // The `[gateway_compression]` section; absent: the turn skips that pass.
  std::optional<types::GatewayCompressionConfig> gateway_compression;
  // The share of the memory section's budget for facts over raw dialogue.
  std::optional<std::uint8_t> memory_budget_pct;
  bool silent_allowed = false;
  // The model the caller routed this turn to, and why; recorded beside the
  // reply in the session's routing records.
  std::optional<std::string> routed_model;
  std::optional<std::string> routing_reason;
  // Either one suppresses every session save of the turn.
  bool is_fork = false;
  bool incognito = false;
  // Present only in a fork invocation: the tools it may call (exact names).
  std::optional<std::vector<std::string>> fork_allowed_tools;
  // On whose behalf the turn acts (types::resolve_acting_principal): the
  // owner of what it creates; none: unowned.
  std::optional<types::Principal> acting_principal;
};

// The prompt experiment variant one turn runs under.
struct ExperimentContext {
  std::string variant_name;
  std::chrono::steady_clock::time_point selected_at;  // latency is measured from here
  types::ExperimentId experiment_id;
  types::ExperimentVariantId variant_id;
};
// A memory the turn replaced: the memory, its old and its new text.
using MemoryConflictText = std::tuple<std::string, std::string, std::string>;

// The result of one turn.
struct RadurLoopResult {
  std::string response;
  bool silent = false;
  bool provider_not_configured = false;
  // The turn took five or more tool decisions.
  bool complex_task = false;
  bool max_iterations_reached = false;
  llm::TokenUsage usage;
  std::uint32_t iterations = 0;
  // The turn's price as metering recorded it (none when no call answered):
  // in `currency`, and the same in US dollars.
  std::optional<double> cost;
  std::optional<std::string> currency;
  std::optional<double> cost_usd;
  // Where this turn's user message stands in the session's history.
  std::size_t user_message_index = 0;
  std::vector<types::DecisionTrace> decision_traces;
  std::vector<std::string> memories_saved;
  std::vector<std::string> memories_used;
  std::optional<ExperimentContext> experiment;
  std::vector<MemoryConflictText> memory_conflicts;
  ReplyDirectives directives;
  std::optional<std::string> owner_notice;
  std::optional<std::string> last_provider;
  std::optional<std::string> last_model;
};

// What one turn carries down every call it makes: its stop token, how deep
// in a chain of agent-to-agent sends it runs, the agent and session locks its
// chain holds, and the per-turn limits its tools apply. Owned by the turn;
// borrowed by the tool calls it makes (concurrently within one parallel
// group, which only read it).
struct TurnContext {
  std::stop_token stop;
  std::uint32_t call_depth = 0;
  std::vector<std::string> held_radur_locks;
  std::vector<std::string> held_session_locks;
  CanvasSettings canvas;
  ToolResultLimits tool_results;
  std::uint32_t iteration = 0;
  std::string radur_id;
  std::string session_id;

  // What a single tool call reads of its turn; the turn fills these before
  // its tools run, and the calls of one group only read them.
  std::string radur_name;
  HookRegistry* hooks = nullptr;
  handle::KernelHandle* kernel = nullptr;
  context::ContextEngine* context_engine = nullptr;
  std::shared_ptr<StepListener> step_emit;
  std::optional<std::vector<std::string>> fork_allowed_tools;
  bool is_fork = false;
  bool incognito = false;
  bool streaming = false;
  std::uint64_t context_window_tokens = 0;  // 0: unknown, results are not cut to the window
  // The model's text before the calls of this iteration, and whether the
  // calls were read out of that text.
  std::optional<std::string> rationale;
  bool recovered_from_text = false;
  // Told the name of each tool about to run (control characters removed, at
  // most 64 characters).
  std::function<void(std::string)> on_tool_start;
};

}  // namespace corvexa::runtime::turn
