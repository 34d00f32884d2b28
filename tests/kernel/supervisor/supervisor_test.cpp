/*
 * Exercises a `Supervisor` that runs named bodies on threads of their own, records what they throw
 * and ends them through a stop token. Since the threads run on their own time, the tests poll its
 * counters up to a time limit before they assert. Tests about periods and back-offs replace the
 * real clock with one they advance by hand, and wait for the effect of one step before taking the
 * next. `stop_all` requests the stop, waits for the bodies up to a grace period and reports the
 * names of those still running.
 */
#include "kernel/supervisor/supervisor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel/manual_task_clock.h"
#include "support/log_capture.h"

namespace corvexa::kernel::supervisor {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `done` holds; tasks run on threads of their own.
template <class Pred>
bool eventually(Pred done) {
  // Gives up after about 10 seconds (2000 rounds of 5ms). The condition is evaluated once more on
  // return, so a change during the last sleep still counts.
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

TEST(Supervisor, ATaskThatThrowsIsLoggedAndRecordedAndTheOthersGoOn) {
  testing::LogCapture capture;
  std::atomic<int> survivor_ticks{0};  // outlives the supervisor's tasks
  core::ShutdownSignal signal;
  Supervisor supervisor(signal);
  supervisor.spawn_periodic("survivor", 1ms, [&survivor_ticks] { ++survivor_ticks; });
  supervisor.spawn_supervised("formatted", [](std::stop_token) { throw std::runtime_error("disk gone: 42"); });
  // An `int` carries no message, so the log shows a fixed placeholder in place of the text.
  supervisor.spawn_supervised("odd_payload", [](std::stop_token) { throw 7; });

  ASSERT_TRUE(eventually([&] { return supervisor.task_failure_count() == 2; }));
  // The count is taken after both failures. Only ticks that come later can satisfy the next check,
  // so it proves that the survivor is still running.
  const int ticks_then = survivor_ticks.load();
  EXPECT_TRUE(eventually([&] { return survivor_ticks.load() > ticks_then; }));

  const auto failures = supervisor.recent_failures();
  ASSERT_EQ(failures.size(), 2u);
  const std::string log = capture.text();
  EXPECT_NE(log.find("supervised task panicked task=formatted panic=\"disk gone: 42\""), std::string::npos) << log;
  EXPECT_NE(log.find("task=odd_payload panic=\"<non-string panic payload>\""), std::string::npos) << log;
  // A failed task is no failed turn.
  EXPECT_EQ(supervisor.panic_count(), 0u);
  EXPECT_EQ(supervisor.running_tasks(), std::vector<std::string>{"survivor"});
}

TEST(Supervisor, RecordPanicCountsAndLogsTheRunningTotal) {
  testing::LogCapture capture;
  core::ShutdownSignal signal;
  Supervisor supervisor(signal);
  for (int i = 0; i < 3; ++i) supervisor.record_panic();
  EXPECT_EQ(supervisor.panic_count(), 3u);
  // Recording a panic restarts nothing, so the two counters move independently.
  EXPECT_EQ(supervisor.restart_count(), 0u);
  const std::string log = capture.text();
  for (const char* total : {"total_panics=1", "total_panics=2", "total_panics=3"})
    EXPECT_NE(log.find(std::string("Radur panic recorded ") + total), std::string::npos) << log;
}

TEST(Supervisor, APeriodicTaskFirstTicksOnePeriodAfterItsSpawnAndShutdownEndsTheWait) {
  std::atomic<int> ticks{0};
  core::ShutdownSignal signal;
  Supervisor supervisor(signal);
  supervisor.spawn_periodic("hourly", 1h, [&ticks] { ++ticks; });
  const StopReport report = supervisor.stop_all();  // would take an hour if the wait did not end
  EXPECT_TRUE(report.not_stopped.empty());
  // The stop ends the wait without a final tick.
  EXPECT_EQ(ticks.load(), 0);
  EXPECT_TRUE(supervisor.is_shutting_down());
}

TEST(Supervisor, StopAllWaitsForSlowTasksWithinTheGraceAndReportsTheOnesBeyondIt) {
  testing::LogCapture capture;
  std::atomic<bool> loop_ended{false};
  std::atomic<bool> slow_ended{false};
  core::ShutdownSignal signal;
  // The grace of 300ms lies well above the 50ms the slow task needs after the stop, while the
  // stuck task ignores its token and outlasts any grace.
  Supervisor supervisor(signal, 300ms);
  // Held by the stuck task itself, so it may outlive the test's frame.
  auto release_stuck = std::make_shared<std::latch>(1);
  supervisor.spawn_supervised("loop", [&loop_ended](std::stop_token stop) {
    // `sleep_or_stop` answers true once a stop is requested, which ends the loop. False means the
    // time ran out and the loop goes round again.
    while (!sleep_or_stop(stop, 1h)) {
    }
    loop_ended = true;
  });
  supervisor.spawn_supervised("slow", [&slow_ended](std::stop_token stop) {
    sleep_or_stop(stop, 1h);
    std::this_thread::sleep_for(50ms);  // cleans up for a while after the stop
    slow_ended = true;
  });
  supervisor.spawn_supervised("stuck", [release_stuck](std::stop_token) { release_stuck->wait(); });

  const StopReport report = supervisor.stop_all();
  EXPECT_TRUE(loop_ended.load());
  EXPECT_TRUE(slow_ended.load());
  EXPECT_EQ(report.not_stopped, std::vector<std::string>{"stuck"});
  // Released only after the report is in, so the task is certain to be still running when
  // `stop_all` gives up on it. Its thread can then end.
  release_stuck->count_down();

  const std::string log = capture.text();
  EXPECT_EQ(capture.count("Supervisor: initiating graceful shutdown"), 1u) << log;
  EXPECT_NE(log.find("Supervised task did not stop in time task=stuck"), std::string::npos) << log;
}

TEST(Supervisor, ATaskSpawnedAfterShutdownSeesItsTokenStopped) {
  std::atomic<bool> saw_stop{false};
  core::ShutdownSignal signal;
  Supervisor supervisor(signal);
  supervisor.shutdown();
  // The body still runs after the shutdown; it just starts with a stopped token. `stop_all` waits
  // for it, so the flag is settled before it is read.
  supervisor.spawn_supervised("late", [&saw_stop](std::stop_token stop) { saw_stop = stop.stop_requested(); });
  EXPECT_TRUE(supervisor.stop_all().not_stopped.empty());
  EXPECT_TRUE(saw_stop.load());
}

// A supervisor whose tasks wait on a clock the test moves.
struct ClockedSupervisor {
  // The clock is set before a test can spawn anything. `supervisor` is declared after `signal`
  // because it is built from it, and is therefore destroyed first. The structured bindings in the
  // tests name the members in this order.
  ClockedSupervisor() { supervisor.set_clock(clock); }
  std::shared_ptr<testing::ManualTaskClock> clock = std::make_shared<testing::ManualTaskClock>();
  core::ShutdownSignal signal;
  Supervisor supervisor{signal};
};

TEST(Supervisor, OnATestClockAPeriodicTaskTicksOncePerPeriodFromItsSpawn) {
  std::atomic<int> daily{0};
  std::atomic<int> eager{0};
  ClockedSupervisor clocked;
  auto& [clock, signal, supervisor] = clocked;
  supervisor.spawn_periodic("daily", 24h, [&daily] { ++daily; });
  supervisor.spawn_periodic("eager", 1h, [&eager] { ++eager; }, {.run_at_start = true});

  // The eager task's first tick is at the spawn; the daily one waits a day.
  ASSERT_TRUE(testing::ticked(supervisor, "eager", 1));
  EXPECT_EQ(daily.load(), 0);
  // One jump makes the daily task due once and the eager one 24 times. With its tick at the spawn,
  // the eager task reaches 1 + 24 = 25.
  clock->advance(24h);
  ASSERT_TRUE(testing::ticked(supervisor, "daily", 1));
  // The eager task caught up on the day's ticks one after the other.
  ASSERT_TRUE(testing::ticked(supervisor, "eager", 25));
  EXPECT_EQ(daily.load(), 1);
  EXPECT_TRUE(supervisor.stop_all().not_stopped.empty());
  EXPECT_EQ(daily.load(), 1);
  EXPECT_EQ(eager.load(), 25);
}

TEST(Supervisor, ARestartedTaskRunsAgainAfterItsBackOffWhichDoubles) {
  testing::LogCapture capture;
  std::atomic<int> runs{0};
  std::atomic<int> ticks{0};
  ClockedSupervisor clocked;
  auto& [clock, signal, supervisor] = clocked;
  supervisor.spawn_supervised(
      "flaky_loop",
      [&runs](std::stop_token stop) {
        // Runs 1 and 2 throw and run 3 stays in the loop, so this task contributes two failures
        // and two restarts.
        if (++runs <= 2) throw std::runtime_error("lost the database");
        while (!sleep_or_stop(stop, 1h)) {
        }
      },
      {.restart = true});
  supervisor.spawn_periodic(
      "flaky_tick", 10min, [&ticks] {
        if (++ticks == 1) throw std::runtime_error("tick failed");
      },
      {.restart = true});

  ASSERT_TRUE(eventually([&] { return supervisor.task_failure_count() == 1; }));
  EXPECT_EQ(runs.load(), 1);  // waits out its first back-off on the test clock
  clock->advance(restart_delay(1));
  ASSERT_TRUE(eventually([&] { return supervisor.task_failure_count() == 2; }));
  clock->advance(restart_delay(2));
  ASSERT_TRUE(eventually([&] { return runs.load() == 3; }));

  // The periodic task fails at its first tick, and after its back-off goes
  // on on its grid.
  clock->advance(10min);
  // The count covers the whole supervisor: two failures of `flaky_loop` and the first tick of
  // `flaky_tick`.
  ASSERT_TRUE(eventually([&] { return supervisor.task_failure_count() == 3; }));
  // The back-off counts attempts per task. This one waits the first delay of 1s although the
  // supervisor has already restarted another task twice.
  clock->advance(restart_delay(1));
  ASSERT_TRUE(eventually([&] { return supervisor.restart_count() == 3; }));
  // The clock stands at 10min 4s after the delays of 1s, 2s and 1s. This step takes it to 20min
  // 4s, past the tick due at 20min.
  clock->advance(10min);
  ASSERT_TRUE(testing::ticked(supervisor, "flaky_tick", 2));
  EXPECT_EQ(supervisor.restart_count(), 3u);
  EXPECT_EQ(capture.count("Supervised task restarting after back-off"), 3u) << capture.text();
  EXPECT_TRUE(supervisor.stop_all().not_stopped.empty());
}

TEST(Supervisor, ShutdownEndsABackOffAndNothingRestartsAfterIt) {
  std::atomic<int> runs{0};
  ClockedSupervisor clocked;
  auto& supervisor = clocked.supervisor;
  supervisor.spawn_supervised("always_failing", [&runs](std::stop_token) {
    ++runs;
    throw std::runtime_error("no");
  }, {.restart = true});
  // The task is now in its first back-off, on a clock that nobody advances. Only the stop can end
  // that wait, so `stop_all` would otherwise report the task as not stopped.
  ASSERT_TRUE(eventually([&] { return supervisor.task_failure_count() == 1; }));
  EXPECT_TRUE(supervisor.stop_all().not_stopped.empty());
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(supervisor.restart_count(), 0u);
}

TEST(Supervisor, TheRestartBackOffDoublesUpToItsCap) {
  const struct {
    // The delay is 2^(attempt - 1) seconds, with 0 treated like 1: attempt 9 gives 2^8 = 256s, and
    // from 10 on the cap applies. Attempt 1000 checks that the doubling does not overflow on the
    // way to the cap.
    std::uint32_t attempt;
    std::chrono::nanoseconds delay;
  } cases[] = {{0, 1s}, {1, 1s}, {2, 2s}, {3, 4s}, {9, 256s}, {10, kMaxRestartDelay}, {1000, kMaxRestartDelay}};
  for (const auto& c : cases) EXPECT_EQ(restart_delay(c.attempt), c.delay) << c.attempt;
}

}  // namespace
}  // namespace corvexa::kernel::supervisor
