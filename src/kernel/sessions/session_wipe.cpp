#include "kernel/sessions/session_wipe.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "kernel/corvexa_kernel.h"
#include "runtime/tools/file_read_tracker.h"

namespace corvexa::kernel {

namespace {

using types::CorvexaError;
using Level = core::log::Level;

// Removes `<workspace>/sessions/<id>.jsonl` of each session; a missing file
// is skipped, a file that stays is logged.
void purge_jsonl_files(const types::RadurEntry& entry, const std::vector<types::SessionId>& sessions) {
  if (!entry.manifest.workspace) return;
  const std::filesystem::path dir = std::filesystem::path(*entry.manifest.workspace) / "sessions";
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

}  // namespace

std::expected<void, KernelError> reboot_all_sessions(CorvexaKernel& kernel, const types::RadurId& radur) {
  const auto entry = kernel.radur_registry().get(radur);
  if (!entry) return std::unexpected(KernelError(CorvexaError::radur_not_found(radur.to_string())));
  const auto& memory = kernel.memory_substrate();
  if (!memory) return std::unexpected(KernelError(CorvexaError::unavailable("Memory substrate")));

  // The agent's lock first, then the sessions' in ascending id order: every
  // operation that takes several turn locks takes them so. Guards release in
  // reverse: the sessions' first.
  const auto take = [&](std::shared_ptr<TicketMutex> lock) -> std::optional<TurnLockGuard> {
    if (!lock->lock(kernel.shutdown_token())) return std::nullopt;
    return TurnLockGuard(std::move(lock));
  };
  auto radur_guard = take(kernel.turn_locks().radur_lock(radur));
  if (!radur_guard) return std::unexpected(KernelError(CorvexaError::unavailable("Session wipes during shutdown")));
  std::vector<types::SessionId> sessions =
      memory->get_radur_session_ids(radur).value_or(std::vector<types::SessionId>{});
  std::sort(sessions.begin(), sessions.end(),
            [](const types::SessionId& a, const types::SessionId& b) { return a.uuid().bytes() < b.uuid().bytes(); });
  std::vector<TurnLockGuard> session_guards;
  session_guards.reserve(sessions.size());
  for (const auto& id : sessions) {
    auto guard = take(kernel.turn_locks().session_lock(id));
    if (!guard) return std::unexpected(KernelError(CorvexaError::unavailable("Session wipes during shutdown")));
    session_guards.push_back(std::move(*guard));
  }

  if (auto deleted = memory->delete_radur_sessions(radur); !deleted) {
    return std::unexpected(KernelError(std::move(deleted.error())));
  }
  purge_jsonl_files(*entry, sessions);
  for (const auto& id : sessions) runtime::file_read_registry().forget_session(id);
  auto fresh = memory->create_session(radur);
  if (!fresh) return std::unexpected(KernelError(std::move(fresh.error())));

  std::optional<types::RadurEntry> updated;
  kernel.radur_registry().update(radur, [&](types::RadurEntry& current) {
    current.session_id = fresh->id;
    updated = current;
  });
  if (updated) {
    if (auto saved = kernel.radur_store().save_radur(*updated); !saved) {
      return std::unexpected(KernelError(std::move(saved.error())));
    }
  }
  core::log::event(Level::Info, "Radur-wide session wipe complete",
                   {{"radur_id", radur.to_string()}, {"save_summary", false}, {"op", "reboot"}});
  return {};
}

}  // namespace corvexa::kernel
