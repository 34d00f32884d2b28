#pragma once

// One prompt, one short answer: a model call outside any agent, session or
// tool, through the kernel's boot-time default driver, bounded in time and
// in output. Used to classify a reply's intent and similar side questions.
// Safe to call from any thread; keeps no state.

#include <chrono>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "llm/llm_driver.h"
#include "types/model/reasoning_echo_policy.h"

namespace corvexa::kernel::sessions {

inline constexpr std::chrono::seconds kOneShotTimeout{5};
inline constexpr std::uint32_t kOneShotMaxTokens = 10;

// Asks `driver` for `model`'s answer to `prompt` (one user message, no system
// prompt, no tools, temperature 0, at most kOneShotMaxTokens tokens). The
// answer's text, or the error text "LLM call failed: " + the driver's error,
// or "LLM call timed out (5s)" once `timeout` has passed (a late answer is
// discarded). `stop` ends the call early, as a failure.
std::expected<std::string, std::string> one_shot_llm_call(llm::LlmDriver& driver, std::string_view model,
                                                          std::string_view prompt, types::ReasoningEchoPolicy policy,
                                                          const std::stop_token& stop = {},
                                                          std::chrono::milliseconds timeout = kOneShotTimeout);

}  // namespace corvexa::kernel::sessions
