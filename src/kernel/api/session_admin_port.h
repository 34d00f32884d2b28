#pragma once

// What the routes that address sessions by id alone, across every agent,
// need of the kernel: the page of all sessions, the sessions with a turn in
// flight, the three per-session columns people set by hand (label, pin and
// model override) and a manual run of the session retention. The kernel side
// implements it over the memory substrate and the running turns; tests use
// testing::FakeSessionAdminPort (tests/support/fake_ports.h).
//
// Threading: every operation may be called from several threads at once.
// Unless its comment says otherwise an operation is blocking (it queries
// SQLite): call it from a handler-pool or kernel thread. Without a memory
// substrate the store-backed operations answer Unavailable.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "kernel/kernel_error.h"
#include "memory/session/session_store.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

class SessionAdminPort {
 public:
  virtual ~SessionAdminPort() = default;

  // Blocking. One page of every agent's sessions, newest created first, and
  // the number of all stored sessions.
  virtual std::expected<memory::SessionPage, KernelError> list_all_sessions(std::uint64_t limit,
                                                                            std::uint64_t offset) = 0;
  // Non-blocking: any thread. The sessions of every agent with a turn in
  // flight at the moment of the call.
  virtual std::vector<types::SessionId> all_running_session_ids() = 0;
  // Blocking. Each writes one column and the update time; an id with no row
  // succeeds and changes nothing.
  virtual std::expected<void, KernelError> set_session_label(const types::SessionId& session,
                                                             std::optional<std::string_view> label) = 0;
  virtual std::expected<void, KernelError> set_session_pinned(const types::SessionId& session, bool pinned) = 0;
  virtual std::expected<void, KernelError> set_session_model_override(const types::SessionId& session,
                                                                      std::optional<std::string_view> model) = 0;
  // Blocking. The session retention of the live `[session]` section run now:
  // sessions past `retention_days`, then each agent's beyond
  // `max_sessions_per_radur` (0 switches either off). Answers how many
  // sessions went; the first failing step ends the run with its error (what
  // an earlier step removed stays removed).
  virtual std::expected<std::uint64_t, KernelError> cleanup_sessions() = 0;
};

}  // namespace corvexa::kernel
