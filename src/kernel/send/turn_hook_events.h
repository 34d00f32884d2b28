#pragma once

// The operator hook events of a blocking LLM turn: "radur:start" before its
// agent loop runs and "radur:end" once the loop has finished, successfully
// or not. Streamed turns fire neither. Firing never waits and never fails.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "llm/completion.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

class CorvexaKernel;

inline constexpr std::string_view kRadurStartHook = "radur:start";
inline constexpr std::string_view kRadurEndHook = "radur:end";

// The start event's preview holds this many characters of the message.
inline constexpr std::size_t kHookMessagePreviewChars = 200;

// {"radur_id", "radur_name", "session_id", "message_preview"}.
Json radur_start_hook_data(const types::RadurId& radur, std::string_view name, const types::SessionId& session,
                           std::string_view message);

// {"radur_id", "radur_name", "session_id", "latency_ms", "success"}, then
// "input_tokens" and "output_tokens" when `usage` is given (a finished
// turn's).
Json radur_end_hook_data(const types::RadurId& radur, std::string_view name, const types::SessionId& session,
                         std::chrono::milliseconds latency, const std::optional<llm::TokenUsage>& usage);

// Non-blocking. Hands `event` and its data to the operator's hook programs.
void fire_radur_hook(CorvexaKernel& kernel, std::string_view event, const Json& data);

}  // namespace corvexa::kernel
