/*
 * Creates, switches, cuts, branches and deletes stored sessions, turning store errors into
 * KernelError on the way. The operations that take an existing session and an agent go through
 * owned_session first, so nothing is changed until the agent is known to be registered and to own
 * the session. Creating and switching also move the agent's current-session pointer, while cutting
 * and branching leave it alone. Deletion starts from the session id alone, finds the owner in the
 * stored metadata and is the one operation that takes turn locks.
 */
#include "kernel/sessions/session_ops.h"

#include <fmt/format.h>

#include "core/log.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/sessions/reset_prompt.h"
#include "kernel/sessions/session_wipe.h"
#include "runtime/tools/workspace/file_read_tracker.h"

namespace corvexa::kernel {

namespace {

using types::CorvexaError;
using Level = core::log::Level;

// Passes a value through and wraps only the error, so callers can return it unchanged as their
// own.
template <class T>
std::expected<T, KernelError> from_store(std::expected<T, CorvexaError> result) {
  if (!result) return std::unexpected(KernelError(std::move(result.error())));
  return std::move(*result);
}

// The pointer is borrowed from the kernel and does not keep the substrate alive; a kernel without
// one answers Unavailable.
std::expected<const memory::MemorySubstrate*, KernelError> substrate(CorvexaKernel& kernel) {
  if (!kernel.memory_substrate()) return std::unexpected(KernelError(CorvexaError::unavailable("Memory substrate")));
  return kernel.memory_substrate().get();
}

KernelError out_of_range(std::size_t turn_index, const types::SessionId& session, std::size_t count) {
  return KernelError(CorvexaError::invalid_input(
      fmt::format("turn_index {} out of range for session {} with {} messages", turn_index, session.to_string(), count)));
}

}  // namespace

std::expected<memory::Session, KernelError> owned_session(CorvexaKernel& kernel, const types::RadurId& radur,
                                                          const types::SessionId& session) {
  if (!kernel.radur_registry().get(radur)) {
    return std::unexpected(KernelError(CorvexaError::radur_not_found(radur.to_string())));
  }
  auto memory = substrate(kernel);
  if (!memory) return std::unexpected(std::move(memory.error()));
  auto loaded = from_store((*memory)->get_session(session));
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // Two layers are tested: the load succeeded, but the optional inside may still be empty, and
  // must be checked before the owner is read.
  if (!*loaded || (*loaded)->radur_id != radur) {
    return std::unexpected(KernelError(CorvexaError::session_not_found(session.to_string())));
  }
  return std::move(**loaded);
}

std::expected<memory::Session, KernelError> create_radur_session(CorvexaKernel& kernel, const types::RadurId& radur,
                                                                 std::optional<std::string> label) {
  if (!kernel.radur_registry().get(radur)) {
    return std::unexpected(KernelError(CorvexaError::radur_not_found(radur.to_string())));
  }
  auto memory = substrate(kernel);
  if (!memory) return std::unexpected(std::move(memory.error()));
  // The default workspace is ensured before anything is saved, so a failure here leaves no new
  // session behind.
  if (auto workspace = from_store((*memory)->workspaces().ensure_default(radur)); !workspace) {
    return std::unexpected(std::move(workspace.error()));
  }
  memory::Session session = memory::Session::create(radur);
  session.label = label;
  // Saved before the pointer moves, so the agent's current session never names a record that was
  // not stored. If moving the pointer fails, the saved session remains but is not made current.
  if (auto saved = (*memory)->save_session(session); !saved) return std::unexpected(KernelError(std::move(saved.error())));
  inject_reset_prompt(kernel, session, radur);
  if (auto pointed = persist_session_pointer(kernel, radur, session.id); !pointed) {
    return std::unexpected(std::move(pointed.error()));
  }
  // Fired last, once the session is stored and current, so no hook starts for a creation that
  // failed.
  fire_session_hook(kernel, kSessionStartHook, radur, session.id);
  core::log::event(Level::Info, "Created new session",
                   {{"radur_id", radur.to_string()}, {"label", label.value_or("")}});
  return session;
}

std::expected<void, KernelError> switch_radur_session(CorvexaKernel& kernel, const types::RadurId& radur,
                                                      const types::SessionId& session) {
  // The pointer moves only after the ownership check, so an agent cannot be switched to another
  // agent's session.
  if (auto owned = owned_session(kernel, radur, session); !owned) return std::unexpected(std::move(owned.error()));
  if (auto pointed = persist_session_pointer(kernel, radur, session); !pointed) return pointed;
  core::log::event(Level::Info, "Switched session",
                   {{"radur_id", radur.to_string()}, {"session_id", session.to_string()}});
  return {};
}

std::expected<void, KernelError> rewrite_session_turn(CorvexaKernel& kernel, const types::RadurId& radur,
                                                      const types::SessionId& session, std::size_t turn_index) {
  auto owned = owned_session(kernel, radur, session);
  if (!owned) return std::unexpected(std::move(owned.error()));
  // The index is a count of messages to keep. With 4 messages, 0 to 4 are accepted: 0 keeps none,
  // 4 keeps all and 5 is refused.
  if (turn_index > owned->messages.size()) {
    return std::unexpected(out_of_range(turn_index, session, owned->messages.size()));
  }
  auto cut = from_store(kernel.memory_substrate()->sessions().truncate_session_at(session, turn_index));
  if (!cut) return std::unexpected(std::move(cut.error()));
  core::log::event(Level::Info, "Rewrote session turn",
                   {{"radur_id", radur.to_string()}, {"session_id", session.to_string()}, {"turn_index", turn_index}});
  return {};
}

std::expected<memory::Session, KernelError> branch_session(CorvexaKernel& kernel, const types::RadurId& radur,
                                                           const types::SessionId& session, std::size_t turn_index) {
  auto owned = owned_session(kernel, radur, session);
  if (!owned) return std::unexpected(std::move(owned.error()));
  // Here the index names the last message copied, so it must exist. With 4 messages, 3 copies them
  // all and 4 is refused; an empty session cannot be branched.
  if (turn_index >= owned->messages.size()) {
    return std::unexpected(out_of_range(turn_index, session, owned->messages.size()));
  }
  auto branch = from_store(kernel.memory_substrate()->sessions().create_branch_session(session, turn_index));
  if (!branch) return std::unexpected(std::move(branch.error()));
  core::log::event(Level::Info, "Branched session",
                   {{"radur_id", radur.to_string()},
                    {"session_id", session.to_string()},
                    {"branch_id", branch->id.to_string()},
                    {"turn_index", turn_index}});
  return branch;
}

std::expected<std::vector<types::SessionId>, KernelError> delete_session(CorvexaKernel& kernel,
                                                                         const types::SessionId& session) {
  auto memory = substrate(kernel);
  if (!memory) return std::unexpected(std::move(memory.error()));
  auto meta = from_store((*memory)->session_meta(session));
  if (!meta) return std::unexpected(std::move(meta.error()));
  // The owner's turns on the agent and on this session finish first; a
  // session that is not stored needs no lock (its children may still go).
  std::optional<TurnLockGuard> radur_guard;
  // Both guards are declared outside the block so that they last until the function returns,
  // covering the deletion and the clean-up after it. They are released in reverse order, the
  // session's before the agent's.
  std::optional<std::vector<TurnLockGuard>> session_guards;
  if (*meta) {
    const auto lock = kernel.turn_locks().radur_lock((*meta)->radur_id);
    // Waits for the agent's running turn, but gives up when the kernel shuts down. The guard is
    // made only after the lock is obtained, and the agent's lock is taken before the session's.
    if (!lock->lock(kernel.shutdown_token())) {
      return std::unexpected(KernelError(CorvexaError::unavailable("Session deletion during shutdown")));
    }
    radur_guard.emplace(lock);
    std::vector<types::SessionId> one{session};
    session_guards = lock_sessions_sorted(kernel, one);
    if (!session_guards) {
      return std::unexpected(KernelError(CorvexaError::unavailable("Session deletion during shutdown")));
    }
  }
  auto deleted = from_store((*memory)->sessions().delete_session_tree(session));
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  // Runs over the ids the store answered, not just the requested one, so the file-read records of
  // deleted children go as well.
  for (const auto& id : *deleted) runtime::tools::workspace::file_read_registry().forget_session(id);
  return deleted;
}

}  // namespace corvexa::kernel
