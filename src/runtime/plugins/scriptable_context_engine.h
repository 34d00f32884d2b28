#pragma once

// The context engine whose stages are handed to plug-in hook scripts. It
// wraps a default engine that does the work whenever a hook is absent,
// filtered out or failing, and owns what a hook call needs: the scripts, the
// runtime that launches them, the limits of the child processes, reply
// caches, a circuit breaker per hook and agent, rate windows, counters, the
// ring of the newest 100 traces and, for an installed plug-in, the trace
// store. Every call of a hook goes through one dispatch (breaker, rate
// limit, environment, runner); each stage then applies the failure policy.
//
// Threading: one engine serves many agents' turns at once. Plain settings
// are fixed once the builder steps are done (before the engine is shared);
// all mutable state sits behind its own mutex, held for one short read or
// update and never across a hook run. After-turn hooks and on-event hooks
// run on threads of their own; the engine waits for them when it goes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/context/default_context_engine.h"
#include "runtime/context/plugin_event_bus.h"
#include "runtime/plugins/hook_runtime.h"
#include "runtime/plugins/trace_store.h"
#include "types/manifest/context/context_engine_hooks.h"

namespace re2 {
class RE2;
}

namespace corvexa::runtime::plugins {

inline constexpr std::size_t kHookTraceRingSize = 100;
inline constexpr std::uint32_t kHookProtocolVersion = 1;
inline constexpr std::chrono::seconds kHookRateWindow{60};
inline constexpr std::size_t kHookCachePruneAbove = 256;
inline constexpr std::size_t kAfterTurnLogChars = 512;
inline constexpr std::size_t kAfterTurnAnnotationsChars = 1'024;
inline constexpr std::size_t kAfterTurnMaxTags = 16;
inline constexpr std::string_view kSharedStateFileName = ".state.json";

// The state of one breaker key.
struct CircuitState {
  std::uint32_t failures = 0;
  std::optional<std::chrono::steady_clock::time_point> opened_at;
  bool half_open = false;
};

// One declared configuration field of a plug-in; only its default is used.
struct PluginConfigField {
  std::optional<Json> default_value;
};

// The result of one dispatch: the reply and its run time, or the error text.
struct HookReply {
  Json reply;
  std::uint64_t elapsed_ms = 0;
};
using HookOutcome = std::expected<HookReply, std::string>;

class ScriptableContextEngine final : public context::ContextEngine {
 public:
  // Never fails: a missing script, a newer protocol version and an invalid
  // ingest pattern are logged; the hook concerned fails or is skipped later.
  ScriptableContextEngine(std::unique_ptr<context::DefaultContextEngine> inner,
                          const types::ContextEngineHooks& hooks);
  ~ScriptableContextEngine() override;
  ScriptableContextEngine(const ScriptableContextEngine&) = delete;
  ScriptableContextEngine& operator=(const ScriptableContextEngine&) = delete;

  // Builder steps, applied once before the engine is shared, in this order.
  // Naming the plug-in places its shared-state file in its folder under
  // `plugins_dir`, opens the trace store beside that folder and restores the
  // persisted breaker states.
  void with_plugin_name(std::string name, const std::filesystem::path& plugins_dir);
  void with_plugin_env(std::vector<std::pair<std::string, std::string>> env) { plugin_env_ = std::move(env); }
  void with_plugin_config(std::map<std::string, PluginConfigField> config) { plugin_config_ = std::move(config); }
  // Keeps the bus for publishing and, with an on_event script, subscribes
  // at once and starts the listener.
  void with_event_bus(std::shared_ptr<context::PluginEventBus> bus);

  std::expected<void, types::CorvexaError> bootstrap(const context::ContextEngineConfig& config) override;
  std::expected<context::IngestResult, types::CorvexaError> ingest(types::RadurId radur_id,
                                                                  std::string_view user_message,
                                                                  std::optional<std::string_view> peer_id) override;
  std::expected<context::AssembleResult, types::CorvexaError> assemble(
      types::RadurId radur_id, std::vector<types::Message>& messages, std::string_view system_prompt,
      const std::vector<types::ToolDefinition>& tools, std::uint64_t context_window_tokens) override;
  std::expected<context::CompactionResult, types::CorvexaError> compact(
      types::RadurId radur_id, const std::vector<types::Message>& messages, std::shared_ptr<llm::LlmDriver> driver,
      std::string_view model, std::uint64_t context_window_tokens, types::ReasoningEchoPolicy policy) override;
  std::expected<context::CompactionResult, types::CorvexaError> compact_with_config(
      types::RadurId radur_id, const std::vector<types::Message>& messages, std::shared_ptr<llm::LlmDriver> driver,
      std::string_view model, std::uint64_t context_window_tokens, types::ReasoningEchoPolicy policy,
      const std::optional<context::CompactionConfig>& config) override;
  // Starts the after-turn hook in the background and returns at once.
  std::expected<void, types::CorvexaError> after_turn(types::RadurId radur_id,
                                                      const std::vector<types::Message>& messages) override;
  std::expected<std::optional<std::string>, types::CorvexaError> transform_tool_result(
      types::RadurId radur_id, std::string_view tool_name, std::string_view tool_use_id, const Json& input,
      std::string_view content, bool is_error, types::ToolExecutionStatus status) override;
  std::expected<void, types::CorvexaError> prepare_subagent_context(types::RadurId parent_id,
                                                                    types::RadurId child_id) override;
  std::expected<void, types::CorvexaError> merge_subagent_context(types::RadurId parent_id,
                                                                  types::RadurId child_id) override;
  std::string truncate_tool_result(std::string_view content, std::uint64_t context_window_tokens) override;

  // Always present, zeros included.
  std::optional<context::HookMetrics> hook_metrics() const override;
  // The ring's traces, oldest first.
  std::vector<context::HookTrace> hook_traces() const override;
  std::map<std::string, context::HookStats> per_radur_metrics() const override;

  // Waits until no after-turn hook of this engine is queued or running.
  void wait_for_after_turn_hooks();
  const std::string& plugin_name() const { return plugin_name_; }

 // The engine's mutable state (defined in its source file), shared with
  // the hooks it runs in the background.
  struct Shared;

 private:
  // The whole calling sequence of one hook call.
  HookOutcome call_hook_dispatch(std::string_view hook, const std::string& script, Json request,
                                 std::uint64_t timeout_secs, std::optional<types::RadurId> radur_id);
  bool circuit_is_open(std::string_view hook, std::optional<types::RadurId> radur_id);
  void circuit_record(std::string_view hook, std::optional<types::RadurId> radur_id, bool success);
  std::expected<void, types::CorvexaError> apply_failure_policy(std::string_view hook, std::string_view error) const;
  void record_hook(std::string_view hook, std::uint64_t elapsed_ms, bool success);
  void record_per_radur(types::RadurId radur_id, std::uint64_t elapsed_ms, bool success);
  bool radur_passes_filter(types::RadurId radur_id) const;
  // The environment and network permission of a hook process now.
  std::pair<std::vector<std::pair<std::string, std::string>>, bool> effective_env() const;
  HookConfig hook_config(std::uint64_t timeout_secs, std::optional<std::string_view> radur_text) const;

  std::unique_ptr<context::DefaultContextEngine> inner_;
  std::optional<std::string> ingest_, after_turn_, bootstrap_, assemble_, compact_, transform_tool_result_,
      prepare_subagent_, merge_subagent_, on_event_;
  PluginRuntime runtime_ = PluginRuntime::Python;
  std::vector<std::pair<std::string, std::string>> plugin_env_;
  types::HookFailurePolicy on_hook_failure_ = types::HookFailurePolicy::Warn;
  std::uint32_t max_retries_ = 0;
  std::uint64_t retry_delay_ms_ = 0;
  std::optional<std::string> ingest_filter_;
  std::vector<std::string> only_for_radur_ids_;
  std::map<std::string, types::HookSchema> hook_schemas_;
  std::optional<std::uint64_t> max_memory_mb_;
  bool allow_network_ = false;
  bool allow_filesystem_ = false;
  std::optional<std::uint64_t> hook_cache_ttl_secs_, assemble_cache_ttl_secs_, compact_cache_ttl_secs_;
  bool persistent_subprocess_ = false;
  std::unique_ptr<re2::RE2> ingest_regex_;
  std::optional<std::filesystem::path> state_file_;
  std::optional<types::CircuitBreakerConfig> circuit_breaker_;
  std::uint32_t after_turn_slots_ = 1;
  std::string plugin_name_;
  std::map<std::string, PluginConfigField> plugin_config_;
  std::uint64_t hook_timeout_secs_ = kDefaultHookTimeoutSecs;
  std::shared_ptr<context::PluginEventBus> event_bus_;
  std::shared_ptr<Shared> shared_;  // everything mutable, shared with background hooks
  std::jthread on_event_listener_;
};

// Whether `hooks` names at least one of the nine hook scripts.
bool has_scriptable_hooks(const types::ContextEngineHooks& hooks);

// "~/rest" with the user's home directory in front; anything else as given.
std::string resolve_script_path(std::string_view script);

// The JSON Schema checks of a hook's request or reply: type, enum, minimum,
// maximum, minLength, maxLength, required and nested properties. Answers
// the violation texts, empty when `value` conforms.
std::vector<std::string> validate_schema(const Json& schema, const Json& value, const std::string& path);

}  // namespace corvexa::runtime::plugins
