/*
 * Passes each stage of a turn on to one wrapped default engine and changes only how compaction is
 * answered. A plain compact on the summary engine becomes compact_with_config without settings,
 * and both end in the default engine's compact_with_config. The no-compact engine ends that path
 * itself by returning a copy of the history. The forwarding methods dereference inner_ without a
 * check, so an engine must be built around a non-null default engine; errors from it reach the
 * caller unchanged.
 */
#include "runtime/context/builtin_engines.h"

#include <cmath>
#include <limits>
#include <utility>

namespace corvexa::runtime::context {

std::expected<void, types::CorvexaError> ForwardingContextEngine::bootstrap(const ContextEngineConfig& config) {
  return inner_->bootstrap(config);
}

std::expected<IngestResult, types::CorvexaError> ForwardingContextEngine::ingest(
    types::RadurId radur_id, std::string_view user_message, std::optional<std::string_view> peer_id) {
  return inner_->ingest(radur_id, user_message, peer_id);
}

std::expected<AssembleResult, types::CorvexaError> ForwardingContextEngine::assemble(
    types::RadurId radur_id, std::vector<types::Message>& messages, std::string_view system_prompt,
    const std::vector<types::ToolDefinition>& tools, std::uint64_t context_window_tokens) {
  // The messages go on by mutable reference, so edits the default engine makes land directly in
  // the caller's history.
  return inner_->assemble(radur_id, messages, system_prompt, tools, context_window_tokens);
}

std::expected<CompactionResult, types::CorvexaError> ForwardingContextEngine::compact(
    types::RadurId radur_id, const std::vector<types::Message>& messages, std::shared_ptr<llm::LlmDriver> driver,
    std::string_view model, std::uint64_t context_window_tokens, types::ReasoningEchoPolicy policy) {
  // The driver arrives by value and is moved on, which hands this call's share of it to the
  // default engine.
  return inner_->compact(radur_id, messages, std::move(driver), model, context_window_tokens, policy);
}

std::expected<void, types::CorvexaError> ForwardingContextEngine::after_turn(
    types::RadurId radur_id, const std::vector<types::Message>& messages) {
  return inner_->after_turn(radur_id, messages);
}

std::string ForwardingContextEngine::truncate_tool_result(std::string_view content,
                                                          std::uint64_t context_window_tokens) {
  return inner_->truncate_tool_result(content, context_window_tokens);
}

std::expected<CompactionResult, types::CorvexaError> SummaryContextEngine::compact(
    types::RadurId radur_id, const std::vector<types::Message>& messages, std::shared_ptr<llm::LlmDriver> driver,
    std::string_view model, std::uint64_t context_window_tokens, types::ReasoningEchoPolicy policy) {
  return compact_with_config(radur_id, messages, std::move(driver), model, context_window_tokens, policy,
                             std::nullopt);
}

std::expected<CompactionResult, types::CorvexaError> SummaryContextEngine::compact_with_config(
    types::RadurId radur_id, const std::vector<types::Message>& messages, std::shared_ptr<llm::LlmDriver> driver,
    std::string_view model, std::uint64_t context_window_tokens, types::ReasoningEchoPolicy policy,
    const std::optional<CompactionConfig>& config) {
  // The forwarding base has no override for this call, so the settings reach the default engine
  // only through this one.
  return inner().compact_with_config(radur_id, messages, std::move(driver), model, context_window_tokens, policy,
                                     config);
}

bool SummaryContextEngine::should_compress(std::uint64_t current_tokens, std::uint64_t context_window_tokens) {
  // Must come first: a window of 0 would otherwise give a threshold of 0, which every token count
  // reaches.
  if (context_window_tokens == 0) return false;
  const double product = static_cast<double>(context_window_tokens) * compress_threshold_ratio_;
  std::uint64_t threshold = 0;
  // Converting a NaN, negative or too large double to an integer is undefined behaviour, so these
  // cases are settled before the cast. At a ratio of 0.8 a window of 200000 gives 160000: 159999
  // tokens answer false, 160000 answer true.
  if (std::isnan(product) || product <= 0) {
    threshold = 0;
  } else if (product >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    threshold = std::numeric_limits<std::uint64_t>::max();
  } else {
    threshold = static_cast<std::uint64_t>(product);
  }
  return current_tokens >= threshold;
}

std::expected<CompactionResult, types::CorvexaError> NoCompactContextEngine::compact(
    types::RadurId, const std::vector<types::Message>& messages, std::shared_ptr<llm::LlmDriver> driver,
    std::string_view, std::uint64_t, types::ReasoningEchoPolicy) {
  // Gives up this call's share of the driver at once; the driver lives on while someone else holds
  // it.
  driver.reset();
  CompactionResult result;
  result.kept_messages = messages;
  return result;
}

}  // namespace corvexa::runtime::context
