#pragma once

// The process-wide limit on model calls in flight: every blocking and
// streamed model call of every agent holds one permit while its driver runs
// and gives it back before any back-off wait.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>

namespace corvexa::runtime::model_call {

// Model calls that may run at once in the whole process.
inline constexpr std::size_t kLlmConcurrency = 5;

// A counting semaphore whose waits end when the caller's stop token fires.
// Safe for use from any number of threads.
class ModelCallPermits {
 public:
  // One permit; released when destroyed. Movable, not copyable.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Permit& operator=(Permit&&) = delete;
    Permit(const Permit&) = delete;
    ~Permit() {
      if (owner_) owner_->release();
    }

   private:
    friend class ModelCallPermits;
    explicit Permit(ModelCallPermits* owner) : owner_(owner) {}
    ModelCallPermits* owner_;
  };

  explicit ModelCallPermits(std::size_t permits) : available_(permits) {}

  // Waits for a permit; nothing when `stop` fired first.
  std::optional<Permit> acquire(const std::stop_token& stop);

 private:
  void release();

  std::mutex mutex_;
  std::condition_variable_any freed_;
  std::size_t available_;  // guarded by mutex_
};

// The shared limit of kLlmConcurrency permits, created on first use.
ModelCallPermits& llm_concurrency();

}  // namespace corvexa::runtime::model_call
