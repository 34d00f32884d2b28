#include "kernel/boot/restore.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/time.h"
#include "kernel/registry/module_path.h"

namespace corvexa::kernel {

using Level = core::log::Level;

std::size_t restore_radurs(CorvexaKernel& kernel) {
  auto stored = kernel.radur_store().load_all_agents();
  if (!stored) {
    core::log::event(Level::Warn, "Failed to load persisted agents: " + stored.error().display());
    return 0;
  }
  const auto config = kernel.config_snapshot();
  std::size_t restored = 0;
  for (auto& entry : *stored) {
    if (entry.is_hand) continue;
    const std::string name = entry.name;
    entry.last_active = core::now_utc();
    if (entry.state == types::RadurState::Running || entry.state == types::RadurState::Crashed) {
      core::log::event(Level::Warn,
                       "Radur restored from non-clean state — last shutdown likely crashed before persisting "
                       "Suspended. Reconciling state on boot.",
                       {{"radur", name}, {"id", entry.id.to_string()}});
    }
    if (entry.manifest.enabled) {
      entry.state = types::RadurState::Running;
    } else {
      core::log::event(Level::Info, "Radur disabled in config — starting as Suspended", {{"radur", name}});
      entry.state = types::RadurState::Suspended;
    }
    types::resolve_exec_policy(entry.manifest, config->exec_policy);
    if (!validate_manifest_module_path(entry.manifest.module, name)) {
      core::log::event(Level::Error,
                       "Refusing to restore agent with invalid module path; check radur.toml for absolute paths or "
                       "'..' traversal",
                       {{"radur", name}});
      continue;
    }
    entry.tags = entry.manifest.tags;
    if (auto registered = kernel.radur_registry().register_entry(std::move(entry)); !registered) {
      core::log::event(Level::Warn, "Failed to restore agent: " + registered.error().display(), {{"radur", name}});
      continue;
    }
    ++restored;
  }
  if (!stored->empty()) {
    core::log::event(Level::Info, fmt::format("Restored {} agent(s) from persistent storage", stored->size()));
  }
  return restored;
}

}  // namespace corvexa::kernel
