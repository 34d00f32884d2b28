/*
 * Adds a message to a stored session from outside the turn's own save. Both entry points follow
 * the same path: take the session's turn lock, load the session or start an empty one, push the
 * message, save the whole session and log the outcome. Loading must come after locking, because
 * the save writes back everything that was loaded and would otherwise drop messages a turn stored
 * in between. Failures end in the log or in silence, as neither function returns a result.
 */
#include "kernel/handle/session_writer.h"

#include <string_view>

#include "core/json.h"
#include "core/log.h"
#include "kernel/corvexa_kernel.h"

namespace corvexa::kernel {

using Level = core::log::Level;
using types::ContentBlock;

namespace {

// Maps the variant's active alternative to its log name by index, so the names must stand in the
// order of the variant's types.
std::string_view block_kind(const ContentBlock& block) {
  static constexpr std::string_view kNames[] = {"text",        "image",    "image_file", "tool_use",
                                                "tool_result", "thinking", "unknown"};
  // Stops the build when an alternative is added without a name. It compares counts alone; two
  // swapped alternatives would still compile and log the wrong names.
  static_assert(std::variant_size_v<ContentBlock::Variant> == std::size(kNames));
  return kNames[block.value.index()];
}

// The session's turn lock, unless `caller` is the session's own running
// turn (which holds it already). False when the wait was given up at
// shutdown: nothing is written then.
struct SessionWriteLock {
  // Stays empty in two cases that `held_by_caller` tells apart: the calling turn already holds the
  // lock, or the wait was given up.
  TurnLockGuard guard;
  bool held_by_caller = false;
  explicit operator bool() const { return held_by_caller || static_cast<bool>(guard); }
};

SessionWriteLock lock_session(CorvexaKernel& kernel, const types::RadurId& radur, const types::SessionId& session,
                              const HandleBinding* caller) {
  SessionWriteLock held;
  // Both the agent and the session must match. A turn of the same agent in another session does
  // not hold this lock and has to wait like anyone else; the session's own turn would wait for
  // itself.
  if (caller && caller->radur == radur && caller->session == session) {
    held.held_by_caller = true;
    return held;
  }
  auto lock = kernel.turn_locks().session_lock(session);
  // The guard takes over the shared pointer to the lock, so the lock object lives as long as it is
  // held. When lock() returns false the guard stays empty and the result tests false.
  if (lock->lock(kernel.shutdown_token())) held.guard = TurnLockGuard(std::move(lock));
  return held;
}

// The stored session, or a new empty one with this id when it is missing or
// cannot be read (saving it then replaces whatever the store held).
memory::Session session_or_new(memory::MemorySubstrate& memory, const types::RadurId& radur,
                               const types::SessionId& session) {
  // Two levels are tested: the read may fail, and a successful read may find no session.
  if (auto stored = memory.get_session(session); stored && *stored) return std::move(**stored);
  memory::Session fresh = memory::Session::create(radur);
  // create() does not take the wanted id, so it is set here; without this the save would go to a
  // different session.
  fresh.id = session;
  return fresh;
}

}  // namespace

void inject_attachment_blocks(CorvexaKernel& kernel, const types::RadurId& radur, const types::SessionId& session,
                              std::vector<ContentBlock> blocks, const HandleBinding* caller) {
  const std::string radur_text = radur.to_string();
  const std::string session_text = session.to_string();
  if (!kernel.radur_registry().get(radur)) {
    core::log::event(Level::Warn, "inject_attachment_blocks: agent not found in registry",
                     {{"radur_id", radur_text}, {"session_id", session_text}});
    return;
  }
  auto& memory = *kernel.memory_substrate();
  // An early refusal that avoids waiting for the lock. A session that is missing or cannot be read
  // passes on purpose and is started empty further down.
  if (auto stored = memory.get_session(session); stored && *stored && (*stored)->radur_id != radur) {
    core::log::event(Level::Warn, "inject_attachment_blocks: session belongs to a different agent",
                     {{"radur_id", radur_text},
                      {"session_id", session_text},
                      {"session_owner", (*stored)->radur_id.to_string()}});
    return;
  }
  std::vector<std::string> kinds;
  kinds.reserve(blocks.size());
  // The kinds are noted now because the blocks are moved into the message before the final log
  // line needs them.
  for (const ContentBlock& block : blocks) kinds.emplace_back(block_kind(block));

  const SessionWriteLock held = lock_session(kernel, radur, session, caller);
  if (!held) return;
  memory::Session target = session_or_new(memory, radur, session);
  // The owner is checked again under the lock: a session stored meanwhile
  // by another agent's turn is not written into.
  if (target.radur_id != radur) {
    core::log::event(Level::Warn, "inject_attachment_blocks: session belongs to a different agent",
                     {{"radur_id", radur_text},
                      {"session_id", session_text},
                      {"session_owner", target.radur_id.to_string()}});
    return;
  }
  target.push_message(types::Message::user_with_blocks(std::move(blocks)));
  // The pushed message exists in this local copy alone until the save succeeds, so a failure here
  // loses it and the log line is the one trace.
  if (auto saved = memory.save_session(target); !saved) {
    core::log::event(Level::Warn, "inject_attachment_blocks: failed to save session",
                     {{"radur_id", radur_text}, {"session_id", session_text}, {"error", saved.error().display()}});
    return;
  }
  Json kind_list = Json::array();
  for (auto& kind : kinds) kind_list.push_back(std::move(kind));
  core::log::event(Level::Info, "inject_attachment_blocks: injected content blocks into session",
                   {{"radur_id", radur_text},
                    {"session_id", session_text},
                    {"block_kinds", kind_list.dump()},
                    {"total_messages_after", target.messages.size()}});
}

// Takes the session before the agent, the reverse of inject_attachment_blocks.
void append_to_session(CorvexaKernel& kernel, const types::SessionId& session, const types::RadurId& radur,
                       types::Message message, const HandleBinding* caller) {
  const std::string radur_text = radur.to_string();
  const std::string session_text = session.to_string();
  const SessionWriteLock held = lock_session(kernel, radur, session, caller);
  if (!held) return;
  auto& memory = *kernel.memory_substrate();
  memory::Session target = session_or_new(memory, radur, session);
  target.push_message(std::move(message));
  if (auto saved = memory.save_session(target); !saved) {
    core::log::event(Level::Warn, "append_to_session: failed to save session",
                     {{"session_id", session_text}, {"radur_id", radur_text}, {"error", saved.error().display()}});
    return;
  }
  core::log::event(Level::Debug, "append_to_session: mirrored channel_send into session",
                   {{"session_id", session_text}, {"radur_id", radur_text}});
}

}  // namespace corvexa::kernel
