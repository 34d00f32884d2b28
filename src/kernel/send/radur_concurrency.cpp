/*
 * Sizes and hands out the semaphores that cap an agent's concurrent invocations. The kernel method
 * at the end fetches the registry entry and a config snapshot and passes both to the semaphore
 * map, which applies the sizing rule only while it holds no semaphore for that agent.
 */
#include "kernel/send/radur_concurrency.h"

#include "core/log.h"
#include "kernel/corvexa_kernel.h"

namespace corvexa::kernel {

namespace {

constexpr std::string_view kPersistentClamp =
    "max_concurrent_invocations > 1 ignored — session_mode = \"persistent\" cannot run parallel invocations safely; "
    "clamped to 1. Set session_mode = \"new\" on the manifest to enable parallel fires (per-trigger overrides "
    "cannot escape the clamp — the per-agent semaphore is sized once from the manifest default).";

}  // namespace

std::size_t radur_concurrency_size(const types::RadurEntry* entry, const types::KernelConfig& config) {
  std::size_t size = config.queue.concurrency.default_per_radur;
  if (entry && entry->manifest.max_concurrent_invocations) {
    const std::uint32_t requested = *entry->manifest.max_concurrent_invocations;
    size = requested;
    // A request of 5 becomes 1 here with a warning, while a new-session agent keeps its 5; a
    // persistent agent asking for 1 passes silently.
    if (entry->manifest.session_mode == types::SessionMode::Persistent && requested >= 2) {
      core::log::event(core::log::Level::Warn, kPersistentClamp,
                       {{"radur_id", entry->id.to_string()}, {"requested", requested}});
      size = 1;
    }
  }
  // Catches a zero from either source, since a semaphore without permits would admit nothing.
  return size == 0 ? 1 : size;
}

std::shared_ptr<core::Semaphore> RadurConcurrency::semaphore_for(const types::RadurId& radur,
                                                                 const types::RadurEntry* entry,
                                                                 const types::KernelConfig& config) {
  std::lock_guard lock(mutex_);
  auto& slot = semaphores_[radur.to_string()];
  // Creating it under the lock keeps two first callers from each making one and so doubling the
  // cap.
  if (!slot) slot = std::make_shared<core::Semaphore>(radur_concurrency_size(entry, config));
  return slot;
}

std::shared_ptr<core::Semaphore> CorvexaKernel::radur_concurrency_for(const types::RadurId& radur) {
  const RadurEntryPtr entry = registry_.get(radur);
  return concurrency_.semaphore_for(radur, entry.get(), *config_snapshot());
}

}  // namespace corvexa::kernel
