#pragma once
// Per-provider quirks of the chat-completions driver, plugged in without
// touching its request loop. Policies hold no state and may be called from
// any thread at the same time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace corvexa::llm::openai {

class CompatPolicy {
 public:
  virtual ~CompatPolicy() = default;

  // The label the shared rate guard falls back on for this provider.
  virtual std::string_view provider_label() const { return "openai"; }

  // True when an error response (status, body already lower-cased) means the
  // model refused the tool definitions, so a retry without tools may work.
  virtual bool looks_like_tool_rejection(std::uint16_t status, std::string_view body_lower) const;

  // An id for a streamed tool call that arrived with a name but no id; none
  // leaves the call waiting for an id from a later delta.
  virtual std::optional<std::string> synthesize_streamed_tool_call_id(std::string_view id, std::string_view name,
                                                                      std::size_t index) const;

  // The id a finished streamed tool call gets; none drops the call.
  virtual std::optional<std::string> resolve_tool_call_id(std::string_view id, std::string_view name,
                                                          std::size_t index) const;

  // Last in-place edit of the outgoing JSON body, just before it is sent.
  virtual void normalize_request_body(Json& body) const;
};

// Keeps every default.
class DefaultCompatPolicy final : public CompatPolicy {};

// The brand gateway: tool refusals only as client errors, ids synthesized for
// streamed tool calls that lack one, sampling numbers rounded to two decimals.
class OstrelPolicy final : public CompatPolicy {
 public:
  std::string_view provider_label() const override { return "ostrel"; }
  bool looks_like_tool_rejection(std::uint16_t status, std::string_view body_lower) const override;
  std::optional<std::string> synthesize_streamed_tool_call_id(std::string_view id, std::string_view name,
                                                              std::size_t index) const override;
  std::optional<std::string> resolve_tool_call_id(std::string_view id, std::string_view name,
                                                  std::size_t index) const override;
  void normalize_request_body(Json& body) const override;
};

// The id rule for streamed tool calls whose id a gateway dropped: none when
// the name is empty, the id itself when it is not empty, otherwise
// "call_stream_" followed by `index`.
std::optional<std::string> resolve_streamed_tool_call_id(std::string_view id, std::string_view name,
                                                         std::size_t index);

}  // namespace corvexa::llm::openai
