#pragma once
// The request of the Anthropic messages API built from a CompletionRequest:
// the JSON body (conversation, tools, cache breakpoints, thinking and the
// sampling parameters the model accepts) and the model-family facts it rests
// on. Pure apart from log lines; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "llm/completion.h"
#include "types/message/message.h"

namespace corvexa::llm::anthropic {

inline constexpr std::string_view kMessagesPath = "/v1/messages";
inline constexpr std::string_view kApiVersion = "2023-06-01";
inline constexpr std::string_view kExtendedCacheBeta = "extended-cache-ttl-2025-04-11";
// The output limit used when the request resolves to none.
inline constexpr std::uint32_t kSafeMaxTokens = 8192;
// The smallest thinking budget that turns thinking on, and the room for the
// visible answer added above a budget.
inline constexpr std::uint32_t kMinThinkingBudget = 1024;
// Breakpoints of one request, the system block included.
inline constexpr std::uint32_t kMaxMessageBreakpoints = 3;

enum class ThinkingForm : std::uint8_t { Budget, Adaptive };

struct ModelFamily {
  ThinkingForm thinking = ThinkingForm::Budget;
  bool accepts_sampling = true;
};

// The model text lower-cased (ASCII), from its first "claude-" on; none when
// it holds no "claude-".
std::optional<std::string> canonical_id(std::string_view model);

// The thinking form and sampling rule of a model (longest matching prefix).
ModelFamily model_family(std::string_view model);

// True when prompt caching is on and the lifetime hint is exactly "1h".
bool request_uses_1h_cache(const CompletionRequest& request);

// Makes an object of a tool input (see openai::ensure_object).
Json ensure_object(Json value);

// One message of the conversation; none for a system message.
std::optional<Json> convert_message(const types::Message& message, std::string_view model);

// The JSON body; "stream" is left to the caller. Never fails.
Json build_anthropic_request(const CompletionRequest& request);

}  // namespace corvexa::llm::anthropic
