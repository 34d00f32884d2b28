/*
 * Stands in for a context engine by returning preset answers and keeping counts and copies of what
 * it was given. The counted calls record first and look at their error text afterwards, so a
 * failed call is counted too. Answers are not used up: the same one is returned until the test
 * changes it. compact_with_config() runs through compact(), so both ways of compacting share one
 * counter, one answer and one error.
 */
#pragma once

// A context engine for tests: answers what it was told to and records what
// it was asked. Header only; for suites that link the runtime. Not for use
// from several threads at once.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "runtime/context/context_engine.h"

namespace corvexa::testing {

class FakeContextEngine : public runtime::context::ContextEngine {
 public:
  // What the next calls answer; an error text makes the call fail with an
  // internal error of that text.
  runtime::context::IngestResult ingest_answer;
  // Wins over ingest_answer while set, even when the text is empty; reset it to let calls succeed
  // again.
  std::optional<std::string> ingest_error;
  runtime::context::CompactionResult compaction;
  std::optional<std::string> compaction_error;
  runtime::context::AssembleResult assembly;
  std::optional<std::string> assembly_error;
  // When set, it decides should_compress() whatever the token counts are.
  std::optional<bool> compress_answer;  // none: the contract's default rule

  // What it was asked.
  int ingests = 0;
  // Counts compact() and compact_with_config() alike, one per call.
  int compactions = 0;
  int assemblies = 0;
  // Empty before the first compact_with_config() and also after one that passed no config; a
  // direct compact() leaves it as it was.
  std::optional<runtime::context::CompactionConfig> last_config;
  // A copy of the latest compaction's input, kept even when that compaction fails.
  std::vector<types::Message> last_compacted;
  std::optional<std::pair<std::string, std::uint64_t>> model;

  std::expected<void, types::CorvexaError> bootstrap(const runtime::context::ContextEngineConfig&) override { return {}; }
  std::expected<runtime::context::IngestResult, types::CorvexaError> ingest(types::RadurId, std::string_view,
                                                                   std::optional<std::string_view>) override {
    ++ingests;
    if (ingest_error) return std::unexpected(types::CorvexaError::internal(*ingest_error));
    return ingest_answer;
  }
  // The message list is passed by mutable reference but left untouched; a test that expects
  // changed messages must make them itself.
  std::expected<runtime::context::AssembleResult, types::CorvexaError> assemble(types::RadurId, std::vector<types::Message>&,
                                                                       std::string_view,
                                                                       const std::vector<types::ToolDefinition>&,
                                                                       std::uint64_t) override {
    ++assemblies;
    if (assembly_error) return std::unexpected(types::CorvexaError::internal(*assembly_error));
    return assembly;
  }
  // The driver is ignored, so no model is called and the summary is whatever the test put in the
  // preset answer.
  std::expected<runtime::context::CompactionResult, types::CorvexaError> compact(types::RadurId,
                                                                        const std::vector<types::Message>& messages,
                                                                        std::shared_ptr<llm::LlmDriver>,
                                                                        std::string_view, std::uint64_t,
                                                                        types::ReasoningEchoPolicy) override {
    ++compactions;
    last_compacted = messages;
    if (compaction_error) return std::unexpected(types::CorvexaError::internal(*compaction_error));
    return compaction;
  }
  std::expected<runtime::context::CompactionResult, types::CorvexaError> compact_with_config(
      types::RadurId id, const std::vector<types::Message>& messages, std::shared_ptr<llm::LlmDriver> driver,
      std::string_view name, std::uint64_t window, types::ReasoningEchoPolicy policy,
      const std::optional<runtime::context::CompactionConfig>& config) override {
    // Stored before the call, so the config is known even when the compaction fails.
    last_config = config;
    return compact(id, messages, std::move(driver), name, window, policy);
  }
  std::expected<void, types::CorvexaError> after_turn(types::RadurId, const std::vector<types::Message>&) override {
    return {};
  }
  // Returns the content whole, whatever the limit, so tests see tool results uncut.
  std::string truncate_tool_result(std::string_view content, std::uint64_t) override { return std::string(content); }
  bool should_compress(std::uint64_t tokens, std::uint64_t window) override {
    // The qualified name calls the base class rule directly; a plain call would come back to this
    // override and recurse without end.
    return compress_answer ? *compress_answer : ContextEngine::should_compress(tokens, window);
  }
  void update_model(std::string_view name, std::uint64_t window) override { model = {std::string(name), window}; }
};

}  // namespace corvexa::testing
