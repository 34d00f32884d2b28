#pragma once

// Writes into an agent's stored conversation outside a turn's own save: one
// message appended under the session's turn lock, so the write never
// interleaves with a turn running in that session and lands after that
// turn's saved messages. Every turn holds its session's lock for its whole
// run (kernel/send/turn_locks.h), which makes that lock, not the agent's,
// the one that keeps a turn and a write apart; a writer called from the
// session's own running turn already holds it and does not wait for itself.
//
// Threading: any thread but an io_context one (the calls block on the lock
// and the database).

#include <optional>
#include <vector>

#include "kernel/handle/kernel_handle.h"
#include "types/identity/ids.h"
#include "types/message/content_block.h"
#include "types/message/message.h"

namespace corvexa::kernel {

class CorvexaKernel;

// Appends one user message holding `blocks` to `session` of `radur`: logged
// and dropped when the agent is not registered or the session belongs to
// another agent; a session not stored yet (or unreadable) starts empty.
// `caller` is the binding of the handle that asks (none for the API).
// Blocking.
void inject_attachment_blocks(CorvexaKernel& kernel, const types::RadurId& radur, const types::SessionId& session,
                              std::vector<types::ContentBlock> blocks, const HandleBinding* caller = nullptr);

// Appends `message` unchanged to `session` of `radur` (a message the agent
// sent to a channel, mirrored into its conversation). Blocking.
void append_to_session(CorvexaKernel& kernel, const types::SessionId& session, const types::RadurId& radur,
                       types::Message message, const HandleBinding* caller = nullptr);

}  // namespace corvexa::kernel
