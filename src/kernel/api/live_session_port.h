#pragma once

// What the session stream routes need of the kernel: listeners of one
// session's streamed turn events and of every session's lifecycle. The
// kernel side implements it over the stream hub and the lifecycle bus;
// its routes are tested over the booted kernel (a hub needs its supervisor).
//
// Threading: both operations are non-blocking and may be called from any
// thread; what they hand back is read on one thread at a time.

#include <chrono>
#include <utility>
#include <vector>

#include "kernel/sessions/session_lifecycle_bus.h"
#include "kernel/sessions/session_stream_hub.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

class LiveSessionPort {
 public:
  virtual ~LiveSessionPort() = default;

  // Non-blocking. A listener of `session`'s streamed turn events from now
  // on.
  virtual sessions::SessionSubscription subscribe_session_stream(const types::SessionId& session) = 0;
  // Non-blocking. A listener of every session lifecycle event from now on.
  virtual sessions::SessionLifecycleBus::Receiver subscribe_session_lifecycle() = 0;
  // Non-blocking. The sessions of `radur` with a turn in flight right now,
  // each with the time its turn started.
  virtual std::vector<std::pair<types::SessionId, std::chrono::system_clock::time_point>> list_running_sessions(
      const types::RadurId& radur) = 0;
};

}  // namespace corvexa::kernel
