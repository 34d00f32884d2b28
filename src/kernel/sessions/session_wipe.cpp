#include "kernel/sessions/session_wipe.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/log.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/events/external_hooks.h"
#include "kernel/sessions/reset_prompt.h"
#include "kernel/sessions/session_summary.h"
#include "runtime/tools/workspace/file_read_tracker.h"

namespace corvexa::kernel {

namespace {

using types::CorvexaError;
using Level = core::log::Level;

// A digest is kept only of a conversation that has one.
constexpr std::size_t kSummaryMinMessages = 2;

KernelError during_shutdown() { return KernelError(CorvexaError::unavailable("Session wipes during shutdown")); }

std::string_view op_label(bool save_summary) { return save_summary ? "reset" : "reboot"; }

std::size_t non_system_count(const memory::Session& session) {
  return static_cast<std::size_t>(std::count_if(session.messages.begin(), session.messages.end(), [](const auto& m) {
    return m.role != types::Role::System;
  }));
}

std::optional<std::filesystem::path> workspace_of(const types::RadurEntry& entry) {
  if (!entry.manifest.workspace) return std::nullopt;
  return std::filesystem::path(*entry.manifest.workspace);
}

// Removes `<workspace>/sessions/<id>.jsonl` of each session; a missing file
// is skipped, a file that stays is logged.
void purge_jsonl_files(const types::RadurEntry& entry, const std::vector<types::SessionId>& sessions) {
  const auto workspace = workspace_of(entry);
  if (!workspace) return;
  const std::filesystem::path dir = *workspace / "sessions";
  for (const auto& id : sessions) {
    const std::filesystem::path path = dir / (id.to_string() + ".jsonl");
    std::error_code code;
    if (!std::filesystem::exists(path, code) || code) continue;
    if (!std::filesystem::remove(path, code) && code) {
      core::log::event(Level::Warn,
                       "Failed to remove orphan session JSONL after delete; manual cleanup required (DB row already "
                       "gone)",
                       {{"session_id", id.to_string()}, {"path", path.string()}, {"error", code.message()}});
    }
  }
}

void forget_file_reads(const std::vector<types::SessionId>& sessions) {
  for (const auto& id : sessions) runtime::tools::workspace::file_read_registry().forget_session(id);
}

std::optional<TurnLockGuard> take(CorvexaKernel& kernel, std::shared_ptr<TicketMutex> lock) {
  if (!lock->lock(kernel.shutdown_token())) return std::nullopt;
  return TurnLockGuard(std::move(lock));
}

void start_summary(CorvexaKernel& kernel, const types::RadurEntry& entry, const memory::Session& session) {
  save_session_summary(kernel, entry.id, entry.name, workspace_of(entry), session);
}

// The per-session wipe: the session keeps its id and owner and holds only
// what the reset prompt seeds.
std::expected<void, KernelError> reset_one_session(CorvexaKernel& kernel, const types::RadurEntry& entry,
                                                   const types::SessionId& session, bool save_summary) {
  const auto& memory = *kernel.memory_substrate();
  auto radur_guard = take(kernel, kernel.turn_locks().radur_lock(entry.id));
  if (!radur_guard) return std::unexpected(during_shutdown());
  auto session_guard = take(kernel, kernel.turn_locks().session_lock(session));
  if (!session_guard) return std::unexpected(during_shutdown());

  auto loaded = memory.get_session(session);
  if (!loaded) return std::unexpected(KernelError(std::move(loaded.error())));
  if (*loaded && (*loaded)->radur_id != entry.id) {
    return std::unexpected(KernelError(CorvexaError::invalid_input("session " + session.to_string() +
                                                                   " does not belong to agent " +
                                                                   entry.id.to_string())));
  }
  const bool existed = loaded->has_value();
  cancel_approvals_for_sessions(kernel, {session});
  if (existed) {
    fire_session_hook(kernel, kSessionEndHook, entry.id, session);
    if (save_summary && non_system_count(**loaded) >= kSummaryMinMessages) start_summary(kernel, entry, **loaded);
    if (auto deleted = memory.sessions().delete_session(session); !deleted) {
      return std::unexpected(KernelError(std::move(deleted.error())));
    }
    purge_jsonl_files(entry, {session});
  }
  forget_file_reads({session});

  memory::Session fresh = memory::Session::create(entry.id);
  fresh.id = session;
  inject_reset_prompt(kernel, fresh, entry.id);
  if (fresh.messages.empty()) {
    if (auto saved = memory.save_session(fresh); !saved) return std::unexpected(KernelError(std::move(saved.error())));
  }
  if (entry.session_id == session) {
    if (auto pointed = persist_session_pointer(kernel, entry.id, session); !pointed) return pointed;
  }
  fire_session_hook(kernel, kSessionResetHook, entry.id, session);
  fire_session_hook(kernel, kSessionStartHook, entry.id, session);
  core::log::event(Level::Info, "Per-session wipe complete (sibling sessions untouched)",
                   {{"radur_id", entry.id.to_string()},
                    {"session_id", session.to_string()},
                    {"existed", existed},
                    {"save_summary", save_summary},
                    {"op", op_label(save_summary)}});
  return {};
}

// What the agent-wide wipe and the history clear do to each listed session
// before the stored ones go.
enum class AllSessions { Wipe, Clear };

std::expected<void, KernelError> wipe_all(CorvexaKernel& kernel, const types::RadurEntry& entry, bool save_summary,
                                          AllSessions mode) {
  const auto& memory = *kernel.memory_substrate();
  auto radur_guard = take(kernel, kernel.turn_locks().radur_lock(entry.id));
  if (!radur_guard) return std::unexpected(during_shutdown());
  std::vector<types::SessionId> sessions =
      memory.get_radur_session_ids(entry.id).value_or(std::vector<types::SessionId>{});
  auto session_guards = lock_sessions_sorted(kernel, sessions);
  if (!session_guards) return std::unexpected(during_shutdown());
  cancel_approvals_for_sessions(kernel, sessions);

  for (const auto& id : sessions) {
    if (mode == AllSessions::Clear) {
      fire_session_hook(kernel, kSessionEndHook, entry.id, id);
      continue;
    }
    auto loaded = memory.get_session(id);
    if (!loaded || !*loaded) continue;
    fire_session_hook(kernel, kSessionEndHook, entry.id, id);
    if (save_summary && non_system_count(**loaded) >= kSummaryMinMessages) start_summary(kernel, entry, **loaded);
  }
  if (auto deleted = memory.delete_radur_sessions(entry.id); !deleted) {
    return std::unexpected(KernelError(std::move(deleted.error())));
  }
  if (mode == AllSessions::Clear) {
    if (auto dropped = memory.delete_canonical_session(entry.id); !dropped) {
      return std::unexpected(KernelError(std::move(dropped.error())));
    }
  }
  purge_jsonl_files(entry, sessions);
  forget_file_reads(sessions);

  auto fresh = memory.create_session(entry.id);
  if (!fresh) return std::unexpected(KernelError(std::move(fresh.error())));
  inject_reset_prompt(kernel, *fresh, entry.id);
  if (auto pointed = persist_session_pointer(kernel, entry.id, fresh->id); !pointed) return pointed;
  fire_session_hook(kernel, kSessionResetHook, entry.id, fresh->id);
  fire_session_hook(kernel, kSessionStartHook, entry.id, fresh->id);
  if (mode == AllSessions::Clear) {
    core::log::event(Level::Info, "All agent history cleared", {{"radur_id", entry.id.to_string()}});
  } else {
    core::log::event(Level::Info, "Radur-wide session wipe complete",
                     {{"radur_id", entry.id.to_string()},
                      {"save_summary", save_summary},
                      {"op", op_label(save_summary)}});
  }
  return {};
}

// The agent's entry for a wipe, or why there is none.
std::expected<std::shared_ptr<const types::RadurEntry>, KernelError> wipe_target(CorvexaKernel& kernel,
                                                                                 const types::RadurId& radur) {
  auto entry = kernel.radur_registry().get(radur);
  if (!entry) return std::unexpected(KernelError(CorvexaError::radur_not_found(radur.to_string())));
  if (!kernel.memory_substrate()) return std::unexpected(KernelError(CorvexaError::unavailable("Memory substrate")));
  return entry;
}

}  // namespace

std::optional<std::vector<TurnLockGuard>> lock_sessions_sorted(CorvexaKernel& kernel,
                                                               std::vector<types::SessionId>& sessions) {
  std::sort(sessions.begin(), sessions.end(),
            [](const types::SessionId& a, const types::SessionId& b) { return a.uuid().bytes() < b.uuid().bytes(); });
  std::vector<TurnLockGuard> guards;
  guards.reserve(sessions.size());
  for (const auto& id : sessions) {
    auto guard = take(kernel, kernel.turn_locks().session_lock(id));
    if (!guard) return std::nullopt;
    guards.push_back(std::move(*guard));
  }
  return guards;
}

void cancel_approvals_for_sessions(CorvexaKernel& kernel, const std::vector<types::SessionId>& sessions) {
  auto& approvals = kernel.approvals();
  for (const auto& id : sessions) {
    const std::string text = id.to_string();
    approvals.forget_session_approvals(text);
    std::size_t dropped = 0;
    for (const auto& pending : approvals.list_pending_for_session(text)) {
      if (approvals.resolve(pending.request.id, types::ApprovalDecision::denied(), std::nullopt, false, std::nullopt)) {
        ++dropped;
      }
    }
    if (dropped > 0) {
      core::log::event(Level::Info, "Cancelled pending approvals for a session being reset",
                       {{"session_id", text}, {"dropped", dropped}});
    }
  }
}

std::expected<void, KernelError> persist_session_pointer(CorvexaKernel& kernel, const types::RadurId& radur,
                                                         const types::SessionId& session) {
  std::optional<types::RadurEntry> updated;
  kernel.radur_registry().update(radur, [&](types::RadurEntry& current) {
    current.session_id = session;
    updated = current;
  });
  if (!updated) return std::unexpected(KernelError(CorvexaError::radur_not_found(radur.to_string())));
  if (auto saved = kernel.radur_store().save_radur(*updated); !saved) {
    return std::unexpected(KernelError(std::move(saved.error())));
  }
  return {};
}

void fire_session_hook(CorvexaKernel& kernel, std::string_view event, const types::RadurId& radur,
                       const types::SessionId& session) {
  const auto kind = hook_event_from_text(event);
  if (!kind) return;
  fire_external_hook(kernel, *kind, Json{{"radur_id", radur.to_string()}, {"session_id", session.to_string()}});
}

std::expected<void, KernelError> wipe_sessions(CorvexaKernel& kernel, const types::RadurId& radur,
                                               std::optional<types::SessionId> session, bool save_summary) {
  auto entry = wipe_target(kernel, radur);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // A turn still running in what is wiped would only write into a history
  // that is about to go: stop it, then wait for it below.
  if (session) {
    kernel.running_turns().stop(RunningTurns::key_of(radur, *session));
    return reset_one_session(kernel, **entry, *session, save_summary);
  }
  kernel.stop_radur_turns(radur);
  return wipe_all(kernel, **entry, save_summary, AllSessions::Wipe);
}

std::expected<void, KernelError> clear_radur_history(CorvexaKernel& kernel, const types::RadurId& radur) {
  auto entry = wipe_target(kernel, radur);
  if (!entry) return std::unexpected(std::move(entry.error()));
  kernel.stop_radur_turns(radur);
  return wipe_all(kernel, **entry, false, AllSessions::Clear);
}

}  // namespace corvexa::kernel
