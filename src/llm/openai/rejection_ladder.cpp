/*
 * Decides what follows a rejected chat request by matching known phrases in the error body. In
 * run_rejection_ladder, a case that retries hands back a wait and, where a change is called for,
 * first edits the caller's ChatRequest in place, so the same object has to be sent again. Edits
 * add up over the attempts, and several cases remove the very field they test for and so cannot
 * fire twice. The extract and estimate helpers supply the numbers for the token cases, while
 * parse_groq_failed_tool_call can end the call with a finished response instead of a retry.
 */
#include "llm/openai/rejection_ladder.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "llm/backoff.h"
#include "llm/provider_error_text.h"
#include "llm/openai/tool_args.h"
#include "llm/openai/utf8_stream_decoder.h"

namespace corvexa::llm::openai {
namespace {

using core::log::Level;

constexpr std::uint32_t kContextSafetyMargin = 256;
// Used as the old limit when the request names none, so a rejection without a readable ceiling
// leads to 4096 / 2 = 2048.
constexpr std::uint32_t kDefaultTokenLimit = 4096;
// The base of the wait before retrying a "tool_use_failed" rejection.
constexpr std::chrono::milliseconds kToolUseFailedBaseDelay{1500};
// Each parameter case waits this much times the attempt number.
constexpr std::chrono::milliseconds kParameterRetryStep{100};

bool has(std::string_view body, std::string_view part) { return body.find(part) != std::string_view::npos; }

// Accepts the text only when all of it is a number that fits 32 bits: "+4096" gives 4096, while
// "4096 tokens", "-1", "4294967296" and an empty text give none. The plus sign is removed by hand
// because std::from_chars does not take one.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view pick(bool streaming, std::string_view blocking_text, std::string_view streamed_text) {
  return streaming ? streamed_text : blocking_text;
}

std::optional<CompletionResponse> groq_plain_text(std::string_view text) {
  if (core::is_blank(text)) return std::nullopt;
  core::log::event(Level::Warn, "Recovering plain text from Groq failed_generation (no tool calls)");
  CompletionResponse response;
  response.content.push_back(types::ContentBlock::Text{std::string(text), std::nullopt});
  return response;
}

}  // namespace

std::optional<std::uint32_t> extract_max_tokens_limit(std::string_view body) {
  constexpr std::string_view kPhrases[] = {"less than or equal to `", "must be <= `",
                                           "maximum value for `max_tokens` is `"};
  for (std::string_view phrase : kPhrases) {
    const auto at = body.find(phrase);
    if (at == std::string_view::npos) continue;
    std::string_view rest = body.substr(at + phrase.size());
    auto end = rest.find('`');
    // The closing backtick ends the number: "must be <= `8192`" gives 8192. Without one the text
    // runs to the next double quote or the end of the body, and parse_u32 refuses it unless it is
    // a bare number. A refusal does not end the search; the next phrase is tried.
    if (end == std::string_view::npos) end = rest.find('"');
    if (auto n = parse_u32(core::trim_white_space(rest.substr(0, end)))) return n;
  }
  return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> extract_context_overflow(std::string_view body) {
  constexpr std::string_view kLimit = "maximum context length is ";
  constexpr std::string_view kPrompt = " in the messages";
  const auto limit_at = body.find(kLimit);
  const auto prompt_at = body.find(kPrompt);
  if (limit_at == std::string_view::npos || prompt_at == std::string_view::npos) return std::nullopt;
  // The limit is read forwards from its phrase and the prompt size backwards from its own:
  // "maximum context length is 8192 tokens (7000 in the messages" gives 8192 and 7000. A missing
  // number leaves an empty range, which parse_u32 turns into none.
  std::size_t i = limit_at + kLimit.size();
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n')) ++i;
  std::size_t j = i;
  while (j < body.size() && is_digit(body[j])) ++j;
  std::size_t e = prompt_at;
  while (e > 0 && (body[e - 1] == ' ' || body[e - 1] == '\t' || body[e - 1] == '\n')) --e;
  std::size_t s = e;
  while (s > 0 && is_digit(body[s - 1])) --s;
  auto limit = parse_u32(body.substr(i, j - i));
  auto prompt = parse_u32(body.substr(s, e - s));
  if (!limit || !prompt) return std::nullopt;
  return std::pair{*limit, *prompt};
}

std::uint32_t estimate_tools_tokens(const std::vector<ChatTool>& tools) {
  if (tools.empty()) return 0;
  // The request builder does the serializing, so the estimate follows any change to the wire form;
  // 1000 bytes count as 250 tokens. The clamp has to precede the cast, which would otherwise wrap.
  ChatRequest only_tools;
  only_tools.tools = tools;
  const auto bytes = dump_json(request_body_value(only_tools)["tools"]).size();
  return static_cast<std::uint32_t>(std::min<std::size_t>(bytes / 4, UINT32_MAX));
}

std::optional<CompletionResponse> parse_groq_failed_tool_call(std::string_view body) {
  const auto parsed = serde::parse_json_value(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& value = *parsed;
  const auto error = value.find("error");
  if (error == value.end() || !error->is_object()) return std::nullopt;
  const auto generation = error->find("failed_generation");
  if (generation == error->end() || !generation->is_string()) return std::nullopt;
  const std::string& text = generation->get_ref<const std::string&>();
  constexpr std::string_view kOpen = "<function=";
  constexpr std::string_view kClose = "</function>";
  CompletionResponse response;
  std::size_t pos = 0;
  for (;;) {
    const auto open = text.find(kOpen, pos);
    // Text without any call tag is taken as the answer itself, but an opening tag that is never
    // closed gives none, so the ladder goes on to its retry. Calls collected before either point
    // are kept.
    if (open == std::string::npos) {
      if (response.tool_calls.empty()) return groq_plain_text(text);
      break;
    }
    const auto close = text.find(kClose, open);
    if (close == std::string::npos) {
      if (response.tool_calls.empty()) return std::nullopt;
      break;
    }
    // For an inner text of get_time{"zone":"UTC"}> the trailing ">" goes, the name ends at the
    // first brace, and the rest becomes the arguments. Without a brace the whole text is the name
    // and the arguments are an empty object.
    std::string_view inner = std::string_view(text).substr(open + kOpen.size(), close - open - kOpen.size());
    if (inner.ends_with('>')) inner.remove_suffix(1);
    const auto brace = inner.find('{');
    std::string name(core::trim_white_space(inner.substr(0, brace)));
    const std::string_view arguments = brace == std::string_view::npos ? "{}" : inner.substr(brace);
    Json input = tool_input_from_arguments(arguments, name, "Malformed tool call arguments from Groq recovery");
    std::string id = fmt::format("groq_recovered_{}", response.tool_calls.size());
    response.tool_calls.push_back(types::ToolCall{std::move(id), std::move(name), std::move(input)});
    pos = close + kClose.size();
  }
  response.stop_reason = StopReason::ToolUse;
  return response;
}

LadderOutcome run_rejection_ladder(const Rejection& rejection, ChatRequest& chat, const LadderContext& ctx,
                                   bool& tools_dropped,
                                   const std::function<void(const std::string&)>& reasoning_rejected) {
  const std::uint16_t status = rejection.status;
  const std::string_view body = rejection.body;
  const bool can_retry = ctx.attempt < ctx.max_retries;
  const bool s = ctx.streaming;
  // Attempts count from 0, so the waits grow as 100, 200, 300 ms.
  const LadderRetry wait{kParameterRetryStep * (ctx.attempt + 1)};

  if (status == 400 && has(body, "tool_use_failed")) {
    // Recovery comes before the retry check because it needs no further request, and so it works
    // on the last attempt too.
    if (auto recovered = parse_groq_failed_tool_call(body)) {
      core::log::event(Level::Warn, pick(s, "Recovered tool call from Groq failed_generation",
                                         "Recovered tool call from Groq failed_generation (stream)"));
      return LadderRecovered{*std::move(recovered)};
    }
    if (can_retry) {
      const auto delay = jittered_backoff(ctx.attempt + 1, kToolUseFailedBaseDelay, {});
      core::log::event(Level::Warn, pick(s, "tool_use_failed, retrying", "tool_use_failed (stream), retrying"),
                       {{"status", status}, {"attempt", ctx.attempt}, {"delay_ms", delay.count()}});
      return LadderRetry{delay};
    }
  }
  // The test that a temperature is set keeps the case from firing again after its own edit; a
  // repeated complaint then falls through to the later cases.
  if (can_retry && status == 400 && has(body, "temperature") && has(body, "unsupported_parameter") &&
      chat.temperature) {
    core::log::event(Level::Warn, pick(s, "Stripping temperature for this model",
                                       "Stripping temperature for this model (stream)"),
                     {{"model", chat.model}});
    chat.temperature.reset();
    return wait;
  }
  if (can_retry && status == 400 && (chat.reasoning_effort || chat.reasoning) &&
      is_unsupported_reasoning_effort_error(body)) {
    core::log::event(Level::Warn, pick(s, "Gateway rejected reasoning control, retrying without it",
                                       "Gateway rejected reasoning control, retrying without it (stream)"),
                     {{"model", chat.model}});
    chat.reasoning_effort.reset();
    chat.reasoning.reset();
    if (reasoning_rejected) reasoning_rejected(chat.model);
    return wait;
  }
  // Must precede the cap below, whose condition also matches these bodies. The value moves over
  // unchanged, and with max_tokens now empty a further max_tokens rejection reaches the cap
  // instead.
  if (can_retry && status == 400 && has(body, "max_tokens") &&
      (has(body, "unsupported_parameter") || has(body, "max_completion_tokens")) && chat.max_tokens) {
    core::log::event(Level::Warn, pick(s, "Switching to max_completion_tokens for this model",
                                       "Switching to max_completion_tokens for this model (stream)"),
                     {{"model", chat.model}});
    chat.max_completion_tokens = chat.max_tokens;
    chat.max_tokens.reset();
    return wait;
  }
  if (can_retry && status == 400 && has(body, "max_tokens")) {
    const std::uint32_t old_limit = chat.max_tokens.value_or(chat.max_completion_tokens.value_or(kDefaultTokenLimit));
    // Without a readable ceiling the limit is halved, so repeated rejections take 8000 to 4000 and
    // then to 2000.
    const std::uint32_t new_limit = extract_max_tokens_limit(body).value_or(old_limit / 2);
    core::log::event(Level::Warn, pick(s, "Auto-capping max_tokens to model limit", "Auto-capping max_tokens (stream)"),
                     {{"old", old_limit}, {"new", new_limit}});
    // Keeps to the field that an earlier switch may have chosen; writing max_tokens here would
    // bring back the rejected one.
    if (chat.max_completion_tokens) {
      chat.max_completion_tokens = new_limit;
    } else {
      chat.max_tokens = new_limit;
    }
    return wait;
  }
  if (s && can_retry && status == 400 && chat.stream_options &&
      (has(body, "stream_options") || has(body, "stream_option") || has(body, "Unrecognized request argument"))) {
    core::log::event(Level::Warn, "Stripping stream_options (unsupported by provider)", {{"model", chat.model}});
    chat.stream_options.reset();
    return wait;
  }
  if (can_retry) {
    if (auto overflow = extract_context_overflow(body)) {
      const auto [limit, prompt] = *overflow;
      const std::uint32_t room = prompt > limit ? 0 : limit - prompt;
      const std::uint32_t tools = estimate_tools_tokens(chat.tools);
      // The first two comparisons keep the unsigned subtractions from wrapping, and the strict
      // third one leaves a budget of at least 1. With a limit of 8192, a prompt of 7000 and 200
      // tokens of tools, room is 1192 and the budget is 1192 - 256 - 200 = 736.
      if (prompt <= limit && room >= kContextSafetyMargin && tools < room - kContextSafetyMargin) {
        const std::uint32_t budget = room - kContextSafetyMargin - tools;
        const std::optional<std::uint32_t> current = chat.max_tokens ? chat.max_tokens : chat.max_completion_tokens;
        // Acts only when the budget really shrinks. Otherwise the retry would repeat a request
        // that is already small enough by this count, so control passes on to the tools case.
        if (!current || budget < *current) {
          core::log::event(Level::Warn,
                           pick(s, "Context window exceeded \u2014 shrinking completion budget to fit and retrying",
                                "Context window exceeded (stream) \u2014 shrinking completion budget to fit and retrying"),
                           {{"model", chat.model}, {"context_limit", limit}, {"prompt_tokens", prompt},
                            {"new_completion", budget}});
          if (chat.max_completion_tokens) {
            chat.max_completion_tokens = budget;
          } else {
            chat.max_tokens = budget;
          }
          return wait;
        }
      }
    }
  }
  if (can_retry && !chat.tools.empty() && ctx.policy &&
      ctx.policy->looks_like_tool_rejection(status, core::ascii_lower(body))) {
    core::log::event(Level::Warn, pick(s, "Model may not support tools, retrying without tools",
                                       "Model may not support tools (stream), retrying without tools"),
                     {{"model", chat.model}, {"status", status}});
    chat.tools.clear();
    chat.tool_choice.reset();
    tools_dropped = true;
    return wait;
  }
  // Once the retries are used up, a rejection ends here unless the Groq recovery succeeded.
  return LlmError{LlmError::Api{status, valid_utf8(body), std::nullopt}};
}

}  // namespace corvexa::llm::openai
