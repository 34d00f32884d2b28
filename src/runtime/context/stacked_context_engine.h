#pragma once

// Several engines serving one agent as one: the members of a plug-in stack
// in order, combined per operation by a fixed rule. ingest and after_turn ask
// every member at once, each under its own 30-second limit, skip failures and
// merge (recalled memories ordered by member weight); assemble, compaction
// and tool-result transforms try the members in order until one gives a
// usable answer; bootstrap and the sub-agent brackets stop at the first
// error; the hook accessors aggregate; truncation is the first member's.
// The stack also keeps the plug-in event bus of its members alive.
//
// Threading: the stack holds no lock and no state besides its members, which
// it calls through the contract; concurrent calls are as safe as the members
// make them. A member that runs over its limit is abandoned on its own
// thread (it keeps a share of itself and of its arguments), never waited for.

#include <chrono>
#include <memory>
#include <vector>

#include "runtime/context/context_engine.h"
#include "runtime/context/plugin_event_bus.h"

namespace corvexa::runtime::context {

inline constexpr std::chrono::seconds kStackMemberTimeLimit{30};
inline constexpr float kDefaultStackWeight = 1.0F;
inline constexpr std::size_t kStackMaxTraces = 100;

class StackedContextEngine final : public ContextEngine {
 public:
  // A stack with a bus of its own. `engines` must not be empty.
  explicit StackedContextEngine(std::vector<std::shared_ptr<ContextEngine>> engines);
  // A stack sharing `bus` with its plug-in members. `engines` must not be
  // empty (the factory puts a default engine in every unusable place).
  StackedContextEngine(std::vector<std::shared_ptr<ContextEngine>> engines, std::shared_ptr<PluginEventBus> bus);

  // The configured weights, used as given (shorter or longer than the
  // members; a member without one weighs 1.0).
  void set_weights(std::vector<float> weights) { weights_ = std::move(weights); }
  // The limit of one member's ingest or after_turn (30 seconds unless set).
  void set_member_time_limit(std::chrono::milliseconds limit) { member_time_limit_ = limit; }
  std::size_t size() const { return engines_.size(); }
  const ContextEngine& member(std::size_t index) const { return *engines_.at(index); }

  std::expected<void, types::CorvexaError> bootstrap(const ContextEngineConfig& config) override;
  std::expected<IngestResult, types::CorvexaError> ingest(types::RadurId radur_id, std::string_view user_message,
                                                         std::optional<std::string_view> peer_id) override;
  std::expected<AssembleResult, types::CorvexaError> assemble(types::RadurId radur_id,
                                                             std::vector<types::Message>& messages,
                                                             std::string_view system_prompt,
                                                             const std::vector<types::ToolDefinition>& tools,
                                                             std::uint64_t context_window_tokens) override;
  std::expected<CompactionResult, types::CorvexaError> compact(types::RadurId radur_id,
                                                              const std::vector<types::Message>& messages,
                                                              std::shared_ptr<llm::LlmDriver> driver,
                                                              std::string_view model,
                                                              std::uint64_t context_window_tokens,
                                                              types::ReasoningEchoPolicy policy) override;
  std::expected<CompactionResult, types::CorvexaError> compact_with_config(
      types::RadurId radur_id, const std::vector<types::Message>& messages, std::shared_ptr<llm::LlmDriver> driver,
      std::string_view model, std::uint64_t context_window_tokens, types::ReasoningEchoPolicy policy,
      const std::optional<CompactionConfig>& config) override;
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

  std::optional<HookMetrics> hook_metrics() const override;
  std::vector<HookTrace> hook_traces() const override;
  std::map<std::string, HookStats> per_radur_metrics() const override;

 private:
  float weight_of(std::size_t index) const;

  std::vector<std::shared_ptr<ContextEngine>> engines_;
  std::vector<float> weights_;
  std::shared_ptr<PluginEventBus> event_bus_;
  std::chrono::milliseconds member_time_limit_ = kStackMemberTimeLimit;
};

// Adds `from` into `into`, counter by counter.
void add_hook_stats(HookStats& into, const HookStats& from);

}  // namespace corvexa::runtime::context
