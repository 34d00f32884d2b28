#pragma once

// The role of the kernel that writes into an agent's conversation outside
// the end-of-turn save: content blocks a tool produced, so the next turn
// sees them, and ready-made messages (a message the agent sent to a chat
// channel, mirrored into the session of the conversation's owner). Writes
// never interleave with a turn running in that session.
// Threading: every operation may be called from any thread at once.

#include <vector>

#include "types/identity/ids.h"
#include "types/message/content_block.h"
#include "types/message/message.h"

namespace corvexa::runtime::handle {

class SessionWriter {
 public:
  virtual ~SessionWriter() = default;
  // Blocking: waits until no other turn runs in the session (a call from
  // the session's own running turn does not wait), then appends one user
  // message made of `blocks` and saves; a session not stored yet is
  // created. Failures (an unknown agent, another agent's session, a failed
  // save) are logged, never returned. Never from an io_context thread.
  virtual void inject_attachment_blocks(const types::RadurId& radur, const types::SessionId& session,
                                        std::vector<types::ContentBlock> blocks) = 0;
  // Blocking, as inject_attachment_blocks: appends `message` unchanged.
  virtual void append_to_session(const types::SessionId& session, const types::RadurId& radur,
                                 types::Message message) = 0;
};

}  // namespace corvexa::runtime::handle
