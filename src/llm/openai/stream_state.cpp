/*
 * Turns the raw bytes of a streamed reply into events while keeping the full reply in StreamState.
 * Bytes are decoded, cut at line feeds, stripped of the "data:" prefix and parsed onto one reused
 * tape; usage is taken first, then an error frame, then the deltas of each choice. Visible text
 * passes through the think filter and then the DSML filter, while tool calls are assembled by
 * index. State carries over between reads, so chunks must be fed in arrival order to the same
 * state. A consumer that has gone away only sets a flag here; parsing and accumulation go on.
 */
#include "llm/openai/stream_state.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/log.h"

namespace corvexa::llm::openai {
namespace {

using Level = core::log::Level;
using Ref = serde::JsonTape::Ref;

// The members read at each level of a payload, looked up in one pass.
template <std::size_t N>
using Keys = std::array<std::string_view, N>;
// The order of names in these tables is a contract: each members() result is unpacked by position,
// so reordering a table means reordering the bindings that use it.
constexpr Keys<3> kPayloadKeys = {"usage", "error", "choices"};
constexpr Keys<2> kChoiceKeys = {"delta", "finish_reason"};
constexpr Keys<4> kDeltaKeys = {"tool_calls", "content", "reasoning_content", "reasoning"};
constexpr Keys<3> kToolDeltaKeys = {"index", "id", "function"};
constexpr Keys<2> kFunctionKeys = {"name", "arguments"};
constexpr Keys<4> kUsageKeys = {"prompt_tokens", "prompt_tokens_details", "prompt_cache_hit_tokens",
                                "completion_tokens"};
constexpr Keys<3> kErrorKeys = {"message", "type", "code"};

std::optional<std::uint64_t> count_of(Ref v) {
  if (v.kind() != serde::Kind::UInt) return std::nullopt;  // Int is always negative
  return v.as_uint();
}

std::optional<std::string_view> string_of(Ref v) {
  if (!v.is_string()) return std::nullopt;
  return v.as_string();
}

// Treats an empty string like a missing member, so a blank id, name or text in a later delta
// cannot overwrite or emit anything.
std::optional<std::string_view> nonempty_string(Ref v) {
  auto s = string_of(v);
  return s && !s->empty() ? s : std::nullopt;
}

void send(StreamState& state, StreamEventSink& sink, StreamEvent event) {
  if (!sink.send(std::move(event))) state.receiver_dropped = true;
}

void record_usage(Ref usage, StreamState& state) {
  const auto [prompt, prompt_details, cache_hit, completion] = usage.members(kUsageKeys);
  if (auto n = count_of(prompt)) state.usage.input_tokens = *n;
  std::uint64_t cached = 0;
  // The nested count wins unless it is missing or 0; then the flat one is tried. With
  // cached_tokens 0 and prompt_cache_hit_tokens 64, the result is 64.
  const auto details = count_of(prompt_details["cached_tokens"]);
  if (details && *details != 0) {
    cached = *details;
  } else if (auto hit = count_of(cache_hit)) {
    cached = *hit;
  }
  // Zero is not stored, so a later usage report without cache figures keeps the count from an
  // earlier one.
  if (cached != 0) {
    state.usage.cache_read_input_tokens = cached;
    state.cached_prompt_tokens = cached;
  }
  if (auto n = count_of(completion)) state.usage.output_tokens = *n;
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
  // Rows with fewer than five names are padded with empty views, so without this check an empty
  // text would match the first row and come back as 429.
  if (!text || text->empty()) return std::nullopt;
  for (const auto& row : kErrorStatuses)
    if (std::ranges::find(row.names, std::string_view(*text)) != row.names.end()) return row.status;
  return std::nullopt;
}

// The API error of an error frame, or none when "error" is not one.
std::optional<LlmError> error_frame(Ref error) {
  const auto [message_member, type_member, code_member] = error.members(kErrorKeys);
  std::optional<std::string> message;
  if (auto m = nonempty_string(message_member)) {
    message = std::string(*m);
  } else if (auto whole = nonempty_string(error)) {
    message = std::string(*whole);
  }
  std::optional<std::string> type;
  if (auto t = string_of(type_member)) type = std::string(*t);
  std::optional<std::string> code;
  // The code may be a string, a number, or the error value itself: both {"code": 429} and a bare
  // 429 become "429", which the table can look up.
  if (auto c = nonempty_string(code_member)) {
    code = std::string(*c);
  } else if (auto n = count_of(code_member)) {
    code = std::to_string(*n);
  } else if (auto e = count_of(error)) {
    code = std::to_string(*e);
  }
  // Null, false, an empty string, an empty array and an object with none of the three members
  // filled are not errors, so a payload carrying "error": null is handled as usual.
  const bool frame = message || (type && !type->empty()) || code || error.is_number() ||
                     (error.is_array() && error.size() != 0);
  if (!frame) return std::nullopt;
  // The code is looked up before the type, and 502 stands when neither is listed: an unlisted code
  // with type "rate_limit_error" gives 429, the same code with no type gives 502.
  const std::uint16_t status = status_named(code).value_or(status_named(type).value_or(502));
  std::string text = message.value_or("provider error in stream");
  core::log::event(Level::Warn, "OpenAI-compatible provider sent a mid-stream error frame; surfacing as error",
                   {{"status", status}, {"error", text}});
  return LlmError{LlmError::Api{status, std::move(text), std::nullopt}};
}

void show_text(std::string_view text, StreamState& state, StreamEventSink& sink) {
  // The filter can return nothing for a fragment, in which case no event is sent.
  std::string shown = state.dsml_filter.process(text);
  if (!shown.empty()) send(state, sink, StreamEvent::TextDelta{std::move(shown)});
}

void handle_content(std::string_view content, StreamState& state, StreamEventSink& sink) {
  // The raw fragment is stored before filtering, so text_content still holds the think tags and
  // what is inside them; that thinking is sent as events but not added to reasoning_content.
  state.text_content += content;
  state.think_filter.push(content, [&](FilterAction::Kind kind, std::string_view text) {
    if (kind == FilterAction::Kind::Thinking) {
      send(state, sink, StreamEvent::ThinkingDelta{std::string(text)});
    } else {
      show_text(text, state, sink);
    }
  });
}

void handle_tool_delta(Ref delta, StreamState& state, const CompatPolicy& policy, StreamEventSink& sink) {
  const auto [index_member, id, function] = delta.members(kToolDeltaKeys);
  std::uint64_t index = count_of(index_member).value_or(0);
  // Checked before the resize below, since the index comes from the provider and sets the vector's
  // size: at most 256 entries can exist.
  if (index > kMaxToolCallIndex) {
    core::log::event(Level::Warn, "Ignoring tool_call delta with out-of-range index", {{"index", index}});
    return;
  }
  // Indexes may arrive with gaps. A first delta for index 2 also creates empty entries 0 and 1,
  // which have no id or name and so do not count as complete calls in is_empty().
  if (state.tool_calls.size() <= index) state.tool_calls.resize(index + 1);
  auto& call = state.tool_calls[index];
  // A non-empty id or name replaces the earlier one, whereas argument fragments are appended.
  if (auto text = nonempty_string(id)) call.id = *text;
  const auto [name, arguments] = function.members(kFunctionKeys);
  if (auto text = nonempty_string(name)) call.name = *text;
  if (auto text = string_of(arguments)) call.arguments += *text;
  if (call.id.empty() && !call.name.empty()) {
    if (auto id = policy.synthesize_streamed_tool_call_id("", call.name, index)) call.id = *std::move(id);
  }
  // The start event needs both id and name and goes out once. Arguments that come earlier pile up
  // unsent until then, so no input delta precedes its start.
  if (!call.started && !call.id.empty() && !call.name.empty()) {
    if (sink.send(StreamEvent::ToolUseStart{call.id, call.name})) {
      call.started = true;
    } else {
      state.receiver_dropped = true;
    }
  }
  // Sends only the bytes past emitted_len. If 4 bytes arrived before the name and 3 come with it,
  // one delta carries all 7 and emitted_len becomes 7. After a failed send the mark stays put, so
  // those bytes still count as unsent.
  if (call.started && call.arguments.size() > call.emitted_len) {
    if (sink.send(StreamEvent::ToolInputDelta{call.arguments.substr(call.emitted_len)})) {
      call.emitted_len = call.arguments.size();
    } else {
      state.receiver_dropped = true;
    }
  }
}

void handle_choice(Ref choice, StreamState& state, const CompatPolicy& policy, StreamEventSink& sink) {
  const auto [delta, finish] = choice.members(kChoiceKeys);
  const auto [tool_calls, content, reasoning_content, reasoning_member] = delta.members(kDeltaKeys);
  const bool has_tool_array = tool_calls.is_array();
  // Content beside a tool_calls array, even an empty one, is neither stored nor shown; a null
  // tool_calls does not suppress it.
  if (auto text = nonempty_string(content); text && !has_tool_array) handle_content(*text, state, sink);
  // Only one of the two reasoning members is used, so a provider that fills both does not have its
  // reasoning doubled.
  auto reasoning = nonempty_string(reasoning_content);
  if (!reasoning) reasoning = nonempty_string(reasoning_member);
  if (reasoning) {
    state.reasoning_content += *reasoning;
    send(state, sink, StreamEvent::ThinkingDelta{std::string(*reasoning)});
  }
  for (Ref d : tool_calls.elements()) handle_tool_delta(d, state, policy, sink);
  // A null finish_reason leaves the stored one alone; with several strings the last one stays.
  if (auto text = string_of(finish)) state.finish_reason = std::string(*text);
}

// Handles the payload now on `state.payload`.
std::expected<void, LlmError> handle_payload(StreamState& state, const CompatPolicy& policy, StreamEventSink& sink) {
  const auto [usage, error, choices] = state.payload.root().members(kPayloadKeys);
  // Usage is recorded before the error check, so token counts sent along with an error frame are
  // kept; the choices of such a payload are not read.
  if (usage.exists()) record_usage(usage, state);
  if (auto frame = error_frame(error)) return std::unexpected(*std::move(frame));
  for (Ref choice : choices.elements()) handle_choice(choice, state, policy, sink);
  return {};
}

// The log reports the size of line_buffer, so callers put the offending text there before calling.
std::unexpected<LlmError> line_too_long(StreamState& state) {
  core::log::event(Level::Warn, "SSE line over the length limit; ending the stream",
                   {{"limit", kMaxSseLineBytes}, {"buffered", state.line_buffer.size()}});
  return std::unexpected(
      LlmError::http(fmt::format("SSE line exceeds the limit of {} bytes", kMaxSseLineBytes)));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Handles one complete line, its line feed cut off ("[DONE]" and payloads
// that are not JSON are skipped, as the reply's own reader would refuse them;
// comments and blank lines are not counted).
std::expected<void, LlmError> handle_line(std::string_view line, StreamState& state, const CompatPolicy& policy,
                                          StreamEventSink& sink) {
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  if (line.empty() || line.front() == ':') return {};
  ++state.sse_lines;
  if (!line.starts_with("data:")) return {};
  std::string_view data = line.substr(5);
  while (!data.empty() && is_space(data.front())) data.remove_prefix(1);
  if (data == "[DONE]") return {};
  if (!state.payload.parse(data)) return {};
  return handle_payload(state, policy, sink);
}

}  // namespace

bool StreamState::is_empty() const {
  const bool complete_call = std::ranges::any_of(
      tool_calls, [](const StreamedToolCall& c) { return !c.id.empty() && !c.name.empty(); });
  return text_content.empty() && reasoning_content.empty() && !complete_call && usage.input_tokens == 0 &&
         usage.output_tokens == 0;
}

std::expected<void, LlmError> handle_stream_payload(const Json& payload, StreamState& state,
                                                    const CompatPolicy& policy, StreamEventSink& sink) {
  // The value is written out and parsed again so that both entry points share handle_payload,
  // which reads from the tape.
  const std::string text = dump_json(payload);
  if (!state.payload.parse(text)) return {};
  return handle_payload(state, policy, sink);
}

std::expected<void, LlmError> feed_sse_chunk(std::string_view bytes, StreamState& state, const CompatPolicy& policy,
                                             StreamEventSink& sink) {
  ++state.chunks;
  // Lines are taken from the read's own text where they lie whole in it; only
  // a line cut by the end of a read is copied, to be completed by the next.
  const std::string_view text = state.decoder.decode_span(bytes, state.decoded);
  std::size_t start = 0;
  // Completes the line left by the previous read. With "data: {" held and "}\n\n" arriving, "}" is
  // appended, the line is handled, and start becomes 2, where the loop below finds the blank line.
  if (!state.line_buffer.empty()) {
    const auto newline = text.find('\n');
    state.line_buffer.append(text.substr(0, newline == std::string_view::npos ? text.size() : newline));
    // Tested before the line feed is considered, so the limit holds for a line just completed as
    // well as for one still growing over many reads.
    if (state.line_buffer.size() > kMaxSseLineBytes) return line_too_long(state);
    if (newline == std::string_view::npos) {
      state.line_scanned = state.line_buffer.size();
      return {};
    }
    start = newline + 1;
    auto handled = handle_line(state.line_buffer, state, policy, sink);
    // Must follow handle_line, which reads a view of this same buffer. The unread rest is stored
    // here for the error return; on success it is cleared again, as the loop reads it from `text`.
    state.line_buffer.assign(text.substr(start));
    if (!handled) {
      state.line_scanned = 0;
      return handled;
    }
    state.line_buffer.clear();
  }
  for (;;) {
    const auto newline = text.find('\n', start);
    if (newline == std::string_view::npos) break;
    // The line feed is not counted: a line of exactly kMaxSseLineBytes passes, one byte more
    // fails.
    if (newline - start > kMaxSseLineBytes) {
      state.line_buffer.assign(text.substr(start));
      return line_too_long(state);
    }
    auto handled = handle_line(text.substr(start, newline - start), state, policy, sink);
    // Advanced before the error check, so after a failure line_buffer holds only what follows the
    // failing line. That rest may contain line feeds, hence line_scanned is 0.
    start = newline + 1;
    if (!handled) {
      state.line_buffer.assign(text.substr(start));
      state.line_scanned = 0;
      return handled;
    }
  }
  // The unfinished tail is copied because `text` may point into the caller's bytes, which need not
  // outlive this call. The loop found no line feed in it, so all of it counts as scanned.
  state.line_buffer.assign(text.substr(start));
  state.line_scanned = state.line_buffer.size();
  if (state.line_buffer.size() > kMaxSseLineBytes) return line_too_long(state);
  return {};
}

}  // namespace corvexa::llm::openai
