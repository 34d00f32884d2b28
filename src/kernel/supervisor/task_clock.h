#pragma once

// The clock the supervised tasks wait on: the periodic shape's grid, the
// back-off before a restart, and the pauses of the tasks that run loops of
// their own. Production uses the steady clock; a test hands the supervisor a
// clock it moves by hand, so that a task of a day's period runs once when
// the test says so and not before.
//
// Threading: every member may be called from any thread.

#include <chrono>
#include <memory>
#include <stop_token>

namespace corvexa::kernel::supervisor {

class TaskClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~TaskClock() = default;
  virtual TimePoint now() const = 0;
  // Blocking: waits until now() has reached `deadline` or `stop` fires;
  // answers true when it was stopped. A deadline already passed answers at
  // once (false unless `stop` has fired).
  virtual bool sleep_until(const std::stop_token& stop, TimePoint deadline) = 0;

  bool sleep_for(const std::stop_token& stop, std::chrono::nanoseconds duration) {
    return sleep_until(stop, now() + duration);
  }
};

// The process-wide steady clock.
std::shared_ptr<TaskClock> steady_task_clock();

}  // namespace corvexa::kernel::supervisor
