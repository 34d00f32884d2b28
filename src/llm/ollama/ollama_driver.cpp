/*
 * Turns a completion request into a POST to Ollama's chat endpoint and the reply into a
 * CompletionResponse. complete() and stream() both inline image files and then go through send(),
 * which builds the body, makes the exchange and maps a rejected status to an LlmError. They differ
 * in where the bytes of a successful reply go: complete() gathers the whole body and parses it
 * once, while stream() feeds an OllamaStream that handles one line at a time and builds the
 * response in finish(). Both check and convert tool calls with the same helpers, and the state of
 * a reply lives in the call, not in the driver.
 */
#include "llm/ollama/ollama_driver.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "core/uuid.h"
#include "llm/native/native_call.h"
#include "llm/openai/media_preprocess.h"
#include "llm/openai/tool_args.h"
#include "llm/trace_headers.h"
#include "types/tool/tool_schema.h"

namespace corvexa::llm::ollama {
namespace {

using core::log::Level;
using types::ContentBlock;
using types::Role;
namespace http = core::http;

constexpr std::string_view kParagraph = "\n\n";
constexpr std::string_view kStreamGone = "stream consumer disconnected; aborting upstream Ollama stream";

// Puts the blank line only between parts: "a" then "b" gives "a", an empty line, "b". An empty
// first part leaves no separator behind, because the test looks at what has been joined so far.
void append_paragraph(std::string& into, std::string_view text) {
  if (!into.empty()) into += kParagraph;
  into += text;
}

Json message(std::string_view role) { return Json{{"role", role}}; }

// Folds the text blocks of one system message into a single string message. With own_system set
// nothing is added to out, but the blocks are still scanned so that dropped non-text content is
// logged.
void add_system_blocks(const types::MessageContent::Blocks& blocks, bool own_system, Json& out) {
  std::string joined;
  bool other = false;
  for (const ContentBlock& block : blocks) {
    if (const auto* text = block.get_if<ContentBlock::Text>()) {
      append_paragraph(joined, text->text);
    } else {
      other = true;
    }
  }
  if (other) {
    core::log::event(Level::Warn,
                     "System message contained non-text blocks; Ollama requires string content on system, non-text "
                     "blocks dropped");
  }
  if (!own_system && !joined.empty()) {
    Json m = message("system");
    m["content"] = joined;
    out.push_back(std::move(m));
  }
}

// Splits one user turn into Ollama messages. Each tool result becomes its own "tool" message at
// once, in block order, while text and images are gathered for one "user" message at the end.
void add_user_blocks(const types::MessageContent::Blocks& blocks, Json& out) {
  std::string text;
  Json images = Json::array();
  bool tool_results = false;
  for (const ContentBlock& block : blocks) {
    if (const auto* t = block.get_if<ContentBlock::Text>()) {
      append_paragraph(text, t->text);
    } else if (const auto* image = block.get_if<ContentBlock::Image>()) {
      images.push_back(image->data);
    } else if (const auto* file = block.get_if<ContentBlock::ImageFile>()) {
      // Image files are inlined within the request's image roots before the
      // body is built; one still here could not be read.
      core::log::event(Level::Warn, "ImageFile missing, skipping", {{"path", file->path}, {"error", "not readable"}});
    } else if (const auto* result = block.get_if<ContentBlock::ToolResult>()) {
      tool_results = true;
      Json m = message("tool");
      // An empty result is replaced by a marker, so the tool message still has visible content.
      m["content"] = result->content.empty() ? std::string("(empty)") : result->content;
      if (!result->tool_name.empty()) m["tool_name"] = result->tool_name;
      out.push_back(std::move(m));
    }
  }
  // A turn that held a tool result yields only its tool messages, and a turn with neither text nor
  // images adds nothing.
  if (tool_results || (text.empty() && images.empty())) return;
  Json m = message("user");
  if (!text.empty()) m["content"] = text;
  if (!images.empty()) m["images"] = std::move(images);
  out.push_back(std::move(m));
}

// Builds exactly one assistant message, whatever the blocks hold. Text parts are joined with
// nothing between them, since they are pieces of one reply, while separate thinking blocks get a
// blank line.
void add_assistant_blocks(const types::MessageContent::Blocks& blocks, Json& out) {
  std::string text;
  std::string thinking;
  // The flags record that a block was present, not that it had text: a single empty text block
  // gives "content": "", while a turn of tool calls alone has no "content" key.
  bool any_text = false;
  bool any_thinking = false;
  Json calls = Json::array();
  for (const ContentBlock& block : blocks) {
    if (const auto* t = block.get_if<ContentBlock::Text>()) {
      text += t->text;
      any_text = true;
    } else if (const auto* th = block.get_if<ContentBlock::Thinking>()) {
      if (any_thinking) thinking += kParagraph;
      thinking += th->thinking;
      any_thinking = true;
    } else if (const auto* use = block.get_if<ContentBlock::ToolUse>()) {
      calls.push_back({{"function", {{"name", use->name}, {"arguments", use->input}}}});
    }
  }
  Json m = message("assistant");
  if (any_text) m["content"] = text;
  if (!calls.empty()) m["tool_calls"] = std::move(calls);
  if (any_thinking) m["thinking"] = thinking;
  out.push_back(std::move(m));
}

// Reads one "tool_calls" array: each call needs "function" with "name" and
// "arguments".
std::expected<Json, std::string> read_tool_calls(const Json& calls) {
  // All or nothing: one malformed call rejects the whole array. complete() turns that into a parse
  // error, stream() keeps the calls it already had. The type of "arguments" is not checked here,
  // because coerce_tool_args() deals with other shapes later.
  if (!calls.is_array()) return std::unexpected(std::string("invalid type: expected a sequence"));
  for (const Json& call : calls) {
    const Json* function = native::member(call, "function");
    if (!function) return std::unexpected(std::string("missing field `function`"));
    if (!native::string_member(*function, "name")) return std::unexpected(std::string("missing field `name`"));
    if (!native::member(*function, "arguments")) return std::unexpected(std::string("missing field `arguments`"));
  }
  return calls;
}

// Requires an array that passed read_tool_calls(), since the keys are indexed here without a test.
// Appends each call to both content and tool_calls, which must agree on id, name and input.
// complete() passes an empty send, so no events go out there.
void add_tool_calls(const Json& calls, CompletionResponse& response, const std::function<void(StreamEvent)>& send) {
  for (const Json& call : calls) {
    const Json& function = call["function"];
    // The records read here carry no id of their own, so each call gets a random one. The same id
    // goes into the content block, the tool call and both events, which is what ties them
    // together.
    const std::string id = std::string(kToolCallIdPrefix) + core::Uuid::new_v4().to_string();
    const std::string name = function["name"].get<std::string>();
    Json input = coerce_tool_args(function["arguments"]);
    if (send) send(StreamEvent::ToolUseStart{id, name});
    response.content.push_back(ContentBlock::ToolUse{id, name, input, std::nullopt});
    response.tool_calls.push_back(types::ToolCall{id, name, input});
    // The input is moved only here, at its last use; the two records above needed it intact.
    if (send) send(StreamEvent::ToolUseEnd{id, name, std::move(input)});
  }
}

}  // namespace

// Requires request.messages and request.tools to be set, as both are dereferenced. The request's
// own system prompt goes first and replaces system messages from the history, so the two are not
// sent side by side.
std::expected<Json, LlmError> build_ollama_request(const CompletionRequest& request) {
  Json messages = Json::array();
  const bool own_system = request.system.has_value();
  if (own_system) {
    Json m = message("system");
    m["content"] = *request.system;
    messages.push_back(std::move(m));
  }
  for (const types::Message& msg : *request.messages) {
    const auto* blocks = msg.content.blocks();
    const std::string* text = msg.content.text();
    switch (msg.role) {
      case Role::System:
        if (text && !own_system) {
          Json m = message("system");
          m["content"] = *text;
          messages.push_back(std::move(m));
        } else if (blocks) {
          // Also reached when own_system is set: the text is then left out, but the warning about
          // non-text blocks is still given.
          add_system_blocks(*blocks, own_system, messages);
        }
        break;
      case Role::User:
        if (text) {
          Json m = message("user");
          m["content"] = *text;
          messages.push_back(std::move(m));
        } else {
          add_user_blocks(*blocks, messages);
        }
        break;
      case Role::Assistant:
        if (text) {
          Json m = message("assistant");
          m["content"] = *text;
          messages.push_back(std::move(m));
        } else {
          add_assistant_blocks(*blocks, messages);
        }
        break;
    }
  }
  // The system prompt counts as a message, so a prompt with an empty history passes. Status 0 is
  // used because no HTTP exchange has taken place.
  if (messages.empty()) return std::unexpected(LlmError::api(0, std::string(kNoMessages)));

  Json body = Json::object();
  body["model"] = request.model;
  body["messages"] = std::move(messages);
  body["stream"] = false;
  if (!request.tools->empty()) {
    Json tools = Json::array();
    for (const auto& tool : *request.tools) {
      tools.push_back({{"type", "function"},
                       {"function",
                        {{"name", tool.name},
                         {"description", tool.description},
                         {"parameters", types::normalize_schema_for_strict_validators(tool.input_schema)}}}});
    }
    body["tools"] = std::move(tools);
  }
  // The key is written even when thinking is off, as an explicit false.
  body["think"] = request.thinking.has_value() && request.thinking->reasoning_mode != types::ReasoningMode::None;
  // Plain JSON mode sends the word "json", a schema is sent as the value itself, and other formats
  // leave the key out.
  if (request.response_format) {
    if (std::holds_alternative<types::ResponseFormat::Json>(request.response_format->value)) {
      body["format"] = "json";
    } else if (const auto* schema = std::get_if<types::ResponseFormat::JsonSchema>(&request.response_format->value)) {
      body["format"] = schema->schema;
    }
  }
  const auto& s = request.sampling;
  // Temperature 0 and max_tokens 0 count as not set here, while an optional counts once it holds a
  // value, even zero. With nothing set, "options" is left out. Once it exists it carries the
  // temperature too: temperature 0 with max_tokens 256 gives "temperature" 0 and "num_predict"
  // 256.
  const bool any_option = s.temperature != 0.0F || s.max_tokens != 0 || s.top_p || s.top_k || s.frequency_penalty ||
                          s.presence_penalty || s.min_p || s.repeat_penalty;
  if (any_option) {
    Json options = Json::object();
    options["temperature"] = native::f32_json(s.temperature);
    if (s.top_p) options["top_p"] = native::f32_json(*s.top_p);
    if (s.frequency_penalty) options["frequency_penalty"] = native::f32_json(*s.frequency_penalty);
    if (s.presence_penalty) options["presence_penalty"] = native::f32_json(*s.presence_penalty);
    if (s.top_k) options["top_k"] = *s.top_k;
    if (s.min_p) options["min_p"] = native::f32_json(*s.min_p);
    if (s.repeat_penalty) options["repeat_penalty"] = native::f32_json(*s.repeat_penalty);
    if (s.max_tokens != 0) options["num_predict"] = s.max_tokens;
    body["options"] = std::move(options);
  }
  return body;
}

// An object passes through unchanged. A string is taken as JSON text and parsed first, so
// "{\"a\":1}" is read as an object and not kept as a string. If that fails, the raw string goes on
// to ensure_object() like any other non-object value, so bad arguments do not fail the reply.
Json coerce_tool_args(const Json& arguments) {
  if (arguments.is_object()) return arguments;
  if (arguments.is_string()) {
    auto parsed = openai::parse_tool_args(arguments.get_ref<const std::string&>());
    if (parsed) return openai::ensure_object(*std::move(parsed));
    core::log::event(Level::Warn, "Ollama tool arguments string failed to parse, wrapping raw input",
                     {{"error", parsed.error()}});
  }
  return openai::ensure_object(arguments);
}

// Prefers the string under "error" as the message, then the body as valid UTF-8, then the bare
// status. A 404 with {"error":"no such model"} gives ModelNotFound with that text; a 502 with an
// empty body gives an API error saying "HTTP 502".
LlmError map_http_error(std::uint16_t status, std::string_view body) {
  std::string message;
  auto parsed = native::read_json(body);
  const std::string* error = parsed && parsed->is_object() ? native::string_member(*parsed, "error") : nullptr;
  if (error) {
    message = *error;
  } else {
    message = openai::valid_utf8(body);
  }
  if (message.empty()) message = fmt::format("HTTP {}", status);
  switch (status) {
    case 401:
    case 403:
      return LlmError{LlmError::AuthenticationFailed{std::move(message)}};
    case 404:
      return LlmError{LlmError::ModelNotFound{std::move(message)}};
    case 429:
      return LlmError{LlmError::RateLimited{0, std::move(message)}};
    default:
      return LlmError::api(status, std::move(message));
  }
}

// The order of the tests matters. "length" wins even when calls are present, so a reply cut by the
// token limit is reported as MaxTokens. For a null reason or another word such as "stop", the
// presence of calls decides, so "stop" with one call still gives ToolUse.
StopReason map_done_reason(const std::string* reason, bool has_tool_calls) {
  if (reason && *reason == "length") return StopReason::MaxTokens;
  if (reason && *reason == "tool_calls") return StopReason::ToolUse;
  return has_tool_calls ? StopReason::ToolUse : StopReason::EndTurn;
}

std::shared_ptr<LlmDriver> make_ollama_driver(const OllamaInputs& inputs) {
  OllamaOptions options;
  options.api_key = inputs.api_key;
  options.base_url = inputs.base_url;
  options.proxy_url = inputs.proxy_url;
  options.timeout_secs = inputs.request_timeout_secs;
  options.emit_caller_trace_headers = inputs.emit_caller_trace_headers;
  return OllamaDriver::create(std::move(options));
}

std::shared_ptr<OllamaDriver> OllamaDriver::create(OllamaOptions options) {
  // The constructor is private, which std::make_shared could not reach, hence the plain new.
  return std::shared_ptr<OllamaDriver>(new OllamaDriver(std::move(options)));
}

// The client is made from options_ and not from the parameter, which has been moved from by then.
// This relies on options_ being declared before client_ in the class.
OllamaDriver::OllamaDriver(OllamaOptions options)
    : options_(std::move(options)),
      client_(native::client_for(options_.proxy_url, "Invalid per-provider proxy URL, using global proxy", false)) {}

OllamaDriver::~OllamaDriver() { native::wipe_secret(options_.api_key); }

http::Request OllamaDriver::http_request(const CompletionRequest& request, const Json& body) const {
  http::Request out;
  out.method = http::Method::Post;
  // Plain concatenation, so a base_url that ended in "/" would give a double slash.
  out.url = options_.base_url + std::string(kChatPath);
  out.headers.emplace_back("content-type", "application/json");
  if (!options_.api_key.empty()) out.headers.emplace_back("authorization", "Bearer " + options_.api_key);
  for (auto& header : build_trace_header_map({}, request, options_.emit_caller_trace_headers)) {
    out.headers.push_back(std::move(header));
  }
  out.body = dump_json(body);
  out.deadline = native::exchange_deadline(request, options_.timeout_secs);
  return out;
}

// Runs one exchange for both modes. Only bytes of a successful reply reach on_chunk; the body of a
// rejected one is kept aside for the error message. Returns the head when the reply was
// successful, even if on_chunk ended the reading early.
std::expected<http::ResponseHead, LlmError> OllamaDriver::send(
    const CompletionRequest& request, bool streaming, const std::function<bool(std::string_view)>& on_chunk) const {
  auto body = build_ollama_request(request);
  if (!body) return std::unexpected(std::move(body.error()));
  (*body)["stream"] = streaming;
  if (request.extra_params && request.extra_params->is_object()) {
    // Merged after the body is complete, so the caller's value wins for a key in both. A nested
    // value is replaced whole: an "options" given here drops the one built from the sampling
    // settings.
    for (const auto& [key, value] : request.extra_params->items()) (*body)[key] = value;
  }
  const http::Request http_req = http_request(request, *body);
  core::log::event(Level::Debug, streaming ? "Sending Ollama streaming request" : "Sending Ollama API request",
                   {{"url", core::log::redact_url(http_req.url)}});
  std::optional<http::ResponseHead> head;
  std::string rejected;
  http::StreamHandler handler;
  handler.on_head = [&](const http::ResponseHead& h) { head = h; };
  handler.on_chunk = [&](std::string_view bytes) {
    if (head && head->is_success()) return on_chunk(bytes);
    // Keeps only the first kMaxErrorBodyBytes. With a limit of 100 and 90 bytes held, a chunk of
    // 30 adds 10. The inner min keeps the unsigned subtraction from wrapping. Returning true lets
    // the rest be read and dropped.
    rejected.append(bytes.substr(0, native::kMaxErrorBodyBytes - std::min(native::kMaxErrorBodyBytes, rejected.size())));
    return true;
  };
  auto sent = client_->send_streaming(http_req, handler, request.stop);
  // Tested before the outcome, so a cancelled call is reported as cancelled and not as a transport
  // failure.
  if (request.stop.stop_requested()) return std::unexpected(native::cancelled());
  // On failure the head seen by on_head stays in place. If there is still no head, the exchange
  // must have failed, so reading sent.error() on the next line is valid.
  if (sent) head = *sent;
  if (!head) return std::unexpected(native::http_error(sent.error().display()));
  // Comes before the transport error, so a rejected status is reported as such even when its body
  // broke off.
  if (!head->is_success()) return std::unexpected(map_http_error(static_cast<std::uint16_t>(head->status), rejected));
  // Stopped is let through: the caller's collector or stream state knows why reading ended and
  // reports it.
  if (!sent && sent.error().kind != http::HttpErrorKind::Stopped) {
    return std::unexpected(native::http_error(sent.error().display()));
  }
  return *head;
}

// Images must be inlined before send() builds the body, because add_user_blocks() skips files that
// are still there. The parts of the reply are stored as thinking, text, then tool calls, the same
// order OllamaStream::finish() uses.
CompletionResult OllamaDriver::complete(CompletionRequest request) {
  return native::never_throwing([&]() -> CompletionResult {
    openai::preprocess_image_files(request);
    native::BodyCollector collector;
    auto head = send(request, false, [&](std::string_view bytes) { return collector.take(bytes); });
    if (!head) return std::unexpected(std::move(head.error()));
    auto reply = collector.take_body();
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto parsed = native::read_json(*reply);
    if (!parsed) return std::unexpected(LlmError{LlmError::Parse{parsed.error()}});
    if (!parsed->is_object()) return std::unexpected(LlmError{LlmError::Parse{"invalid type: expected an object"}});
    CompletionResponse response;
    static const Json kEmpty = Json::object();
    const Json* msg = native::member(*parsed, "message");
    // Both branches are const lvalues, so m refers to the parsed reply without a copy. A missing
    // or non-object message reads as an empty one and gives a response without content, not a
    // parse error.
    const Json& m = msg && msg->is_object() ? *msg : kEmpty;
    if (const std::string* thinking = native::string_member(m, "thinking"); thinking && !thinking->empty()) {
      response.content.push_back(ContentBlock::Thinking{*thinking, std::nullopt});
    }
    if (const std::string* text = native::string_member(m, "content"); text && !text->empty()) {
      response.content.push_back(ContentBlock::Text{*text, std::nullopt});
    }
    // A null "tool_calls" counts as absent; any other value that is not a valid array fails the
    // whole reply.
    if (const Json* calls = native::member(m, "tool_calls"); calls && !calls->is_null()) {
      auto read = read_tool_calls(*calls);
      if (!read) return std::unexpected(LlmError{LlmError::Parse{read.error()}});
      add_tool_calls(*read, response, {});
    }
    const std::string* reason = native::string_member(*parsed, "done_reason");
    response.stop_reason = map_done_reason(reason, !response.tool_calls.empty());
    response.usage.input_tokens = native::uint_member(*parsed, "prompt_eval_count").value_or(0);
    response.usage.output_tokens = native::uint_member(*parsed, "eval_count").value_or(0);
    core::log::event(Level::Debug, "Ollama usage",
                     {{"prompt_tokens", response.usage.input_tokens},
                      {"completion_tokens", response.usage.output_tokens},
                      {"tool_count", response.tool_calls.size()},
                      {"done_reason", reason ? *reason : std::string("none")}});
    return response;
  });
}

CompletionResult OllamaDriver::stream(CompletionRequest request, StreamSender events) {
  return native::never_throwing([&]() -> CompletionResult {
    openai::preprocess_image_files(request);
    // Outlives the exchange, as the chunk callback refers to it and finish() reads it afterwards.
    OllamaStream state(events, request.stop);
    auto head = send(request, true, [&](std::string_view bytes) { return state.feed(bytes); });
    if (!head) return std::unexpected(std::move(head.error()));
    // Catches a stop that came after send() made its own test.
    if (request.stop.stop_requested()) return std::unexpected(native::cancelled());
    return state.finish();
  });
}

OllamaStream::OllamaStream(StreamSender& events, std::stop_token stop)
    : StreamReader(events, std::move(stop), kStreamGone, "streaming receiver dropped; cancelling Ollama stream") {}

// Handles each complete line and keeps the unfinished rest for the next call. With "a\nb\nc" in
// the buffer, a and b are handled and c stays. start moves past each line, so the buffer is erased
// once per call and the view given to line() stays valid.
bool OllamaStream::feed(std::string_view bytes) {
  if (!accept(bytes)) return false;
  ++chunks_;
  std::size_t start = 0;
  for (std::size_t nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n', start)) {
    line(std::string_view(buffer_).substr(start, nl - start));
    start = nl + 1;
    if (error_) return false;
  }
  buffer_.erase(0, start);
  // Runs after the erase, when buffer_ holds only the unfinished line.
  return frame_fits();
}

// Applies one JSON line to the state. Blank and unparseable lines are skipped, so one bad line
// does not end the stream. Text and thinking are pieces: they are appended and sent on at once.
void OllamaStream::line(std::string_view raw) {
  const std::string_view text = core::trim_white_space(raw);
  if (text.empty()) return;
  auto parsed = native::read_json(text);
  if (!parsed) {
    core::log::event(Level::Debug, "Skipping unparseable Ollama line", {{"error", parsed.error()}, {"line_len", text.size()}});
    return;
  }
  if (const Json* m = native::member(*parsed, "message")) {
    if (const std::string* content = native::string_member(*m, "content"); content && !content->empty()) {
      text_ += *content;
      send(StreamEvent::TextDelta{*content});
    }
    if (const std::string* thinking = native::string_member(*m, "thinking"); thinking && !thinking->empty()) {
      thinking_ += *thinking;
      send(StreamEvent::ThinkingDelta{*thinking});
    }
    if (const Json* calls = native::member(*m, "tool_calls"); calls && calls->is_array()) {
      auto read = read_tool_calls(*calls);
      if (read) {
        // Replaces the list instead of adding to it: call A, then a line with A and B, leaves A
        // and B. Tool events wait until finish(), so a call that was replaced is not announced.
        tool_calls_ = *std::move(read);
      } else {
        core::log::event(Level::Debug, "Skipping unparseable tool_calls chunk; keeping prior snapshot",
                         {{"error", read.error()}});
      }
    }
  }
  // Only a boolean true ends the reply. The reason and the token counts are taken from this line
  // alone, and a missing count leaves the earlier value.
  if (const Json* done = native::member(*parsed, "done"); done && done->is_boolean() && done->get<bool>()) {
    done_ = true;
    if (const std::string* reason = native::string_member(*parsed, "done_reason")) done_reason_ = *reason;
    if (auto in = native::uint_member(*parsed, "prompt_eval_count")) usage_.input_tokens = *in;
    if (auto out = native::uint_member(*parsed, "eval_count")) usage_.output_tokens = *out;
  }
}

// Call it once, after the last feed(): it empties the buffer and sends the closing events. Every
// error return comes before ContentComplete, so a failed stream does not send that event. With the
// consumer gone, a missing "done" line is no error and what was gathered is returned.
CompletionResult OllamaStream::finish() {
  if (error_) return std::unexpected(*error_);
  // A last line the server did not end with a line feed is still a line.
  buffer_ += decoder_.finish();
  if (!consumer_gone_ && !buffer_.empty()) {
    const std::string last = std::move(buffer_);
    // A moved-from string has no specified content, so it is cleared explicitly.
    buffer_.clear();
    line(last);
    if (error_) return std::unexpected(*error_);
  }
  // A body that ended without its "done" line was cut off on the way.
  if (!done_ && !consumer_gone_) return std::unexpected(native::http_error(std::string(kStreamCutOff)));
  CompletionResponse response;
  if (!thinking_.empty()) response.content.push_back(ContentBlock::Thinking{thinking_, std::nullopt});
  if (!text_.empty()) response.content.push_back(ContentBlock::Text{text_, std::nullopt});
  add_tool_calls(tool_calls_, response, [this](StreamEvent e) {
    if (!consumer_gone_) send_closing(std::move(e));
  });
  // Gives map_done_reason() the same form as complete() does, with null for no reason.
  const std::string* reason = done_reason_ ? &*done_reason_ : nullptr;
  response.stop_reason = map_done_reason(reason, !response.tool_calls.empty());
  response.usage = usage_;
  core::log::event(Level::Debug, "Ollama stream completed",
                   {{"chunks", chunks_}, {"text_len", text_.size()}, {"tool_count", response.tool_calls.size()},
                    {"input_tokens", usage_.input_tokens}, {"output_tokens", usage_.output_tokens},
                    {"done_reason", done_reason_.value_or("none")}});
  // Sent last, after the tool events, with the same stop reason and usage as the returned
  // response.
  send_closing(StreamEvent::ContentComplete{response.stop_reason, usage_});
  return response;
}

}  // namespace corvexa::llm::ollama
