/*
 * Turns a provider's chat reply into a CompletionResponse, either from one JSON body or from the
 * state a stream has gathered. Both paths keep the same order: thinking and text blocks, then a
 * synthesized text if there is only reasoning, then tool calls, then DSML recovery over the
 * gathered content, and after that the stop reason, which depends on the calls found. The streamed
 * path first empties its filters and reports to the sink along the way.
 */
#include "llm/openai/reply.h"

#include <algorithm>

#include "core/log.h"
#include "core/serde/json_direct.h"
#include "core/serde/serde.h"
#include "llm/openai/dsml_filter.h"
#include "llm/openai/chat_records.h"
#include "llm/openai/reasoning_text.h"
#include "llm/openai/think_filter.h"
#include "llm/openai/tool_args.h"
#include "llm/openai/utf8_stream_decoder.h"

namespace corvexa::llm::openai {
namespace {

using core::log::Level;
using types::ContentBlock;

LlmError receiver_dropped() { return LlmError::http(std::string(kStreamReceiverDropped)); }

// A call is recorded twice, as a content block and in tool_calls. The block is built from copies
// first, because the second push moves the arguments away.
void append_tool_call(CompletionResponse& response, std::string id, std::string name, Json input) {
  response.content.push_back(ContentBlock::ToolUse{id, name, input, std::nullopt});
  response.tool_calls.push_back(types::ToolCall{std::move(id), std::move(name), std::move(input)});
}

// Thinking and visible text of a finished reply, in that order.
void add_text_blocks(CompletionResponse& response, const std::optional<std::string>& reasoning,
                     const std::optional<std::string>& content) {
  if (reasoning && !reasoning->empty()) response.content.push_back(ContentBlock::Thinking{*reasoning, std::nullopt});
  if (!content || content->empty()) return;
  auto split = extract_think_tags(*content);
  // A separate reasoning field takes precedence over reasoning found in think tags; the visible
  // part of the split is used in both cases.
  if (split.reasoning && !reasoning)
    response.content.push_back(ContentBlock::Thinking{*std::move(split.reasoning), std::nullopt});
  if (!split.visible.empty()) response.content.push_back(ContentBlock::Text{std::move(split.visible), std::nullopt});
}

}  // namespace

std::expected<CompletionResponse, LlmError> convert_reply(std::string_view body) {
  // The project's own reader: its nesting depth is bounded, a key given twice
  // is refused, and the records' rules apply to the text as it was written;
  // the record is read straight from the text, as every turn reads one.
  auto reply = serde::from_json_direct<ChatResponse>(body);
  if (!reply) return std::unexpected(LlmError{LlmError::Parse{valid_utf8(reply.error().display())}});
  // Only the first choice is converted, so an empty list leaves nothing to read and is reported as
  // a parse error.
  if (reply->choices.empty()) return std::unexpected(LlmError{LlmError::Parse{"No choices in response"}});
  const auto& choice = reply->choices.front();
  const auto& message = choice.message;
  CompletionResponse response;
  if (message.reasoning_content && !message.reasoning_content->empty())
    core::log::event(Level::Debug, "Captured reasoning_content from response",
                     {{"len", message.reasoning_content->size()}});
  add_text_blocks(response, message.reasoning_content, message.content);
  // Has to follow add_text_blocks, since it looks for a text block in the content gathered so far.
  response.text_synthesized_from_thinking =
      synthesize_thinking_only_text(response.content, message.tool_calls.has_value());
  for (const auto& call : message.tool_calls.value_or(std::vector<ChatToolCall>{})) {
    Json input = tool_input_from_arguments(call.function.arguments, call.function.name,
                                           "Malformed tool call arguments from LLM");
    append_tool_call(response, call.id, call.function.name, std::move(input));
  }
  if (recover_dsml_in_content(response.content, response.tool_calls)) {
    // Recovered calls outrank finish_reason: the reply may say "stop" and still carry calls in its
    // text.
    response.stop_reason = StopReason::ToolUse;
  } else {
    response.stop_reason = map_finish_reason(
        choice.finish_reason, response.tool_calls.empty() ? StopReason::EndTurn : StopReason::ToolUse);
  }
  std::uint64_t cached_for_log = 0;
  if (reply->usage) {
    const auto& u = *reply->usage;
    const std::uint64_t details = u.prompt_tokens_details ? u.prompt_tokens_details->cached_tokens : 0;
    cached_for_log = details;
    // The nested count wins when it is not zero, otherwise prompt_cache_hit_tokens is taken: 0 and
    // 300 give 300.
    response.usage = TokenUsage{u.prompt_tokens, u.completion_tokens, 0,
                                details != 0 ? details : u.prompt_cache_hit_tokens};
  }
  core::log::event(Level::Debug, "OpenAI-compatible usage",
                   {{"prompt_tokens", response.usage.input_tokens},
                    {"completion_tokens", response.usage.output_tokens},
                    {"cached_prompt_tokens", cached_for_log}});
  return response;
}


// A missing or unlisted reason yields the fallback, which the callers derive from whether there
// are tool calls. A listed one wins over it: "stop" gives EndTurn even when calls are present.
StopReason map_finish_reason(const std::optional<std::string>& finish_reason, StopReason fallback) {
  if (!finish_reason) return fallback;
  if (*finish_reason == "stop") return StopReason::EndTurn;
  if (*finish_reason == "tool_calls") return StopReason::ToolUse;
  if (*finish_reason == "length") return StopReason::MaxTokens;
  if (*finish_reason == "content_filter") return StopReason::Refusal;
  return fallback;
}

// Turns the state of a finished stream into the response, sending the closing
// events.
std::expected<CompletionResponse, LlmError> finish_stream(StreamState& state, const CompatPolicy& policy,
                                                          StreamEventSink& sink) {
  // Used for the text and thinking deltas, where a receiver that is gone ends the whole conversion
  // with an error.
  auto must_send = [&](StreamEvent e) -> std::expected<void, LlmError> {
    if (!sink.send(std::move(e))) return std::unexpected(receiver_dropped());
    return {};
  };
  // The think filter has to be emptied first, since its leftover text still passes through the
  // DSML filter, which may hold part of it back until its own flush.
  if (auto rest = state.think_filter.flush()) {
    if (rest->kind == FilterAction::Kind::Thinking) {
      if (auto s = must_send(StreamEvent::ThinkingDelta{rest->text}); !s) return std::unexpected(s.error());
    } else if (auto shown = state.dsml_filter.process(rest->text); !shown.empty()) {
      if (auto s = must_send(StreamEvent::TextDelta{std::move(shown)}); !s) return std::unexpected(s.error());
    }
  }
  if (auto held = state.dsml_filter.flush(); !held.empty()) {
    if (auto s = must_send(StreamEvent::TextDelta{std::move(held)}); !s) return std::unexpected(s.error());
  }
  CompletionResponse response;
  // Empty strings become none, so that reasoning inside think tags in the text is still picked up
  // when no separate reasoning arrived.
  add_text_blocks(response,
                  state.reasoning_content.empty() ? std::nullopt : std::optional<std::string>(state.reasoning_content),
                  state.text_content.empty() ? std::nullopt : std::optional<std::string>(state.text_content));
  const bool complete_calls = std::ranges::any_of(
      state.tool_calls, [](const StreamedToolCall& c) { return !c.id.empty() && !c.name.empty(); });
  response.text_synthesized_from_thinking = synthesize_thinking_only_text(response.content, complete_calls);
  for (std::size_t i = 0; i < state.tool_calls.size(); ++i) {
    const auto& call = state.tool_calls[i];
    // The position is passed along with id and name so that the policy can settle on an id even
    // for a call that came without one. None means that the call is skipped and appears neither in
    // the response nor in the closing events.
    auto id = policy.resolve_tool_call_id(call.id, call.name, i);
    if (!id) {
      core::log::event(Level::Warn, "Skipping streaming tool call with empty id or name",
                       {{"tool_id", call.id}, {"tool_name", call.name}});
      continue;
    }
    if (call.id.empty())
      core::log::event(Level::Warn, "Streaming tool call missing id (gateway dropped it) \u2014 synthesizing a stable id",
                       {{"tool_name", call.name}, {"synthesized_id", *id}});
    Json input = tool_input_from_arguments(call.arguments, call.name, "Malformed tool call arguments from LLM stream");
    append_tool_call(response, *id, call.name, input);
    // From here on the result of send is ignored, so a receiver that leaves now no longer costs
    // the caller the response.
    sink.send(StreamEvent::ToolUseEnd{*id, call.name, std::move(input)});
  }
  if (recover_dsml_in_content(response.content, response.tool_calls)) {
    response.stop_reason = StopReason::ToolUse;
  } else if (state.finish_reason == "tool_calls" && response.tool_calls.empty()) {
    // The provider announced calls, but none came or all were skipped; ToolUse would leave the
    // caller with nothing to run.
    response.stop_reason = StopReason::EndTurn;
  } else {
    response.stop_reason = map_finish_reason(
        state.finish_reason, response.tool_calls.empty() ? StopReason::EndTurn : StopReason::ToolUse);
  }
  response.usage = state.usage;
  core::log::event(Level::Debug, "OpenAI-compatible usage (stream)",
                   {{"prompt_tokens", state.usage.input_tokens},
                    {"completion_tokens", state.usage.output_tokens},
                    {"cached_prompt_tokens", state.cached_prompt_tokens}});
  sink.send(StreamEvent::ContentComplete{response.stop_reason, response.usage});
  return response;
}

}  // namespace corvexa::llm::openai
