#pragma once

// The records of the kernel's send operations: the per-call options, the
// outcome of a turn and the handle of a streamed turn.

#include <cstdint>
#include <expected>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "kernel/kernel_error.h"
#include "llm/llm_driver.h"
#include "runtime/turn/loop_types.h"
#include "types/identity/ids.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::kernel {

// How a send ended when it did not fail.
enum class TurnStatus : std::uint8_t {
  Completed,       // the turn ran; `result` is its result
  RadurSuspended,  // the agent is suspended: no turn ran and nothing was charged
};

struct TurnOutcome {
  TurnStatus status = TurnStatus::Completed;
  runtime::RadurLoopResult result;
  // The session the turn ran in (absent when no turn ran).
  std::optional<types::SessionId> session_id;
};

using SendResult = std::expected<TurnOutcome, KernelError>;

// The per-call options of a send; every field may stay at its default.
struct SendOptions {
  // An explicit session chosen by the caller.
  std::optional<types::SessionId> session_id;
  // The session mode of this call only; none: the manifest's.
  std::optional<types::SessionMode> session_mode;
  // The turn of the caller when another agent's running turn sends this
  // message: its held locks make a send back to a held agent or session a
  // refusal instead of a deadlock, and its interrupt also stops this turn.
  const runtime::TurnContext* caller = nullptr;
  std::optional<runtime::SessionInterrupt> upstream_interrupt;
  bool from_radur = false;
  bool incognito = false;
  // Ends the turn (blocking sends); the kernel's shutdown ends it too.
  std::stop_token stop;
};

// A streamed turn: its events and its result. The events end after the turn
// has been settled; the result then becomes ready. An aborted turn (stopped,
// or superseded by a newer message for the same agent and session) ends with
// the result its loop saved.
struct StreamingTurn {
  llm::StreamReceiver events;
  std::shared_future<SendResult> result;
  types::SessionId session_id;
  std::string turn_id;
};

// Tokens reserved for one call when the manifest sets no max_tokens.
inline constexpr std::uint32_t kDefaultReservedTokens = 4096;

}  // namespace corvexa::kernel
