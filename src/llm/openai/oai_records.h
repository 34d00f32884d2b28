/*
 * Defines plain value records for a chat-completions reply and, beside each, a constexpr
 * description that ties JSON keys to members for the serde layer. The records nest from the
 * response through its choices and messages down to tool calls and their functions, with token
 * usage at the side. Each description is an overload on a Tag of its record, so a new member needs
 * a matching field entry before serde knows of it.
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

namespace corvexa::llm {

struct OaiFunction {
  std::string name;
  // Needs a second parse to reach the argument values. Equality compares this text, so {"a":1} and
  // {"a": 1} count as different.
  std::string arguments;  // JSON text, not a nested object
  friend bool operator==(const OaiFunction&, const OaiFunction&) = default;
};

// Must stay in the record's namespace: argument-dependent lookup finds it through the Tag's
// template argument. The quoted key is the wire name, so renaming a member leaves the JSON
// unchanged.
constexpr auto serde_describe(serde::Tag<OaiFunction>) {
  return serde::record<OaiFunction>("OaiFunction", serde::field("name", &OaiFunction::name),
                                    serde::field("arguments", &OaiFunction::arguments)).exact_length_in_array();
}

struct OaiToolCall {
  std::string id;
  std::string type;  // "function"
  OaiFunction function;
  // Compares member by member and so relies on the operator== of OaiFunction.
  friend bool operator==(const OaiToolCall&, const OaiToolCall&) = default;
};

constexpr auto serde_describe(serde::Tag<OaiToolCall>) {
  return serde::record<OaiToolCall>("OaiToolCall", serde::field("id", &OaiToolCall::id),
                                    serde::field("type", &OaiToolCall::type),
                                    serde::field("function", &OaiToolCall::function)).exact_length_in_array();
}

struct OaiPromptTokensDetails {
  std::uint64_t cached_tokens = 0;
};

constexpr auto serde_describe(serde::Tag<OaiPromptTokensDetails>) {
  return serde::record<OaiPromptTokensDetails>(
      "OaiPromptTokensDetails", serde::field("cached_tokens", &OaiPromptTokensDetails::cached_tokens).defaulted()).exact_length_in_array();
}

struct OaiUsage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  // Optional, which keeps "no details reported" apart from a reported cached count of zero.
  std::optional<OaiPromptTokensDetails> prompt_tokens_details;
  std::uint64_t prompt_cache_hit_tokens = 0;  // the cache count as some providers report it
};

// Only the cache-hit count is marked defaulted here; the prompt and completion counts are not,
// although their members start at zero.
constexpr auto serde_describe(serde::Tag<OaiUsage>) {
  return serde::record<OaiUsage>("OaiUsage", serde::field("prompt_tokens", &OaiUsage::prompt_tokens),
                                 serde::field("completion_tokens", &OaiUsage::completion_tokens),
                                 serde::field("prompt_tokens_details", &OaiUsage::prompt_tokens_details),
                                 serde::field("prompt_cache_hit_tokens", &OaiUsage::prompt_cache_hit_tokens).defaulted()).exact_length_in_array();
}

struct OaiResponseMessage {
  // Optional because a reply that only calls tools carries null content, which is not the same as
  // an empty string.
  std::optional<std::string> content;
  std::optional<std::vector<OaiToolCall>> tool_calls;
  std::optional<std::string> reasoning_content;
};

constexpr auto serde_describe(serde::Tag<OaiResponseMessage>) {
  using M = OaiResponseMessage;
  return serde::record<M>("OaiResponseMessage", serde::field("content", &M::content),
                          serde::field("tool_calls", &M::tool_calls),
                          serde::field("reasoning_content", &M::reasoning_content)).exact_length_in_array();
}

struct OaiChoice {
  OaiResponseMessage message;
  // Stays empty while no reason is given, so code that reads it must handle that case.
  std::optional<std::string> finish_reason;
};

constexpr auto serde_describe(serde::Tag<OaiChoice>) {
  return serde::record<OaiChoice>("OaiChoice", serde::field("message", &OaiChoice::message),
                                  serde::field("finish_reason", &OaiChoice::finish_reason)).exact_length_in_array();
}

struct OaiResponse {
  std::vector<OaiChoice> choices;
  // Without usage the token counts are unknown, not zero.
  std::optional<OaiUsage> usage;
};

constexpr auto serde_describe(serde::Tag<OaiResponse>) {
  return serde::record<OaiResponse>("OaiResponse", serde::field("choices", &OaiResponse::choices),
                                    serde::field("usage", &OaiResponse::usage)).exact_length_in_array();
}

}  // namespace corvexa::llm
