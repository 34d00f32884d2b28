#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace corvexa::core {

// The program-wide request to stop. Every long-running loop holds its token and
// waits through wait_for (or on the token itself), so that sleeps end as soon
// as shutdown is requested. Safe to use from any thread; requesting twice is
// harmless.
class ShutdownSignal {
 public:
  ShutdownSignal() = default;
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  // Asks everything that waits on this signal to stop; wakes current waiters.
  void request() { source_.request_stop(); }

  bool stop_requested() const { return source_.stop_requested(); }

  // A token for loops and for callees that take a std::stop_token.
  std::stop_token token() const { return source_.get_token(); }

  // Sleeps for `timeout` or until shutdown is requested, whichever comes
  // first. Answers true when shutdown was requested (before or during the
  // wait), false when the time ran out.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    const std::stop_token stop = source_.get_token();
    return wakeup_.wait_for(lock, stop, timeout, [&stop] { return stop.stop_requested(); });
  }

 private:
  std::stop_source source_;
  std::mutex mutex_;
  std::condition_variable_any wakeup_;
};

}  // namespace corvexa::core
