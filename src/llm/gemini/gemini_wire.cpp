/*
 * Translates between CompletionRequest or CompletionResponse and the JSON of Gemini's
 * generate-content calls. Outgoing messages go block by block through convert_block into a request
 * body. Incoming JSON first passes reply_shape_error, and then read_parts sorts its parts into
 * kinds that become content blocks and tool calls. A whole reply takes this path once in
 * convert_response, while GeminiStream takes it for each event, accumulates the pieces and
 * assembles the response in finish(). Both share the same helpers for stop reasons, usage and
 * signatures, and the shape check must come before the parts are used.
 */
#include "llm/gemini/gemini_wire.h"

#include <array>

#include "core/log.h"
#include "core/uuid.h"
#include "llm/openai/utf8_stream_decoder.h"
#include "llm/sampling.h"
#include "types/tool/tool_schema.h"

namespace corvexa::llm::gemini {
namespace {

using core::log::Level;
using types::ContentBlock;

constexpr std::string_view kStreamGone = "stream consumer disconnected; aborting upstream LLM stream";
// Finish reasons that stop_reason_of reports as a refusal. The match is exact and case-sensitive;
// a reason that is neither listed here nor MAX_TOKENS counts as a normal end of turn.
constexpr std::string_view kFilteredReasons[] = {"SAFETY", "RECITATION", "BLOCKLIST", "PROHIBITED_CONTENT",
                                                 "SPII",   "LANGUAGE",   "IMAGE_SAFETY"};

std::optional<double> note(const std::optional<float>& v) { return v ? std::optional<double>(*v) : std::nullopt; }

// Reads back what signature_map stored, so a signature received with one reply can be returned in
// a later request. The key is thought_signature in our metadata but thoughtSignature on the wire;
// the two spellings must not be mixed up.
std::optional<std::string> signature_of(const std::optional<Json>& metadata) {
  if (!metadata) return std::nullopt;
  const std::string* sig = native::string_member(*metadata, "thought_signature");
  return sig ? std::optional<std::string>(*sig) : std::nullopt;
}

std::optional<Json> signature_map(const std::optional<std::string>& signature) {
  if (!signature) return std::nullopt;
  return Json{{"thought_signature", *signature}};
}

Json text_part(const std::string& text) { return Json{{"text", text}}; }

std::optional<Json> convert_block(const ContentBlock& block) {
  if (const auto* text = block.get_if<ContentBlock::Text>()) {
    Json part = text_part(text->text);
    if (auto sig = signature_of(text->provider_metadata)) part["thoughtSignature"] = *sig;
    return part;
  }
  if (const auto* image = block.get_if<ContentBlock::Image>()) {
    return Json{{"inlineData", {{"mimeType", image->media_type}, {"data", image->data}}}};
  }
  if (const auto* file = block.get_if<ContentBlock::ImageFile>()) {
    // Image files are inlined within the request's image roots before the
    // body is built; one still here could not be read.
    core::log::event(Level::Warn, "ImageFile missing, skipping", {{"path", file->path}, {"error", "not readable"}});
    // An empty result tells build_request_from to leave this block out; the rest of the message is
    // still sent.
    return std::nullopt;
  }
  if (const auto* use = block.get_if<ContentBlock::ToolUse>()) {
    Json part{{"functionCall", {{"name", use->name}, {"args", use->input}}}};
    if (auto sig = signature_of(use->provider_metadata)) part["thoughtSignature"] = *sig;
    return part;
  }
  if (const auto* result = block.get_if<ContentBlock::ToolResult>()) {
    // The result is tied to its call by function name, as no call id is written, so an empty name
    // needs a placeholder.
    return Json{{"functionResponse",
                 {{"name", result->tool_name.empty() ? std::string("unknown_function") : result->tool_name},
                  {"response", {{"result", result->content}}}}}};
  }
  if (const auto* thinking = block.get_if<ContentBlock::Thinking>()) {
    Json part = text_part(thinking->thinking);
    part["thought"] = true;
    if (auto sig = signature_of(thinking->provider_metadata)) part["thoughtSignature"] = *sig;
    return part;
  }
  return std::nullopt;
}

// Tool calls outrank the reported reason: MAX_TOKENS together with one call gives ToolUse, and
// without a call MaxTokens. A missing reason counts as EndTurn.
StopReason stop_reason_of(const std::optional<std::string>& reason, bool calls) {
  if (calls) return StopReason::ToolUse;
  if (!reason) return StopReason::EndTurn;
  if (*reason == "MAX_TOKENS") return StopReason::MaxTokens;
  for (std::string_view filtered : kFilteredReasons) {
    if (*reason == filtered) return StopReason::Refusal;
  }
  return StopReason::EndTurn;
}

// read_part takes no id from a function call, so one is made up here to link the content block,
// the ToolCall and the stream events. A UUID in its usual 36-character form loses four hyphens,
// which leaves call_ and 32 hex digits.
std::string call_id() {
  std::string id = core::Uuid::new_v4().to_string();
  std::erase(id, '-');
  return "call_" + id;
}

TokenUsage usage_of(const Json& metadata) {
  TokenUsage usage;
  usage.input_tokens = native::uint_member(metadata, "promptTokenCount").value_or(0);
  // Thinking is counted as output: 120 candidate tokens and 30 thought tokens give 150. A count
  // that is absent adds 0.
  usage.output_tokens = native::uint_member(metadata, "candidatesTokenCount").value_or(0) +
                        native::uint_member(metadata, "thoughtsTokenCount").value_or(0);
  usage.cache_read_input_tokens = native::uint_member(metadata, "cachedContentTokenCount").value_or(0);
  return usage;
}

// A reply part as one of the four variants; nothing when it fits none.
struct Part {
  enum class Kind : std::uint8_t { Text, InlineData, FunctionCall, FunctionResponse } kind;
  // Borrowed from the parsed reply, not owned, so a Part must not outlive the Json it was read
  // from.
  const Json* json;
  bool thought = false;
  std::optional<std::string> signature;
};

// The tests run in a fixed order and the first match wins, so a part holding both text and a
// functionCall is read as Text. A functionCall needs a string name and an args member; without
// args it matches nothing and is an error.
std::expected<Part, std::string> read_part(const Json& part) {
  if (!part.is_object()) return std::unexpected(std::string("invalid type: expected a part object"));
  const std::string* sig = native::string_member(part, "thoughtSignature");
  std::optional<std::string> signature = sig ? std::optional<std::string>(*sig) : std::nullopt;
  if (native::string_member(part, "text")) {
    const Json* thought = native::member(part, "thought");
    // A thought member that is not a boolean is treated as false, which makes the part ordinary
    // text.
    return Part{Part::Kind::Text, &part, thought && thought->is_boolean() && thought->get<bool>(), signature};
  }
  if (const Json* data = native::member(part, "inlineData");
      data && native::string_member(*data, "mimeType") && native::string_member(*data, "data")) {
    return Part{Part::Kind::InlineData, &part, false, std::nullopt};
  }
  if (const Json* call = native::member(part, "functionCall");
      call && native::string_member(*call, "name") && native::member(*call, "args")) {
    return Part{Part::Kind::FunctionCall, &part, false, signature};
  }
  if (const Json* response = native::member(part, "functionResponse");
      response && native::string_member(*response, "name") && native::member(*response, "response")) {
    return Part{Part::Kind::FunctionResponse, &part, false, std::nullopt};
  }
  return std::unexpected(std::string("data did not match any variant of untagged enum GeminiPart"));
}

// The parts of a candidate's content, or the read failure of the reply.
std::expected<std::vector<Part>, std::string> read_parts(const Json& content) {
  const Json* parts = native::member(content, "parts");
  if (!parts) return std::unexpected(std::string("missing field `parts`"));
  if (!parts->is_array()) return std::unexpected(std::string("invalid type: expected a sequence for `parts`"));
  std::vector<Part> out;
  for (const Json& part : *parts) {
    auto read = read_part(part);
    // One unreadable part fails the whole list; no partial result is returned.
    if (!read) return std::unexpected(read.error());
    out.push_back(*read);
  }
  return out;
}

// Checks the shape the reader demands of a whole reply before it is used.
std::optional<std::string> reply_shape_error(const Json& reply) {
  if (!reply.is_object()) return std::string("invalid type: expected struct GeminiResponse");
  if (const Json* candidates = native::member(reply, "candidates")) {
    if (!candidates->is_array()) return std::string("invalid type: expected a sequence for `candidates`");
    for (const Json& candidate : *candidates) {
      const Json* content = native::member(candidate, "content");
      if (content && !content->is_null()) {
        // The content of each candidate is checked, although convert_response uses just the first.
        // This check is what allows convert_response and chunk() to dereference the result of
        // read_parts() without testing it.
        if (auto parts = read_parts(*content); !parts) return parts.error();
      }
    }
  }
  return std::nullopt;
}

// Treats a null content like an absent one, in line with reply_shape_error, which lets both pass.
const Json* content_of(const Json& candidate) {
  const Json* content = native::member(candidate, "content");
  return content && !content->is_null() ? content : nullptr;
}

}  // namespace

Json build_request_from(std::string_view provider, const CompletionRequest& request) {
  // These four sampling parameters have no place in the body built below, so they are logged
  // instead of vanishing silently.
  const auto& s = request.sampling;
  const std::array<SamplingNote, 4> dropped{{{"frequency_penalty", note(s.frequency_penalty)},
                                             {"presence_penalty", note(s.presence_penalty)},
                                             {"min_p", note(s.min_p)},
                                             {"repeat_penalty", note(s.repeat_penalty)}}};
  log_dropped(provider, request.model, dropped);

  // An explicit system prompt wins. Otherwise the first System message holding plain text is used:
  // with two such messages, the second reaches neither systemInstruction nor contents, because the
  // loop below skips the System role entirely.
  std::optional<std::string> system = request.system;
  if (!system) {
    for (const auto& message : *request.messages) {
      if (message.role != types::Role::System) continue;
      if (const std::string* text = message.content.text()) {
        system = *text;
        break;
      }
    }
  }
  Json contents = Json::array();
  for (const auto& message : *request.messages) {
    if (message.role == types::Role::System) continue;
    Json parts = Json::array();
    // Content is either plain text or a list of blocks; a null text() is what makes it valid to
    // dereference blocks() in the other branch.
    if (const std::string* text = message.content.text()) {
      parts.push_back(text_part(*text));
    } else {
      for (const ContentBlock& block : *message.content.blocks()) {
        if (auto part = convert_block(block)) parts.push_back(*std::move(part));
      }
    }
    // A message whose blocks were all dropped would otherwise go out with an empty parts array.
    if (parts.empty()) continue;
    // System messages are gone by now, so whatever is not User is sent under the role "model".
    contents.push_back({{"role", message.role == types::Role::User ? "user" : "model"}, {"parts", std::move(parts)}});
  }
  Json body = Json::object();
  body["contents"] = std::move(contents);
  if (system) body["systemInstruction"] = Json{{"parts", Json::array({text_part(*system)})}};
  if (!request.tools->empty()) {
    Json declarations = Json::array();
    for (const auto& tool : *request.tools) {
      declarations.push_back({{"name", tool.name},
                              {"description", tool.description},
                              {"parameters", types::normalize_schema_for_strict_validators(tool.input_schema)}});
    }
    // All functions share a single tools entry: two tools give one array element with two
    // declarations, not two elements.
    body["tools"] = Json::array({{{"functionDeclarations", std::move(declarations)}}});
  }
  Json config = Json::object();
  config["temperature"] = native::f32_json(s.temperature);
  if (s.top_p) config["topP"] = native::f32_json(*s.top_p);
  if (s.top_k) config["topK"] = *s.top_k;
  config["maxOutputTokens"] = s.max_tokens;
  if (request.response_format) {
    if (std::holds_alternative<types::ResponseFormat::Json>(request.response_format->value)) {
      config["responseMimeType"] = "application/json";
    } else if (const auto* schema = std::get_if<types::ResponseFormat::JsonSchema>(&request.response_format->value)) {
      // A schema is sent together with the JSON mime type. Plain Json sets the mime type alone,
      // and any other format leaves the config unchanged.
      config["responseMimeType"] = "application/json";
      config["responseSchema"] = schema->schema;
    }
  }
  body["generationConfig"] = std::move(config);
  return body;
}

CompletionResult convert_response(const Json& reply) {
  if (auto shape = reply_shape_error(reply)) return std::unexpected(LlmError{LlmError::Parse{*shape}});
  const Json* candidates = native::member(reply, "candidates");
  // A missing candidates member and an empty array give the same error, so front() below has an
  // element to return.
  if (!candidates || candidates->empty()) return std::unexpected(LlmError{LlmError::Parse{std::string(kNoCandidates)}});
  const Json& first = candidates->front();
  const std::string* finish = native::string_member(first, "finishReason");
  const Json* content = content_of(first);
  // A reply stopped before any content ends here as a Parse error, not as a Refusal. With
  // finishReason SAFETY and no content the text reads "Gemini returned empty response
  // (finish_reason: SAFETY)".
  if (!content) {
    const std::string reason = finish ? *finish : std::string("unknown");
    core::log::event(Level::Warn, "Gemini returned candidate with no content", {{"finish_reason", reason}});
    return std::unexpected(LlmError{LlmError::Parse{"Gemini returned empty response (finish_reason: " + reason + ")"}});
  }
  CompletionResponse response;
  const auto parts = read_parts(*content);  // held: a temporary would end before the loop
  for (const Part& part : *parts) {
    // InlineData and FunctionResponse parts are accepted by the reader but add nothing to the
    // response.
    if (part.kind == Part::Kind::Text) {
      const std::string& text = (*part.json)["text"].get_ref<const std::string&>();
      if (text.empty()) continue;
      if (part.thought) {
        response.content.push_back(ContentBlock::Thinking{text, signature_map(part.signature)});
      } else {
        response.content.push_back(ContentBlock::Text{text, signature_map(part.signature)});
      }
    } else if (part.kind == Part::Kind::FunctionCall) {
      const Json& call = (*part.json)["functionCall"];
      const std::string id = call_id();
      const std::string name = call["name"].get<std::string>();
      // Each call is recorded twice, as a content block and in tool_calls, and both entries must
      // carry the same id.
      response.content.push_back(ContentBlock::ToolUse{id, name, call["args"], signature_map(part.signature)});
      response.tool_calls.push_back(types::ToolCall{id, name, call["args"]});
    }
  }
  // Runs after the loop because the stop reason depends on whether any tool call was found.
  response.stop_reason = stop_reason_of(finish ? std::optional<std::string>(*finish) : std::nullopt,
                                        !response.tool_calls.empty());
  if (const Json* usage = native::member(reply, "usageMetadata"); usage && usage->is_object()) {
    response.usage = usage_of(*usage);
  }
  return response;
}

CompletionResult convert_reply_text(std::string_view body) {
  auto parsed = native::read_json(body);
  if (!parsed) return std::unexpected(LlmError{LlmError::Parse{parsed.error()}});
  return convert_response(*parsed);
}

// Prefers the structured error: status RESOURCE_EXHAUSTED with message "Quota" gives
// "RESOURCE_EXHAUSTED: Quota", and the message stands alone without a status. A body that does not
// fit this form falls through to the checks below: empty stays empty, markup becomes a fixed text,
// and the rest is passed on as text.
std::string parse_gemini_error(std::string_view body) {
  if (auto parsed = native::read_json(body)) {
    const Json* error = native::member(*parsed, "error");
    const std::string* message = error ? native::string_member(*error, "message") : nullptr;
    const Json* code = error ? native::member(*error, "code") : nullptr;
    // A code may be absent or null but must otherwise fit 16 bits. The fallback 70000 lies above
    // 65535 on purpose, so a code that cannot be read as an unsigned number fails the test as
    // well.
    const bool code_fits = !code || code->is_null() || (native::uint_member(*error, "code").value_or(70000) <= 65535);
    if (message && code_fits) {
      if (const std::string* status = native::string_member(*error, "status")) return *status + ": " + *message;
      return *message;
    }
  }
  if (body.empty()) return {};
  if (body.front() == '<') return std::string(kHtmlErrorPage);
  return openai::valid_utf8(body);
}

// The status picks the error class and the body supplies just the message: 403 gives
// AuthenticationFailed, 404 ModelNotFound, and 400 a general Api error that keeps its number.
LlmError gemini_rejection(int status, std::string_view body) {
  std::string message = parse_gemini_error(body);
  if (status == 401 || status == 403) return LlmError{LlmError::AuthenticationFailed{std::move(message)}};
  if (status == 404) return LlmError{LlmError::ModelNotFound{std::move(message)}};
  return LlmError::api(static_cast<std::uint16_t>(status), std::move(message));
}

GeminiStream::GeminiStream(StreamSender& events, std::stop_token stop)
    : StreamReader(events, std::move(stop), kStreamGone, "streaming receiver dropped; cancelling Gemini LLM stream") {}

// Takes the next bytes of the reply in order and returns false once the transfer should end. The
// reason is kept in error_ for finish() to return.
bool GeminiStream::feed(std::string_view bytes) {
  if (!accept(bytes)) return false;
  native::cut_sse_events(buffer_, [this](std::string_view text) {
    std::size_t line_start = 0;
    while (line_start < text.size()) {
      std::size_t line_end = text.find('\n', line_start);
      if (line_end == std::string_view::npos) line_end = text.size();
      std::string_view line = text.substr(line_start, line_end - line_start);
      // On a last line without a newline this steps past the end and stops the loop: for the 8
      // characters of "data: {}", line_end is 8 and line_start becomes 9.
      line_start = line_end + 1;
      while (line.ends_with('\r')) line.remove_suffix(1);
      if (!line.starts_with("data:")) continue;
      std::string_view payload = line.substr(5);
      while (!payload.empty() && (payload.front() == ' ' || payload.front() == '\t')) payload.remove_prefix(1);
      // A payload that is not JSON or has the wrong shape is skipped and the stream goes on.
      // chunk() relies on the shape check made here.
      if (auto parsed = native::read_json(payload); parsed && !reply_shape_error(*parsed)) chunk(*parsed);
      // Only the first data line of an event is read; whatever follows it in the same event is
      // ignored.
      break;
    }
    // Stops the cutting as soon as an error is recorded, for instance after a failed send, so
    // later events are not processed.
    return !error_;
  });
  if (error_) return false;
  return frame_fits();
}

void GeminiStream::chunk(const Json& reply) {
  // Replaces the earlier figures instead of adding to them: events reporting 10 and then 25 output
  // tokens leave 25.
  if (const Json* usage = native::member(reply, "usageMetadata"); usage && usage->is_object()) usage_ = usage_of(*usage);
  const Json* candidates = native::member(reply, "candidates");
  if (!candidates) return;
  for (const Json& candidate : *candidates) {
    // Overwritten by each event that names a reason, so the last one decides the stop reason in
    // finish().
    if (const std::string* finish = native::string_member(candidate, "finishReason")) finish_reason_ = *finish;
    const Json* content = content_of(candidate);
    if (!content) continue;
    const auto parts = read_parts(*content);
    for (const Part& part : *parts) {
      if (part.kind == Part::Kind::Text) {
        const std::string& text = (*part.json)["text"].get_ref<const std::string&>();
        if (text.empty()) continue;
        if (part.thought) {
          thinking_ += text;
          send(StreamEvent::ThinkingDelta{text});
          // A later part without a signature keeps the earlier one; a later part with one replaces
          // it.
          if (part.signature) thinking_signature_ = part.signature;
        } else {
          text_ += text;
          send(StreamEvent::TextDelta{text});
          if (part.signature) text_signature_ = part.signature;
        }
      } else if (part.kind == Part::Kind::FunctionCall) {
        const Json& call = (*part.json)["functionCall"];
        // A function call arrives complete in one part, so its start, input and end events go out
        // together. The input event carries no id, so it must stay between the start and end
        // events of its own call.
        Call c{call_id(), call["name"].get<std::string>(), call["args"], part.signature};
        send(StreamEvent::ToolUseStart{c.id, c.name});
        send(StreamEvent::ToolInputDelta{dump_json(c.args)});
        send(StreamEvent::ToolUseEnd{c.id, c.name, c.args});
        // Moved into the list last, because the events above still read from c.
        calls_.push_back(std::move(c));
      }
    }
  }
}

// Call once, after the last feed(). Blocks are grouped by kind, not by arrival: text "a", a call
// and text "b" become one Text block "ab" followed by the ToolUse block. Thinking always comes
// first.
CompletionResult GeminiStream::finish() {
  if (error_) return std::unexpected(*error_);
  CompletionResponse response;
  if (!thinking_.empty()) response.content.push_back(ContentBlock::Thinking{thinking_, signature_map(thinking_signature_)});
  if (!text_.empty()) response.content.push_back(ContentBlock::Text{text_, signature_map(text_signature_)});
  for (const Call& call : calls_) {
    response.content.push_back(ContentBlock::ToolUse{call.id, call.name, call.args, signature_map(call.signature)});
    response.tool_calls.push_back(types::ToolCall{call.id, call.name, call.args});
  }
  response.stop_reason = stop_reason_of(finish_reason_, !calls_.empty());
  response.usage = usage_;
  // Sent last, so it follows all deltas that chunk() has sent and carries the final usage.
  send_closing(StreamEvent::ContentComplete{response.stop_reason, usage_});
  return response;
}

}  // namespace corvexa::llm::gemini
