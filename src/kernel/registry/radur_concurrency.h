#pragma once

// The per-agent cap on concurrent invocations: one counting semaphore per
// agent, made at the agent's first invocation and then kept at that size.
// Wake turns of finished asynchronous tasks take a permit of it (after their
// command-lane permit), so they count against the agent's other invocations.
//
// Threading: every operation may be called from any thread at once; one
// mutex guards the map, never held while a caller waits for a permit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/semaphore.h"
#include "types/identity/ids.h"
#include "types/identity/radur.h"

namespace corvexa::kernel {

// What sizes an agent's semaphore: its manifest's values, when the agent is
// registered, and `[queue.concurrency] default_per_radur`.
struct ConcurrencyInputs {
  std::optional<std::uint32_t> max_concurrent_invocations;  // none: the default
  types::SessionMode session_mode = types::SessionMode::Persistent;
  std::uint64_t default_per_radur = 1;
};

// The permits of a new semaphore: the manifest's value, else the default;
// a persistent-session agent asking for more than one gets one (with a
// warning naming `radur`); 0 becomes 1.
std::size_t invocation_permits(const ConcurrencyInputs& inputs, std::string_view radur);

class RadurConcurrency {
 public:
  // The agent's semaphore, the same one on every call; the first call makes
  // it with invocation_permits() of what `inputs` gives (read only then, with
  // the map locked, so two first calls agree).
  std::shared_ptr<core::Semaphore> semaphore_for(const types::RadurId& radur,
                                                 const std::function<ConcurrencyInputs()>& inputs);

  // Drops the semaphores of agents `is_live` does not keep (permits held
  // stay valid); the number dropped.
  std::size_t retain(const std::function<bool(const types::RadurId&)>& is_live);

 private:
  std::mutex mutex_;
  std::unordered_map<types::RadurId, std::shared_ptr<core::Semaphore>> semaphores_;  // guarded by mutex_
};

}  // namespace corvexa::kernel
