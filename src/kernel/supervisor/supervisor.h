#pragma once

// The supervisor: the one way the kernel starts long-running and
// fire-and-forget work. Each supervised task runs on a thread of its own
// under a name; whatever it throws is caught, logged ("supervised task
// panicked") and recorded, and the process lives on. Every task receives the
// stop token of the kernel's shutdown signal, so its waits end when shutdown
// is asked for; stop_all() then waits a bounded time for the tasks to end.
//
// The counters (`corvexa_panics_total`, `corvexa_restarts_total`) are the
// metrics endpoint's: the panic counter counts failed agent turns, which
// message dispatch reports through record_panic(); a task that throws is
// counted apart (task_failure_count()), and the restart counter counts the
// restarts of tasks spawned to be restarted (TaskOptions::restart).
//
// Every wait of a task's shape (the periodic grid, the back-off before a
// restart) is on the supervisor's TaskClock, which a test may replace before
// it spawns anything.
//
// Threading: every member may be called from any thread, also from inside a
// supervised task (except stop_all(), which would wait for its own caller).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync.h"
#include "core/time.h"
#include "kernel/supervisor/task_clock.h"

namespace corvexa::kernel::supervisor {

// How long stop_all() waits for the tasks to end after asking them to stop.
inline constexpr std::chrono::milliseconds kShutdownGrace{10'000};
// Failed tasks remembered for inspection (the oldest is dropped first).
inline constexpr std::size_t kMaxFailureRecords = 64;
// The text of a failure that carried no message.
inline constexpr std::string_view kNonStringPanicPayload = "<non-string panic payload>";

// The wait before the first restart of a task that threw; it doubles with
// every further failure up to kMaxRestartDelay.
inline constexpr std::chrono::seconds kRestartBaseDelay{1};
inline constexpr std::chrono::seconds kMaxRestartDelay{300};
// A run that lasted this long before it threw starts the back-off afresh.
inline constexpr std::chrono::seconds kRestartResetAfter{600};

// The back-off before restart `n` (1 for the first): kRestartBaseDelay *
// 2^(n-1), capped at kMaxRestartDelay.
std::chrono::nanoseconds restart_delay(std::uint32_t n);

// How a task is run beyond its body.
struct TaskOptions {
  // Periodic tasks: the first tick runs at the spawn, later ones on the grid
  // of the period from the spawn.
  bool run_at_start = false;
  // A body (or tick) that throws is logged and recorded as always, then run
  // again after restart_delay() on the task clock, unless shutdown has been
  // asked for meanwhile. A body that returns is not restarted.
  bool restart = false;
};

// Sleeps for `timeout` or until `stop` fires, whichever comes first; answers
// true when it was stopped.
bool sleep_or_stop(const std::stop_token& stop, std::chrono::nanoseconds timeout);

// One supervised task that ended by throwing.
struct TaskFailure {
  std::string task;
  std::string message;
  core::Timestamp at;
};

// What stop_all() saw: the names of the tasks that had not ended within the
// grace period (they are left running, detached).
struct StopReport {
  std::vector<std::string> not_stopped;
};

class Supervisor {
 public:
  using Body = std::move_only_function<void(std::stop_token)>;

  // `shutdown` is the kernel's signal and must outlive the supervisor.
  explicit Supervisor(core::ShutdownSignal& shutdown, std::chrono::milliseconds grace = kShutdownGrace);
  // Stops every task (as stop_all()).
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Runs `body` on a new thread under `name`, handing it the shutdown
  // signal's token. Returns at once. When shutdown was already asked for,
  // the body still runs (and sees its token stopped).
  void spawn_supervised(std::string_view name, Body body, TaskOptions options = {});

  // The shape of every periodic task: the first tick runs one `period` after
  // the spawn, later ones on the same grid (ticks missed while busy run back
  // to back until the schedule has caught up). Shutdown ends the wait at
  // once and no further tick runs. A tick that throws ends the task like any
  // supervised body (or restarts it, on the same grid, with
  // TaskOptions::restart). A zero period is taken as one second. The grid is
  // fixed at the call, on the task clock.
  void spawn_periodic(std::string_view name, std::chrono::nanoseconds period, std::move_only_function<void()> tick,
                      TaskOptions options = {});

  // The clock of the task shapes. set_clock() replaces it for the tasks
  // spawned afterwards; call it before spawning (tests).
  std::shared_ptr<TaskClock> clock() const;
  void set_clock(std::shared_ptr<TaskClock> clock);

  bool is_shutting_down() const { return shutdown_.stop_requested(); }
  std::stop_token stop_token() const { return shutdown_.token(); }

  // Logs "Supervisor: initiating graceful shutdown" and requests the
  // shutdown signal; does not wait. Later calls do nothing.
  void shutdown();

  // shutdown(), then waits until every task has ended or the grace period
  // has passed. Tasks still running then are logged ("Supervised task did
  // not stop in time", field `task`) and detached; they keep only their own
  // state alive.
  StopReport stop_all();

  // Counts one failed agent turn and logs "Radur panic recorded" with
  // `total_panics`.
  void record_panic();

  std::uint64_t panic_count() const { return panics_.load(); }
  std::uint64_t restart_count() const;
  std::uint64_t task_failure_count() const;
  // The most recent failures, oldest first.
  std::vector<TaskFailure> recent_failures() const;
  // Names of the tasks that have not ended yet.
  std::vector<std::string> running_tasks() const;
  // Ticks that periodic tasks of this name have finished (thrown ones
  // included), since the supervisor was made.
  std::uint64_t tick_count(std::string_view name) const;

 private:
  struct Shared;
  struct Task;

  void reap_finished();

  core::ShutdownSignal& shutdown_;
  std::chrono::milliseconds grace_;
  std::atomic<std::uint64_t> panics_{0};
  std::atomic<bool> shutdown_logged_{false};
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvexa::kernel::supervisor
