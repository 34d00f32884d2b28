#pragma once

// How the reasoning engine asks a language model: the ReasoningLlm
// contract, the one prompt every level above Minimal sends, and the adapter
// that hands that prompt to the kernel's reasoning completion.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "memory/reasoning/reasoning_types.h"

namespace corvexa::memory::reasoning {

// A completion's text with its token usage (0 when the provider reported
// none).
struct ReasoningCompletion {
  std::string text;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
};

// Blocking; safe from any thread.
class ReasoningLlm {
 public:
  virtual ~ReasoningLlm() = default;
  virtual std::expected<ReasoningCompletion, ReasoningError> synthesize_with_usage(
      std::string_view question, const std::vector<FactReference>& facts, ReasoningLevel level) = 0;
  // synthesize_with_usage without the token counts.
  std::expected<std::string, ReasoningError> synthesize(std::string_view question,
                                                        const std::vector<FactReference>& facts,
                                                        ReasoningLevel level) {
    auto done = synthesize_with_usage(question, facts, level);
    if (!done) return std::unexpected(std::move(done.error()));
    return std::move(done->text);
  }
};

// The prompt tag of a fact: "mem:", "sess:...#n", "kg:" with short ids,
// "kv:" with the whole key.
std::string fact_tag(const FactSource& source);

// The level's header, the tagged facts (or "  (none)"), the question and
// "Answer:", cut to at most 4 x `max_input_tokens` bytes on a character
// boundary (the end goes first).
std::string build_reasoning_prompt(std::string_view question, const std::vector<FactReference>& facts,
                                   ReasoningLevel level, std::uint32_t max_input_tokens);

// The engine's model through the kernel. `Kernel` is held weakly, so an
// engine that outlives the kernel fails instead of keeping it alive; the
// completion is the free function complete_for_reasoning(Kernel&, prompt,
// max_tokens, level), found by argument-dependent lookup.
template <class Kernel>
class KernelLlmAdapter final : public ReasoningLlm {
 public:
  KernelLlmAdapter(std::weak_ptr<Kernel> kernel, std::uint32_t max_input_tokens, std::uint32_t max_output_tokens)
      : kernel_(std::move(kernel)), max_input_tokens_(max_input_tokens), max_output_tokens_(max_output_tokens) {}

  std::expected<ReasoningCompletion, ReasoningError> synthesize_with_usage(
      std::string_view question, const std::vector<FactReference>& facts, ReasoningLevel level) override {
    const std::shared_ptr<Kernel> kernel = kernel_.lock();
    if (!kernel) return std::unexpected(ReasoningError::llm("kernel dropped before reasoning LLM call"));
    const std::string prompt = build_reasoning_prompt(question, facts, level, max_input_tokens_);
    return complete_for_reasoning(*kernel, prompt, max_output_tokens_, level);
  }

 private:
  std::weak_ptr<Kernel> kernel_;
  std::uint32_t max_input_tokens_;
  std::uint32_t max_output_tokens_;
};

}  // namespace corvexa::memory::reasoning
