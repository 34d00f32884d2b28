#include "llm/openai/stream_state.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/log.h"
#include "core/serde/json_value.h"

namespace corvexa::llm::openai {
namespace {

using Level = core::log::Level;

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> count_of(const Json* v) {
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  const auto n = v->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

const std::string* string_of(const Json* v) { return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr; }

const std::string* nonempty_string(const Json* v) {
  const auto* s = string_of(v);
  return s && !s->empty() ? s : nullptr;
}

void send(StreamState& state, StreamEventSink& sink, StreamEvent event) {
  if (!sink.send(std::move(event))) state.receiver_dropped = true;
}

void record_usage(const Json& usage, StreamState& state) {
  if (auto n = count_of(member(usage, "prompt_tokens"))) state.usage.input_tokens = *n;
  std::uint64_t cached = 0;
  const Json* details_obj = member(usage, "prompt_tokens_details");
  const auto details = details_obj ? count_of(member(*details_obj, "cached_tokens")) : std::nullopt;
  if (details && *details != 0) {
    cached = *details;
  } else if (auto hit = count_of(member(usage, "prompt_cache_hit_tokens"))) {
    cached = *hit;
  }
  if (cached != 0) {
    state.usage.cache_read_input_tokens = cached;
    state.cached_prompt_tokens = cached;
  }
  if (auto n = count_of(member(usage, "completion_tokens"))) state.usage.output_tokens = *n;
}

// Status of a mid-stream error by its code or type text.
struct StatusNames {
  std::uint16_t status;
  std::array<std::string_view, 5> names;
};
constexpr StatusNames kErrorStatuses[] = {
    {429, {"429", "rate_limit_error", "rate_limit_exceeded"}},
    {402, {"402", "billing_error", "credit_exhausted", "insufficient_quota"}},
    {413, {"413", "context_length_exceeded"}},
    {404, {"404", "model_not_found", "model_not_available"}},
    {401, {"401", "403", "invalid_api_key", "authentication_error", "permission_error"}},
    {503, {"503", "529", "overloaded", "overloaded_error", "service_unavailable"}},
    {500, {"500", "502", "server_error", "internal_server_error"}},
};

std::optional<std::uint16_t> status_named(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  for (const auto& row : kErrorStatuses)
    if (std::ranges::find(row.names, std::string_view(*text)) != row.names.end()) return row.status;
  return std::nullopt;
}

// The API error of an error frame, or none when "error" is not one.
std::optional<LlmError> error_frame(const Json& error) {
  std::optional<std::string> message;
  if (const auto* m = nonempty_string(member(error, "message"))) {
    message = *m;
  } else if (error.is_string() && !error.get_ref<const std::string&>().empty()) {
    message = error.get<std::string>();
  }
  std::optional<std::string> type;
  if (const auto* t = string_of(member(error, "type"))) type = *t;
  std::optional<std::string> code;
  if (const auto* c = nonempty_string(member(error, "code"))) {
    code = *c;
  } else if (auto n = count_of(member(error, "code"))) {
    code = std::to_string(*n);
  } else if (auto e = count_of(&error)) {
    code = std::to_string(*e);
  }
  const bool frame = message || (type && !type->empty()) || code || error.is_number() ||
                     (error.is_array() && !error.empty());
  if (!frame) return std::nullopt;
  const std::uint16_t status = status_named(code).value_or(status_named(type).value_or(502));
  std::string text = message.value_or("provider error in stream");
  core::log::event(Level::Warn, "OpenAI-compatible provider sent a mid-stream error frame; surfacing as error",
                   {{"status", status}, {"error", text}});
  return LlmError{LlmError::Api{status, std::move(text), std::nullopt}};
}

void show_text(std::string_view text, StreamState& state, StreamEventSink& sink) {
  std::string shown = state.dsml_filter.process(text);
  if (!shown.empty()) send(state, sink, StreamEvent::TextDelta{std::move(shown)});
}

void handle_content(const std::string& content, StreamState& state, StreamEventSink& sink) {
  state.text_content += content;
  for (auto& action : state.think_filter.push(content)) {
    if (action.kind == FilterAction::Kind::Thinking) {
      send(state, sink, StreamEvent::ThinkingDelta{std::move(action.text)});
    } else {
      show_text(action.text, state, sink);
    }
  }
}

void handle_tool_delta(const Json& delta, StreamState& state, const CompatPolicy& policy, StreamEventSink& sink) {
  std::uint64_t index = count_of(member(delta, "index")).value_or(0);
  if (index > kMaxToolCallIndex) {
    core::log::event(Level::Warn, "Ignoring tool_call delta with out-of-range index", {{"index", index}});
    return;
  }
  if (state.tool_calls.size() <= index) state.tool_calls.resize(index + 1);
  auto& call = state.tool_calls[index];
  if (const auto* id = nonempty_string(member(delta, "id"))) call.id = *id;
  const Json* function = member(delta, "function");
  if (function) {
    if (const auto* name = nonempty_string(member(*function, "name"))) call.name = *name;
    if (const auto* args = string_of(member(*function, "arguments"))) call.arguments += *args;
  }
  if (call.id.empty() && !call.name.empty()) {
    if (auto id = policy.synthesize_streamed_tool_call_id("", call.name, index)) call.id = *std::move(id);
  }
  if (!call.started && !call.id.empty() && !call.name.empty()) {
    if (sink.send(StreamEvent::ToolUseStart{call.id, call.name})) {
      call.started = true;
    } else {
      state.receiver_dropped = true;
    }
  }
  if (call.started && call.arguments.size() > call.emitted_len) {
    if (sink.send(StreamEvent::ToolInputDelta{call.arguments.substr(call.emitted_len)})) {
      call.emitted_len = call.arguments.size();
    } else {
      state.receiver_dropped = true;
    }
  }
}

void handle_choice(const Json& choice, StreamState& state, const CompatPolicy& policy, StreamEventSink& sink) {
  static const Json kEmpty;
  const Json* delta_ptr = member(choice, "delta");
  const Json& delta = delta_ptr ? *delta_ptr : kEmpty;
  const Json* tool_calls = member(delta, "tool_calls");
  const bool has_tool_array = tool_calls && tool_calls->is_array();
  if (const auto* content = nonempty_string(member(delta, "content")); content && !has_tool_array)
    handle_content(*content, state, sink);
  const std::string* reasoning = nonempty_string(member(delta, "reasoning_content"));
  if (!reasoning) reasoning = nonempty_string(member(delta, "reasoning"));
  if (reasoning) {
    state.reasoning_content += *reasoning;
    send(state, sink, StreamEvent::ThinkingDelta{*reasoning});
  }
  if (has_tool_array)
    for (const auto& d : *tool_calls) handle_tool_delta(d, state, policy, sink);
  if (const auto* finish = string_of(member(choice, "finish_reason"))) state.finish_reason = *finish;
}

std::unexpected<LlmError> line_too_long(StreamState& state) {
  core::log::event(Level::Warn, "SSE line over the length limit; ending the stream",
                   {{"limit", kMaxSseLineBytes}, {"buffered", state.line_buffer.size()}});
  return std::unexpected(
      LlmError::http(fmt::format("SSE line exceeds the limit of {} bytes", kMaxSseLineBytes)));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

bool StreamState::is_empty() const {
  const bool complete_call = std::ranges::any_of(
      tool_calls, [](const StreamedToolCall& c) { return !c.id.empty() && !c.name.empty(); });
  return text_content.empty() && reasoning_content.empty() && !complete_call && usage.input_tokens == 0 &&
         usage.output_tokens == 0;
}

std::expected<void, LlmError> handle_stream_payload(const Json& payload, StreamState& state,
                                                    const CompatPolicy& policy, StreamEventSink& sink) {
  if (const Json* usage = member(payload, "usage")) record_usage(*usage, state);
  if (const Json* error = member(payload, "error")) {
    if (auto frame = error_frame(*error)) return std::unexpected(*std::move(frame));
  }
  const Json* choices = member(payload, "choices");
  if (!choices || !choices->is_array()) return {};
  for (const auto& choice : *choices) handle_choice(choice, state, policy, sink);
  return {};
}

std::expected<void, LlmError> feed_sse_chunk(std::string_view bytes, StreamState& state, const CompatPolicy& policy,
                                             StreamEventSink& sink) {
  ++state.chunks;
  state.line_buffer += state.decoder.decode(bytes);
  std::size_t start = 0;
  for (;;) {
    const auto newline = state.line_buffer.find('\n', std::max(start, state.line_scanned));
    if (newline == std::string::npos) break;
    if (newline - start > kMaxSseLineBytes) return line_too_long(state);
    std::string_view line(state.line_buffer.data() + start, newline - start);
    start = newline + 1;
    while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
    if (line.empty() || line.front() == ':') continue;
    ++state.sse_lines;
    if (!line.starts_with("data:")) continue;
    std::string_view data = line.substr(5);
    while (!data.empty() && is_space(data.front())) data.remove_prefix(1);
    if (data == "[DONE]") continue;
    auto payload = serde::parse_json_value(data);
    if (!payload) continue;
    if (auto handled = handle_stream_payload(*payload, state, policy, sink); !handled) {
      state.line_buffer.erase(0, start);
      state.line_scanned = 0;
      return handled;
    }
  }
  state.line_buffer.erase(0, start);
  state.line_scanned = state.line_buffer.size();
  if (state.line_buffer.size() > kMaxSseLineBytes) return line_too_long(state);
  return {};
}

}  // namespace corvexa::llm::openai
