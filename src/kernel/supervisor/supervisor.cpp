#include "kernel/supervisor/supervisor.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/log.h"

namespace corvexa::kernel::supervisor {

namespace log = core::log;

bool sleep_or_stop(const std::stop_token& stop, std::chrono::nanoseconds timeout) {
  std::mutex mutex;
  std::condition_variable_any wakeup;
  std::unique_lock lock(mutex);
  return wakeup.wait_for(lock, stop, timeout, [&stop] { return stop.stop_requested(); });
}

namespace {

class SteadyTaskClock final : public TaskClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  bool sleep_until(const std::stop_token& stop, TimePoint deadline) override {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= TimePoint::duration::zero()) return stop.stop_requested();
    return sleep_or_stop(stop, left);
  }
};

}  // namespace

std::shared_ptr<TaskClock> steady_task_clock() {
  static const auto clock = std::make_shared<SteadyTaskClock>();
  return clock;
}

std::chrono::nanoseconds restart_delay(std::uint32_t n) {
  std::chrono::nanoseconds delay = kRestartBaseDelay;
  for (std::uint32_t i = 1; i < n && delay < kMaxRestartDelay; ++i) delay *= 2;
  return std::min<std::chrono::nanoseconds>(delay, kMaxRestartDelay);
}

// What the task threads share with the supervisor. Held by shared pointer so
// that a task left running after stop_all() never touches a destroyed
// supervisor.
struct Supervisor::Shared {
  std::atomic<std::uint64_t> restarts{0};
  mutable std::mutex mutex;
  std::condition_variable ended;
  std::list<std::shared_ptr<Task>> tasks;                  // guarded by mutex
  std::deque<TaskFailure> failures;                        // guarded by mutex
  std::uint64_t failure_count = 0;                         // guarded by mutex
  std::map<std::string, std::uint64_t, std::less<>> ticks;  // guarded by mutex
  std::shared_ptr<TaskClock> clock = steady_task_clock();   // guarded by mutex

  void record_failure(const std::string& name, const std::string& failure) {
    log::event(log::Level::Error, "supervised task panicked", {{"task", name}, {"panic", failure}});
    std::lock_guard lock(mutex);
    ++failure_count;
    failures.push_back(TaskFailure{name, failure, core::now_utc()});
    if (failures.size() > kMaxFailureRecords) failures.pop_front();
  }
};

struct Supervisor::Task {
  std::string name;
  bool done = false;  // guarded by Shared::mutex
  std::jthread thread;
};

namespace {

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text != nullptr ? std::string(text) : std::string(kNonStringPanicPayload);
  } catch (...) {
    return std::string(kNonStringPanicPayload);
  }
}

}  // namespace

Supervisor::Supervisor(core::ShutdownSignal& shutdown, std::chrono::milliseconds grace)
    : shutdown_(shutdown), grace_(grace), shared_(std::make_shared<Shared>()) {}

Supervisor::~Supervisor() { stop_all(); }

namespace {
// Linux keeps at most 15 characters of a thread's name.
constexpr std::size_t kMaxThreadNameChars = 15;
}  // namespace

void Supervisor::spawn_supervised(std::string_view name, Body body, TaskOptions options) {
  reap_finished();
  auto task = std::make_shared<Task>();
  task->name = std::string(name);
  std::weak_ptr<Task> weak_task = task;
  task->thread = std::jthread([shared = shared_, weak_task, name = task->name, body = std::move(body),
                               restart = options.restart, clock = clock(),
                               stop = shutdown_.token()](std::stop_token) mutable {
    // A new thread inherits its creator's name: give it the task's own, so
    // that it is not taken for the thread that started it.
    pthread_setname_np(pthread_self(), name.substr(0, kMaxThreadNameChars).c_str());
    std::uint32_t failures_in_row = 0;
    while (true) {
      const auto started = clock->now();
      std::optional<std::string> failure;
      try {
        body(stop);
      } catch (...) {
        failure = current_exception_text();
      }
      if (!failure) break;
      // The back-off is fixed before the failure is recorded, so that whoever
      // sees the record and moves the clock moves it past this deadline.
      const auto failed_at = clock->now();
      failures_in_row = failed_at - started >= kRestartResetAfter ? 1 : failures_in_row + 1;
      const auto delay = restart_delay(failures_in_row);
      shared->record_failure(name, *failure);
      if (!restart || stop.stop_requested()) break;
      log::event(log::Level::Warn, "Supervised task restarting after back-off",
                 {{"task", name},
                  {"attempt", failures_in_row},
                  {"delay_ms", std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()}});
      if (clock->sleep_until(stop, failed_at + delay)) break;
      shared->restarts.fetch_add(1);
    }
    // The body and what it captured go before the task counts as ended.
    body = nullptr;
    {
      std::lock_guard lock(shared->mutex);
      if (auto self = weak_task.lock()) self->done = true;
    }
    shared->ended.notify_all();
  });
  // Listed only once its thread is set, so that reaping never sees a task
  // whose thread is still being assigned.
  std::lock_guard lock(shared_->mutex);
  shared_->tasks.push_back(std::move(task));
}

void Supervisor::spawn_periodic(std::string_view name, std::chrono::nanoseconds period,
                                std::move_only_function<void()> tick, TaskOptions options) {
  if (period <= std::chrono::nanoseconds::zero()) period = std::chrono::seconds(1);
  auto clock = this->clock();
  // The grid is fixed here, so that a clock moved right after the spawn
  // moves it too. A restarted body goes on where the failed tick left it.
  auto next = clock->now() + (options.run_at_start ? std::chrono::nanoseconds::zero() : period);
  spawn_supervised(
      name,
      [shared = shared_, name = std::string(name), clock, period, next,
       tick = std::move(tick)](std::stop_token stop) mutable {
        for (;;) {
          if (clock->sleep_until(stop, next) || stop.stop_requested()) return;
          next += period;
          struct Counted {
            Shared& shared;
            const std::string& name;
            ~Counted() {
              std::lock_guard lock(shared.mutex);
              ++shared.ticks[name];
            }
          } counted{*shared, name};
          tick();
        }
      },
      options);
}

std::shared_ptr<TaskClock> Supervisor::clock() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->clock;
}

void Supervisor::set_clock(std::shared_ptr<TaskClock> clock) {
  std::lock_guard lock(shared_->mutex);
  shared_->clock = clock ? std::move(clock) : steady_task_clock();
}

void Supervisor::shutdown() {
  if (!shutdown_logged_.exchange(true)) log::event(log::Level::Info, "Supervisor: initiating graceful shutdown");
  shutdown_.request();
}

StopReport Supervisor::stop_all() {
  shutdown();
  StopReport report;
  std::list<std::shared_ptr<Task>> tasks;
  {
    std::unique_lock lock(shared_->mutex);
    shared_->ended.wait_for(lock, grace_, [this] {
      for (const auto& task : shared_->tasks)
        if (!task->done) return false;
      return true;
    });
    tasks.swap(shared_->tasks);
  }
  for (auto& task : tasks) {
    bool done = false;
    {
      std::lock_guard lock(shared_->mutex);
      done = task->done;
    }
    if (done) {
      task->thread.join();
      continue;
    }
    log::event(log::Level::Warn, "Supervised task did not stop in time", {{"task", task->name}});
    report.not_stopped.push_back(task->name);
    task->thread.detach();
  }
  return report;
}

void Supervisor::reap_finished() {
  std::list<std::shared_ptr<Task>> finished;
  {
    std::lock_guard lock(shared_->mutex);
    for (auto it = shared_->tasks.begin(); it != shared_->tasks.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = shared_->tasks.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& task : finished) task->thread.join();
}

void Supervisor::record_panic() {
  panics_.fetch_add(1);
  log::event(log::Level::Warn, "Radur panic recorded", {{"total_panics", panics_.load()}});
}

std::uint64_t Supervisor::restart_count() const { return shared_->restarts.load(); }

std::uint64_t Supervisor::tick_count(std::string_view name) const {
  std::lock_guard lock(shared_->mutex);
  const auto it = shared_->ticks.find(name);
  return it == shared_->ticks.end() ? 0 : it->second;
}

std::uint64_t Supervisor::task_failure_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->failure_count;
}

std::vector<TaskFailure> Supervisor::recent_failures() const {
  std::lock_guard lock(shared_->mutex);
  return {shared_->failures.begin(), shared_->failures.end()};
}

std::vector<std::string> Supervisor::running_tasks() const {
  std::lock_guard lock(shared_->mutex);
  std::vector<std::string> names;
  for (const auto& task : shared_->tasks)
    if (!task->done) names.push_back(task->name);
  return names;
}

}  // namespace corvexa::kernel::supervisor
