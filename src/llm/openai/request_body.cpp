/*
 * Turns a provider-neutral completion request into a chat-completions body in separate steps.
 * build_request first settles the reasoning echo policy, because message conversion, the reasoning
 * keys and the temperature all depend on it; it then converts the messages, trims trailing
 * assistant turns and fills the optional keys of a ChatRequest. That record can still be edited
 * before request_body_value writes it as JSON. The record's extra_body is not written there, so
 * merge_extra_body has to run on the finished body for those keys to appear. No state is kept
 * between calls, and failures come back as LlmError values.
 */
#include "llm/openai/request_body.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "llm/sampling.h"
#include "llm/openai/utf8_stream_decoder.h"
#include "types/tool/tool_schema.h"

namespace corvexa::llm::openai {
namespace {

using types::ContentBlock;
using types::ReasoningEchoPolicy;
using types::ReasoningMode;
using types::Role;

constexpr std::string_view kFileMarkerOpen = "<<moonshot_file:";
constexpr std::string_view kFileMarkerClose = ">>";

// Without a content argument the message's content stays absent, which message_json treats
// differently from an empty string: the key is left out instead of being written as "".
ChatMessage wire_message(std::string role, std::optional<std::string> content = std::nullopt) {
  ChatMessage m;
  m.role = std::move(role);
  if (content) m.content = std::move(*content);
  return m;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::ranges::any_of(prefixes, [&](std::string_view p) { return text.starts_with(p); });
}

std::string debug_id(const std::optional<std::string>& id) {
  return id ? fmt::format("Some(\"{}\")", *id) : std::string("None");
}

// The JSON number of a 32-bit float in its shortest decimal form; null when
// it is not finite.
Json float_json(float value) {
  // JSON has no infinity or NaN, so such a value becomes null here; the key itself is still
  // written.
  if (!std::isfinite(value)) return nullptr;
  // Converting the float straight to double would expose its rounding error: 0.7F would be sent as
  // 0.699999988079071. Formatting the float gives "0.7", and parsing that gives the double that
  // prints as 0.7.
  const std::string text = fmt::format("{}", value);
  return std::strtod(text.c_str(), nullptr);
}

std::string_view block_kind_name(const ContentBlock& block) {
  // Indexed by the variant's active alternative, so the names must stay in the order in which the
  // block kinds are declared there, and a new kind needs a name at the same position.
  constexpr std::string_view kNames[] = {"Text", "Image(base64)", "ImageFile", "ToolUse", "ToolResult", "Thinking",
                                         "Other"};
  return kNames[block.value.index()];
}

ChatContentPart text_part(const std::string& text) {
  // The size test keeps the length computed below from wrapping under zero. A text of just the two
  // delimiters passes and gives an empty id.
  if (text.size() >= kFileMarkerOpen.size() + kFileMarkerClose.size() && text.starts_with(kFileMarkerOpen) &&
      text.ends_with(kFileMarkerClose)) {
    const auto id = std::string_view(text).substr(kFileMarkerOpen.size(),
                                                  text.size() - kFileMarkerOpen.size() - kFileMarkerClose.size());
    return {ChatContentPart::Kind::File, fmt::format("fileid://{}", id)};
  }
  return {ChatContentPart::Kind::Text, text};
}

// Appends the wire messages of one user message with blocks.
std::expected<void, LlmError> add_user_blocks(const std::vector<ContentBlock>& blocks,
                                              std::vector<ChatMessage>& out) {
  std::string kinds;
  for (const auto& b : blocks) kinds += fmt::format("{}{}", kinds.empty() ? "" : ", ", block_kind_name(b));
  core::log::event(core::log::Level::Debug, "build_request: user Blocks content", {{"blocks", "[" + kinds + "]"}});
  std::vector<ChatContentPart> parts;
  bool saw_tool_result = false;
  for (const auto& block : blocks) {
    if (const auto* t = block.get_if<ContentBlock::Text>()) {
      parts.push_back(text_part(t->text));
    } else if (const auto* img = block.get_if<ContentBlock::Image>()) {
      parts.push_back({ChatContentPart::Kind::Image, fmt::format("data:{};base64,{}", img->media_type, img->data)});
    } else if (const auto* file = block.get_if<ContentBlock::ImageFile>()) {
      // Image files have to be turned into another block kind before the build starts. Tool
      // messages from earlier blocks may already be in `out` at this point; build_request returns
      // the error and discards the whole record.
      return std::unexpected(
          LlmError{LlmError::Http{fmt::format("ImageFile was not asynchronously preprocessed: {}", file->path)}});
    } else if (const auto* result = block.get_if<ContentBlock::ToolResult>()) {
      saw_tool_result = true;
      // Each tool result becomes a message of its own, appended at once and in block order, tied
      // to its call by tool_call_id. An empty result is sent as "(empty)" so that the content is
      // never blank.
      ChatMessage tool = wire_message("tool");
      tool.content = result->content.empty() ? std::string("(empty)") : result->content;
      tool.tool_call_id = result->tool_use_id;
      out.push_back(std::move(tool));
    }
  }
  if (parts.empty() || saw_tool_result) return {};
  ChatMessage user = wire_message("user");
  // A lone text part is sent as a plain string, the simpler of the two content forms. A lone file
  // marker does not qualify, because text_part has given it the File kind, so it goes out as a
  // one-element list.
  if (parts.size() == 1 && parts[0].kind == ChatContentPart::Kind::Text) {
    user.content = std::move(parts[0].value);
  } else {
    user.content = std::move(parts);
  }
  out.push_back(std::move(user));
  return {};
}

// A tool input as the JSON text of a call's arguments. Invalid UTF-8 in it is
// replaced rather than refused; an input that still cannot be written fails
// the build rather than going out as empty arguments the model never wrote.
std::expected<std::string, LlmError> arguments_text(const ContentBlock::ToolUse& use) {
  try {
    // The first two arguments select compact output on one line; the last one makes the serializer
    // substitute invalid UTF-8 instead of throwing.
    return use.input.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::unexpected(LlmError::http(
        fmt::format("cannot write the input of tool call {} as JSON: {}", use.id, valid_utf8(e.what()))));
  }
}

// Folds one assistant turn's blocks into a single message: texts and thinking are each joined
// without a separator, and tool calls keep their order. Block kinds other than these three are
// skipped. Thinking is gathered under every policy, but the policy decides at the end whether it
// is sent.
std::expected<ChatMessage, LlmError> assistant_from_blocks(const std::vector<ContentBlock>& blocks,
                                                          ReasoningEchoPolicy policy) {
  std::string text;
  std::string reasoning;
  bool has_text = false;
  bool has_thinking = false;
  ChatMessage msg = wire_message("assistant");
  for (const auto& block : blocks) {
    if (const auto* t = block.get_if<ContentBlock::Text>()) {
      has_text = true;
      text += t->text;
    } else if (const auto* use = block.get_if<ContentBlock::ToolUse>()) {
      auto arguments = arguments_text(*use);
      if (!arguments) return std::unexpected(std::move(arguments.error()));
      msg.tool_calls.push_back({use->id, "function", {use->name, *std::move(arguments)}});
    } else if (const auto* th = block.get_if<ContentBlock::Thinking>()) {
      has_thinking = true;
      reasoning += th->thinking;
    }
  }
  const bool has_calls = !msg.tool_calls.empty();
  // Tracks presence, not length, so an empty text block still yields "" as content. With no text
  // block, a turn with tool calls or under Strip also gets ""; otherwise content stays absent, and
  // content_blank counts both forms as blank.
  if (has_text) {
    msg.content = std::move(text);
  } else if (has_calls || policy == ReasoningEchoPolicy::Strip) {
    msg.content = std::string();
  }
  // Echo sends the gathered thinking, or "" when a turn with tool calls has none. EmptyString
  // sends "" for turns with tool calls and never the real thinking. None and Strip leave the key
  // out.
  if (policy == ReasoningEchoPolicy::Echo) {
    if (has_thinking) {
      msg.reasoning_content = std::move(reasoning);
    } else if (has_calls) {
      msg.reasoning_content = std::string();
    }
  } else if (policy == ReasoningEchoPolicy::EmptyString && has_calls) {
    msg.reasoning_content = std::string();
  }
  return msg;
}

// Absent content and whitespace-only strings count as blank; a list of parts never does, even if
// its texts are empty.
bool content_blank(const ChatMessage& m) {
  if (!m.content) return true;
  const auto* text = std::get_if<std::string>(&*m.content);
  return text && core::is_blank(*text);
}

// The reasoning keys of the body.
struct ReasoningWireFields {
  std::optional<Json> thinking;
  std::optional<Json> reasoning;
  std::optional<std::string> reasoning_effort;
};

// Buckets a thinking budget into an effort word. Upper bounds are inclusive: 1023 gives no key,
// 1024 and 4096 give "low", 4097 and 16384 give "medium", 16385 gives "high".
std::optional<std::string> budget_effort(const std::optional<types::ThinkingConfig>& thinking) {
  if (!thinking || thinking->budget_tokens < 1024) return std::nullopt;
  if (thinking->budget_tokens <= 4096) return "low";
  if (thinking->budget_tokens <= 16384) return "medium";
  return "high";
}

// Wire words per reasoning mode, by the mode's position (none, low, high,
// max) and a fifth column for no mode; an empty word means the key is left
// out, kBudget means the budget bucket decides.
constexpr std::string_view kBudget = "*";
// In OpenRouter's row "none" is a real word that gets sent, while the empty first entry in the
// plain row below leaves the key out.
constexpr std::string_view kOpenRouterEffort[] = {"none", "low", "high", "xhigh", kBudget};
constexpr std::string_view kPlainEffort[] = {"", "low", "high", "high", kBudget};
constexpr std::string_view kEchoThinking[] = {"disabled", "enabled", "enabled", "enabled", ""};
constexpr std::string_view kEchoEffort[] = {"", "low", "high", "max", ""};

// kBudget is tested before the empty word, and the budget itself may still yield no key, for
// example when the request has no thinking config.
std::optional<std::string> effort_word(std::string_view word, const CompletionRequest& request) {
  if (word == kBudget) return budget_effort(request.thinking);
  if (word.empty()) return std::nullopt;
  return std::string(word);
}

ReasoningWireFields reasoning_fields(const RequestBuildContext& ctx, const CompletionRequest& request,
                                     ReasoningEchoPolicy policy) {
  // Column 4 stands for a request without a reasoning mode. The mode's numeric value is used
  // directly as an index into the four tables, so reordering or adding modes means changing every
  // table too.
  std::size_t column = 4;
  if (request.thinking && request.thinking->reasoning_mode) column = static_cast<std::size_t>(*request.thinking->reasoning_mode);
  // First match wins, in this order: a model that turns reasoning off with
  // an empty string still needs "disabled" after a recorded rejection.
  ReasoningWireFields out;
  // Strip sends no reasoning control at all, whatever mode or budget the request names.
  if (policy == ReasoningEchoPolicy::Strip) return out;
  if (policy == ReasoningEchoPolicy::EmptyString) {
    out.thinking = Json{{"type", "disabled"}};
  } else if (ctx.reasoning_rejected) {
    return out;
  } else if (contains(core::ascii_lower(ctx.base_url), "openrouter")) {
    if (auto effort = effort_word(kOpenRouterEffort[column], request)) out.reasoning = Json{{"effort", *effort}};
  } else if (policy == ReasoningEchoPolicy::None) {
    out.reasoning_effort = effort_word(kPlainEffort[column], request);
  } else {
    // The two tables are read independently. Mode none gives thinking "disabled" without an
    // effort, max gives "enabled" with effort "max", and no mode gives neither key; a token budget
    // is not consulted under this policy.
    if (!kEchoThinking[column].empty()) out.thinking = Json{{"type", kEchoThinking[column]}};
    out.reasoning_effort = effort_word(kEchoEffort[column], request);
  }
  return out;
}

// Copies the sampling parameters the endpoint accepts into `out` and logs the ones it had to leave
// out. `restricted` blocks them all, for models with fixed sampling; temperature and the token
// limit are handled by build_request.
void apply_sampling(const RequestBuildContext& ctx, const CompletionRequest& request, bool restricted,
                    ChatRequest& out) {
  using B = SamplingBackend;
  const B backend = ctx.sampling_backend;
  const bool extended = backend != B::Standard;
  const bool min_p_ok = backend == B::LlamaCpp || backend == B::Vllm || backend == B::OpenRouter;
  const bool repeat_ok = backend == B::LlamaCpp || backend == B::LmStudio;
  const bool repetition_ok = backend == B::Vllm || backend == B::OpenRouter;
  // Does two jobs: it stores an accepted value in its slot, and it returns true when a value was
  // given but not stored. An unset value returns false, so it is neither sent nor reported.
  auto take = [&](const auto& value, bool accepted, auto& slot) {
    if (value && !restricted && accepted) slot = value;
    return value.has_value() && !(value && !restricted && accepted);
  };
  // Dereferencing is sound because take returns true only for a value that is present.
  const auto dropped = [](bool was_dropped, auto value) -> std::optional<double> {
    if (!was_dropped) return std::nullopt;
    return static_cast<double>(*value);
  };
  const types::SettledSamplingParams& s = request.sampling;
  // Building this list is also what fills `out`, through the take calls inside it, so removing an
  // entry stops that parameter from being sent. With top_k 40 on a Standard backend, the slot
  // stays empty and the note carries 40. The repeat penalty goes out as repetition_penalty for
  // Vllm and OpenRouter and as repeat_penalty for LlamaCpp and LmStudio; Standard drops it.
  const SamplingNote notes[] = {
      {"top_p", dropped(take(s.top_p, true, out.top_p), s.top_p)},
      {"frequency_penalty",
       dropped(take(s.frequency_penalty, true, out.frequency_penalty), s.frequency_penalty)},
      {"presence_penalty", dropped(take(s.presence_penalty, true, out.presence_penalty), s.presence_penalty)},
      {"top_k", dropped(take(s.top_k, extended, out.top_k), s.top_k)},
      {"min_p", dropped(take(s.min_p, min_p_ok, out.min_p), s.min_p)},
      {"repeat_penalty", dropped(repetition_ok ? take(s.repeat_penalty, true, out.repetition_penalty)
                                               : take(s.repeat_penalty, repeat_ok, out.repeat_penalty),
                                 s.repeat_penalty)},
  };
  log_dropped("openai", request.model, notes);
}

// Formats other than plain JSON and a JSON schema give no key. "strict" is written only if the
// caller set it, so an explicit false is distinguishable from unset.
std::optional<Json> response_format_json(const std::optional<types::ResponseFormat>& format) {
  if (!format) return std::nullopt;
  if (std::holds_alternative<types::ResponseFormat::Json>(format->value)) return Json{{"type", "json_object"}};
  if (const auto* s = std::get_if<types::ResponseFormat::JsonSchema>(&format->value)) {
    Json schema = Json::object();
    schema["name"] = s->name;
    schema["schema"] = s->schema;
    if (s->strict) schema["strict"] = *s->strict;
    Json out = Json::object();
    out["type"] = "json_schema";
    out["json_schema"] = std::move(schema);
    return out;
  }
  return std::nullopt;
}

// Absent optional fields are left out rather than written as null, while empty strings are
// written; the reasoning policies rely on that difference for reasoning_content.
Json message_json(const ChatMessage& m) {
  Json out = Json::object();
  out["role"] = m.role;
  if (m.content) {
    if (const auto* text = std::get_if<std::string>(&*m.content)) {
      out["content"] = *text;
    } else {
      Json parts = Json::array();
      for (const auto& p : std::get<std::vector<ChatContentPart>>(*m.content)) {
        switch (p.kind) {
          case ChatContentPart::Kind::Text:
            parts.push_back(Json{{"type", "text"}, {"text", p.value}});
            break;
          case ChatContentPart::Kind::Image:
            parts.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", p.value}}}});
            break;
          case ChatContentPart::Kind::File:
            parts.push_back(Json{{"type", "file"}, {"file_url", Json{{"url", p.value}}}});
            break;
        }
      }
      out["content"] = std::move(parts);
    }
  }
  if (!m.tool_calls.empty()) {
    Json calls = Json::array();
    for (const auto& c : m.tool_calls)
      calls.push_back(Json{{"id", c.id},
                           {"type", c.type},
                           {"function", Json{{"name", c.function.name}, {"arguments", c.function.arguments}}}});
    out["tool_calls"] = std::move(calls);
  }
  if (m.tool_call_id) out["tool_call_id"] = *m.tool_call_id;
  if (m.reasoning_content) out["reasoning_content"] = *m.reasoning_content;
  return out;
}

}  // namespace

// Also restricts the other sampling parameters: build_request passes the result to apply_sampling.
// Matching ignores case, by prefix for the listed families and anywhere in the name for
// "-reasoning".
bool rejects_temperature(std::string_view model) {
  const std::string lower = core::ascii_lower(model);
  return starts_with_any(lower, {"o1", "o3", "o4", "gpt-5-mini", "gpt5-mini"}) || contains(lower, "-reasoning");
}

bool temperature_must_be_one(std::string_view model) { return core::ascii_lower(model).starts_with("kimi-k2"); }

ReasoningEchoPolicy effective_echo_policy(ReasoningEchoPolicy requested, std::string_view model,
                                          std::string_view base_url) {
  // None means "infer", so a request cannot use it to switch the inference off for a recognised
  // model.
  if (requested != ReasoningEchoPolicy::None) return requested;
  const std::string lower = core::ascii_lower(model);
  // Model names are tested before the host, so a deepseek-r1 model served from a moonshot URL gets
  // Strip, not EmptyString.
  if (contains(lower, "deepseek-reasoner") || contains(lower, "deepseek-r1")) return ReasoningEchoPolicy::Strip;
  if (contains(lower, "deepseek-v4-flash") || contains(lower, "deepseek-v4-pro")) return ReasoningEchoPolicy::Echo;
  if (contains(base_url, "moonshot") || contains(lower, "kimi")) return ReasoningEchoPolicy::EmptyString;
  return ReasoningEchoPolicy::None;
}

// Steps depend on each other here: the policy must be known before messages are converted, and
// trimming must finish before the check for an empty conversation.
std::expected<ChatRequest, LlmError> build_request(const RequestBuildContext& ctx, const CompletionRequest& request) {
  if (core::is_blank(request.model)) {
    return std::unexpected(LlmError{LlmError::Http{fmt::format(
        "refusing to send an empty model (agent={}, session={}, step={})", debug_id(request.radur_id),
        debug_id(request.session_id), debug_id(request.step_id))}});
  }
  const ReasoningEchoPolicy policy = effective_echo_policy(request.reasoning_echo_policy, request.model, ctx.base_url);
  ChatRequest out;
  out.model = request.model;
  if (request.system) out.messages.push_back(wire_message("system", *request.system));
  for (const auto& message : request.messages) {
    const auto* text = message.content.text();
    const auto* blocks = message.content.blocks();
    switch (message.role) {
      case Role::System:
        // A system prompt on the request takes precedence: system messages inside the conversation
        // are used only when it is absent, and only in their plain text form.
        if (!request.system && text) out.messages.push_back(wire_message("system", *text));
        break;
      case Role::User:
        if (text) {
          // Content is expected to hold either text or blocks; once text is null, blocks is
          // dereferenced without a further check.
          out.messages.push_back(wire_message("user", *text));
        } else if (auto added = add_user_blocks(*blocks, out.messages); !added) {
          return std::unexpected(added.error());
        }
        break;
      case Role::Assistant:
        if (text) {
          out.messages.push_back(wire_message("assistant", *text));
        } else {
          auto assistant = assistant_from_blocks(*blocks, policy);
          if (!assistant) return std::unexpected(std::move(assistant.error()));
          out.messages.push_back(*std::move(assistant));
        }
        break;
    }
  }
  for (const auto& tool : request.tools)
    out.tools.push_back({tool.name, tool.description, types::normalize_schema_for_strict_validators(tool.input_schema)});

  const bool claude = contains(request.model, "claude");
  // Removes assistant turns from the end until one must stay. A turn with tool calls always stays;
  // for names containing "claude" any other trailing assistant turn goes, for the rest only blank
  // ones. With user "Hi" then assistant "Sure", a claude model is sent just "Hi", while another
  // model gets both. Turns in the middle are not touched.
  while (!out.messages.empty()) {
    const auto& last = out.messages.back();
    if (last.role != "assistant" || !last.tool_calls.empty()) break;
    if (!claude && !content_blank(last)) break;
    out.messages.pop_back();
  }
  // Runs after the trimming because that can remove the last message. A system message counts as a
  // message, so a request holding nothing else passes.
  if (out.messages.empty()) {
    return std::unexpected(LlmError{LlmError::Api{
        0,
        "Cannot send request with no messages \u2014 this usually means aggressive history trimming emptied the "
        "conversation",
        std::nullopt}});
  }
  // Set only alongside tools, so a request without them carries neither key.
  if (!out.tools.empty()) out.tool_choice = "auto";

  const std::string lower = core::ascii_lower(request.model);
  // Exactly one of the two token-limit keys is filled, chosen by name prefix. This list is wider
  // than the one in rejects_temperature: "gpt-5" matches here but not there, so it keeps the
  // request's temperature.
  if (starts_with_any(lower, {"gpt-5", "gpt5", "o1", "o3", "o4"})) {
    out.max_completion_tokens = request.sampling.max_tokens;
  } else {
    out.max_tokens = request.sampling.max_tokens;
  }
  const bool no_temperature = rejects_temperature(request.model);
  const bool temperature_one = temperature_must_be_one(request.model);
  apply_sampling(ctx, request, no_temperature || temperature_one, out);

  auto reasoning = reasoning_fields(ctx, request, policy);
  out.thinking = std::move(reasoning.thinking);
  out.reasoning = std::move(reasoning.reasoning);
  out.reasoning_effort = std::move(reasoning.reasoning_effort);

  // The order matters for kimi-k2 models. With the policy left at None, "kimi-k2" is inferred as
  // EmptyString and gets 0.6 together with disabled thinking; if the request asks for Echo, it
  // gets 1.0. Neither case reads the requested temperature. A model that rejects temperature gets
  // no key unless one of the first two cases applies.
  if (policy == ReasoningEchoPolicy::EmptyString) {
    out.temperature = 0.6F;
  } else if (temperature_one) {
    out.temperature = 1.0F;
  } else if (!no_temperature) {
    out.temperature = request.sampling.temperature;
  }
  out.response_format = response_format_json(request.response_format);
  out.extra_body = request.extra_params;
  return out;
}

// The order of the assignments is the order of the keys on the wire, so a new key belongs at the
// position its field has in ChatRequest.
Json request_body_value(const ChatRequest& r) {
  Json body = Json::object();
  body["model"] = r.model;
  Json messages = Json::array();
  for (const auto& m : r.messages) messages.push_back(message_json(m));
  body["messages"] = std::move(messages);
  // Floats go through float_json, so a set but non-finite value appears as null, whereas an unset
  // one leaves no key.
  auto put_float = [&](const char* key, const std::optional<float>& v) {
    if (v) body[key] = float_json(*v);
  };
  if (r.max_tokens) body["max_tokens"] = *r.max_tokens;
  if (r.max_completion_tokens) body["max_completion_tokens"] = *r.max_completion_tokens;
  put_float("temperature", r.temperature);
  put_float("top_p", r.top_p);
  put_float("frequency_penalty", r.frequency_penalty);
  put_float("presence_penalty", r.presence_penalty);
  if (r.top_k) body["top_k"] = *r.top_k;
  put_float("min_p", r.min_p);
  put_float("repeat_penalty", r.repeat_penalty);
  put_float("repetition_penalty", r.repetition_penalty);
  if (!r.tools.empty()) {
    Json tools = Json::array();
    for (const auto& t : r.tools)
      tools.push_back(Json{{"type", "function"},
                           {"function", Json{{"name", t.name}, {"description", t.description}, {"parameters", t.parameters}}}});
    body["tools"] = std::move(tools);
  }
  if (r.tool_choice) body["tool_choice"] = *r.tool_choice;
  if (r.stream) body["stream"] = true;
  if (r.stream_options) body["stream_options"] = *r.stream_options;
  if (r.thinking) body["thinking"] = *r.thinking;
  if (r.reasoning_effort) body["reasoning_effort"] = *r.reasoning_effort;
  if (r.reasoning) body["reasoning"] = *r.reasoning;
  if (r.response_format) body["response_format"] = *r.response_format;
  return body;
}

void merge_extra_body(const std::optional<Json>& extra, Json& body) {
  // Anything but two objects leaves the body untouched, including an extra value that is an array
  // or null.
  if (!extra || !extra->is_object() || !body.is_object()) return;
  // The map sorts the keys so that appended ones land in a fixed order, whatever order the caller
  // used. It holds pointers into `extra`, which must stay unchanged until the loop below is done.
  std::map<std::string, const Json*> sorted;
  for (auto it = extra->begin(); it != extra->end(); ++it) sorted[it.key()] = &it.value();
  for (const auto& [key, value] : sorted) body[key] = *value;
  const bool has_effort = extra->contains("reasoning_effort");
  const bool has_reasoning = extra->contains("reasoning");
  // With both keys or neither in extra there is no conflict to settle. Presence is what counts, so
  // a key set to null still displaces the other one.
  if (has_effort == has_reasoning) return;
  // The body's last key takes the removed key's place.
  const std::string removed = has_effort ? "reasoning" : "reasoning_effort";
  auto pos = body.find(removed);
  if (pos == body.end()) return;
  std::string last_key;
  for (auto it = body.begin(); it != body.end(); ++it) last_key = it.key();
  // When the removed key is itself the last, there is no other key to move into its place, and a
  // plain erase is enough.
  if (last_key == removed) {
    body.erase(removed);
    return;
  }
  // For example, a body with model, reasoning_effort, response_format and an extra "reasoning"
  // first becomes model, reasoning_effort, response_format, reasoning. The rebuild puts reasoning,
  // the last key, where reasoning_effort stood and skips it at the end: model, reasoning,
  // response_format.
  Json rebuilt = Json::object();
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (it.key() == last_key) continue;
    if (it.key() == removed) {
      rebuilt[last_key] = body[last_key];
    } else {
      rebuilt[it.key()] = it.value();
    }
  }
  body = std::move(rebuilt);
}

}  // namespace corvexa::llm::openai
