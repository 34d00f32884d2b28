#pragma once

// The chat platform's typing indicator while an agent works on a message; the
// optional `typing_mode` of channel overrides. The channel bridge sends the
// indicator unless the overrides in force say `never`.

#include <cstdint>

#include "core/serde/describe.h"

namespace corvexa::types {

enum class TypingMode : std::uint8_t { Instant, Message, Thinking, Never };

constexpr auto serde_describe(serde::Tag<TypingMode>) {
  using M = TypingMode;
  return serde::enumeration<M>(
      "TypingMode", {{M::Instant, "instant"}, {M::Message, "message"}, {M::Thinking, "thinking"}, {M::Never, "never"}});
}

}  // namespace corvexa::types
