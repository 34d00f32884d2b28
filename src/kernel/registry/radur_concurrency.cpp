/*
 * Sizes and hands out the semaphore that caps how many invocations an agent runs at once. The
 * settings are read only when the map has no semaphore for the agent, so a later settings change
 * leaves an existing one at its size until retain() drops it.
 */
#include "kernel/registry/radur_concurrency.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/log.h"

namespace corvexa::kernel {

std::size_t invocation_permits(const ConcurrencyInputs& inputs, std::string_view radur) {
  std::uint64_t permits = inputs.default_per_radur;
  if (inputs.max_concurrent_invocations) {
    permits = *inputs.max_concurrent_invocations;
    // A manifest asking for 4 with a persistent session gets 1; with 1 or 0 asked there is nothing
    // to clamp and no warning.
    if (inputs.session_mode == types::SessionMode::Persistent && permits > 1) {
      core::log::event(core::log::Level::Warn,
                       "max_concurrent_invocations > 1 ignored — session_mode = \"persistent\" cannot run parallel "
                       "invocations safely; clamped to 1. Set session_mode = \"new\" on the manifest to enable "
                       "parallel fires (per-trigger overrides cannot escape the clamp — the per-agent semaphore is "
                       "sized once from the manifest default).",
                       {{"radur_id", std::string(radur)}, {"requested", permits}});
      permits = 1;
    }
  }
  // A semaphore of 0 permits would never let an invocation start.
  if (permits == 0) permits = 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(permits, std::numeric_limits<std::uint32_t>::max()));
}

std::shared_ptr<core::Semaphore> RadurConcurrency::semaphore_for(const types::RadurId& radur,
                                                                 const std::function<ConcurrencyInputs()>& inputs) {
  std::lock_guard guard(mutex_);
  if (const auto it = semaphores_.find(radur); it != semaphores_.end()) return it->second;
  // `inputs` runs with mutex_ held, so it must not call back into this object.
  auto semaphore = core::Semaphore::make(invocation_permits(inputs(), radur.to_string()));
  semaphores_.emplace(radur, semaphore);
  return semaphore;
}

std::size_t RadurConcurrency::retain(const std::function<bool(const types::RadurId&)>& is_live) {
  std::lock_guard guard(mutex_);
  // `is_live` also runs under mutex_. Dropping the map's pointer does not destroy a semaphore that
  // callers still share.
  return std::erase_if(semaphores_, [&](const auto& item) { return !is_live(item.first); });
}

}  // namespace corvexa::kernel
