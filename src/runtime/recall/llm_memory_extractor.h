#pragma once

// The memory extractor that asks a language model: after a turn, one call
// turns the recent conversation into facts worth keeping and knowledge-graph
// triples; for a candidate that resembles stored memories, a second small
// call decides whether it is new, replaces one of them or repeats one (the
// contract's heuristic answers when that call fails). Extraction is optional:
// a failed or unreadable call never touches the agent's reply.
//
// Threading: shared between concurrent turns. Calls keep no per-call state
// in the extractor; the failure count and the one-time warning flags are
// atomics. Each call blocks its thread on the driver.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "llm/llm_driver.h"
#include "types/memory/memory_extractor.h"

namespace corvexa::runtime::recall {

// The trigger of every result of this extractor.
inline constexpr std::string_view kLlmExtractorTrigger = "llm_extractor";
// The most bytes of conversation sent for extraction.
inline constexpr std::size_t kExtractionConversationMaxBytes = 8000;
// Extracted memories shorter than this (in characters, trimmed) are dropped;
// longer than the cap are cut to it.
inline constexpr std::size_t kMinMemoryChars = 4;
inline constexpr std::size_t kMaxMemoryChars = 2000;
// The time ceilings of the two calls, in seconds.
inline constexpr std::uint64_t kExtractionTimeoutSecs = 30;
inline constexpr std::uint64_t kDecisionTimeoutSecs = 15;
// Failures in a row on the inherited default model before the operator is
// told to pick an extraction model.
inline constexpr std::uint32_t kNudgeAfterFailures = 3;

class LlmMemoryExtractor final : public types::MemoryExtractor {
 public:
  // The reasoning echo policy of a model; the default policy when unset.
  using EchoPolicyLookup = std::function<types::ReasoningEchoPolicy(std::string_view model)>;

  LlmMemoryExtractor(std::string model, std::shared_ptr<llm::LlmDriver> driver, bool prompt_caching,
                     EchoPolicyLookup echo_policy = {});

  // An error only when the model call fails ("LLM extraction failed: ...");
  // an unreadable reply is an empty result.
  std::expected<types::ExtractionResult, types::CorvexaError> extract_memories(
      std::span<const Json> messages, std::span<const std::string> categories) const override;

  // Never fails: add without stored memories (no call), the heuristic when
  // the call fails.
  std::expected<types::MemoryAction, types::CorvexaError> decide_action(
      const types::MemoryItem& candidate, std::span<const types::MemoryFragment> existing) const override;

  // Set when the model is the inherited [default_model]: repeated failures
  // then ask the operator for a small extraction model, once.
  void set_inherits_default_model(bool inherits) { inherits_default_model_.store(inherits); }

  const std::string& model() const { return model_; }
  std::uint32_t consecutive_failures() const { return consecutive_failures_.load(); }

 private:
  types::ReasoningEchoPolicy echo_policy_for(std::string_view model) const;
  // One call of `model_` with a system prompt, one user message, no tools,
  // and its time ceiling.
  llm::CompletionResult call(std::string system, std::string user, std::uint32_t max_tokens, float temperature,
                             std::uint64_t timeout_secs) const;

  const std::string model_;
  const std::shared_ptr<llm::LlmDriver> driver_;
  const bool prompt_caching_;
  const EchoPolicyLookup echo_policy_;
  mutable std::atomic<std::uint32_t> consecutive_failures_{0};
  std::atomic<bool> inherits_default_model_{false};
  mutable std::atomic<bool> nudge_given_{false};
  mutable std::atomic<bool> empty_reply_warned_{false};
};

// The conversation as "role: content" lines (system and unknown roles and
// empty contents left out), cut at the last line break before
// kExtractionConversationMaxBytes once it grows past it.
std::string render_extraction_conversation(std::span<const Json> messages);

// The extraction system prompt for the configured categories.
std::string extraction_system_prompt(std::span<const std::string> categories);

// The body of a reply fenced with ``` (language line dropped), or the
// trimmed reply when it has no complete fence.
std::string strip_code_block(std::string_view text);

// The memories and triples of a reply (the whole text, fences allowed); a
// reply that is not JSON yields none, and `parsed` (when given) says whether
// it was JSON.
types::ExtractionResult parse_llm_extraction_response(std::string_view reply, std::span<const std::string> categories,
                                                      bool* parsed = nullptr);

// The decision a reply asks for against `existing` (in the order sent).
types::MemoryAction parse_decision_response(std::string_view reply, std::span<const types::MemoryFragment> existing);

}  // namespace corvexa::runtime::recall
