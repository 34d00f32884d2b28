#pragma once

// A small dedicated pool of threads for the slow credential checks (Argon2
// verifications). The server's request handlers are synchronous and run on
// the I/O threads; a handler hands a check to this pool and waits for its
// answer, holding no lock meanwhile, so the I/O threads never run the
// memory-hungry work themselves and at most `threads` checks (about 19 MiB
// each) run at once. Safe to use from any thread; the destructor stops the
// workers after the queued checks are answered (as false).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace corvexa::api {

class VerifierPool {
 public:
  // At most this many checks wait in the queue; a check beyond it is
  // answered false at once (the caller sees "no match").
  static constexpr std::size_t kMaxQueued = 256;

  explicit VerifierPool(std::size_t threads = 2);
  ~VerifierPool();
  VerifierPool(const VerifierPool&) = delete;
  VerifierPool& operator=(const VerifierPool&) = delete;

  // Runs `check` on a worker and answers its result; false when the check
  // throws, the queue is full, or the pool is stopping.
  bool run(std::function<bool()> check);

  // How many checks the workers have run; for tests that a check went here.
  std::size_t completed() const { return completed_.load(); }

 private:
  struct Job {
    std::function<bool()> check;
    std::promise<bool> answer;
  };
  void work(const std::stop_token& stop);

  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<Job> queue_;  // guarded by mutex_
  std::atomic<std::size_t> completed_{0};
  std::vector<std::jthread> workers_;
};

}  // namespace corvexa::api
