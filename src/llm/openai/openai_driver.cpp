#include "llm/openai/openai_driver.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <random>

#include <fmt/format.h>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "core/serde/serde.h"
#include "llm/llm_errors.h"
#include "llm/openai/media_preprocess.h"
#include "llm/openai/oai_records.h"
#include "llm/openai/reasoning_text.h"
#include "llm/openai/rejection_ladder.h"
#include "llm/openai/request_trace.h"
#include "llm/openai/stream_state.h"
#include "llm/openai/think_filter.h"
#include "llm/openai/tool_args.h"

namespace corvexa::llm {

std::atomic<std::uint64_t> LLM_HTTP_TOTAL{0};
std::atomic<std::uint64_t> LLM_HTTP_FAIL{0};

namespace {

using core::log::Level;
using types::ContentBlock;
namespace http = core::http;

constexpr std::string_view kEmptyStream = "OpenAI-compatible SSE stream ended without content, tool calls, or usage";

std::string strip_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

LlmError http_error(std::string message) { return LlmError{LlmError::Http{std::move(message)}}; }

// Waits `delay` unless `stop` fires first; false when it fired.
bool sleep_for(std::chrono::milliseconds delay, const std::stop_token& stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, delay, [] { return false; }) && !stop.stop_requested();
}

bool transport_error_is_retryable(const http::HttpError& e) {
  return e.kind == http::HttpErrorKind::Timeout || e.kind == http::HttpErrorKind::Connect ||
         e.kind == http::HttpErrorKind::Transfer || is_transient(e.display());
}

std::chrono::milliseconds retry_after(const http::ResponseHead& head) {
  auto value = head.header("retry-after");
  if (!value) return {};
  const auto text = core::trim_white_space(*value);
  std::uint64_t secs = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), secs);
  if (ec != std::errc() || ptr != text.data() + text.size()) return {};
  return std::chrono::seconds(std::min<std::uint64_t>(secs, 86'400));
}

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
  if (split.reasoning && !reasoning)
    response.content.push_back(ContentBlock::Thinking{*std::move(split.reasoning), std::nullopt});
  if (!split.visible.empty()) response.content.push_back(ContentBlock::Text{std::move(split.visible), std::nullopt});
}

std::expected<CompletionResponse, LlmError> convert_reply(const std::string& body) {
  // The project's own reader: bounded depth, linear time, and a key given
  // twice is "duplicate field".
  auto reply = serde::from_json<OaiResponse>(body);
  if (!reply) return std::unexpected(LlmError{LlmError::Parse{reply.error().display()}});
  if (reply->choices.empty()) return std::unexpected(LlmError{LlmError::Parse{"No choices in response"}});
  const auto& choice = reply->choices.front();
  const auto& message = choice.message;
  CompletionResponse response;
  if (message.reasoning_content && !message.reasoning_content->empty())
    core::log::event(Level::Debug, "Captured reasoning_content from response",
                     {{"len", message.reasoning_content->size()}});
  add_text_blocks(response, message.reasoning_content, message.content);
  synthesize_thinking_only_text(response.content, message.tool_calls.has_value());
  for (const auto& call : message.tool_calls.value_or(std::vector<OaiToolCall>{})) {
    Json input = tool_input_from_arguments(call.function.arguments, call.function.name,
                                           "Malformed tool call arguments from LLM");
    append_tool_call(response, call.id, call.function.name, std::move(input));
  }
  if (recover_dsml_in_content(response.content, response.tool_calls)) {
    response.stop_reason = StopReason::ToolUse;
  } else {
    response.stop_reason = map_oai_finish_reason(
        choice.finish_reason, response.tool_calls.empty() ? StopReason::EndTurn : StopReason::ToolUse);
  }
  std::uint64_t cached_for_log = 0;
  if (reply->usage) {
    const auto& u = *reply->usage;
    const std::uint64_t details = u.prompt_tokens_details ? u.prompt_tokens_details->cached_tokens : 0;
    cached_for_log = details;
    response.usage = TokenUsage{u.prompt_tokens, u.completion_tokens, 0,
                                details != 0 ? details : u.prompt_cache_hit_tokens};
  }
  core::log::event(Level::Debug, "OpenAI-compatible usage",
                   {{"prompt_tokens", response.usage.input_tokens},
                    {"completion_tokens", response.usage.output_tokens},
                    {"cached_prompt_tokens", cached_for_log}});
  return response;
}

// Events of a stream into the caller's channel; a send that fails (receiver
// gone, or the call was cancelled) answers false.
class ChannelSink final : public StreamEventSink {
 public:
  ChannelSink(StreamSender& events, std::stop_token stop) : events_(events), stop_(std::move(stop)) {}
  bool send(StreamEvent event) override { return events_.send(std::move(event), stop_).has_value(); }

 private:
  StreamSender& events_;
  std::stop_token stop_;
};

// Turns the state of a finished stream into the response, sending the closing
// events.
std::expected<CompletionResponse, LlmError> finish_stream(StreamState& state, const CompatPolicy& policy,
                                                          StreamEventSink& sink) {
  auto must_send = [&](StreamEvent e) -> std::expected<void, LlmError> {
    if (!sink.send(std::move(e))) return std::unexpected(http_error(std::string(kStreamReceiverDropped)));
    return {};
  };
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
  add_text_blocks(response,
                  state.reasoning_content.empty() ? std::nullopt : std::optional<std::string>(state.reasoning_content),
                  state.text_content.empty() ? std::nullopt : std::optional<std::string>(state.text_content));
  const bool complete_calls = std::ranges::any_of(
      state.tool_calls, [](const StreamedToolCall& c) { return !c.id.empty() && !c.name.empty(); });
  synthesize_thinking_only_text(response.content, complete_calls);
  for (std::size_t i = 0; i < state.tool_calls.size(); ++i) {
    const auto& call = state.tool_calls[i];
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
    sink.send(StreamEvent::ToolUseEnd{*id, call.name, std::move(input)});
  }
  if (recover_dsml_in_content(response.content, response.tool_calls)) {
    response.stop_reason = StopReason::ToolUse;
  } else if (state.finish_reason == "tool_calls" && response.tool_calls.empty()) {
    response.stop_reason = StopReason::EndTurn;
  } else {
    response.stop_reason = map_oai_finish_reason(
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

void trace_request(std::string_view message, std::uint64_t seq, std::uint32_t attempt, std::uint64_t timeout_secs,
                   const http::Request& req) {
  if (!http_trace_enabled()) return;
  core::log::event(Level::Info, message,
                   {{"seq", seq}, {"attempt", attempt}, {"timeout_secs", timeout_secs},
                    {"body_bytes", req.body.size()}, {"url", req.url}});
}

void trace_head(std::string_view message, std::uint64_t seq, std::uint32_t attempt, const http::ResponseHead& head,
                std::chrono::steady_clock::time_point started) {
  if (!http_trace_enabled()) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  core::log::event(Level::Info, message,
                   {{"seq", seq}, {"attempt", attempt}, {"status", head.status}, {"version", head.version},
                    {"remote", head.remote}, {"elapsed_ms", elapsed.count()}});
}

void wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

}  // namespace

StopReason map_oai_finish_reason(const std::optional<std::string>& finish_reason, StopReason fallback) {
  if (!finish_reason) return fallback;
  if (*finish_reason == "stop") return StopReason::EndTurn;
  if (*finish_reason == "tool_calls") return StopReason::ToolUse;
  if (*finish_reason == "length") return StopReason::MaxTokens;
  if (*finish_reason == "content_filter") return StopReason::Refusal;
  return fallback;
}

std::string mask_proxy_url(std::string_view url) {
  const auto scheme = url.find("://");
  const auto host_start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const auto at = url.find('@', host_start);
  const auto slash = url.find('/', host_start);
  if (at == std::string_view::npos || (slash != std::string_view::npos && slash < at)) return std::string(url);
  return fmt::format("{}***@{}", url.substr(0, host_start), url.substr(at + 1));
}

OpenAIDriver::OpenAIDriver(std::string api_key, std::shared_ptr<http::HttpClient> client)
    : api_key_(std::move(api_key)), client_(std::move(client)) {}

OpenAIDriver::~OpenAIDriver() { wipe(api_key_); }

std::shared_ptr<http::HttpClient> OpenAIDriver::make_client(const std::optional<std::string>& proxy_url) {
  http::ClientOptions options;
  options.proxy = http::resolve_proxy({}, core::env_get);
  if (proxy_url) {
    if (http::is_valid_proxy_url(*proxy_url)) {
      options.proxy_override = *proxy_url;
    } else {
      core::log::event(Level::Warn, "Invalid per-provider proxy URL, using global proxy",
                       {{"url", mask_proxy_url(*proxy_url)}, {"error", "unsupported proxy scheme"}});
    }
  }
  return std::make_shared<http::HttpClient>(std::move(options));
}

std::shared_ptr<OpenAIDriver> OpenAIDriver::with_proxy_and_timeout(std::string api_key, std::string_view base_url,
                                                                   const std::optional<std::string>& proxy_url,
                                                                   std::optional<std::uint64_t> request_timeout_secs) {
  std::shared_ptr<OpenAIDriver> driver(new OpenAIDriver(std::move(api_key), make_client(proxy_url)));
  driver->base_url = strip_trailing_slashes(base_url);
  driver->request_timeout_secs = request_timeout_secs;
  return driver;
}

std::shared_ptr<OpenAIDriver> OpenAIDriver::new_azure_with_proxy(std::string api_key, std::string_view endpoint,
                                                                 std::string_view deployment,
                                                                 std::string_view api_version,
                                                                 const std::optional<std::string>& proxy_url) {
  std::shared_ptr<OpenAIDriver> driver(new OpenAIDriver(std::move(api_key), make_client(proxy_url)));
  driver->base_url = fmt::format("{}/openai/deployments/{}", strip_trailing_slashes(endpoint), deployment);
  driver->url_query = fmt::format("api-version={}", api_version);
  driver->api_key_header = true;
  return driver;
}

bool OpenAIDriver::reasoning_recently_rejected(const std::string& model) const {
  std::lock_guard lock(rejections_mutex_);
  auto it = reasoning_rejections_.find(model);
  return it != reasoning_rejections_.end() && std::chrono::steady_clock::now() - it->second < reasoning_rejection_ttl;
}

void OpenAIDriver::record_reasoning_effort_rejected(const std::string& model) {
  std::lock_guard lock(rejections_mutex_);
  reasoning_rejections_[model] = std::chrono::steady_clock::now();
}

std::expected<OaiRequest, LlmError> OpenAIDriver::prepare(const CompletionRequest& request) const {
  const RequestBuildContext ctx{base_url, sampling_backend, reasoning_recently_rejected(request.model)};
  return build_request(ctx, request);
}

std::uint64_t OpenAIDriver::timeout_for(const CompletionRequest& request) const {
  return request.timeout_secs.value_or(request_timeout_secs.value_or(kDefaultRequestTimeoutSecs));
}

http::Request OpenAIDriver::http_request(const CompletionRequest& request, const OaiRequest& chat,
                                         std::uint64_t timeout_secs) const {
  Json body = request_body_value(chat);
  merge_extra_body(chat.extra_body, body);
  policy->normalize_request_body(body);
  if (request_dump_enabled()) dump_outbound_body(body);
  http::Request out;
  out.method = http::Method::Post;
  out.url = base_url + "/chat/completions";
  if (url_query) out.url += "?" + *url_query;
  out.headers.emplace_back("content-type", "application/json");
  if (!api_key_.empty()) {
    if (api_key_header) {
      out.headers.emplace_back("api-key", api_key_);
    } else {
      out.headers.emplace_back("authorization", "Bearer " + api_key_);
    }
  }
  for (const auto& [name, value] : extra_headers) {
    const bool valid = !name.empty() && name.find_first_of(":\r\n ") == std::string::npos &&
                       value.find_first_of("\r\n") == std::string::npos;
    if (!valid) {
      core::log::event(Level::Warn, "extra header has invalid name or value; skipping");
      continue;
    }
    out.headers.emplace_back(name, value);
  }
  if (emit_caller_trace_headers) {
    if (request.radur_id) out.headers.emplace_back("x-corvexa-agent-id", *request.radur_id);
    if (request.session_id) out.headers.emplace_back("x-corvexa-session-id", *request.session_id);
    if (request.step_id) out.headers.emplace_back("x-corvexa-step-id", *request.step_id);
  }
  out.body = dump_json(body);
  out.deadline = http::Clock::now() + std::chrono::seconds(timeout_secs);
  return out;
}

LadderOutcome OpenAIDriver::ladder(const Rejection& rejection, OaiRequest& chat, std::uint32_t attempt,
                                   bool streaming, bool& tools_dropped) {
  const LadderContext ctx{attempt, max_retries, streaming, policy.get()};
  return run_rejection_ladder(rejection, chat, ctx, tools_dropped,
                              [this](const std::string& model) { record_reasoning_effort_rejected(model); });
}

CompletionResult OpenAIDriver::complete(CompletionRequest request) {
  preprocess_image_files(request);
  auto chat = prepare(request);
  if (!chat) return std::unexpected(chat.error());
  bool tools_dropped = false;
  const std::uint64_t timeout_secs = timeout_for(request);
  for (std::uint32_t attempt = 0; attempt <= max_retries; ++attempt) {
    auto http_req = http_request(request, *chat, timeout_secs);
    core::log::event(Level::Debug, "Sending OpenAI API request", {{"url", http_req.url}, {"attempt", attempt}});
    const auto started = std::chrono::steady_clock::now();
    const auto seq = ++LLM_HTTP_TOTAL;
    trace_request("llm-http request (complete)", seq, attempt, timeout_secs, http_req);
    auto reply = client_->send(http_req, request.stop);
    if (reply) trace_head("llm-http response head (complete)", seq, attempt, *reply, started);
    if (!reply) {
      if (reply.error().kind == http::HttpErrorKind::Cancelled)
        return std::unexpected(http_error(std::string(kRequestCancelled)));
      const auto failed = ++LLM_HTTP_FAIL;
      if (attempt < max_retries && transport_error_is_retryable(reply.error())) {
        const auto delay = jittered_backoff(attempt + 1, std::chrono::seconds(2), {});
        core::log::event(Level::Warn, "Transport error, retrying (complete)",
                         {{"seq", seq}, {"failed", failed}, {"attempt", attempt}, {"url", http_req.url},
                          {"error", reply.error().display()}, {"delay_ms", delay.count()}});
        if (!sleep_for(delay, request.stop)) return std::unexpected(http_error(std::string(kRequestCancelled)));
        continue;
      }
      core::log::event(Level::Warn, "Transport error, giving up (complete)",
                       {{"seq", seq}, {"failed", failed}, {"attempt", attempt}, {"url", http_req.url},
                        {"error", reply.error().display()}});
      return std::unexpected(http_error(reply.error().display()));
    }
    const auto status = static_cast<std::uint16_t>(reply->status);
    if (status == 429) {
      const auto hint = retry_after(*reply);
      if (attempt < max_retries) {
        const auto delay = jittered_backoff(attempt + 1, std::chrono::seconds(2), hint);
        core::log::event(Level::Warn, "Rate limited, retrying", {{"status", status}, {"delay_ms", delay.count()}});
        if (!sleep_for(delay, request.stop)) return std::unexpected(http_error(std::string(kRequestCancelled)));
        continue;
      }
      return std::unexpected(LlmError{LlmError::RateLimited{static_cast<std::uint64_t>(hint.count()), std::nullopt}});
    }
    if (!reply->is_success()) {
      auto outcome = ladder({status, reply->body}, *chat, attempt, false, tools_dropped);
      if (auto* error = std::get_if<LlmError>(&outcome)) return std::unexpected(std::move(*error));
      if (auto* recovered = std::get_if<LadderRecovered>(&outcome)) return std::move(recovered->response);
      if (!sleep_for(std::get<LadderRetry>(outcome).delay, request.stop))
        return std::unexpected(http_error(std::string(kRequestCancelled)));
      continue;
    }
    if (tools_dropped) return std::unexpected(LlmError{LlmError::ToolsUnsupported{chat->model}});
    return convert_reply(reply->body);
  }
  return std::unexpected(LlmError{LlmError::Api{0, "Max retries exceeded", std::nullopt}});
}

CompletionResult OpenAIDriver::stream(CompletionRequest request, StreamSender events) {
  preprocess_image_files(request);
  auto chat = prepare(request);
  if (!chat) return std::unexpected(chat.error());
  chat->stream = true;
  chat->stream_options = Json{{"include_usage", true}};
  bool tools_dropped = false;
  const std::uint64_t timeout_secs = timeout_for(request);
  ChannelSink sink(events, request.stop);
  for (std::uint32_t attempt = 0; attempt <= max_retries; ++attempt) {
    auto http_req = http_request(request, *chat, timeout_secs);
    core::log::event(Level::Debug, "Sending OpenAI streaming request", {{"url", http_req.url}, {"attempt", attempt}});
    const auto started = std::chrono::steady_clock::now();
    const auto seq = ++LLM_HTTP_TOTAL;
    trace_request("llm-http request (stream)", seq, attempt, timeout_secs, http_req);

    StreamState state;
    int status = 0;
    std::string rejected_body;
    std::optional<LlmError> stream_error;
    bool stopped_for_tools = false;
    http::StreamHandler handler;
    handler.on_head = [&](const http::ResponseHead& head) {
      status = head.status;
      trace_head("llm-http response head (stream)", seq, attempt, head, started);
    };
    handler.on_chunk = [&](std::string_view bytes) {
      if (status < 200 || status > 299) {
        if (status != 429) rejected_body.append(bytes);
        return true;
      }
      if (tools_dropped) {
        stopped_for_tools = true;
        return false;
      }
      if (state.receiver_dropped) {
        core::log::event(Level::Debug, "streaming receiver dropped; cancelling OpenAI-compatible LLM stream");
        return false;
      }
      if (auto fed = feed_sse_chunk(bytes, state, *policy, sink); !fed) {
        stream_error = fed.error();
        return false;
      }
      return true;
    };
    auto head = client_->send_streaming(http_req, handler, request.stop);
    if (request.stop.stop_requested()) return std::unexpected(http_error(std::string(kRequestCancelled)));
    if (stream_error) return std::unexpected(*std::move(stream_error));
    if (!head && head.error().kind != http::HttpErrorKind::Stopped) {
      if (status >= 200 && status <= 299) return std::unexpected(http_error(head.error().display()));
      const auto failed = ++LLM_HTTP_FAIL;
      if (attempt < max_retries && transport_error_is_retryable(head.error())) {
        const auto delay = jittered_backoff(attempt + 1, std::chrono::seconds(2), {});
        core::log::event(Level::Warn, "Transport error, retrying (stream)",
                         {{"seq", seq}, {"failed", failed}, {"attempt", attempt}, {"url", http_req.url},
                          {"error", head.error().display()}, {"delay_ms", delay.count()}});
        if (!sleep_for(delay, request.stop)) return std::unexpected(http_error(std::string(kRequestCancelled)));
        continue;
      }
      core::log::event(Level::Warn, "Transport error, giving up (stream)",
                       {{"seq", seq}, {"failed", failed}, {"attempt", attempt}, {"url", http_req.url},
                        {"error", head.error().display()}});
      return std::unexpected(http_error(head.error().display()));
    }
    if (status == 429) {
      const auto hint = head ? retry_after(*head) : std::chrono::milliseconds{};
      if (attempt < max_retries) {
        const auto delay = jittered_backoff(attempt + 1, std::chrono::seconds(2), hint);
        core::log::event(Level::Warn, "Rate limited (stream), retrying",
                         {{"status", status}, {"delay_ms", delay.count()}});
        if (!sleep_for(delay, request.stop)) return std::unexpected(http_error(std::string(kRequestCancelled)));
        continue;
      }
      return std::unexpected(LlmError{LlmError::RateLimited{static_cast<std::uint64_t>(hint.count()), std::nullopt}});
    }
    if (status < 200 || status > 299) {
      auto outcome = ladder({static_cast<std::uint16_t>(status), rejected_body}, *chat, attempt, true, tools_dropped);
      if (auto* error = std::get_if<LlmError>(&outcome)) return std::unexpected(std::move(*error));
      if (auto* recovered = std::get_if<LadderRecovered>(&outcome)) return std::move(recovered->response);
      if (!sleep_for(std::get<LadderRetry>(outcome).delay, request.stop))
        return std::unexpected(http_error(std::string(kRequestCancelled)));
      continue;
    }
    if (tools_dropped || stopped_for_tools) return std::unexpected(LlmError{LlmError::ToolsUnsupported{chat->model}});

    state.line_buffer += state.decoder.finish();
    if (state.receiver_dropped) return std::unexpected(http_error(std::string(kStreamReceiverDropped)));
    if (state.is_empty()) {
      core::log::event(Level::Warn, "SSE stream returned empty: 0 content, 0 tokens \u2014 likely a silently failed request",
                       {{"chunks", state.chunks}, {"sse_lines", state.sse_lines},
                        {"finish", state.finish_reason.value_or("none")},
                        {"buffer_remaining", state.line_buffer.size()}});
      if (attempt < max_retries) {
        const auto delay = jittered_backoff(attempt + 1, std::chrono::seconds(2), {});
        core::log::event(Level::Warn, "Empty SSE stream, retrying", {{"attempt", attempt}, {"delay_ms", delay.count()}});
        if (!sleep_for(delay, request.stop)) return std::unexpected(http_error(std::string(kRequestCancelled)));
        continue;
      }
      return std::unexpected(http_error(std::string(kEmptyStream)));
    }
    core::log::event(Level::Debug, "SSE stream completed",
                     {{"chunks", state.chunks}, {"sse_lines", state.sse_lines}, {"text_len", state.text_content.size()},
                      {"reasoning_len", state.reasoning_content.size()}, {"tool_count", state.tool_calls.size()},
                      {"finish", state.finish_reason.value_or("none")}, {"input_tokens", state.usage.input_tokens},
                      {"output_tokens", state.usage.output_tokens}, {"buffer_remaining", state.line_buffer.size()}});
    return finish_stream(state, *policy, sink);
  }
  return std::unexpected(LlmError{LlmError::Api{0, "Max retries exceeded", std::nullopt}});
}

}  // namespace corvexa::llm
