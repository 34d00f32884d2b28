#include "llm/chatgpt/chatgpt_driver.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/env.h"
#include "core/http/proxied_client.h"
#include "core/http/status_text.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "core/utf8.h"
#include "llm/openai/utf8_stream_decoder.h"
#include "llm/provider_error_text.h"
#include "llm/trace_headers.h"

namespace corvexa::llm::chatgpt {
namespace {

using Level = core::log::Level;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kMissingToken =
    "ChatGPT session token not set or expired. Run `corvexa auth chatgpt` to re-authenticate";
constexpr std::string_view kNoRefreshToken =
    "ChatGPT session token was rejected and no refresh token is available. Run `corvexa auth chatgpt` to "
    "re-authenticate.";
constexpr std::string_view kEmptyRefreshToken =
    "ChatGPT session token was rejected and the refresh token is empty. Run `corvexa auth chatgpt` to "
    "re-authenticate.";
constexpr std::string_view kJsonOnly =
    "\n\nIMPORTANT: You MUST respond with valid JSON only. Do not include any text outside the JSON object.";
// An event line longer than this without a line feed ends the stream.
constexpr std::size_t kMaxSseLineBytes = 8 * 1024 * 1024;

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string string_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<std::size_t> index_member(const Json& object) {
  const Json* value = member(object, "output_index");
  if (!value || !value->is_number_integer() || value->get<std::int64_t>() < 0) return std::nullopt;
  return static_cast<std::size_t>(value->get<std::int64_t>());
}

// `text` as one value of a form body: unreserved characters as they are,
// every other byte as %XX.
std::string form_encoded(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Json parse_arguments(std::string_view text, std::string_view warning) {
  auto value = core::serde::parse_json_value(text);
  if (value) return std::move(*value);
  core::log::event(Level::Warn, fmt::format("{}: {}", warning, value.error().display()));
  return Json::object();
}

TokenUsage parse_responses_usage(const Json& usage) {
  const auto count = [](const Json* value) -> std::uint64_t {
    if (!value || !value->is_number_integer() || value->get<std::int64_t>() < 0) return 0;
    return value->get<std::uint64_t>();
  };
  TokenUsage out;
  if (!usage.is_object()) return out;
  out.input_tokens = count(member(usage, "input_tokens"));
  out.output_tokens = count(member(usage, "output_tokens"));
  if (const Json* details = member(usage, "input_tokens_details")) out.cache_read_input_tokens = count(member(*details, "cached_tokens"));
  return out;
}

}  // namespace

class ChatGptDriver::SseReader {
 public:
  SseReader(StreamSender* events, std::stop_token stop) : events_(events), stop_(std::move(stop)) {}

  // One body chunk; false once reading must stop.
  bool feed(std::string_view chunk) {
    if (receiver_dropped_) {
      core::log::event(Level::Debug, "streaming receiver dropped; cancelling ChatGPT LLM stream");
      return false;
    }
    decoder_.decode(chunk, buffer_);
    std::size_t start = 0;
    for (std::size_t end; (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line(buffer_.data() + start, end - start);
      while (line.ends_with('\r')) line.remove_suffix(1);
      if (!handle_line(line)) return false;
    }
    buffer_.erase(0, start);
    if (buffer_.size() > kMaxSseLineBytes) {
      failure_ = LlmError::http("SSE stream error: event line too long");
      return false;
    }
    return true;
  }

  CompletionResult finish() {
    if (failure_) return std::unexpected(std::move(*failure_));
    CompletionResponse response;
    if (!reasoning_.empty()) response.content.push_back(types::ContentBlock{types::ContentBlock::Thinking{reasoning_, {}}});
    if (!text_.empty()) response.content.push_back(types::ContentBlock{types::ContentBlock::Text{text_, std::nullopt}});
    for (const Slot& slot : slots_) {
      if (slot.call_id.empty()) continue;
      response.tool_calls.push_back(types::ToolCall{
          slot.call_id, slot.name,
          parse_arguments(slot.arguments, "ChatGPT: failed to parse accumulated tool call arguments")});
    }
    if (response.tool_calls.empty() && response.content.empty()) {
      if (!completed_) return std::unexpected(LlmError{LlmError::Parse{"No response.completed event found in SSE stream"}});
      backfill(*completed_, response);
    }
    if (!response.tool_calls.empty()) stop_reason_ = StopReason::ToolUse;
    response.stop_reason = stop_reason_;
    response.usage = usage_;
    return response;
  }

 private:
  struct Slot {
    std::string call_id;
    std::string name;
    std::string arguments;
    bool finished = false;
  };

  void send(StreamEvent event) {
    if (events_ == nullptr || receiver_dropped_) return;
    if (!send_event(*events_, std::move(event), stop_)) receiver_dropped_ = true;
  }

  bool handle_line(std::string_view line) {
    if (!line.starts_with("data:")) return true;
    const std::string_view data = core::trim_white_space(line.substr(5));
    if (data == "[DONE]") return true;
    auto parsed = core::serde::parse_json_value(data);
    if (!parsed) {
      core::log::event(Level::Warn, "ChatGPT SSE: failed to parse JSON event: " + parsed.error().display());
      return true;
    }
    const Json& event = *parsed;
    if (!event.is_object() || !event.contains("type")) return true;
    const std::string type = string_member(event, "type");
    const Json* delta = member(event, "delta");
    if (type == "response.output_text.delta") {
      if (!delta || !delta->is_string()) return true;
      text_ += delta->get_ref<const std::string&>();
      send(StreamEvent::TextDelta{delta->get<std::string>()});
    } else if (type == "response.reasoning.delta" || type == "response.reasoning_summary_text.delta") {
      if (!delta || !delta->is_string()) return true;
      reasoning_ += delta->get_ref<const std::string&>();
      send(StreamEvent::ThinkingDelta{delta->get<std::string>()});
    } else if (type == "response.output_item.added") {
      const Json* item = member(event, "item");
      if (!item || string_member(*item, "type") != "function_call") return true;
      const std::size_t index = index_member(event).value_or(slots_.size());
      if (index >= kMaxResponsesToolSlots) {
        core::log::event(Level::Warn, "Ignoring function_call item with out-of-range output_index",
                         {{"output_index", index}});
        return true;
      }
      if (slots_.size() <= index) slots_.resize(index + 1);
      slots_[index] = Slot{string_member(*item, "call_id"), string_member(*item, "name"), {}, false};
      send(StreamEvent::ToolUseStart{slots_[index].call_id, slots_[index].name});
    } else if (type == "response.function_call_arguments.delta") {
      if (!delta || !delta->is_string()) return true;
      const std::size_t index = index_member(event).value_or(0);
      if (index < slots_.size()) slots_[index].arguments += delta->get_ref<const std::string&>();
      send(StreamEvent::ToolInputDelta{delta->get<std::string>()});
    } else if (type == "response.function_call_arguments.done") {
      const std::size_t index = index_member(event).value_or(0);
      if (index >= slots_.size()) return true;
      Slot& slot = slots_[index];
      slot.finished = true;
      send(StreamEvent::ToolUseEnd{slot.call_id, slot.name,
                                   parse_arguments(slot.arguments, "ChatGPT SSE: failed to parse tool call arguments")});
    } else if (type == "response.output_item.done") {
      const Json* item = member(event, "item");
      if (!item || string_member(*item, "type") != "function_call") return true;
      const std::size_t index = index_member(event).value_or(0);
      if (index >= slots_.size() || slots_[index].finished || slots_[index].call_id.empty()) return true;
      const Slot& slot = slots_[index];
      send(StreamEvent::ToolUseEnd{
          slot.call_id, slot.name,
          parse_arguments(slot.arguments, "ChatGPT SSE: failed to parse tool call arguments in output_item.done")});
    } else if (type == "response.completed") {
      const Json* response = member(event, "response");
      if (!response) return true;
      if (const Json* usage = member(*response, "usage")) usage_ = parse_responses_usage(*usage);
      const Json* details = member(*response, "incomplete_details");
      if (details && string_member(*details, "reason") == "content_filter") {
        stop_reason_ = StopReason::Refusal;
      } else if (string_member(*response, "status") == "incomplete") {
        stop_reason_ = StopReason::MaxTokens;
      } else {
        stop_reason_ = StopReason::EndTurn;
      }
      completed_ = *response;
    } else if (type == "error") {
      const Json* error = member(event, "error");
      const Json* message = error ? member(*error, "message") : nullptr;
      failure_ = LlmError::api(500, message && message->is_string() ? message->get<std::string>() : "unknown error");
      return false;
    }
    return true;
  }

  static void backfill(const Json& completed, CompletionResponse& response) {
    const Json* output = member(completed, "output");
    if (!output || !output->is_array()) return;
    for (const Json& element : *output) {
      const std::string type = string_member(element, "type");
      if (type == "message") {
        if (const Json* content = member(element, "content"); content && content->is_array()) {
          for (const Json& part : *content) {
            const std::string part_type = string_member(part, "type");
            const std::string text = string_member(part, "text");
            if ((part_type == "output_text" || part_type == "text") && !text.empty()) {
              response.content.push_back(types::ContentBlock{types::ContentBlock::Text{text, std::nullopt}});
            }
          }
        }
        if (const Json* summary = member(element, "summary"); summary && summary->is_array()) {
          for (const Json& part : *summary) {
            const std::string text = string_member(part, "text");
            if (!text.empty()) response.content.push_back(types::ContentBlock{types::ContentBlock::Thinking{text, {}}});
          }
        }
      } else if (type == "function_call") {
        const std::string call_id = string_member(element, "call_id");
        if (call_id.empty()) continue;
        const Json* arguments = member(element, "arguments");
        const std::string text = arguments && arguments->is_string() ? arguments->get<std::string>() : "{}";
        response.tool_calls.push_back(types::ToolCall{
            call_id, string_member(element, "name"),
            parse_arguments(text, "ChatGPT: failed to parse tool arguments in completed response")});
      }
    }
  }

  StreamSender* events_;
  std::stop_token stop_;
  openai::Utf8StreamDecoder decoder_;
  std::string buffer_;
  std::string text_;
  std::string reasoning_;
  TokenUsage usage_;
  StopReason stop_reason_ = StopReason::EndTurn;
  bool receiver_dropped_ = false;
  std::vector<Slot> slots_;
  std::optional<Json> completed_;
  std::optional<LlmError> failure_;
};

ChatGptDriver::ChatGptDriver(const ChatGptInputs& inputs, std::string token_url)
    : session_token_(inputs.session_token),
      base_url_(inputs.base_url.empty() ? std::string(kChatGptDefaultBaseUrl) : inputs.base_url),
      token_url_(std::move(token_url)),
      emit_caller_trace_headers_(inputs.emit_caller_trace_headers) {
  if (inputs.proxy_url) {
    auto client = core::http::proxied_client_with_override(*inputs.proxy_url);
    if (client) {
      client_ = std::move(*client);
    } else {
      core::log::event(Level::Warn, "Invalid per-provider proxy URL, using global proxy",
                       {{"url", core::log::redact_url(*inputs.proxy_url)}, {"error", client.error().display()}});
    }
  }
  if (!client_) client_ = core::http::proxied_client();
}

ChatGptDriver::~ChatGptDriver() {
  // Tokens are wiped before their memory is given back.
  std::fill(session_token_.begin(), session_token_.end(), '\0');
  if (cache_) std::fill(cache_->token.begin(), cache_->token.end(), '\0');
}

Json ChatGptDriver::build_responses_request(const CompletionRequest& request) {
  std::optional<std::string> instructions = request.system;
  Json input = Json::array();
  for (const types::Message& message : *request.messages) {
    std::string text = message.content.text_content();
    if (text.empty()) continue;
    if (message.role == types::Role::System) {
      instructions = instructions ? *instructions + "\n" + text : text;
    } else {
      input.push_back(Json{{"role", message.role == types::Role::User ? "user" : "assistant"}, {"content", text}});
    }
  }
  std::string appended;
  if (request.response_format) {
    if (std::holds_alternative<types::ResponseFormat::Json>(request.response_format->value)) {
      appended = std::string(kJsonOnly);
    } else if (const auto* schema = std::get_if<types::ResponseFormat::JsonSchema>(&request.response_format->value)) {
      appended = fmt::format(
          "\n\nIMPORTANT: You MUST respond with valid JSON that conforms to the following schema (name: \"{}\"):\n"
          "```json\n{}\n```\nDo not include any text outside the JSON object.",
          schema->name, schema->schema.dump());
    }
  }
  if (!appended.empty()) {
    instructions = instructions ? *instructions + appended : std::string(core::trim_white_space(appended));
  }
  Json body = Json::object();
  body["model"] = request.model;
  if (instructions) body["instructions"] = *instructions;
  body["input"] = std::move(input);
  body["store"] = false;
  body["stream"] = true;
  return body;
}

std::optional<std::string> ChatGptDriver::cached_token() const {
  std::lock_guard lock(cache_mutex_);
  if (cache_ && cache_->expires_at > Clock::now() + kChatGptTokenMargin) return cache_->token;
  return std::nullopt;
}

void ChatGptDriver::set_token(Token token) {
  std::lock_guard lock(cache_mutex_);
  if (cache_) std::fill(cache_->token.begin(), cache_->token.end(), '\0');
  cache_ = std::move(token);
}

void ChatGptDriver::clear_if_matches(const std::string& token) {
  std::lock_guard lock(cache_mutex_);
  if (cache_ && cache_->token == token) {
    std::fill(cache_->token.begin(), cache_->token.end(), '\0');
    cache_.reset();
  }
}

std::expected<std::string, LlmError> ChatGptDriver::ensure_token() {
  if (auto token = cached_token()) return *token;
  if (session_token_.empty()) return std::unexpected(LlmError{LlmError::MissingApiKey{std::string(kMissingToken)}});
  core::log::event(Level::Debug, "Caching ChatGPT session token");
  set_token({session_token_, Clock::now() + kChatGptSessionLifetime});
  return session_token_;
}

std::expected<std::string, LlmError> ChatGptDriver::refresh_token(const std::stop_token& stop) {
  std::lock_guard lock(refresh_mutex_);
  if (auto token = cached_token()) {
    core::log::event(Level::Debug, "ChatGPT token already refreshed by concurrent caller; reusing cached token");
    return *token;
  }
  const std::optional<std::string> refresh = core::env_get("CHATGPT_REFRESH_TOKEN");
  if (!refresh || !core::is_valid_utf8(*refresh)) {
    return std::unexpected(LlmError{LlmError::AuthenticationFailed{std::string(kNoRefreshToken)}});
  }
  if (refresh->empty()) return std::unexpected(LlmError{LlmError::AuthenticationFailed{std::string(kEmptyRefreshToken)}});
  core::log::event(Level::Debug, "ChatGPT session token rejected; attempting OAuth refresh (single-flight)");
  const auto client = core::http::proxied_client();
  core::http::Request request;
  request.method = core::http::Method::Post;
  request.url = token_url_;
  request.headers = {{"content-type", "application/x-www-form-urlencoded"}, {"accept", "application/json"}};
  request.body = "grant_type=refresh_token&client_id=" + std::string(kChatGptOAuthClientId) +
                 "&refresh_token=" + form_encoded(*refresh);
  request.deadline = Clock::now() + kChatGptRefreshTimeout;
  auto reply = client->send(request, stop);
  if (!reply) {
    if (reply.error().kind == core::http::HttpErrorKind::Timeout) {
      return std::unexpected(LlmError::http(fmt::format("Timed out while refreshing ChatGPT access token after {}s",
                                                        kChatGptRefreshTimeout.count())));
    }
    return std::unexpected(LlmError::http("Token refresh request failed: " + reply.error().display()));
  }
  if (!reply->is_success()) {
    return std::unexpected(LlmError::http(fmt::format("Token refresh failed (HTTP {}): {}", core::http::status_with_reason(reply->status),
                                                      core::utf8_repaired(reply->body))));
  }
  auto json = core::serde::parse_json_value(reply->body);
  if (!json) return std::unexpected(LlmError::http("Failed to parse refresh response JSON: " + json.error().display()));
  const Json* access = member(*json, "access_token");
  if (!access || !access->is_string()) return std::unexpected(LlmError::http("Missing access_token in refresh response"));
  std::chrono::seconds lifetime = kChatGptSessionLifetime;
  if (const Json* expires = member(*json, "expires_in"); expires && expires->is_number_integer() && expires->get<std::int64_t>() >= 0) {
    lifetime = std::chrono::seconds(expires->get<std::int64_t>());
  }
  set_token({access->get<std::string>(), Clock::now() + lifetime});
  return access->get<std::string>();
}

std::expected<core::http::ResponseHead, LlmError> ChatGptDriver::post(const std::string& token,
                                                                      const core::http::Headers& headers,
                                                                      const std::string& body, SseReader& reader,
                                                                      std::string& error_body,
                                                                      const std::stop_token& stop) {
  core::http::Request request;
  request.method = core::http::Method::Post;
  request.url = base_url_;
  while (request.url.ends_with('/')) request.url.pop_back();
  request.url += "/codex/responses";
  request.headers = headers;
  request.headers.emplace_back("authorization", "Bearer " + token);
  if (!core::http::find_header(headers, "content-type")) request.headers.emplace_back("content-type", "application/json");
  request.headers.emplace_back("accept", "text/event-stream");
  request.body = body;
  bool success = false;
  core::http::StreamHandler handler;
  handler.on_head = [&](const core::http::ResponseHead& head) { success = head.is_success(); };
  handler.on_chunk = [&](std::string_view chunk) {
    if (!success) {
      error_body.append(chunk);
      return true;
    }
    return reader.feed(chunk);
  };
  auto head = client_->send_streaming(request, handler, stop);
  if (!head) {
    // The reader ended the transfer itself (receiver gone, an error event).
    if (head.error().kind == core::http::HttpErrorKind::Stopped) {
      core::http::ResponseHead stopped;
      stopped.status = 200;
      return stopped;
    }
    if (head.error().kind == core::http::HttpErrorKind::Cancelled) {
      return std::unexpected(LlmError::http(std::string(kRequestCancelled)));
    }
    return std::unexpected(LlmError::http(head.error().display()));
  }
  return *head;
}

CompletionResult ChatGptDriver::run(CompletionRequest request, StreamSender* events) {
  const std::string body = build_responses_request(request).dump();
  core::log::event(Level::Debug, (events ? "ChatGPT Responses API SSE stream POST " : "ChatGPT Responses API POST ") +
                                     core::log::redact_url(base_url_ + "/codex/responses"));
  const core::http::Headers headers = build_trace_header_map({}, request, emit_caller_trace_headers_);
  auto token = ensure_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto reader = std::make_unique<SseReader>(events, request.stop);
  std::string error_body;
  auto head = post(*token, headers, body, *reader, error_body, request.stop);
  if (!head) return std::unexpected(std::move(head.error()));
  bool rejected = head->status == 401;
  if (head->status == 403) {
    if (classify_error(error_body, 403).category != ErrorCategory::Auth) {
      return std::unexpected(LlmError::api(403, core::utf8_repaired(error_body)));
    }
    rejected = true;
  }
  if (rejected) {
    clear_if_matches(*token);
    auto renewed = refresh_token(request.stop);
    if (!renewed) return std::unexpected(std::move(renewed.error()));
    reader = std::make_unique<SseReader>(events, request.stop);
    error_body.clear();
    head = post(*renewed, headers, body, *reader, error_body, request.stop);
    if (!head) return std::unexpected(std::move(head.error()));
    if (head->status == 401) {
      return std::unexpected(LlmError{LlmError::AuthenticationFailed{fmt::format(
          "ChatGPT API auth failed after refresh ({}): {}. Run `corvexa auth chatgpt` to re-authenticate.",
          core::http::status_with_reason(head->status), core::utf8_repaired(error_body))}});
    }
  }
  if (head->status == 429 && events == nullptr) {
    std::uint64_t retry_ms = kChatGptDefaultRetryAfterMs;
    if (auto value = head->header("retry-after")) {
      std::string_view digits = core::trim_white_space(*value);
      if (digits.starts_with('+')) digits.remove_prefix(1);
      std::uint64_t seconds = 0;
      const bool whole = !digits.empty() && digits.size() < 12 &&
                         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (whole) {
        for (char c : digits) seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
        retry_ms = seconds * 1000;
      }
    }
    return std::unexpected(LlmError{LlmError::RateLimited{retry_ms, std::nullopt}});
  }
  if (!head->is_success()) {
    return std::unexpected(LlmError::api(static_cast<std::uint16_t>(head->status), core::utf8_repaired(error_body)));
  }
  auto response = reader->finish();
  if (response && events != nullptr) {
    (void)send_event(*events, StreamEvent::ContentComplete{response->stop_reason, response->usage}, request.stop);
  }
  return response;
}

CompletionResult ChatGptDriver::complete(CompletionRequest request) { return run(std::move(request), nullptr); }

CompletionResult ChatGptDriver::stream(CompletionRequest request, StreamSender events) {
  return run(std::move(request), &events);
}

DriverResult make_chatgpt_driver(const ChatGptInputs& inputs) { return std::make_shared<ChatGptDriver>(inputs); }

}  // namespace corvexa::llm::chatgpt
