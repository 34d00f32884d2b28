// Killing an agent: it leaves the registry first (so nothing new reaches
// it), then its turns and background processes stop and its stored rows
// are deleted. Its files (radur.toml, workspace, identity files) stay.

#include "core/log.h"
#include "kernel/corvexa_kernel.h"
#include "runtime/tools/process/process_tools.h"
#include "types/identity/avatar_files.h"

namespace corvexa::kernel {

using types::CorvexaError;
using Level = core::log::Level;

// Once the agent is out of the registry the kill runs to its end, and a failed row removal is
// carried along in `removed`: it skips the identity purge, changes the audit outcome and becomes
// the returned error. An error from storage therefore still means that the live agent is gone.
std::expected<void, KernelError> CorvexaKernel::kill_radur(const types::RadurId& radur_id, bool purge_identity) {
  // The removed entry is kept because its name is needed by the purge, the logs, the audit record
  // and the termination reason below.
  const auto entry = registry_.remove(radur_id);
  if (!entry) return std::unexpected(KernelError(CorvexaError::radur_not_found(radur_id.to_string())));
  const std::string id = radur_id.to_string();

  stop_radur_turns(radur_id);
  executor_.stop_radur(radur_id);
  (void)watchers_.abort_all(radur_id);
  if (const std::size_t killed = processes_->kill_all_for_radur(id); killed > 0) {
    core::log::event(Level::Info, "Killed managed processes of deleted agent", {{"radur_id", id}, {"killed", killed}});
  }

  capabilities_.revoke_all(radur_id);
  // The job list is saved only when a job was really removed. A failed save is logged and does not
  // change the kill's answer.
  if (cron_->remove_radur_jobs(radur_id) > 0) {
    if (auto saved = cron_->persist(); !saved) {
      core::log::event(Level::Warn, "Failed to persist cron jobs: " + saved.error().display());
    }
  }

  // A row that stays would bring the agent back at the next boot: the
  // tear-down goes on, and the failure is the kill's answer.
  turn_traces_.forget(radur_id);
  auto removed = memory_->remove_radur(radur_id);
  if (!removed) {
    core::log::event(Level::Error,
                     "Failed to remove agent row from persistent storage; live state has been torn down but the DB "
                     "row remains and the agent may resurrect on next boot (#5117)",
                     {{"radur", entry->name}, {"id", id}, {"error", removed.error().display()}});
  }
  // Skipped when the row remains: the agent may come back at the next boot, and then it still
  // needs its recorded id and its avatar.
  if (removed && purge_identity) {
    if (auto purged = identities_.purge(entry->name)) {
      core::log::event(Level::Info, "Purged canonical UUID from radur_identities registry (#4614)",
                       {{"radur", entry->name}, {"id", purged->to_string()}});
    }
    std::size_t avatars = 0;
    for (const std::string_view ext : types::kAvatarExtensions) {
      std::error_code code;
      // remove returns false both for a file that is not there and for a failure, so the count
      // covers just the files deleted, and a missing extension is no error.
      if (std::filesystem::remove(config_snapshot()->home_dir / "avatars" / (id + "." + std::string(ext)), code)) {
        ++avatars;
      }
    }
    if (avatars > 0) {
      core::log::event(Level::Info, "Removed stored avatar (#8339)", {{"radur", entry->name}, {"id", id}, {"removed", avatars}});
    }
  }
  audit_->record(id, memory::AuditAction::RadurKill,
                 "name=" + entry->name + ", purge_identity=" + (purge_identity ? "true" : "false"),
                 removed ? "ok" : "db_remove_failed");
  lifecycle_bus_.publish({sessions::SessionLifecycleEvent::RadurTerminated{radur_id, sessions::termination_reason(entry->name)}});
  scheduler().unregister(radur_id);
  types::LifecyclePayload ended{types::LifecyclePayload::Kind::Terminated, radur_id, {}, "killed", {}};
  auto event = types::Event::make(radur_id, types::EventTarget::system(), ended);
  // Triggers are evaluated first because the publish below moves the event away.
  evaluate_lifecycle_triggers_sync(event);
  event_bus().publish_sync(std::move(event));
  // Returned only now, so that the audit record and the termination events go out for a failed
  // removal too.
  if (!removed) return std::unexpected(KernelError(std::move(removed.error())));
  core::log::event(Level::Info, "Radur killed", {{"radur", entry->name}, {"id", id}});
  return {};
}

}  // namespace corvexa::kernel
