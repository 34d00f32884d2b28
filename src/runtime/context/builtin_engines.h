#pragma once

// Engines built around one default engine. ForwardingContextEngine hands
// every stage to the default engine it holds, so that a variation overrides
// only what it changes. Two variations are chosen with engine = "summary"
// and engine = "no_compact": the summary engine answers should_compress
// with its own ratio of the window (compared in floating point); the
// no-compact engine never compacts and hands a history back untouched.
// Read-only after construction, so they need no lock.

#include <memory>

#include "runtime/context/default_context_engine.h"

namespace corvexa::runtime::context {

// The summary engine's threshold as the factory builds it.
inline constexpr double kSummaryCompressThresholdRatio = 0.8;

class ForwardingContextEngine : public ContextEngine {
 public:
  explicit ForwardingContextEngine(std::unique_ptr<DefaultContextEngine> inner) : inner_(std::move(inner)) {}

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
  std::expected<void, types::CorvexaError> after_turn(types::RadurId radur_id,
                                                      const std::vector<types::Message>& messages) override;
  std::string truncate_tool_result(std::string_view content, std::uint64_t context_window_tokens) override;

 protected:
  DefaultContextEngine& inner() { return *inner_; }

 private:
  std::unique_ptr<DefaultContextEngine> inner_;
};

class SummaryContextEngine final : public ForwardingContextEngine {
 public:
  SummaryContextEngine(std::unique_ptr<DefaultContextEngine> inner, double compress_threshold_ratio)
      : ForwardingContextEngine(std::move(inner)), compress_threshold_ratio_(compress_threshold_ratio) {}

  // Its own compact_with_config without settings.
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
  // True from ratio × window (saturating to a whole token count); never for
  // a window of 0.
  bool should_compress(std::uint64_t current_tokens, std::uint64_t context_window_tokens) override;

 private:
  double compress_threshold_ratio_;
};

class NoCompactContextEngine final : public ForwardingContextEngine {
 public:
  explicit NoCompactContextEngine(std::unique_ptr<DefaultContextEngine> inner)
      : ForwardingContextEngine(std::move(inner)) {}

  // The history untouched: every message kept, no summary, nothing
  // compacted; the driver is never called. compact_with_config is the
  // contract's: this, whatever the settings.
  std::expected<CompactionResult, types::CorvexaError> compact(types::RadurId radur_id,
                                                              const std::vector<types::Message>& messages,
                                                              std::shared_ptr<llm::LlmDriver> driver,
                                                              std::string_view model,
                                                              std::uint64_t context_window_tokens,
                                                              types::ReasoningEchoPolicy policy) override;
  bool should_compress(std::uint64_t, std::uint64_t) override { return false; }
};

}  // namespace corvexa::runtime::context
