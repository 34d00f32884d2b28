/*
 * Holds the shape of a chat-completions reply as plain structs, each paired with a
 * serde_describe() that ties its members to JSON keys. The records nest from ChatResponse through
 * its choices to a message and its tool calls, with usage beside the choices. The key strings are
 * the wire format, so a member can be renamed freely but its string cannot. A new member also
 * needs a field in the matching description.
 */
#pragma once
// The chat-completions reply records as the blocking completion reads them,
// and the tool-call records that requests and replies share. Only what the
// driver uses is kept; other keys of a reply are skipped. Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::llm::openai {

struct ChatFunction {
  std::string name;
  // Needs a second parse to become an object: a call add(a=1) arrives as the string "{\"a\":1}".
  std::string arguments;  // JSON text, not a nested object
  friend bool operator==(const ChatFunction&, const ChatFunction&) = default;
};

constexpr auto serde_describe(serde::Tag<ChatFunction>) {
  return serde::record<ChatFunction>("OaiFunction", serde::field("name", &ChatFunction::name),
                                    serde::field("arguments", &ChatFunction::arguments)).exact_length_in_array();
}

struct ChatToolCall {
  std::string id;
  std::string type;  // "function"
  ChatFunction function;
  friend bool operator==(const ChatToolCall&, const ChatToolCall&) = default;
};

constexpr auto serde_describe(serde::Tag<ChatToolCall>) {
  return serde::record<ChatToolCall>("OaiToolCall", serde::field("id", &ChatToolCall::id),
                                    serde::field("type", &ChatToolCall::type),
                                    serde::field("function", &ChatToolCall::function)).exact_length_in_array();
}

struct ChatPromptTokensDetails {
  std::uint64_t cached_tokens = 0;
};

constexpr auto serde_describe(serde::Tag<ChatPromptTokensDetails>) {
  return serde::record<ChatPromptTokensDetails>(
      "OaiPromptTokensDetails", serde::field("cached_tokens", &ChatPromptTokensDetails::cached_tokens).defaulted()).exact_length_in_array();
}

// Cached tokens have two possible places, the nested details and the flat count, so a reader has
// to look at both.
struct ChatUsage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::optional<ChatPromptTokensDetails> prompt_tokens_details;
  std::uint64_t prompt_cache_hit_tokens = 0;  // the cache count as some providers report it
};

// The initial values in the struct do not make a key optional; that is stated here. Of the plain
// counts only prompt_cache_hit_tokens is marked defaulted, while the details are an optional
// member.
constexpr auto serde_describe(serde::Tag<ChatUsage>) {
  return serde::record<ChatUsage>("OaiUsage", serde::field("prompt_tokens", &ChatUsage::prompt_tokens),
                                 serde::field("completion_tokens", &ChatUsage::completion_tokens),
                                 serde::field("prompt_tokens_details", &ChatUsage::prompt_tokens_details),
                                 serde::field("prompt_cache_hit_tokens", &ChatUsage::prompt_cache_hit_tokens).defaulted()).exact_length_in_array();
}

// Each member is optional, so a message with tool calls and no content can be held, and an absent
// content stays distinct from an empty string.
struct ChatResponseMessage {
  std::optional<std::string> content;
  std::optional<std::vector<ChatToolCall>> tool_calls;
  std::optional<std::string> reasoning_content;
};

constexpr auto serde_describe(serde::Tag<ChatResponseMessage>) {
  using M = ChatResponseMessage;
  return serde::record<M>("OaiResponseMessage", serde::field("content", &M::content),
                          serde::field("tool_calls", &M::tool_calls),
                          serde::field("reasoning_content", &M::reasoning_content)).exact_length_in_array();
}

struct ChatChoice {
  ChatResponseMessage message;
  std::optional<std::string> finish_reason;
};

constexpr auto serde_describe(serde::Tag<ChatChoice>) {
  return serde::record<ChatChoice>("OaiChoice", serde::field("message", &ChatChoice::message),
                                  serde::field("finish_reason", &ChatChoice::finish_reason)).exact_length_in_array();
}

struct ChatResponse {
  // Can be empty, so test it before taking the first choice.
  std::vector<ChatChoice> choices;
  std::optional<ChatUsage> usage;
};

constexpr auto serde_describe(serde::Tag<ChatResponse>) {
  return serde::record<ChatResponse>("OaiResponse", serde::field("choices", &ChatResponse::choices),
                                    serde::field("usage", &ChatResponse::usage)).exact_length_in_array();
}

}  // namespace corvexa::llm::openai
