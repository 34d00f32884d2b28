#pragma once
// Turning what a provider answered into a CompletionResponse: the whole body
// of a blocking reply, or the state a finished stream accumulated. Shared by
// the two paths of the chat-completions driver; any thread, one reply each.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "llm/completion.h"
#include "llm/llm_error.h"
#include "llm/openai/compat_policy.h"
#include "llm/openai/stream_state.h"

namespace corvexa::llm::openai {

// Stop reason of a chat-completions "finish_reason" (exact match); `fallback`
// for an absent or unknown one.
StopReason map_finish_reason(const std::optional<std::string>& finish_reason, StopReason fallback);

// The response of a blocking reply's body, or the Parse error of a body that
// is not JSON, does not fit the reply records or holds no choice.
std::expected<CompletionResponse, LlmError> convert_reply(std::string_view body);

// The response of a finished, non-empty stream. Sends the filters' remainders
// (a failed send ends with the kStreamReceiverDropped error), then one ToolUseEnd
// per kept tool call and the ContentComplete event (their failed sends are
// ignored).
std::expected<CompletionResponse, LlmError> finish_stream(StreamState& state, const CompatPolicy& policy,
                                                          StreamEventSink& sink);

}  // namespace corvexa::llm::openai
