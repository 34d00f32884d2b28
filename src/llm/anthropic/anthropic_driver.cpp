/*
 * Sends completion requests to the Anthropic messages API and turns the answers into a
 * CompletionResponse, either from one whole JSON body or from Server-Sent Events. Both paths
 * inline image files, build the JSON body once and hand it to send(), which wraps it in an HTTP
 * request whenever the shared retry loop asks for one. complete() gathers the reply and converts
 * it in one go. stream() passes the bytes to an AnthropicStream, whose feed() cuts events, updates
 * blocks, usage and stop reason, and forwards deltas; finish() must come last, because it
 * assembles the result from that state.
 */
#include "llm/anthropic/anthropic_driver.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "llm/anthropic/anthropic_request.h"
#include "llm/native/native_call.h"
#include "llm/openai/media_preprocess.h"
#include "llm/openai/tool_args.h"
#include "llm/shared_rate_guard.h"
#include "llm/trace_headers.h"

namespace corvexa::llm::anthropic {
namespace {

using core::log::Level;
using types::ContentBlock;
namespace http = core::http;

constexpr std::string_view kProxyWarning =
    "Invalid per-provider proxy URL; falling back to global proxy with bounded timeout";
constexpr std::string_view kStreamGone = "stream consumer disconnected; aborting upstream LLM stream";
// An "error" event arrives inside a reply whose HTTP status was already a success, so there is no
// failing status to report with it.
constexpr std::uint16_t kErrorEventStatus = 200;

// A reason outside the four listed, "end_turn" included, maps to EndTurn, so an unfamiliar stop
// reason reads as a normal end instead of failing the reply.
StopReason stop_reason_of(std::string_view text) {
  if (text == "tool_use") return StopReason::ToolUse;
  if (text == "max_tokens") return StopReason::MaxTokens;
  if (text == "stop_sequence") return StopReason::StopSequence;
  if (text == "refusal") return StopReason::Refusal;
  return StopReason::EndTurn;
}

LlmError parse_error(std::string message) { return LlmError{LlmError::Parse{std::move(message)}}; }

// The usage of a reply or a "message_start": the prompt total counts the
// cached parts too.
TokenUsage usage_of(const Json& usage) {
  TokenUsage out;
  const std::uint64_t created = native::uint_member(usage, "cache_creation_input_tokens").value_or(0);
  const std::uint64_t read = native::uint_member(usage, "cache_read_input_tokens").value_or(0);
  // The API reports input_tokens without the cached parts, so both are added back: 10 fresh
  // tokens, 100 written to the cache and 1000 read from it give 1110. A missing counter counts as
  // 0.
  out.input_tokens = native::uint_member(usage, "input_tokens").value_or(0) + created + read;
  out.output_tokens = native::uint_member(usage, "output_tokens").value_or(0);
  out.cache_creation_input_tokens = created;
  out.cache_read_input_tokens = read;
  return out;
}

// An SSE field value: leading white space removed.
std::string_view trim_leading(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

Json tool_input(std::string_view arguments, std::string_view name, std::string_view warning) {
  return openai::tool_input_from_arguments(arguments, name, warning);
}

}  // namespace

// A missing type gives no code at all; otherwise the type and the status choose it together.
std::optional<ApiErrorKind> anthropic_error_code(const std::string* type, std::uint16_t status) {
  if (!type) return std::nullopt;
  return api_error_kind_for(*type, status);
}

// The model is stored beside the signature because convert_block in the request builder replays a
// thinking block only to the model that signed it. Without a signature there is nothing to replay,
// so no metadata is made.
std::optional<Json> thinking_provider_metadata(const std::string* signature, std::string_view model) {
  if (!signature || signature->empty()) return std::nullopt;
  Json meta = Json::object();
  meta["signature"] = *signature;
  meta["model"] = std::string(model);
  return meta;
}

// Prefers the message inside the body's error object and maps the error's type to a code. A body
// that is not JSON, or has no error.message, becomes the message itself after passing through
// valid_utf8.
LlmError anthropic_rejection(int status, std::string body) {
  const auto code = static_cast<std::uint16_t>(status);
  if (auto parsed = native::read_json(body)) {
    const Json* error = native::member(*parsed, "error");
    const std::string* message = error ? native::string_member(*error, "message") : nullptr;
    if (message) return LlmError::api(code, *message, anthropic_error_code(native::string_member(*error, "type"), code));
  }
  return LlmError::api(code, openai::valid_utf8(body));
}

// Checks the reply's outer fields before reading any block. The first missing or mistyped field
// ends the conversion, so no partial response is returned. The model name is only needed to tag
// thinking signatures.
CompletionResult convert_anthropic_reply(std::string_view body, std::string_view model) {
  auto parsed = native::read_json(body);
  if (!parsed) return std::unexpected(parse_error(parsed.error()));
  const Json& reply = *parsed;
  const Json* content = native::member(reply, "content");
  if (!content) return std::unexpected(parse_error("missing field `content` in struct ApiResponse"));
  if (!content->is_array()) return std::unexpected(parse_error("invalid type: expected a sequence for `content`"));
  const std::string* stop = native::string_member(reply, "stop_reason");
  if (!stop) return std::unexpected(parse_error("invalid type: expected a string for `stop_reason` in struct ApiResponse"));
  const Json* usage = native::member(reply, "usage");
  if (!usage || !usage->is_object()) return std::unexpected(parse_error("missing field `usage` in struct ApiResponse"));
  // usage_of reads a missing counter as 0, so absence has to be caught here, or a reply without
  // these figures would count as zero tokens.
  if (!native::uint_member(*usage, "input_tokens") || !native::uint_member(*usage, "output_tokens")) {
    return std::unexpected(parse_error("missing field `input_tokens` or `output_tokens` in struct ApiUsage"));
  }

  CompletionResponse response;
  // Blocks keep their order. A type other than the three handled here is skipped, while a handled
  // type with a missing field fails the whole reply.
  for (const Json& block : *content) {
    const std::string* type = native::string_member(block, "type");
    if (!type) return std::unexpected(parse_error("missing field `type` in internally tagged enum ResponseContentBlock"));
    if (*type == "text") {
      const std::string* text = native::string_member(block, "text");
      if (!text) return std::unexpected(parse_error("missing field `text` in struct variant ResponseContentBlock::Text"));
      response.content.push_back(ContentBlock::Text{*text, std::nullopt});
    } else if (*type == "tool_use") {
      const std::string* id = native::string_member(block, "id");
      const std::string* name = native::string_member(block, "name");
      const Json* input = native::member(block, "input");
      if (!id || !name || !input) {
        return std::unexpected(parse_error("missing field in struct variant ResponseContentBlock::ToolUse"));
      }
      // A tool call is recorded twice, in the content and in tool_calls. The input is copied into
      // the first and moved into the second; swapping the two pushes would leave the content block
      // with a moved-from value.
      Json object = ensure_object(*input);
      response.content.push_back(ContentBlock::ToolUse{*id, *name, object, std::nullopt});
      response.tool_calls.push_back(types::ToolCall{*id, *name, std::move(object)});
    } else if (*type == "thinking") {
      const std::string* thinking = native::string_member(block, "thinking");
      if (!thinking) {
        return std::unexpected(parse_error("missing field `thinking` in struct variant ResponseContentBlock::Thinking"));
      }
      response.content.push_back(
          ContentBlock::Thinking{*thinking, thinking_provider_metadata(native::string_member(block, "signature"), model)});
    }
  }
  response.stop_reason = stop_reason_of(*stop);
  response.usage = usage_of(*usage);
  return response;
}

std::shared_ptr<LlmDriver> make_anthropic_driver(const HttpDriverInputs& inputs) {
  return AnthropicDriver::create(native::http_options(inputs));
}

// make_shared cannot reach the private constructor, hence the plain new.
std::shared_ptr<AnthropicDriver> AnthropicDriver::create(AnthropicOptions options) {
  return std::shared_ptr<AnthropicDriver>(new AnthropicDriver(std::move(options)));
}

// client_ reads the proxy from options_, because the parameter has already been moved from. This
// depends on options_ being declared before client_ in the class, since members are initialised in
// declaration order.
AnthropicDriver::AnthropicDriver(AnthropicOptions options)
    : options_(std::move(options)), client_(native::client_for(options_.proxy_url, kProxyWarning, true)) {}

AnthropicDriver::~AnthropicDriver() { native::wipe_secret(options_.api_key); }

// Changes nothing in the driver or the request, so it can be called again for a retry. The body is
// copied for the same reason, and the deadline is worked out anew at each call.
http::Request AnthropicDriver::http_request(const CompletionRequest& request, const std::string& body) const {
  http::Request out;
  out.method = http::Method::Post;
  out.url = options_.base_url + std::string(kMessagesPath);
  out.headers.emplace_back("x-api-key", options_.api_key);
  out.headers.emplace_back("anthropic-version", std::string(kApiVersion));
  out.headers.emplace_back("content-type", "application/json");
  // This header and the "ttl" that cache_marker writes hang on the same test, so a change to when
  // the one-hour lifetime applies must reach both.
  if (request_uses_1h_cache(request)) out.headers.emplace_back("anthropic-beta", std::string(kExtendedCacheBeta));
  for (auto& header : build_trace_header_map({}, request, options_.emit_caller_trace_headers)) {
    out.headers.push_back(std::move(header));
  }
  out.body = body;
  out.deadline = native::exchange_deadline(request, options_.timeout_secs);
  return out;
}

// Shared by both paths. The streaming flag only picks the texts in the plan; what happens to the
// reply bytes is decided by on_chunk, which returns false to stop reading.
std::expected<http::ResponseHead, LlmError> AnthropicDriver::send(
    const CompletionRequest& request, const std::string& body, bool streaming,
    const std::function<bool(std::string_view)>& on_chunk) const {
  native::AttemptPlan plan;
  plan.provider = kProviderLabel;
  // The plan identifies the key by a hash, so the key itself does not travel with it.
  plan.key_id = key_id_hash(options_.api_key);
  plan.guard_label = "Anthropic";
  plan.lockout_reason = streaming ? "Anthropic HTTP 429 (stream)" : "Anthropic HTTP 429";
  plan.sending = streaming ? "Sending Anthropic streaming request" : "Sending Anthropic API request";
  plan.rate_retry = streaming ? "Rate limited (stream), retrying" : "Rate limited, retrying";
  plan.limits_warning = streaming ? "Anthropic rate limit warning (stream):" : "Anthropic rate limit warning:";
  plan.limits_ok = streaming ? "Anthropic rate limits OK (stream):" : "Anthropic rate limits OK:";
  plan.max_retries = options_.max_retries;
  plan.base_delay = options_.retry_base_delay;
  plan.deadline = request.retry_deadline;
  plan.stop = request.stop;
  // The first lambda builds a fresh request on demand from references, so request and body must
  // outlive this call; both belong to the caller, which waits here.
  return native::run_attempts(
      *client_, plan, [&] { return http_request(request, body); },
      [](int status, const http::Headers&, std::string rejected) {
        return anthropic_rejection(status, std::move(rejected));
      },
      on_chunk);
}

CompletionResult AnthropicDriver::complete(CompletionRequest request) {
  return native::never_throwing([&]() -> CompletionResult {
    // Must run before the body is built, because convert_block drops an image that is still a file
    // path at that point. It works on the request in place, which here is the call's own copy.
    openai::preprocess_image_files(request);
    const std::string body = dump_json(build_anthropic_request(request));
    native::BodyCollector reply;
    auto head = send(request, body, false, [&](std::string_view bytes) { return reply.take(bytes); });
    if (!head) return std::unexpected(std::move(head.error()));
    auto text = reply.take_body();
    if (!text) return std::unexpected(std::move(text.error()));
    return convert_anthropic_reply(*text, request.model);
  });
}

CompletionResult AnthropicDriver::stream(CompletionRequest request, StreamSender events) {
  return native::never_throwing([&]() -> CompletionResult {
    openai::preprocess_image_files(request);
    Json json = build_anthropic_request(request);
    json["stream"] = true;
    const std::string body = dump_json(json);
    AnthropicStream state(events, request.stop, request.model);
    auto head = send(request, body, true, [&](std::string_view bytes) { return state.feed(bytes); });
    if (!head) return std::unexpected(std::move(head.error()));
    // A stop request can end the reading before the closing message_delta. Testing it first
    // reports the call as cancelled, where finish() could call the same reply cut off.
    if (request.stop.stop_requested()) return std::unexpected(native::cancelled());
    return state.finish();
  });
}

AnthropicStream::AnthropicStream(StreamSender& events, std::stop_token stop, std::string model)
    : StreamReader(events, std::move(stop), kStreamGone, "streaming receiver dropped; cancelling Anthropic LLM stream"),
      model_(std::move(model)) {}

// Bytes may arrive in pieces of any size, so they are buffered and handled one event text at a
// time. The "event:" line gives the type and the "data:" line the JSON, and both go to event().
// For example, "event: ping" sets the type to "ping", which event() ignores.
bool AnthropicStream::feed(std::string_view bytes) {
  if (!accept(bytes)) return false;
  native::cut_sse_events(buffer_, [this](std::string_view text) {
    std::string type;
    std::string_view data;
    std::size_t line_start = 0;
    while (line_start <= text.size()) {
      std::size_t line_end = text.find('\n', line_start);
      // The last line has no newline. Taking the end of the text as its end puts line_start one
      // past the size, which ends the loop.
      if (line_end == std::string_view::npos) line_end = text.size();
      std::string_view line = text.substr(line_start, line_end - line_start);
      // Lines may end in CRLF. A left-over carriage return would become part of the type, and no
      // comparison in event() would match it.
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.starts_with("event:")) {
        type = std::string(trim_leading(line.substr(6)));
      } else if (line.starts_with("data:")) {
        data = trim_leading(line.substr(5));
      }
      line_start = line_end + 1;
    }
    // An event without data, such as a bare comment line, changes nothing and must not stop the
    // reading.
    if (data.empty()) return true;
    if (auto json = native::read_json(data)) event(type, *json);
    return !error_;
  });
  // An error event ends the reading at once, and finish() then returns that error whatever blocks
  // were gathered before.
  if (error_) return false;
  return frame_fits() && !consumer_gone_;
}

// Blocks are found by position, which relies on content_block_start pushing one entry per index. A
// missing index counts as 0. An index out of range or a block of another kind gives null, so text
// cannot land in a tool call's arguments. The pointer holds only until the next push to blocks_.
AnthropicStream::Block* AnthropicStream::block_at(const Json& data, Block::Kind kind) {
  const std::size_t index = native::uint_member(data, "index").value_or(0);
  if (index >= blocks_.size() || blocks_[index].kind != kind) return nullptr;
  return &blocks_[index];
}

// Applies one event to the reply's state. Types not named here, such as "ping" and "message_stop",
// have no effect.
void AnthropicStream::event(std::string_view type, const Json& data) {
  if (type == "message_start") {
    const Json* message = native::member(data, "message");
    const Json* usage = message ? native::member(*message, "usage") : nullptr;
    if (usage) {
      // Only the prompt side is taken from this event; the output count is set by message_delta.
      const TokenUsage read = usage_of(*usage);
      usage_.input_tokens = read.input_tokens;
      usage_.cache_creation_input_tokens = read.cache_creation_input_tokens;
      usage_.cache_read_input_tokens = read.cache_read_input_tokens;
    }
  } else if (type == "content_block_start") {
    const Json* block = native::member(data, "content_block");
    const std::string* kind = block ? native::string_member(*block, "type") : nullptr;
    // Starts as a Placeholder and is pushed whatever its type turns out to be. With the blocks
    // text, unknown and tool_use, the tool call must sit at position 2, or its deltas, which carry
    // index 2, would find no block.
    Block accum;
    if (kind && *kind == "text") {
      accum.kind = Block::Kind::Text;
    } else if (kind && *kind == "thinking") {
      accum.kind = Block::Kind::Thinking;
      if (const std::string* sig = native::string_member(*block, "signature")) accum.signature = *sig;
    } else if (kind && *kind == "tool_use") {
      accum.kind = Block::Kind::ToolUse;
      if (const std::string* id = native::string_member(*block, "id")) accum.id = *id;
      if (const std::string* name = native::string_member(*block, "name")) accum.name = *name;
      send(StreamEvent::ToolUseStart{accum.id, accum.name});
    } else {
      core::log::event(Level::Debug,
                       "anthropic stream: unrecognized content_block type; pushing placeholder to preserve index "
                       "alignment",
                       {{"block_type", kind ? *kind : std::string("<none>")}});
    }
    blocks_.push_back(std::move(accum));
  } else if (type == "content_block_delta") {
    delta(data);
  } else if (type == "content_block_stop") {
    // Argument JSON arrives in fragments that cannot be parsed one by one, so it is read as a
    // whole when the block closes. The end of a text or thinking block gives null here and sends
    // nothing.
    if (Block* block = block_at(data, Block::Kind::ToolUse)) {
      send(StreamEvent::ToolUseEnd{block->id, block->name,
                                   tool_input(block->text, block->name, "Malformed tool call arguments from Anthropic stream")});
    }
  } else if (type == "message_delta") {
    // Marks the reply as complete for finish(), even when the event brings no stop reason; the
    // earlier value then stays.
    finished_ = true;
    const Json* d = native::member(data, "delta");
    if (const std::string* reason = d ? native::string_member(*d, "stop_reason") : nullptr) {
      stop_reason_ = stop_reason_of(*reason);
    }
    const Json* usage = native::member(data, "usage");
    // The API sends a running total, so it replaces the earlier count and is not added to it.
    if (auto out = usage ? native::uint_member(*usage, "output_tokens") : std::nullopt) usage_.output_tokens = *out;
  } else if (type == "error") {
    const Json* error = native::member(data, "error");
    const std::string* kind = error ? native::string_member(*error, "type") : nullptr;
    const std::string* message = error ? native::string_member(*error, "message") : nullptr;
    const std::string text = message ? *message : std::string("Anthropic streaming error");
    // Overload and rate limit errors get kinds of their own that carry the default wait; any other
    // type, or none, becomes a general API error with the message.
    if (kind && *kind == "overloaded_error") {
      error_ = LlmError{LlmError::Overloaded{native::kDefaultLimitWaitMs}};
    } else if (kind && *kind == "rate_limit_error") {
      error_ = LlmError{LlmError::RateLimited{native::kDefaultLimitWaitMs, text}};
    } else {
      error_ = LlmError::api(kErrorEventStatus, text, anthropic_error_code(kind, kErrorEventStatus));
    }
  }
}

// Adds a fragment to its block and passes it to the consumer. Signature fragments are stored but
// not passed on, since they matter only for replaying the block later. A fragment without the
// member its type calls for is ignored.
void AnthropicStream::delta(const Json& data) {
  const Json* d = native::member(data, "delta");
  const std::string* kind = d ? native::string_member(*d, "type") : nullptr;
  if (!kind) return;
  if (*kind == "text_delta") {
    const std::string* text = native::string_member(*d, "text");
    if (!text) return;
    if (Block* block = block_at(data, Block::Kind::Text)) block->text += *text;
    send(StreamEvent::TextDelta{*text});
  } else if (*kind == "thinking_delta") {
    const std::string* text = native::string_member(*d, "thinking");
    if (!text) return;
    if (Block* block = block_at(data, Block::Kind::Thinking)) block->text += *text;
    send(StreamEvent::ThinkingDelta{*text});
  } else if (*kind == "signature_delta") {
    const std::string* sig = native::string_member(*d, "signature");
    if (!sig) return;
    if (Block* block = block_at(data, Block::Kind::Thinking)) block->signature += *sig;
  } else if (*kind == "input_json_delta") {
    const std::string* part = native::string_member(*d, "partial_json");
    if (!part) return;
    if (Block* block = block_at(data, Block::Kind::ToolUse)) block->text += *part;
    send(StreamEvent::ToolInputDelta{*part});
  }
}

CompletionResult AnthropicStream::finish() {
  // Tested before finished_, because an error event can arrive ahead of message_delta; the other
  // order would hide the real cause behind the cut-off message.
  if (error_) return std::unexpected(*error_);
  // A body that ended by itself before the closing event was cut off on the
  // way: passing it on as a finished reply would save half an answer.
  if (!finished_ && !consumer_gone_) return std::unexpected(native::http_error(std::string(kStreamCutOff)));
  // When the consumer left early, the blocks may be incomplete; they are returned as far as they
  // got.
  CompletionResponse response;
  for (const Block& block : blocks_) {
    switch (block.kind) {
      case Block::Kind::Text:
        response.content.push_back(ContentBlock::Text{block.text, std::nullopt});
        break;
      case Block::Kind::Thinking:
        // An empty signature yields no metadata, so the block stays in the response but
        // convert_block will not replay it.
        response.content.push_back(
            ContentBlock::Thinking{block.text, thinking_provider_metadata(&block.signature, model_)});
        break;
      case Block::Kind::ToolUse: {
        Json input = tool_input(block.text, block.name, "Malformed tool call arguments from Anthropic");
        response.content.push_back(ContentBlock::ToolUse{block.id, block.name, input, std::nullopt});
        response.tool_calls.push_back(types::ToolCall{block.id, block.name, std::move(input)});
        break;
      }
      // A placeholder only held its index and does not reach the response.
      case Block::Kind::Placeholder:
        break;
    }
  }
  response.stop_reason = stop_reason_;
  response.usage = usage_;
  // Sent after all blocks are assembled, with the same stop reason and usage as the returned
  // response.
  send_closing(StreamEvent::ContentComplete{stop_reason_, usage_});
  return response;
}

}  // namespace corvexa::llm::anthropic
