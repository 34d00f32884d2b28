#pragma once

// Making a model call fit its window when the history has grown past it: up
// to four escalating stages (a moderate trim of old messages, an aggressive
// trim with a notice to the model, shortening long tool results, giving up),
// judged by the shared token estimate. Pinned messages are never removed or
// shortened. Runs on the caller's list, which the caller holds exclusively.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/context/context_engine.h"
#include "types/message/message.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::context {

// The stage that settled the matter and what it changed: messages removed
// (stages 1 and 2) or tool results shortened (stage 3); 0 otherwise.
struct OverflowRecovery {
  RecoveryStage stage = kRecoveryNone;
  std::size_t changed = 0;
  friend bool operator==(const OverflowRecovery&, const OverflowRecovery&) = default;
};

// Shrinks `messages` in place until the call fits 90% of the window, once it
// passes 70%; the changes of every stage tried stay in the list, also when
// the answer is kRecoveryFinalError.
OverflowRecovery recover_from_overflow(std::vector<types::Message>& messages, std::optional<std::string_view> system,
                                       std::span<const types::ToolDefinition> tools,
                                       std::size_t context_window_tokens);

// Removes the `n` oldest unpinned messages (all of them when fewer), keeping
// pinned ones and the order of the rest; answers how many went.
std::size_t drain_unpinned_from_front(std::vector<types::Message>& messages, std::size_t n);

}  // namespace corvexa::runtime::context
