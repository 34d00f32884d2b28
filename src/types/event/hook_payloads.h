#pragma once

// The request bodies of the two inbound hooks: the wake hook turns a short
// text into a wake event, the agent hook sends one message to an agent and
// waits for its reply. Plain values; `validate` gives the first refusal as
// the text the routes answer with (status 400).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/serde/describe.h"

namespace corvexa::types {

enum class WakeMode : std::uint8_t { Now, NextHeartbeat };

constexpr auto serde_describe(serde::Tag<WakeMode>) {
  return serde::enumeration<WakeMode>("WakeMode", {{WakeMode::Now, "now"}, {WakeMode::NextHeartbeat, "next_heartbeat"}});
}

// The longest wake text and agent-hook message, and the agent hook's bounds,
// all in bytes of UTF-8 (or seconds).
inline constexpr std::size_t kMaxWakeTextBytes = 4096;
inline constexpr std::size_t kMaxHookMessageBytes = 16384;
inline constexpr std::size_t kMaxHookChannelBytes = 64;
inline constexpr std::uint64_t kMinHookTimeoutSecs = 10;
inline constexpr std::uint64_t kMaxHookTimeoutSecs = 600;
inline constexpr std::uint64_t kDefaultHookTimeoutSecs = 120;

struct WakePayload {
  std::string text;
  WakeMode mode = WakeMode::Now;
  // Empty text, a text over kMaxWakeTextBytes, or the first control
  // character other than the line feed (U+0000-U+001F, U+007F-U+009F).
  std::expected<void, std::string> validate() const;
};

struct RadurHookPayload {
  std::string message;
  std::optional<std::string> radur;
  bool deliver = false;
  std::optional<std::string> channel;
  std::optional<std::string> model;
  std::uint64_t timeout_secs = kDefaultHookTimeoutSecs;
  // Empty message, too long a message, a time-out outside 10 to 600 s, too
  // long a channel name; in that order.
  std::expected<void, std::string> validate() const;
};

constexpr auto serde_describe(serde::Tag<WakePayload>) {
  using serde::field;
  using R = WakePayload;
  return serde::record<R>("WakePayload", field("text", &R::text), field("mode", &R::mode).defaulted());
}

constexpr auto serde_describe(serde::Tag<RadurHookPayload>) {
  using serde::field;
  using R = RadurHookPayload;
  return serde::record<R>("RadurHookPayload", field("message", &R::message), field("radur", &R::radur),
                          field("deliver", &R::deliver).defaulted(), field("channel", &R::channel),
                          field("model", &R::model), field("timeout_secs", &R::timeout_secs).defaulted());
}

}  // namespace corvexa::types
