/*
 * Decides for each registered agent which stored session its pointer should name, and moves the
 * pointer when the stored sessions call for another one. Two passes run in a fixed order over the
 * registry: the first may switch an agent to its webui channel session, the second checks the
 * resulting pointer against the agent's latest session. Both hand the chosen id to one helper,
 * which changes the registry entry first and saves the stored entry after it. The session store is
 * read to make the choice and is written only when an agent needs a fresh session.
 */
#include "kernel/boot/session_pointers.h"

#include <cstddef>
#include <optional>
#include <string>

#include "core/log.h"
#include "memory/memory_substrate.h"

namespace corvexa::kernel {

using core::log::Level;

namespace {

// Points the agent at `to` and saves the entry. False when the registry
// no longer holds the agent (the pointer is then left alone); a failed save
// is only logged, since the registry already serves the new pointer.
bool move_pointer(CorvexaKernel& kernel, const types::RadurId& radur, const types::SessionId& to,
                  std::string_view save_failure) {
  const bool updated = kernel.radur_registry().update(radur, [&](types::RadurEntry& e) { e.session_id = to; });
  if (!updated) return false;
  // The entry is fetched after the update, so the row that is saved carries the new pointer.
  if (auto entry = kernel.radur_registry().get(radur)) {
    if (auto saved = kernel.radur_store().save_radur(*entry); !saved) {
      core::log::event(Level::Warn, std::string(save_failure) + saved.error().display(),
                       {{"radur_id", radur.to_string()}});
    }
  }
  return true;
}

void adopt_webui_session(CorvexaKernel& kernel, const memory::MemorySubstrate& memory, const types::RadurEntry& entry) {
  // The id is computed from the agent's id and the channel name, so no search is needed, and a
  // session need not exist under it.
  const types::SessionId webui = types::SessionId::for_channel(entry.id, "webui");
  if (webui == entry.session_id) return;
  auto channel_session = memory.get_session(webui);
  if (!channel_session || !*channel_session || (*channel_session)->messages.empty()) return;
  const std::size_t webui_messages = (*channel_session)->messages.size();
  std::size_t canonical_messages = 0;
  // A current session that is missing leaves the count at 0, so one webui message is then enough
  // to win.
  if (auto canonical = memory.get_session(entry.session_id); canonical && *canonical) {
    if ((*canonical)->label) {
      core::log::event(Level::Info, "Skipping webui adoption — canonical session is labeled (user-managed)",
                       {{"radur_id", entry.id.to_string()}, {"webui_messages", webui_messages}});
      return;
    }
    canonical_messages = (*canonical)->messages.size();
  }
  // Only a strictly longer webui session is adopted: 6 messages against 5 move the pointer, 5
  // against 5 leave it.
  if (webui_messages <= canonical_messages) return;
  if (!move_pointer(kernel, entry.id, webui, "Failed to persist webui adoption: ")) {
    core::log::event(Level::Warn, "Failed to adopt webui session: agent not found", {{"radur_id", entry.id.to_string()}});
    return;
  }
  core::log::event(Level::Info, "Adopted webui channel session as canonical (one-time migration)",
                   {{"radur_id", entry.id.to_string()},
                    {"webui_messages", webui_messages},
                    {"canonical_messages", canonical_messages}});
}

void recover_canonical_pointer(CorvexaKernel& kernel, const memory::MemorySubstrate& memory,
                               const types::RadurEntry& entry) {
  // Held by value, so the closing log line can still name the old session after the move.
  const types::SessionId pointer = entry.session_id;
  const std::string radur_id = entry.id.to_string();
  std::optional<memory::Session> current;
  if (auto loaded = memory.get_session(pointer); loaded && *loaded) current = std::move(**loaded);
  // A session that loads but belongs to another agent counts as not owned, and its label and
  // messages then play no part in the choice.
  const bool owned = current && current->radur_id == entry.id;
  if (owned && current->label) return;  // the user manages that session
  const std::size_t messages = owned ? current->messages.size() : 0;

  auto newest = memory.list_radur_sessions_touched_since(entry.id, 0, 1, std::nullopt);
  if (!newest) {
    core::log::event(Level::Warn, "canonical recovery: failed to list sessions: " + newest.error().display(),
                     {{"radur_id", radur_id}});
    return;
  }
  std::optional<types::SessionId> latest;
  if (!newest->empty()) {
    // An id that does not parse is treated like no session at all: an owned pointer stays, any
    // other gets a new session.
    if (auto parsed = types::SessionId::parse(newest->front())) latest = *parsed;
  }

  std::optional<types::SessionId> target;
  if (latest) {
    if (*latest == pointer) return;
    // A pointer that is not owned takes the latest session whatever its label or length. An owned
    // one moves only to an unlabelled session with more messages, so 3 against 8 moves and 8
    // against 3 stays.
    if (!owned) {
      target = latest;
    } else if (auto candidate = memory.get_session(*latest);
               candidate && *candidate && !(*candidate)->label && (*candidate)->messages.size() > messages) {
      target = latest;
    }
  } else if (!owned) {
    auto created = memory.create_session(entry.id);
    if (!created) {
      core::log::event(Level::Warn, "canonical recovery: failed to create a session: " + created.error().display(),
                       {{"radur_id", radur_id}});
      return;
    }
    target = created->id;
  }
  // No target means the agent's own session was kept.
  if (!target) return;
  if (!move_pointer(kernel, entry.id, *target, "canonical recovery: failed to persist: ")) {
    core::log::event(Level::Warn, "canonical recovery: failed to update pointer: agent not found",
                     {{"radur_id", radur_id}});
    return;
  }
  core::log::event(Level::Info, "Recovered canonical pointer",
                   {{"radur_id", radur_id},
                    {"from_session", pointer.to_string()},
                    {"to_session", target->to_string()},
                    {"canonical_owned", owned}});
}

}  // namespace

void repair_session_pointers(CorvexaKernel& kernel) {
  const auto& memory = kernel.memory_substrate();
  // Without a session store there is nothing to compare the pointers with, so they stay as
  // restored.
  if (!memory) return;
  // Each pass reads the pointers the previous one left.
  for (const auto& entry : kernel.radur_registry().list()) adopt_webui_session(kernel, *memory, *entry);
  for (const auto& entry : kernel.radur_registry().list()) recover_canonical_pointer(kernel, *memory, *entry);
}

}  // namespace corvexa::kernel
