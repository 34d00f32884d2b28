#pragma once
// One streamed attempt of a wrapper around several drivers (fallback driver,
// fallback chain, token rotation): the inner driver streams into a bounded
// relay channel of its own, whose events a relay thread forwards to the
// caller, noting whether any of them carried model output. A wrapper may
// move on to another inner driver only while none has.

#include <cstddef>
#include <string_view>

#include "llm/llm_driver.h"

namespace corvexa::llm {

// Events in flight between an inner driver and a slow caller, per attempt.
inline constexpr std::size_t kStreamRelayCapacity = 32;

struct RelayedAttempt {
  CompletionResult result;
  bool output_sent = false;  // an event carrying model output reached the caller
};

// Calls `driver.stream(request, relay)` and forwards every event to `caller`
// (waiting while it is full), then waits for the relay to drain, so every
// event reached the caller before the result is returned. When the caller's
// receiver is gone, logs `dropped_message` at debug level (when not empty)
// and closes the relay, so the inner driver's further sends fail.
RelayedAttempt stream_through_relay(LlmDriver& driver, CompletionRequest request, const StreamSender& caller,
                                    std::string_view dropped_message);

}  // namespace corvexa::llm
