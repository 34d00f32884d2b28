/*
 * Builds the effective compaction settings and supplies the default behaviour of the operations an
 * engine may leave out. The defaults keep no state: they report success without doing anything,
 * return empty results, or forward to the engine's own compaction. Only the compression check
 * computes something, from its two arguments alone.
 */
#include "runtime/context/context_engine.h"

#include <algorithm>
#include <utility>

#include "types/manifest/context/effective_compaction.h"

namespace corvexa::runtime::context {

// Below this a non-zero tool-result cap would cut results to nothing useful.
constexpr std::uint64_t kMinToolResultChars = 256;

// Overrides are merged first and the result is copied field by field. The chunk ratios, the safety
// margin and the window keep their struct defaults, so a new setting needs its own line here to
// take effect.
CompactionConfig CompactionConfig::from_toml_with_overrides(
    const types::CompactionTomlConfig& section, const std::optional<types::CompactionOverrides>& overrides) {
  const types::CompactionTomlConfig chosen = types::effective_compaction(section, overrides);
  CompactionConfig c;
  c.threshold_messages = chosen.threshold_messages;
  c.keep_recent = chosen.keep_recent;
  c.max_summary_tokens = static_cast<std::uint32_t>(chosen.max_summary_tokens);
  c.token_threshold_ratio = chosen.token_threshold_ratio;
  c.max_chunk_chars = chosen.max_chunk_chars;
  c.max_retries = chosen.max_retries;
  c.aggregate_developer_loops = chosen.aggregate_developer_loops;
  c.max_loop_steps_before_aggregate = chosen.max_loop_steps_before_aggregate;
  c.strip_reasoning_after_turns = chosen.strip_reasoning_after_turns;
  c.non_destructive = chosen.non_destructive;
  // Zero is tested apart because it means no pruning; the maximum alone would turn it into a cap
  // of 256. A cap of 100 becomes 256, and 8000 stays.
  c.max_tool_result_chars = chosen.max_tool_result_chars == 0
                                ? 0
                                : std::max<std::uint64_t>(chosen.max_tool_result_chars, kMinToolResultChars);
  return c;
}

ContextEngine::~ContextEngine() = default;

// The call is virtual, so the derived engine's `compact` runs; an engine that wants to honour the
// caller's settings must override this method.
std::expected<CompactionResult, types::CorvexaError> ContextEngine::compact_with_config(
    types::RadurId radur_id, const std::vector<types::Message>& messages, std::shared_ptr<llm::LlmDriver> driver,
    std::string_view model, std::uint64_t context_window_tokens, types::ReasoningEchoPolicy policy,
    const std::optional<CompactionConfig>& /*config*/) {
  return compact(radur_id, messages, std::move(driver), model, context_window_tokens, policy);
}

// Success holding an empty optional means keep the output; an empty string would instead be a
// replacement, and an error is a third outcome.
std::expected<std::optional<std::string>, types::CorvexaError> ContextEngine::transform_tool_result(
    types::RadurId, std::string_view, std::string_view, const Json&, std::string_view, bool,
    types::ToolExecutionStatus) {
  return std::optional<std::string>();
}

std::expected<void, types::CorvexaError> ContextEngine::prepare_subagent_context(types::RadurId, types::RadurId) {
  return {};
}

std::expected<void, types::CorvexaError> ContextEngine::merge_subagent_context(types::RadurId, types::RadurId) {
  return {};
}

bool ContextEngine::should_compress(std::uint64_t current_tokens, std::uint64_t context_window_tokens) {
  // Without this test a zero window would give a threshold of 0 and ask for compaction at any
  // size.
  if (context_window_tokens == 0) return false;
  // Wrapping multiplication is intended: the threshold is defined modulo 2^64.
  const std::uint64_t threshold = (context_window_tokens * 4) / 5;
  // Reaching the threshold is enough: with a window of 200000 the answer turns true at 160000
  // tokens.
  return current_tokens >= threshold;
}

void ContextEngine::update_model(std::string_view, std::uint64_t) {}

std::optional<HookMetrics> ContextEngine::hook_metrics() const { return std::nullopt; }

std::vector<HookTrace> ContextEngine::hook_traces() const { return {}; }

std::map<std::string, HookStats> ContextEngine::per_radur_metrics() const { return {}; }

}  // namespace corvexa::runtime::context
