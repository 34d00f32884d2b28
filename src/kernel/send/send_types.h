#pragma once

// The records of the kernel's send operations: who sent a message, the
// per-turn thinking override, the per-call options, the outcome of a turn
// and the handle of a streamed turn.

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
#include "types/manifest/model/channel_overrides.h"
#include "types/manifest/radur_manifest.h"
#include "types/model/thinking.h"

namespace corvexa::kernel {

// Who sent a channel or API message. The turn is given it as its typed
// sender (see turn_sender_of) and, unless told to keep the agent's own
// session, runs in the session of that channel and chat.
struct SenderContext {
  std::string channel;  // empty: no channel
  std::optional<std::string> account_id;
  std::optional<std::string> user_id;
  std::optional<std::string> chat_id;
  std::optional<std::string> display_name;
  // The platform thread the message was posted in, if any.
  std::optional<std::string> thread_id;
  bool is_group = false;
  bool was_mentioned = false;
  // The group chat's roster as (id, display name) pairs.
  std::vector<std::pair<std::string, std::string>> group_participants;
  // The message stays in the agent's own sessions although a channel is
  // named.
  bool keep_radur_session = false;
  // The channel name is used as given when the session is derived; else a
  // name that collides with a kernel channel ("cron", "autonomous",
  // "webui") is renamed first.
  bool canonical_channel = false;
  // How a message to an agent from this channel may be routed to a
  // specialist (kernel/send/assistant_routing.h), with the channel's route
  // lifetime and the count of disagreeing keyword results that re-routes.
  // Dashboard and API senders keep the strategy off.
  types::AutoRouteStrategy auto_route = types::AutoRouteStrategy::Off;
  std::uint32_t auto_route_ttl_minutes = 0;
  std::uint32_t auto_route_divergence_count = 0;
};

// The per-turn thinking override: a reasoning mode, or thinking forced on
// or off.
struct ThinkingOverride {
  enum class Kind : std::uint8_t { Mode, ForcedOn, ForcedOff };
  Kind kind = Kind::Mode;
  types::ReasoningMode mode = types::ReasoningMode::None;  // Kind::Mode
  friend bool operator==(const ThinkingOverride&, const ThinkingOverride&) = default;
};

// How a send ended when it did not fail.
enum class TurnStatus : std::uint8_t {
  Completed,       // the turn ran; `result` is its result
  RadurSuspended,  // the agent is suspended: no turn ran and nothing was charged
};

struct TurnOutcome {
  TurnStatus status = TurnStatus::Completed;
  runtime::turn::RadurLoopResult result;
  // The session the turn ran in (absent when no turn ran).
  std::optional<types::SessionId> session_id;
};

using SendResult = std::expected<TurnOutcome, KernelError>;

// What a send asks of the turn it runs; the turn takes these as they are
// (LlmTurnRequest embeds them). Every field may stay at its default.
struct TurnOptions {
  bool from_radur = false;
  bool incognito = false;
  // Who sent the message; none for the kernel's own sends.
  std::optional<SenderContext> sender;
  std::optional<ThinkingOverride> thinking;
  // The authenticated API user the turn runs for, and whether the API
  // admitted the request as the trusted local operator.
  std::optional<types::UserId> caller_user;
  bool trusted_local = false;
  // A forked turn: a side turn beside the agent's running one, limited to
  // `fork_allowed_tools` when given; it takes no mid-turn input and leaves the
  // running turn's entry alone.
  bool fork = false;
  std::optional<std::vector<std::string>> fork_allowed_tools;
  // The user message as content blocks (its text and images) instead of
  // plain text; empty: the message text alone.
  std::vector<types::ContentBlock> content_blocks;
};

// The per-call options of a send: what the turn is asked for, and how the
// send finds its session and waits. Every field may stay at its default;
// callers set only what they need.
struct SendOptions : TurnOptions {
  // An explicit session chosen by the caller.
  std::optional<types::SessionId> session_id;
  // The session mode of this call only; none: the manifest's.
  std::optional<types::SessionMode> session_mode;
  // The turn of the caller when another agent's running turn sends this
  // message: its held locks make a send back to a held agent or session a
  // refusal instead of a deadlock, and its interrupt also stops this turn.
  const runtime::turn::TurnContext* caller = nullptr;
  std::optional<runtime::turn::SessionInterrupt> upstream_interrupt;
  // A side question: one turn on a new, empty session that is never stored,
  // with the system prompt and no tools (CorvexaKernel::send_message_ephemeral);
  // of the other options only the sender and the caller user count.
  bool ephemeral = false;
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
