#pragma once

// The live session stream, GET "/agents/{id}/sessions/{session_id}/stream":
// any number of clients follow the turns running in one session from the
// moment they attach (nothing is replayed), until a turn's "done", a failure
// of a turn of that session or the agent's kill. Served as Server-Sent
// Events here, and over a WebSocket by the upgrade handler below; both carry
// the same events.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "api/server/websocket_port.h"
#include "api/stream/stream_dedup.h"
#include "core/json.h"
#include "kernel/sessions/session_lifecycle_bus.h"
#include "kernel/sessions/session_stream_hub.h"
#include "llm/stream_event.h"

namespace corvexa::api::routes::session {

// How long one wait for a turn event lasts before the lifecycle events are
// looked at: the longest a failure or a kill waits to reach a client.
inline constexpr std::chrono::milliseconds kAttachPollInterval{200};

// One outgoing event: its name, its payload and whether the attachment ends
// after it.
struct AttachEvent {
  std::string name;
  Json payload;
  bool terminal = false;
};

// What one attachment remembers between events.
struct SessionStreamState {
  StreamDedup dedup;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
};

// The client's event for a turn event, or none (kinds not forwarded, a
// repeated text delta); content-complete events only add to the counters.
std::optional<AttachEvent> session_stream_payload(const llm::StreamEvent& event, SessionStreamState& state);

// The terminal "phase" "error" event for a failed turn of this session or
// the agent's kill; none for every other lifecycle event.
std::optional<AttachEvent> session_lifecycle_payload(const kernel::sessions::SessionLifecycleEvent& event,
                                                     const types::RadurId& radur, const types::SessionId& session);

// The two subscriptions of one attachment, taken before the answer goes out
// so that nothing published meanwhile is missed.
struct SessionAttachment {
  types::RadurId radur;
  types::SessionId session;
  kernel::sessions::SessionSubscription stream;
  kernel::sessions::SessionLifecycleBus::Receiver lifecycle;
  SessionStreamState state;

  // The next event to send: waits up to `wait` for a turn event, then looks
  // at the lifecycle events. None when nothing came; an event named "" with
  // terminal set when a receiver closed (the attachment then ends).
  std::optional<AttachEvent> next(std::chrono::milliseconds wait, std::stop_token stop);
};

// Checks the request (ids, the caller's right to the agent, the session's
// owner) and subscribes; the refusal otherwise.
std::expected<std::unique_ptr<SessionAttachment>, HttpResponse> attach_session(const AppState& state,
                                                                              const HttpRequest& request);

// The Server-Sent Events answer of an attachment.
HttpResponse attach_session_stream(const AppState& state, const HttpRequest& request);

void register_session_stream_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::session
