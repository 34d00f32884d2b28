#pragma once

// A counting semaphore shared by reference: every permit keeps its semaphore
// alive, so a semaphore that its owner has replaced (a lane resized) lives on
// until the last permit taken from it comes back. Waits end when the caller's
// stop token fires or when the semaphore is closed.
//
// Threading: every operation may be called from any thread at once; one
// mutex guards the permit count and the closed flag.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace corvexa::core {

class Semaphore : public std::enable_shared_from_this<Semaphore> {
 public:
  // One permit; given back when destroyed. Movable, not copyable.
  class Permit {
   public:
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();

   private:
    friend class Semaphore;
    explicit Permit(std::shared_ptr<Semaphore> owner) : owner_(std::move(owner)) {}
    std::shared_ptr<Semaphore> owner_;
  };

  // A semaphore of `permits` permits (0 is allowed: every wait then lasts
  // until a close or a stop).
  static std::shared_ptr<Semaphore> make(std::size_t permits);

  // Blocking. Waits for a permit; nothing when `stop` fired first or the
  // semaphore is closed (also while waiting).
  std::optional<Permit> acquire(const std::stop_token& stop);
  // Non-blocking. A permit when one is free now; nothing otherwise.
  std::optional<Permit> try_acquire();

  // Non-blocking. Refuses every later acquisition and ends the waits in
  // progress; permits already held stay valid.
  void close();
  bool is_closed() const;
  // The permits free now.
  std::size_t available() const;

 private:
  explicit Semaphore(std::size_t permits) : available_(permits) {}
  void release();

  mutable std::mutex mutex_;
  std::condition_variable_any freed_;
  std::size_t available_;  // guarded by mutex_
  bool closed_ = false;    // guarded by mutex_
};

}  // namespace corvexa::core
