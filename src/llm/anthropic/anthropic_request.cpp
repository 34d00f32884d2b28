/*
 * Builds the JSON body of an Anthropic messages request from a CompletionRequest.
 * build_anthropic_request drives the work: it looks up the model's family, extracts the system
 * prompt, converts messages and tools, places cache markers, and settles thinking, token limit and
 * sampling before it writes the body. The order matters, because markers go onto messages and
 * tools already converted, and sampling depends on whether thinking was requested. Model names are
 * matched by prefix once canonical_id has normalised them. No state is kept between calls.
 */
#include "llm/anthropic/anthropic_request.h"

#include <array>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "llm/native/native_call.h"
#include "llm/openai/tool_args.h"
#include "llm/sampling.h"

namespace corvexa::llm::anthropic {
namespace {

using core::log::Level;
using types::ContentBlock;

// Starts with a blank line because it is appended to an existing system prompt; system_text trims
// it when it stands alone.
constexpr std::string_view kJsonInstruction =
    "\n\nIMPORTANT: You MUST respond with valid JSON only. Do not include any text outside the JSON object.";
constexpr std::string_view kClaudePrefix = "claude-";

struct FamilyRow {
  std::string_view prefix;
  ModelFamily family;
};

// Each family names the thinking form first, then whether the model takes sampling settings.
constexpr ModelFamily kAdaptiveNoSampling{ThinkingForm::Adaptive, false};
constexpr ModelFamily kAdaptive{ThinkingForm::Adaptive, true};
constexpr ModelFamily kBudget{ThinkingForm::Budget, true};

// The order of rows has no meaning, since model_family takes the longest matching prefix. A Claude
// model needs a row only when it differs from the fallback for unlisted names, which is adaptive
// thinking without sampling.
constexpr std::array<FamilyRow, 15> kFamilies{{
    {"claude-opus-4-8", kAdaptiveNoSampling},
    {"claude-opus-4-7", kAdaptiveNoSampling},
    {"claude-opus-4-6", kAdaptive},
    {"claude-sonnet-4-6", kAdaptive},
    {"claude-opus-4", kBudget},
    {"claude-sonnet-4", kBudget},
    {"claude-haiku-4-5", kBudget},
    {"claude-3-7-sonnet", kBudget},
    {"claude-3-5-sonnet", kBudget},
    {"claude-3-5-haiku", kBudget},
    {"claude-3-opus", kBudget},
    {"claude-3-sonnet", kBudget},
    {"claude-3-haiku", kBudget},
    {"claude-2", kBudget},
    {"claude-instant", kBudget},
}};

// Models that think unless told not to.
constexpr std::string_view kExplicitDisable[] = {"claude-opus-5", "claude-sonnet-5"};

// Without a "ttl" the API applies its own shorter default lifetime.
Json cache_marker(bool one_hour) {
  Json marker = Json::object();
  marker["type"] = "ephemeral";
  if (one_hour) marker["ttl"] = "1h";
  return marker;
}

// A format other than Json and JsonSchema gives an empty text, which system_text takes as nothing
// to add. The schema is written into the prompt, so the model is asked to follow it and not held
// to it by the API.
std::string response_format_instruction(const types::ResponseFormat& format) {
  if (std::holds_alternative<types::ResponseFormat::Json>(format.value)) return std::string(kJsonInstruction);
  if (const auto* schema = std::get_if<types::ResponseFormat::JsonSchema>(&format.value)) {
    return "\n\nIMPORTANT: You MUST respond with valid JSON that conforms to the following schema (name: \"" +
           schema->name + "\"):\n```json\n" + dump_json(schema->schema) +
           "\n```\nDo not include any text outside the JSON object.";
  }
  return {};
}

// The request's own system field wins; otherwise the first System message with plain text is used.
// The API takes the system prompt outside the message list, which is why convert_message leaves
// that role out. With neither source, the format instruction alone can become the system prompt.
std::optional<std::string> system_text(const CompletionRequest& request) {
  std::optional<std::string> text = request.system;
  if (!text) {
    for (const auto& message : *request.messages) {
      if (message.role != types::Role::System) continue;
      if (const std::string* plain = message.content.text()) {
        text = *plain;
        break;
      }
    }
  }
  if (request.response_format) {
    std::string instruction = response_format_instruction(*request.response_format);
    if (!instruction.empty()) {
      if (text) {
        *text += instruction;
      } else {
        text = std::string(core::trim_white_space(instruction));
      }
    }
  }
  return text;
}

Json text_block(std::string text) {
  Json block = Json::object();
  block["type"] = "text";
  block["text"] = std::move(text);
  return block;
}

// An empty result means the block is left out of its message. Tool input goes through
// ensure_object because the API expects an object there.
std::optional<Json> convert_block(const ContentBlock& block, std::string_view model) {
  Json out = Json::object();
  if (const auto* text = block.get_if<ContentBlock::Text>()) return text_block(text->text);
  if (const auto* image = block.get_if<ContentBlock::Image>()) {
    out["type"] = "image";
    out["source"] = {{"type", "base64"}, {"media_type", image->media_type}, {"data", image->data}};
    return out;
  }
  if (const auto* file = block.get_if<ContentBlock::ImageFile>()) {
    // Image files are inlined, within the request's image roots, before the
    // body is built; one still here lay outside them or could not be read.
    core::log::event(Level::Warn, "ImageFile missing, skipping", {{"path", file->path}, {"error", "not readable"}});
    return std::nullopt;
  }
  if (const auto* use = block.get_if<ContentBlock::ToolUse>()) {
    out["type"] = "tool_use";
    out["id"] = use->id;
    out["name"] = use->name;
    out["input"] = ensure_object(use->input);
    return out;
  }
  if (const auto* result = block.get_if<ContentBlock::ToolResult>()) {
    out["type"] = "tool_result";
    out["tool_use_id"] = result->tool_use_id;
    out["content"] = result->content;
    if (result->is_error) out["is_error"] = true;
    return out;
  }
  if (const auto* thinking = block.get_if<ContentBlock::Thinking>()) {
    // Only a signed block of this very model may be replayed.
    if (!thinking->provider_metadata) return std::nullopt;
    const std::string* from = native::string_member(*thinking->provider_metadata, "model");
    const std::string* signature = native::string_member(*thinking->provider_metadata, "signature");
    if (!from || *from != model || !signature || signature->empty()) return std::nullopt;
    out["type"] = "thinking";
    out["thinking"] = thinking->thinking;
    out["signature"] = *signature;
    return out;
  }
  return std::nullopt;
}

// Places the message breakpoints from the last message backwards.
void mark_messages(Json& messages, std::uint32_t budget, const Json& marker) {
  // Each marker spends one unit of the budget and a skipped message spends none. With a budget of
  // 2 and final messages A, B and C, where C ends in a thinking block, the markers go on B and A.
  for (auto it = messages.rbegin(); it != messages.rend() && budget > 0; ++it) {
    Json& content = (*it)["content"];
    if (content.is_string()) {
      // A plain string has no place for cache_control, so it is turned into a single text block
      // with the same words.
      Json block = text_block(content.get<std::string>());
      block["cache_control"] = marker;
      content = Json::array({std::move(block)});
      --budget;
      continue;
    }
    if (!content.is_array() || content.empty()) continue;
    Json& last = content.back();
    // The API takes no marker directly on a thinking block, so the search moves on to the message
    // before.
    if (last.value("type", "") == "thinking") continue;
    last["cache_control"] = marker;
    --budget;
  }
}

// An unset reasoning_mode compares unequal to None, so a request with only a budget still counts.
// A budget below kMinThinkingBudget means no thinking, also for adaptive models, although they are
// not sent the number.
bool thinking_requested(const CompletionRequest& request) {
  return request.thinking && request.thinking->reasoning_mode != types::ReasoningMode::None &&
         request.thinking->budget_tokens >= kMinThinkingBudget;
}

bool explicitly_disabled(std::string_view model) {
  const auto id = canonical_id(model);
  if (!id) return false;
  for (std::string_view prefix : kExplicitDisable) {
    if (id->starts_with(prefix)) return true;
  }
  return false;
}

std::string_view effort_name(types::ReasoningMode mode) {
  switch (mode) {
    case types::ReasoningMode::Low: return "low";
    case types::ReasoningMode::High: return "high";
    case types::ReasoningMode::Max: return "max";
    // build_anthropic_request does not get here with None, because thinking_requested has ruled it
    // out.
    case types::ReasoningMode::None: break;
  }
  return {};
}

std::optional<double> as_note(const std::optional<float>& v) {
  return v ? std::optional<double>(*v) : std::nullopt;
}

}  // namespace

// Lower-cases the name and cuts whatever stands before "claude-", so "anthropic/Claude-Opus-4-6"
// gives "claude-opus-4-6". A name without that part gives nothing.
std::optional<std::string> canonical_id(std::string_view model) {
  const std::string lower = core::ascii_lower(model);
  const std::size_t at = lower.find(kClaudePrefix);
  if (at == std::string::npos) return std::nullopt;
  return lower.substr(at);
}

// The longest prefix wins: "claude-opus-4-6" matches the rows "claude-opus-4" and
// "claude-opus-4-6" and takes adaptive thinking from the second. A name without "claude-" gets the
// budget form.
ModelFamily model_family(std::string_view model) {
  const auto id = canonical_id(model);
  if (!id) return kBudget;
  const FamilyRow* best = nullptr;
  for (const FamilyRow& row : kFamilies) {
    if (id->starts_with(row.prefix) && (!best || row.prefix.size() > best->prefix.size())) best = &row;
  }
  return best ? best->family : kAdaptiveNoSampling;
}

bool request_uses_1h_cache(const CompletionRequest& request) {
  return request.prompt_caching && request.cache_ttl && *request.cache_ttl == kCacheTtlOneHour;
}

Json ensure_object(Json value) { return openai::ensure_object(std::move(value)); }

// Plain text stays a string and blocks become an array, so mark_messages has to handle both
// shapes. A role other than System and User is sent as "assistant".
std::optional<Json> convert_message(const types::Message& message, std::string_view model) {
  if (message.role == types::Role::System) return std::nullopt;
  Json out = Json::object();
  out["role"] = message.role == types::Role::User ? "user" : "assistant";
  if (const std::string* text = message.content.text()) {
    out["content"] = *text;
    return out;
  }
  Json blocks = Json::array();
  for (const ContentBlock& block : *message.content.blocks()) {
    if (auto converted = convert_block(block, model)) blocks.push_back(*std::move(converted));
  }
  out["content"] = std::move(blocks);
  return out;
}

// The messages and tools pointers are dereferenced without a test, so both must be set, even when
// the lists are empty.
Json build_anthropic_request(const CompletionRequest& request) {
  const std::string& model = request.model;
  const ModelFamily family = model_family(model);
  const std::optional<std::string> system = system_text(request);

  // Without a strategy in the request, the system prompt and up to three messages are marked. A
  // strategy that is neither Disabled nor SystemAnd marks the system prompt alone.
  const types::PromptCacheStrategy strategy =
      request.prompt_cache_strategy.value_or(types::PromptCacheStrategy::system_and(3));
  const bool caching = request.prompt_caching && strategy.kind != types::PromptCacheStrategy::Kind::Disabled;
  const bool cache_messages = caching && strategy.kind == types::PromptCacheStrategy::Kind::SystemAnd;
  const Json marker = cache_marker(request_uses_1h_cache(request));

  Json messages = Json::array();
  for (const auto& message : *request.messages) {
    if (auto converted = convert_message(message, model)) messages.push_back(*std::move(converted));
  }

  Json tools = Json::array();
  for (const auto& tool : *request.tools) {
    Json entry = Json::object();
    entry["name"] = tool.name;
    entry["description"] = tool.description;
    entry["input_schema"] = tool.input_schema;
    tools.push_back(std::move(entry));
  }
  const bool tool_breakpoint = cache_messages && !tools.empty();
  // A breakpoint caches the whole prefix up to it, so one marker on the last tool covers all of
  // them.
  if (tool_breakpoint) tools.back()["cache_control"] = marker;
  if (cache_messages && strategy.messages >= 1 && !messages.empty()) {
    // The API limits the markers in one request. The tool marker therefore takes one of the
    // message places, and the two kinds together stay within kMaxMessageBreakpoints.
    const std::uint32_t cap = tool_breakpoint ? kMaxMessageBreakpoints - 1 : kMaxMessageBreakpoints;
    mark_messages(messages, std::min<std::uint32_t>(strategy.messages, cap), marker);
  }

  // Thinking, by the model's form.
  std::optional<Json> thinking;
  std::optional<Json> output_config;
  const bool wants_thinking = thinking_requested(request);
  std::uint32_t max_tokens = request.sampling.max_tokens;
  if (wants_thinking && family.thinking == ThinkingForm::Budget) {
    const std::uint32_t budget = request.thinking->budget_tokens;
    thinking = Json{{"type", "enabled"}, {"budget_tokens", budget}};
    // Thinking tokens count towards max_tokens, so the limit must leave room for the answer beyond
    // the budget. With a limit of 4096 and a budget of 10000 it becomes 10000 plus
    // kMinThinkingBudget; a limit already above that stays.
    max_tokens = std::max(max_tokens, budget + kMinThinkingBudget);
  } else if (wants_thinking) {
    thinking = Json{{"type", "adaptive"}};
    // Adaptive models are given an effort level in place of a token budget. Without a reasoning
    // mode the field is left out and the API's default applies.
    if (request.thinking->reasoning_mode) {
      output_config = Json{{"effort", effort_name(*request.thinking->reasoning_mode)}};
    }
  } else if (explicitly_disabled(model)) {
    thinking = Json{{"type", "disabled"}};
  }
  // Tested after the thinking step, because the budget branch may already have raised a limit of
  // 0.
  if (max_tokens == 0) {
    core::log::event(Level::Warn, "max_tokens resolved to 0, falling back to safe minimum of 8192",
                     {{"model", model}});
    max_tokens = kSafeMaxTokens;
  }

  const auto& s = request.sampling;
  // The API restricts sampling settings while thinking is on, so none are sent then, even to a
  // model that otherwise takes them.
  const bool sampling = !wants_thinking && family.accepts_sampling;
  bool sent_top_p = false;
  bool sent_top_k = false;
  std::optional<float> temperature;
  if (sampling) {
    if (s.top_p) {
      sent_top_p = true;
      core::log::event(Level::Debug, "top_p is set; temperature not sent, because this model rejects both in one request",
                       {{"provider", "anthropic"}, {"model", model}, {"temperature", s.temperature}});
    } else {
      temperature = s.temperature;
    }
    sent_top_k = s.top_k.has_value();
  }
  const std::optional<double> top_k_note =
      s.top_k ? std::optional<double>(static_cast<double>(*s.top_k)) : std::nullopt;
  // An entry has a value only when the setting was given but not sent, so a top_p or top_k that
  // goes into the body is not reported. The last four have no field in this body and are noted
  // whenever they are set.
  const std::array<SamplingNote, 6> dropped{{
      {"top_p", sent_top_p ? std::nullopt : as_note(s.top_p)},
      {"top_k", sent_top_k ? std::nullopt : top_k_note},
      {"frequency_penalty", as_note(s.frequency_penalty)},
      {"presence_penalty", as_note(s.presence_penalty)},
      {"min_p", as_note(s.min_p)},
      {"repeat_penalty", as_note(s.repeat_penalty)},
  }};
  log_dropped("anthropic", model, dropped);

  Json body = Json::object();
  body["model"] = model;
  body["max_tokens"] = max_tokens;
  if (system) {
    // A cache marker needs a block to sit on, so the system prompt becomes a one-block array when
    // caching and stays a plain string otherwise.
    if (caching) {
      Json block = text_block(*system);
      block["cache_control"] = marker;
      body["system"] = Json::array({std::move(block)});
    } else {
      body["system"] = *system;
    }
  }
  // Messages and tools are moved into the body, so their markers must be in place before this
  // point.
  body["messages"] = std::move(messages);
  if (!tools.empty()) body["tools"] = std::move(tools);
  if (temperature) body["temperature"] = native::f32_json(*temperature);
  if (sent_top_p) body["top_p"] = native::f32_json(*s.top_p);
  if (sent_top_k) body["top_k"] = *s.top_k;
  if (thinking) body["thinking"] = *std::move(thinking);
  if (output_config) body["output_config"] = *std::move(output_config);
  return body;
}

}  // namespace corvexa::llm::anthropic
