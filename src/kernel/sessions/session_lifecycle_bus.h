#pragma once

// The session lifecycle bus: coarse events of sessions and agents (a session
// came into use, a turn started, ended or failed, an agent was killed) for
// any number of listeners, such as the API's live session stream. Each
// listener receives its own copy of every event published after it
// subscribed; one that falls more than kLifecycleBusCapacity events behind
// loses the oldest and is told how many.
//
// Threading: publish() and subscribe() may be called from any thread;
// publish() never waits and never fails.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/broadcast.h"
#include "types/identity/ids.h"

namespace corvexa::kernel::sessions {

inline constexpr std::size_t kLifecycleBusCapacity = 256;

struct SessionLifecycleEvent {
  // A streaming send is about to run the first turn of a session that has no
  // stored record yet.
  struct Created {
    types::RadurId radur_id;
    types::SessionId session_id;
    friend bool operator==(const Created&, const Created&) = default;
  };
  struct TurnStarted {
    types::RadurId radur_id;
    types::SessionId session_id;
    friend bool operator==(const TurnStarted&, const TurnStarted&) = default;
  };
  // `message_count`: messages in the session after the turn.
  struct TurnCompleted {
    types::RadurId radur_id;
    types::SessionId session_id;
    std::uint64_t message_count = 0;
    friend bool operator==(const TurnCompleted&, const TurnCompleted&) = default;
  };
  // `error`: the display text of the turn's error.
  struct TurnFailed {
    types::RadurId radur_id;
    types::SessionId session_id;
    std::string error;
    friend bool operator==(const TurnFailed&, const TurnFailed&) = default;
  };
  // `reason`: "kill_radur(name=<name>)" (see termination_reason()).
  struct RadurTerminated {
    types::RadurId radur_id;
    std::string reason;
    friend bool operator==(const RadurTerminated&, const RadurTerminated&) = default;
  };

  std::variant<Created, TurnStarted, TurnCompleted, TurnFailed, RadurTerminated> value;
  friend bool operator==(const SessionLifecycleEvent&, const SessionLifecycleEvent&) = default;

  // The agent the event concerns.
  const types::RadurId& radur_id() const;
};

// The reason of RadurTerminated for an agent killed by name.
std::string termination_reason(std::string_view radur_name);

class SessionLifecycleBus {
 public:
  using Receiver = core::BroadcastReceiver<SessionLifecycleEvent>;

  SessionLifecycleBus() : sender_(kLifecycleBusCapacity) {}

  // Sends `event` to every current subscriber; with none it is dropped.
  void publish(SessionLifecycleEvent event) { sender_.send(std::move(event)); }

  // A receiver of every event published after this call.
  Receiver subscribe() const { return sender_.subscribe(); }

  std::size_t subscriber_count() const { return sender_.receiver_count(); }

 private:
  core::BroadcastSender<SessionLifecycleEvent> sender_;
};

}  // namespace corvexa::kernel::sessions
