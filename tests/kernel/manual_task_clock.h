#pragma once

// A task clock that moves only when the test moves it: a supervised task's
// waits end when advance() passes their deadline (or shutdown comes), so a
// task of a day's period runs once when the test says so.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "kernel/supervisor/supervisor.h"
#include "kernel/supervisor/task_clock.h"

namespace corvexa::testing {

class ManualTaskClock final : public kernel::supervisor::TaskClock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  bool sleep_until(const std::stop_token& stop, TimePoint deadline) override {
    std::unique_lock lock(mutex_);
    return !moved_.wait(lock, stop, [&] { return now_ >= deadline; });
  }

  void advance(std::chrono::nanoseconds by) {
    {
      std::lock_guard lock(mutex_);
      now_ += by;
    }
    moved_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any moved_;
  TimePoint now_{};  // guarded by mutex_
};

// Waits (bounded, for threads of their own) until the supervisor's task
// `name` has finished `count` ticks.
inline bool ticked(const kernel::supervisor::Supervisor& supervisor, std::string_view name, std::uint64_t count) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 6000 && supervisor.tick_count(name) < count; ++i) std::this_thread::sleep_for(5ms);
  return supervisor.tick_count(name) >= count;
}

}  // namespace corvexa::testing
