#pragma once

// The session stream hub: every StreamEvent of a session's running streaming
// turns reaches every listener attached to that session, while the client
// that started the turn keeps its own private stream.
//
// For each streaming turn install_stream_fanout() hands the turn a sink and
// the originator a stream, and a supervised task ("session_stream_fanout")
// copies each event from the sink to the session's broadcast and offers it to
// the originator without waiting: a slow listener or a stalled originator
// never holds up the turn (the originator loses events beyond its capacity,
// listeners beyond theirs are told how many they missed).
//
// A session's entry lives while it has a subscriber or a running turn; the
// last one to let go removes it, and only if the entry in the map is still
// the one it held.
//
// Threading: every member may be called from any thread; subscriptions may
// outlive the hub.

#include <cstddef>
#include <memory>

#include "core/broadcast.h"
#include "kernel/supervisor/supervisor.h"
#include "llm/llm_driver.h"
#include "llm/stream_event.h"
#include "types/identity/ids.h"

namespace corvexa::kernel::sessions {

inline constexpr std::size_t kSessionBroadcastCapacity = 1024;
inline constexpr std::size_t kTurnSinkCapacity = 64;
inline constexpr std::size_t kOriginatorStreamCapacity = 1024;

namespace detail {
struct HubState;
struct HubEntry;
}  // namespace detail

// One listener attached to one session. Move-only; destroying it detaches.
class SessionSubscription {
 public:
  SessionSubscription() = default;
  SessionSubscription(SessionSubscription&& other) noexcept = default;
  SessionSubscription& operator=(SessionSubscription&& other) noexcept;
  SessionSubscription(const SessionSubscription&) = delete;
  SessionSubscription& operator=(const SessionSubscription&) = delete;
  ~SessionSubscription() { reset(); }

  // The session's events sent after the subscription was made.
  core::BroadcastReceiver<llm::StreamEvent>& receiver() { return receiver_; }

  // Detaches now (idempotent).
  void reset();

 private:
  friend class SessionStreamHub;

  core::BroadcastReceiver<llm::StreamEvent> receiver_;
  std::shared_ptr<detail::HubState> state_;
  std::shared_ptr<detail::HubEntry> entry_;
  types::SessionId session_;
};

// What one streaming turn gets: the sink the agent loop writes (the turn is
// over once every copy of it is gone) and the originator's stream (closed
// once the turn is over and its buffered events are read).
struct StreamFanout {
  llm::StreamSender sink;
  llm::StreamReceiver originator;
};

class SessionStreamHub {
 public:
  // Fan-out tasks run under `supervisor`, which must outlive the hub.
  explicit SessionStreamHub(supervisor::Supervisor& supervisor);
  ~SessionStreamHub();
  SessionStreamHub(const SessionStreamHub&) = delete;
  SessionStreamHub& operator=(const SessionStreamHub&) = delete;

  // Attaches a listener to `session`, creating its entry when missing.
  SessionSubscription subscribe(const types::SessionId& session);

  // Sets up the fan-out of one streaming turn in `session` and starts its
  // task. When shutdown has begun the task ends at once and the turn's sends
  // fail as closed.
  StreamFanout install_stream_fanout(const types::SessionId& session);

  // Sessions with an entry now (a subscriber or a running turn).
  std::size_t session_count() const;

 private:
  supervisor::Supervisor& supervisor_;
  std::shared_ptr<detail::HubState> state_;
};

}  // namespace corvexa::kernel::sessions
