#pragma once

// What the session routes and the chat socket change in sessions: new,
// switched, wiped, rewritten, branched, deleted, exported, imported and
// compacted sessions, and the stop of one session's turn. The kernel side
// implements it over CorvexaKernel's session operations; tests use
// testing::FakeSessionOpsPort (tests/support/fake_ports.h).
//
// Threading: every operation may be called from several threads at once.
// Unless its comment says otherwise an operation is blocking (it writes
// SQLite, and some wait for the session's turn lock): call it from a
// handler-pool or kernel thread, never from an io_context thread.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kernel/kernel_error.h"
#include "memory/session/session.h"
#include "memory/session/session_export.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

class SessionOpsPort {
 public:
  virtual ~SessionOpsPort() = default;

  // Blocking. With `session`: empties that session (same id, same agent;
  // its siblings untouched). Without: deletes every session of the agent
  // and makes one new session current. Reset keeps a digest of each session
  // with at least two user or assistant messages; reboot keeps none.
  // RadurNotFound for an unknown agent; InvalidInput "session <s> does not
  // belong to agent <a>" for another agent's session; store errors end the
  // wipe (what was done stays done).
  virtual std::expected<void, KernelError> reset_session(const types::RadurId& radur,
                                                         std::optional<types::SessionId> session) = 0;
  virtual std::expected<void, KernelError> reboot_session(const types::RadurId& radur,
                                                          std::optional<types::SessionId> session) = 0;
  // Blocking. Removes every stored session of the agent and its canonical
  // session, then starts it in one new current session. No digest is kept.
  virtual std::expected<void, KernelError> clear_radur_history(const types::RadurId& radur) = 0;
  // Blocking. A new empty session of the agent with `label`, seeded by the
  // reset prompt and made current; fires "session:start". Its id.
  virtual std::expected<types::SessionId, KernelError> create_radur_session(const types::RadurId& radur,
                                                                            std::optional<std::string> label) = 0;
  // Blocking. Makes `session`, which must be the agent's, its current one.
  virtual std::expected<void, KernelError> switch_radur_session(const types::RadurId& radur,
                                                                const types::SessionId& session) = 0;
  // Blocking. Keeps the session's first `turn_index` messages (every
  // message counts). InvalidInput "turn_index <i> out of range for session
  // <s> with <n> messages" past the count; the count itself is accepted.
  virtual std::expected<void, KernelError> rewrite_session_turn(const types::RadurId& radur,
                                                                const types::SessionId& session,
                                                                std::size_t turn_index) = 0;
  // Blocking. A new session holding the source's messages
  // 0..=`message_index`, labelled "<label> · branch"; the current session
  // stays. Answers the new session (its id and label matter).
  virtual std::expected<memory::Session, KernelError> branch_session(const types::RadurId& radur,
                                                                     const types::SessionId& session,
                                                                     std::size_t message_index) = 0;
  // Blocking. Deletes the session and its children by parent link, in one
  // transaction; answers the ids selected, the given one first.
  virtual std::expected<std::vector<types::SessionId>, KernelError> delete_session(
      const types::SessionId& session) = 0;
  // Blocking. The document of one session of the agent: RadurNotFound for
  // an unregistered agent, SessionNotFound for a session missing or owned
  // by another agent.
  virtual std::expected<memory::SessionExport, KernelError> export_session(const types::RadurId& radur,
                                                                           const types::SessionId& session) = 0;
  // Blocking. Stores the document's history as a new session of the
  // registered agent `radur` (see memory::session_from_export for the
  // refusals) and answers its id; the agent's current session stays as it
  // was.
  virtual std::expected<types::SessionId, KernelError> import_session(const types::RadurId& radur,
                                                                      memory::SessionExport document) = 0;
  // Blocking for the whole compaction (it may call the model). Compacts the
  // agent's current session (with `force`, whatever its size) and answers
  // the outcome text for people. RadurNotFound; the store's, the driver's
  // or the context engine's error.
  virtual std::expected<std::string, KernelError> compact_radur_session(const types::RadurId& radur, bool force) = 0;
  // Non-blocking: any thread. Asks the running turn of one session to stop
  // (it stops on its own thread); true when one was running.
  virtual std::expected<bool, KernelError> stop_session_run(const types::RadurId& radur,
                                                            const types::SessionId& session) = 0;
};

}  // namespace corvexa::kernel
