#pragma once

// The per-agent invocation caps: one counting semaphore per agent, of which
// every invocation that does not come from a person (a wake turn for a
// finished asynchronous task, a trigger or workflow fire) takes a permit for
// its whole run. A semaphore is sized once, at its first use, from the
// agent's `max_concurrent_invocations` (clamped to 1 for a persistent
// session, which cannot run two turns at once safely) or else from
// `[queue.concurrency] default_per_radur`; it is never resized or removed,
// so a changed manifest takes effect only when the agent is respawned or the
// daemon restarts.
//
// Threading: every member may be called from any thread.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/sync.h"
#include "types/config/kernel_config.h"
#include "types/identity/ids.h"
#include "types/identity/radur_entry.h"

namespace corvexa::kernel {

// The permits an agent gets: its manifest's cap when set (at most 1 in a
// persistent session, logged when more was asked), else `default_per_radur`;
// 0 becomes 1. `entry` is null for an agent that is not registered.
std::size_t radur_concurrency_size(const types::RadurEntry* entry, const types::KernelConfig& config);

class RadurConcurrency {
 public:
  // The agent's semaphore, made at the first call with the size of
  // radur_concurrency_size(entry, config); later calls return the same one
  // whatever they pass. Concurrent first calls for one agent get one
  // semaphore. Non-blocking.
  std::shared_ptr<core::Semaphore> semaphore_for(const types::RadurId& radur, const types::RadurEntry* entry,
                                                 const types::KernelConfig& config);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<core::Semaphore>> semaphores_;  // guarded by mutex_
};

}  // namespace corvexa::kernel
