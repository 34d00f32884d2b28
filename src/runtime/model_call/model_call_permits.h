#pragma once

// The process-wide limit on model calls in flight: every blocking and
// streamed model call of every agent holds one permit while its driver runs
// and gives it back before any back-off wait.

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/semaphore.h"

namespace corvexa::runtime::model_call {

// Model calls that may run at once in the whole process.
inline constexpr std::size_t kLlmConcurrency = 5;

// A counting semaphore whose waits end when the caller's stop token fires.
// Safe for use from any number of threads.
class ModelCallPermits {
 public:
  // One permit; released when destroyed. Movable, not copyable.
  using Permit = core::Semaphore::Permit;

  explicit ModelCallPermits(std::size_t permits) : permits_(core::Semaphore::make(permits)) {}

  // Waits for a permit; nothing when `stop` fired first.
  std::optional<Permit> acquire(const std::stop_token& stop) { return permits_->acquire(stop); }

 private:
  std::shared_ptr<core::Semaphore> permits_;  // constant after construction
};

// The shared limit of kLlmConcurrency permits, created on first use.
ModelCallPermits& llm_concurrency();

}  // namespace corvexa::runtime::model_call
