#pragma once

// The records of one model call: the request the agent loop builds, the
// response a driver answers with, the token counts and the stop reason.
// Plain values; a request's message and tool lists are shared between copies
// (see SharedList), everything else is copied.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/json.h"
#include "llm/shared_list.h"
#include "types/message/content_block.h"
#include "types/message/message.h"
#include "types/model/prompt_cache_strategy.h"
#include "types/model/reasoning_echo_policy.h"
#include "types/model/response_format.h"
#include "types/model/sampling_params.h"
#include "types/model/thinking.h"
#include "types/tool/tool.h"

namespace corvexa::llm {

// Token counts of one call.
struct TokenUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_creation_input_tokens = 0;
  std::uint64_t cache_read_input_tokens = 0;

  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// Why the model stopped. Drivers map their provider's finish reasons onto
// these; an unknown reason is EndTurn.
enum class StopReason : std::uint8_t { EndTurn, ToolUse, MaxTokens, StopSequence, Refusal };

// The cache lifetime marker that asks for the one-hour cache.
inline constexpr std::string_view kCacheTtlOneHour = "1h";

// One model call. Drivers only read it; wrappers copy it once per attempt and
// may replace the model and the output limit of their copy.
struct CompletionRequest {
  std::string model;  // as the provider expects it
  SharedList<types::Message> messages;
  SharedList<types::ToolDefinition> tools;
  std::optional<std::string> system;
  types::SettledSamplingParams sampling;
  std::optional<types::ThinkingConfig> thinking;
  std::optional<types::ResponseFormat> response_format;
  // Extra request-body parameters from the agent's model settings: a JSON
  // object whose members keep the order the agent gave them.
  std::optional<Json> extra_params;
  std::optional<std::uint64_t> timeout_secs;
  // Trace identities, sent as "x-corvexa-agent-id", "x-corvexa-session-id"
  // and "x-corvexa-step-id" by drivers that send trace headers.
  std::optional<std::string> radur_id;
  std::optional<std::string> session_id;
  std::optional<std::string> step_id;
  std::optional<std::string> sender_user_id;
  std::optional<std::string> sender_channel;
  std::optional<std::string> sender_chat_id;
  std::optional<std::string> sender_account_id;
  bool prompt_caching = false;
  std::optional<types::PromptCacheStrategy> prompt_cache_strategy;
  std::optional<std::string> cache_ttl;  // only kCacheTtlOneHour is ever built
  types::ReasoningEchoPolicy reasoning_echo_policy = types::ReasoningEchoPolicy::None;
  // The folders an image-file block may be read from: the home's upload store
  // and media folders and the agent's workspace, set by whoever builds the
  // request. An image file anywhere else (or with none set) is dropped.
  std::vector<std::filesystem::path> image_roots;
  // Cancels the call: drivers end every wait (HTTP transfer, retry sleep,
  // channel send) when it fires, and answer the kRequestCancelled error.
  // Copies of the request share the token, so wrappers pass it on as they go.
  std::stop_token stop;
  // When set, the driver's own retries wait no later than this: the caller's
  // time budget for the whole call (llm/backoff.h), shared by every layer
  // that retries it.
  std::optional<std::chrono::steady_clock::time_point> retry_deadline;
};

// One answer of a model.
struct CompletionResponse {
  std::vector<types::ContentBlock> content;  // text, thinking and tool-use blocks in model order
  std::vector<types::ToolCall> tool_calls;
  // The provider that actually served the call: left absent by provider
  // drivers, filled by the fallback wrappers.
  std::optional<std::string> provider;
  TokenUsage usage;
  StopReason stop_reason = StopReason::EndTurn;
  // True when the reply held only reasoning and its visible text block was
  // made from that reasoning rather than written by the model.
  bool text_synthesized_from_thinking = false;

  // The texts of every text block, in order, joined with nothing between;
  // thinking and tool-use blocks are skipped. Empty when there is none.
  std::string text() const;

  friend bool operator==(const CompletionResponse&, const CompletionResponse&) = default;
};

}  // namespace corvexa::llm
