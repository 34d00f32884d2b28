#pragma once

// The driver of last resort, used while no LLM provider is configured: every
// call fails with the missing-key error that tells the user what to do.
// Stateless; safe from any thread.

#include <string_view>

#include "llm/llm_driver.h"

namespace corvexa::kernel {

inline constexpr std::string_view kNoProviderConfigured =
    "No LLM provider configured. Set an API key (e.g. GROQ_API_KEY) and restart, configure a provider via the "
    "dashboard, or use Ollama for local models (no API key needed).";

class StubDriver final : public llm::LlmDriver {
 public:
  llm::CompletionResult complete(llm::CompletionRequest request) override;
  bool is_configured() const override { return false; }
};

}  // namespace corvexa::kernel
