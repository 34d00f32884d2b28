#pragma once
// What the chat-completions driver does with a rejected attempt: whether to
// try again, what to change in the request first and how long to wait, or
// which error ends the call. Shared by the blocking and the streamed path.
// Pure apart from its warnings; any thread.

#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "llm/completion.h"
#include "llm/llm_error.h"
#include "llm/openai/compat_policy.h"
#include "llm/openai/request_body.h"

namespace corvexa::llm::openai {

// The ceiling a "max_tokens" rejection names, when it names one.
std::optional<std::uint32_t> extract_max_tokens_limit(std::string_view body);

// (context limit, prompt tokens) of a context-overflow rejection.
std::optional<std::pair<std::uint32_t, std::uint32_t>> extract_context_overflow(std::string_view body);

// A quarter of the byte length of the tools in their wire form; 0 for none.
std::uint32_t estimate_tools_tokens(const std::vector<ChatTool>& tools);

// The tool calls (or plain answer) a Groq "tool_use_failed" rejection carries
// in "error"."failed_generation"; none when there is nothing usable.
std::optional<CompletionResponse> parse_groq_failed_tool_call(std::string_view body);

// One rejected attempt (any status but 2xx and 429) as the ladder sees it.
struct Rejection {
  std::uint16_t status = 0;
  std::string body;  // empty when unreadable
};

// The ladder's decision.
struct LadderRetry {
  std::chrono::milliseconds delay{};
};
struct LadderRecovered {
  CompletionResponse response;
};
using LadderOutcome = std::variant<LadderRetry, LadderRecovered, LlmError>;

// Per-call inputs the ladder reads besides the request it edits.
struct LadderContext {
  std::uint32_t attempt = 0;
  std::uint32_t max_retries = 0;
  bool streaming = false;
  const CompatPolicy* policy = nullptr;
};

// Tries the cases in order (Groq recovery and retry, temperature, reasoning
// control, token-limit switch and cap, stream options, context window,
// tools); the first that applies edits `chat` and answers a retry, or answers
// a recovered response. Otherwise the API error with the status and body.
// `reasoning_rejected` is called with the model when the reasoning case acts;
// `tools_dropped` is set when the tools case acts.
LadderOutcome run_rejection_ladder(const Rejection& rejection, ChatRequest& chat, const LadderContext& ctx,
                                   bool& tools_dropped, const std::function<void(const std::string&)>& reasoning_rejected);

}  // namespace corvexa::llm::openai
