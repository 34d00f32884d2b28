#pragma once

// What the session routes and the chat socket read of sessions: stored
// sessions and their few columns, an agent's session list, the turns in
// flight, the context report and a session's cost. The kernel side
// implements it over the memory substrate and the running turns; tests use
// testing::FakeSessionPort (tests/support/fake_ports.h).
//
// Threading: every operation may be called from several threads at once.
// Unless its comment says otherwise an operation is blocking (it queries
// SQLite): call it from a handler-pool or kernel thread, never from an
// io_context thread. Without a memory substrate the store-backed
// operations answer Unavailable ("Memory substrate not available").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/uuid.h"
#include "kernel/kernel_error.h"
#include "memory/session/session.h"
#include "memory/session/session_store.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

class SessionPort {
 public:
  virtual ~SessionPort() = default;

  // Blocking. Stored sessions of every agent.
  virtual std::expected<std::uint64_t, KernelError> count_sessions() = 0;
  // Blocking. The stored session, or none when no row has that id.
  virtual std::expected<std::optional<memory::Session>, KernelError> load_session(const types::SessionId& session) = 0;
  // Blocking. The owner and a few columns of a stored session without its
  // history; none when no row has that id.
  virtual std::expected<std::optional<memory::SessionMeta>, KernelError> session_meta(
      const types::SessionId& session) = 0;
  // Blocking. The agent's compaction summary when `session` owns it; none
  // otherwise.
  virtual std::expected<std::optional<std::string>, KernelError> compacted_summary_for_session(
      const types::RadurId& radur, const types::SessionId& session) = 0;
  // Blocking. The id of the agent's default workspace; the store's error
  // when it has none or cannot be read.
  virtual std::expected<core::Uuid, KernelError> default_workspace_id(const types::RadurId& radur) = 0;
  // Blocking. Every stored session of the agent, newest created first, with
  // whether a turn runs in it now and whether it is the agent's current
  // one. RadurNotFound for an agent that is not registered.
  virtual std::expected<std::vector<memory::RadurSessionEntry>, KernelError> list_radur_sessions(
      const types::RadurId& radur) = 0;
  // Non-blocking: any thread. The sessions of `radur` with a turn in flight
  // at the moment of the call (none for an unknown agent).
  virtual std::expected<std::vector<types::SessionId>, KernelError> running_session_ids(
      const types::RadurId& radur) = 0;
  // Blocking. A rough cost of the session's text (four bytes to a token)
  // at the agent's model's catalogue price; 0 without a catalogue.
  // RadurNotFound.
  virtual std::expected<double, KernelError> session_usage_cost(const types::RadurId& radur,
                                                                const types::SessionId& session) = 0;
  // Blocking. The context report of the agent's current session, or of
  // `session`: the window, the prompt's parts and the pressure, with its
  // text under "text". A session not stored yet counts as empty.
  // RadurNotFound.
  virtual std::expected<Json, KernelError> context_report(const types::RadurId& radur) = 0;
  virtual std::expected<Json, KernelError> context_report_for_session(const types::RadurId& radur,
                                                                      const types::SessionId& session) = 0;
};

}  // namespace corvexa::kernel
