#pragma once

// The built-in context engine: recalls the agent's memories for the user's
// message (by the message's embedding when an embedding driver is given, by
// text otherwise), prepares the history before each model request (overflow
// recovery, repair, the context guard) and compacts with the summarising
// compactor. It keeps no mutable state, so concurrent turns need no lock;
// the memory substrate and embedding driver follow their own rules.

#include <memory>

#include "memory/memory_substrate.h"
#include "runtime/context/context_engine.h"
#include "types/memory/proactive_memory_contracts.h"

namespace corvexa::runtime::context {

class DefaultContextEngine final : public ContextEngine {
 public:
  // `memory` may be empty (recall then finds nothing); without an embedding
  // driver recall is by text.
  DefaultContextEngine(ContextEngineConfig config, std::shared_ptr<memory::MemorySubstrate> memory,
                       std::shared_ptr<types::EmbeddingDriver> embedding_driver);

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
  std::string truncate_tool_result(std::string_view content, std::uint64_t context_window_tokens) override;

  // The settings `compact` uses.
  const CompactionConfig& compaction_config() const { return compaction_config_; }
  // The values the engine was built with, and its memory store (may be
  // empty), for engines that wrap this one.
  const ContextEngineConfig& config() const { return config_; }
  const std::shared_ptr<memory::MemorySubstrate>& memory() const { return memory_; }

 private:
  std::vector<types::MemoryFragment> recall(types::RadurId radur_id, std::string_view user_message,
                                            std::optional<std::string_view> peer_id) const;

  ContextEngineConfig config_;
  std::shared_ptr<memory::MemorySubstrate> memory_;
  std::shared_ptr<types::EmbeddingDriver> embedding_driver_;
  CompactionConfig compaction_config_;
};

// The default engine as the contract, for the kernel to hand to turns.
std::unique_ptr<ContextEngine> make_default_context_engine(ContextEngineConfig config,
                                                           std::shared_ptr<memory::MemorySubstrate> memory,
                                                           std::shared_ptr<types::EmbeddingDriver> embedding_driver);

}  // namespace corvexa::runtime::context
