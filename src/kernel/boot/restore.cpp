/*
 * Brings stored agents back into the running kernel at boot. Each stored entry is first reconciled
 * with its manifest file, then given a fresh state and execution policy, checked, granted its
 * capabilities and moved into the registry. The order matters, because registration consumes the
 * entry and the steps before it work on the final manifest. A failure with one agent is logged and
 * the loop goes on to the next.
 */
#include "kernel/boot/restore.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/time.h"
#include "core/fs.h"
#include "kernel/drivers/key_variables.h"
#include "kernel/registry/manifest_file.h"
#include "kernel/registry/module_path.h"
#include "kernel/registry/spawn_checks.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::kernel {

using Level = core::log::Level;

namespace {

// The agent's radur.toml on disk wins over the stored manifest when it reads
// and differs; the stored name always stays, and the stored workspace and
// tags fill a disk manifest that has none. Answers whether it changed.
bool reconcile_with_disk(types::RadurEntry& entry, const types::KernelConfig& config) {
  // A recorded path whose file is gone falls back to the default place, so a stale record does not
  // hide a manifest there.
  const auto path = entry.source_toml_path && std::filesystem::exists(*entry.source_toml_path)
                        ? *entry.source_toml_path
                        : default_manifest_file_path(entry, config);
  std::error_code ec;
  // Having no file is an ordinary case: the stored manifest stays in force and nothing is logged.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  auto text = core::read_file(path);
  if (!text) {
    core::log::event(Level::Warn, "Failed to read agent TOML: " + text.error().display(), {{"radur", entry.name}});
    return false;
  }
  auto disk = types::manifest_from_toml_text(*text);
  if (!disk) {
    core::log::event(Level::Warn, "Cannot parse TOML on disk as agent manifest, using DB version",
                     {{"radur", entry.name}, {"path", path.string()}});
    return false;
  }
  // A file an agent's own tools could have written may not name a key
  // variable that spawning would refuse.
  if (auto keys = check_manifest_key_variables(*disk, config); !keys) {
    core::log::event(Level::Warn, "Agent TOML on disk names a key variable the configuration does not declare, using DB version",
                     {{"radur", entry.name}, {"path", path.string()}, {"error", keys.error().display()}});
    return false;
  }
  // These fields are filled in before the comparison below. Otherwise a file that merely leaves
  // out its workspace or tags would count as different and be saved again at every boot.
  if (!disk->workspace) disk->workspace = entry.manifest.workspace;
  if (disk->tags.empty()) disk->tags = entry.manifest.tags;
  // If the file says "b" and the store says "a", the agent stays "a", and the name alone does not
  // make the two differ.
  disk->name = entry.manifest.name;
  if (*disk == entry.manifest) return false;
  core::log::event(Level::Info, "Radur TOML on disk differs from DB, updating",
                   {{"radur", entry.name}, {"path", path.string()}});
  entry.manifest = std::move(*disk);
  return true;
}

}  // namespace

std::size_t restore_radurs(CorvexaKernel& kernel) {
  // An unreadable store yields 0 and a warning, so boot can go on without agents.
  auto stored = kernel.radur_store().load_all_agents();
  if (!stored) {
    core::log::event(Level::Warn, "Failed to load persisted agents: " + stored.error().display());
    return 0;
  }
  const auto config = kernel.config_snapshot();
  std::size_t restored = 0;
  for (auto& entry : *stored) {
    if (entry.is_hand) continue;
    // A copy, because `entry` is moved away at registration and the warning after that still needs
    // the name.
    const std::string name = entry.name;
    if (reconcile_with_disk(entry, *config)) {
      // A failed save only warns: the manifest from disk is already in `entry` and is used for
      // this run.
      if (auto saved = kernel.radur_store().save_radur(entry); !saved) {
        core::log::event(Level::Warn, "Failed to persist TOML update: " + saved.error().display(), {{"radur", name}});
      }
    }
    entry.last_active = core::now_utc();
    if (entry.state == types::RadurState::Running || entry.state == types::RadurState::Crashed) {
      core::log::event(Level::Warn,
                       "Radur restored from non-clean state — last shutdown likely crashed before persisting "
                       "Suspended. Reconciling state on boot.",
                       {{"radur", name}, {"id", entry.id.to_string()}});
    }
    // The new state depends on `enabled` alone, so an enabled agent stored as Suspended comes back
    // Running. The check above must therefore come first, while the stored state can still be
    // seen.
    if (entry.manifest.enabled) {
      entry.state = types::RadurState::Running;
    } else {
      core::log::event(Level::Info, "Radur disabled in config — starting as Suspended", {{"radur", name}});
      entry.state = types::RadurState::Suspended;
    }
    // Done after the save above, so that save writes the manifest without the policy resolved
    // here.
    resolve_radur_exec_policy(entry.manifest, *config);
    // Refused before any capability is granted or the entry registered, so a rejected agent leaves
    // nothing behind in either.
    if (!validate_manifest_module_path(entry.manifest.module, name)) {
      core::log::event(Level::Error,
                       "Refusing to restore agent with invalid module path; check radur.toml for absolute paths or "
                       "'..' traversal",
                       {{"radur", name}});
      continue;
    }
    // The entry's own tags are brought in line with the manifest, which may just have been
    // replaced from disk.
    entry.tags = entry.manifest.tags;
    // Has to precede registration, which moves `entry` along with the id and manifest read here.
    kernel.capabilities().grant(entry.id, manifest_to_capabilities(entry.manifest));
    if (auto registered = kernel.radur_registry().register_entry(std::move(entry)); !registered) {
      core::log::event(Level::Warn, "Failed to restore agent: " + registered.error().display(), {{"radur", name}});
      continue;
    }
    // Reached only by agents that were registered; hands, refused module paths and failed
    // registrations are not counted.
    ++restored;
  }
  if (!stored->empty()) {
    core::log::event(Level::Info, fmt::format("Restored {} agent(s) from persistent storage", stored->size()));
  }
  return restored;
}

}  // namespace corvexa::kernel
