#pragma once

// The operations on an agent's sessions besides wiping them: creating a
// session (made current), switching to one, cutting one back to a message
// position, branching one at a message and deleting one with its children.
// A session owned by another agent is answered exactly like a missing one.
//
// Threading: safe from any thread. Creating, switching, rewriting and
// branching take no turn lock; deleting waits for the owner's turns on the
// agent and on that session, and must not run inside one of them.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kernel/kernel_error.h"
#include "memory/session/session.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

class CorvexaKernel;

// The stored session when it belongs to `radur`: RadurNotFound for an
// unknown agent, SessionNotFound (the session id) for a missing session or
// another agent's, the store's error otherwise.
std::expected<memory::Session, KernelError> owned_session(CorvexaKernel& kernel, const types::RadurId& radur,
                                                          const types::SessionId& session);

// A new empty session of the agent with `label`, seeded by the reset prompt
// and made current; fires "session:start".
std::expected<memory::Session, KernelError> create_radur_session(CorvexaKernel& kernel, const types::RadurId& radur,
                                                                 std::optional<std::string> label);

std::expected<void, KernelError> switch_radur_session(CorvexaKernel& kernel, const types::RadurId& radur,
                                                      const types::SessionId& session);

// Keeps the session's first `turn_index` messages (every message counts).
// InvalidInput "turn_index <i> out of range for session <s> with <n>
// messages" past the count; the count itself is accepted.
std::expected<void, KernelError> rewrite_session_turn(CorvexaKernel& kernel, const types::RadurId& radur,
                                                      const types::SessionId& session, std::size_t turn_index);

// A new session holding the source's messages 0..=`turn_index`, labelled
// "<label> · branch"; the current session stays. InvalidInput (the text of
// rewrite_session_turn) when `turn_index` is not below the message count.
std::expected<memory::Session, KernelError> branch_session(CorvexaKernel& kernel, const types::RadurId& radur,
                                                           const types::SessionId& session, std::size_t turn_index);

// Deletes the session and its children by parent link, in one transaction;
// answers the ids selected, the given one first.
std::expected<std::vector<types::SessionId>, KernelError> delete_session(CorvexaKernel& kernel,
                                                                         const types::SessionId& session);

}  // namespace corvexa::kernel
