#pragma once

// The recorded timeline and the redacted trajectory of one session of one
// agent. The kernel side implements it over the trajectory store and the
// session store; the API's per-session trajectory routes serve it.
//
// Threading: every operation may be called from several threads at once,
// and each is blocking (SQLite reads): call it from a handler-pool or kernel
// thread, never from an io_context thread.

#include <expected>
#include <vector>

#include "kernel/kernel_error.h"
#include "kernel/trajectory/trajectory_export.h"
#include "memory/session/trajectory_store.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

class SessionTrajectoryPort {
 public:
  virtual ~SessionTrajectoryPort() = default;

  // The stored steps of the session by turn, then sequence number; empty
  // when none was recorded. First checks that the session belongs to the
  // agent (RadurNotFound, SessionNotFound); a stored row that does not read
  // fails the whole listing with the store's error.
  virtual std::expected<std::vector<memory::TrajectoryStep>, KernelError> session_trajectory_steps(
      const types::RadurId& radur, const types::SessionId& session) = 0;

  // The session's redacted trajectory bundle (kernel/trajectory/
  // trajectory_export.h): RadurNotFound for an unknown agent; a Memory
  // error "... not found" or "... does not belong to agent ..." for a
  // session the agent does not have.
  virtual std::expected<TrajectoryBundle, KernelError> export_session_trajectory(
      const types::RadurId& radur, const types::SessionId& session) = 0;
};

}  // namespace corvexa::kernel
