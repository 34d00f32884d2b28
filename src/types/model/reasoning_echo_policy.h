#pragma once

// How a model expects the reasoning text of earlier assistant turns to be sent
// back to it. The model catalogue holds one per model; the agent loop copies
// it into every completion request and the chat-completions drivers apply it.

#include <cstdint>

#include "core/serde/describe.h"

namespace corvexa::types {

enum class ReasoningEchoPolicy : std::uint8_t {
  None,         // no reasoning text is sent back (the driver may still infer a policy)
  Strip,        // none is sent back and the request carries no reasoning control
  Echo,         // each turn's thinking texts go back, joined with nothing between
  EmptyString,  // turns with tool calls carry an empty reasoning text
};

constexpr auto serde_describe(serde::Tag<ReasoningEchoPolicy>) {
  using P = ReasoningEchoPolicy;
  return serde::enumeration<P>("ReasoningEchoPolicy",
                               {{P::None, "none"}, {P::Strip, "strip"}, {P::Echo, "echo"}, {P::EmptyString, "empty_string"}});
}

}  // namespace corvexa::types
