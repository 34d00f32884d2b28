// The garbage-collection sweep: one synchronous pass over the kernel's
// tables and the stored sessions. It removes only what belongs to agents no
// longer registered (a turn of theirs still listed is aborted), locks nobody
// holds and cached prompt metadata past its age, and cuts each agent's kept
// decision traces to the newest few; it never stops a registered agent's
// work.

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/log.h"
#include "kernel/corvexa_kernel.h"
#include "memory/session/orphan_sessions.h"

namespace corvexa::kernel {

std::size_t CorvexaKernel::gc_sweep() {
  using core::log::Level;
  // The live set is taken once: agents registered during the pass are not
  // seen by it.
  std::vector<types::RadurId> live_ids;
  std::unordered_set<std::string> live_texts;
  for (const auto& entry : registry_.list()) {
    live_ids.push_back(entry->id);
    live_texts.insert(entry->id.to_string());
  }
  std::size_t removed = 0;

  removed += running_.sweep_dead([&](std::string_view id) { return live_texts.contains(std::string(id)); });
  // Every agent's watcher list, live or not, loses the handles of tasks
  // that have ended; an agent's kill already took its whole slot.
  removed += watchers_.drop_finished();
  removed += turn_locks_.sweep_idle([&](std::string_view id) { return live_texts.contains(std::string(id)); });
  removed += tool_offers_.sweep();
  removed += radur_concurrency_.retain([&](const types::RadurId& id) { return live_texts.contains(id.to_string()); });
  removed += injections_.retain_radurs([&](const types::RadurId& id) { return live_texts.contains(id.to_string()); });
  removed += routes_.sweep(std::chrono::steady_clock::now(), kRouteCacheMaxAge);
  removed += turn_traces_.sweep([&](const types::RadurId& id) { return live_texts.contains(id.to_string()); });
  // Aged cache entries go without counting: they are refilled on demand.
  (void)prompt_metadata_.sweep(std::chrono::steady_clock::now());

  if (memory_) {
    auto orphans = memory::cleanup_orphan_sessions(*memory_->pool(), live_ids);
    if (!orphans) {
      core::log::event(Level::Warn, "Failed to cleanup orphan sessions: " + orphans.error().display());
    } else if (*orphans > 0) {
      core::log::event(Level::Info, "Cleaned up orphan sessions", {{"deleted", *orphans}});
      removed += *orphans;
    }
  }

  if (removed > 0) {
    core::log::event(Level::Info, "GC sweep completed", {{"removed", removed}, {"live_agents", live_ids.size()}});
  }
  return removed;
}

}  // namespace corvexa::kernel
