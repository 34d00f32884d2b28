/*
 * Runs real background loops on a shortened schedule and checks when they tick, skip, stop and
 * clean up. A test builds the executor, hands it the function from Ticks, and the executor's
 * threads call that function while the test polls the recorded calls with eventually(). Ticks
 * guards its records with one mutex and can hold ticks open, report rate limits or throw, so it is
 * set up before the loop starts. The log is read last, through stopped_log(), because that ends
 * the loops whose state the other checks look at.
 */
#include "kernel/background/background_executor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/log_capture.h"

namespace corvexa::kernel::background {
namespace {

using namespace std::chrono_literals;
using types::RadurId;
using types::ScheduleMode;

// One schedule second in these tests.
constexpr auto kSecond = 10ms;
// Long enough for many loop wakes; only negative checks wait this long.
constexpr auto kQuiet = 300ms;

// Polls `predicate` until it holds or a generous deadline passes.
template <class P>
bool eventually(P predicate, std::chrono::milliseconds timeout = 15s) {
  // The steady clock keeps the deadline independent of changes to the wall clock. The predicate is
  // tested before the deadline, so it runs at least once and a condition that already holds costs
  // no sleep.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Counts matches that do not overlap, as the search resumes behind the last one: "aa" occurs once
// in "aaa". The needle must not be empty, or the search would stay where it is.
std::size_t occurrences(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// A tick function that records its calls; while `blocked` each tick waits
// until released or stopped.
class Ticks {
 public:
  // The returned function keeps a pointer to this object, which must therefore outlive the
  // executor's threads. Its result tells the executor whether the tick was rate-limited.
  TickFunction fn() {
    return [this](const RadurId& id, const std::string& prompt, std::stop_token stop) {
      std::unique_lock lock(mutex_);
      calls_.push_back({id, prompt});
      const std::size_t index = calls_.size() - 1;
      // The count rises before the wait, so overlap shows while ticks are blocked: the first waits
      // with the mutex released, a second enters and the maximum becomes 2. Unblocked ticks keep
      // the mutex throughout and are counted one after another.
      max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
      // Waiting gives up the mutex, which lets the test read the counters meanwhile. A stop
      // request wakes the wait even though blocked_ is still set.
      released_.wait(lock, stop, [this] { return !blocked_; });
      --in_flight_;
      if (stop.stop_requested()) ++aborted_;
      // Thrown after the bookkeeping, so in_flight_ is back down; unwinding releases the mutex.
      if (throws_) throw std::runtime_error("tick exploded");
      // The answer runs with the mutex held and must not call back into this object, or it would
      // deadlock. Without an answer set, a tick counts as not rate-limited.
      return result_ ? result_(index) : false;
    };
  }
  void block() {
    std::lock_guard guard(mutex_);
    blocked_ = true;
  }
  void release() {
    {
      // The flag changes under the mutex so that a tick about to wait cannot miss it. The lock is
      // dropped before the notification, so woken ticks need not queue behind this thread.
      std::lock_guard guard(mutex_);
      blocked_ = false;
    }
    released_.notify_all();
  }
  // The answer of the tick with this call index (true: rate-limited).
  void answer(std::function<bool(std::size_t)> result) {
    std::lock_guard guard(mutex_);
    result_ = std::move(result);
  }
  void throw_on_tick() {
    std::lock_guard guard(mutex_);
    throws_ = true;
  }
  std::size_t calls() const {
    std::lock_guard guard(mutex_);
    return calls_.size();
  }
  std::size_t calls_for(const RadurId& id) const {
    std::lock_guard guard(mutex_);
    return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const auto& c) { return c.first == id; }));
  }
  // Throws std::out_of_range if that tick has not happened yet, so wait for the call count first.
  std::string prompt(std::size_t i) const {
    std::lock_guard guard(mutex_);
    return calls_.at(i).second;
  }
  int max_in_flight() const {
    std::lock_guard guard(mutex_);
    return max_in_flight_;
  }
  int aborted() const {
    std::lock_guard guard(mutex_);
    return aborted_;
  }

 private:
  mutable std::mutex mutex_;
  // The _any variant is needed because std::condition_variable has no wait that takes a stop
  // token.
  std::condition_variable_any released_;
  std::vector<std::pair<RadurId, std::string>> calls_;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
  int aborted_ = 0;
  bool blocked_ = false;
  bool throws_ = false;
  std::function<bool(std::size_t)> result_;
};

// Intervals are in schedule seconds, which the fixture sets to kSecond: continuous(1) asks for an
// interval of 10 ms.
ScheduleMode continuous(std::uint64_t secs) { return {ScheduleMode::Continuous{secs}}; }
ScheduleMode periodic(std::string cron) { return {ScheduleMode::Periodic{std::move(cron)}}; }

class BackgroundExecutorTest : public ::testing::Test {
 protected:
  // A test calls this before using the executor, since stopped_log() dereferences the optional. A
  // second call would destroy the first executor and leave earlier references dangling.
  BackgroundExecutor& executor(std::size_t permits = 5, std::uint32_t breaker = 5) {
    executor_.emplace(shutdown_.get_token(),
                      ExecutorOptions{.max_concurrent_bg_llm = permits,
                                      .max_consecutive_rate_limits = breaker,
                                      .schedule_second = kSecond});
    return *executor_;
  }
  // Stops every thread so that the log may be read.
  std::string stopped_log() {
    executor_->stop_all();
    return log_.text();
  }

  // Declared first: the executor's threads log until it is gone.
  testing::LogCapture log_{core::log::Level::Debug};
  std::stop_source shutdown_;
  Ticks ticks_;
  const RadurId id_ = RadurId::random();
  // Declared last and so destroyed first, while the tick recorder, the stop source and the log
  // that its threads use still exist.
  std::optional<BackgroundExecutor> executor_;
};

TEST_F(BackgroundExecutorTest, ContinuousLoopSendsItsSelfPromptUntilStopped) {
  auto& ex = executor();
  ex.start_radur(id_, "helper", continuous(1), ticks_.fn());
  ASSERT_TRUE(eventually([&] { return ticks_.calls() >= 2; }));
  EXPECT_EQ(ticks_.prompt(0), std::string(kContinuousPromptHead) + "helper");
  EXPECT_TRUE(ex.has_loop(id_));

  ex.stop_radur(id_);
  EXPECT_FALSE(ex.has_loop(id_));
  ex.stop_radur(id_);  // no loop: nothing, not even a log line
  const std::string text = stopped_log();
  EXPECT_NE(text.find("Starting continuous background loop"), std::string::npos);
  EXPECT_NE(text.find("Continuous loop: sending self-prompt"), std::string::npos);
  // One line, although stop_radur() ran twice and stopped_log() stops everything again: a stop
  // that finds no loop logs nothing.
  EXPECT_EQ(occurrences(text, "Background loop stopped"), 1u);
}

TEST_F(BackgroundExecutorTest, OverlappingTicksAreSkippedAndAStopAbortsTheTickInFlight) {
  auto& ex = executor();
  // Blocking before the start makes sure the very first tick is held.
  ticks_.block();
  ex.start_radur(id_, "helper", continuous(1), ticks_.fn());
  ASSERT_TRUE(eventually([&] { return ticks_.calls() == 1; }));
  // 300 ms covers thirty intervals of 10 ms, yet the count must stay at one: due ticks are
  // dropped, not run alongside.
  std::this_thread::sleep_for(kQuiet);  // many intervals pass while the tick runs
  EXPECT_EQ(ticks_.calls(), 1u);
  EXPECT_EQ(ticks_.max_in_flight(), 1);

  ex.stop_radur(id_);
  ASSERT_TRUE(eventually([&] { return ticks_.aborted() == 1; }));
  EXPECT_NE(stopped_log().find("Continuous loop: skipping tick (busy)"), std::string::npos);
}

TEST_F(BackgroundExecutorTest, ASecondStartReplacesTheLoopAndAbortsItsTick) {
  auto& ex = executor();
  ticks_.block();
  ex.start_radur(id_, "helper", continuous(1), ticks_.fn());
  ASSERT_TRUE(eventually([&] { return ticks_.calls() == 1; }));
  ex.start_radur(id_, "helper", continuous(1), ticks_.fn());
  // Ticks stay blocked throughout, so the first one can end through its stop token alone; the
  // count of 1 shows that the replacement triggered it.
  ASSERT_TRUE(eventually([&] { return ticks_.aborted() == 1; }));
  EXPECT_EQ(ex.loop_count(), 1u);
  // The new loop ticks in its turn.
  ASSERT_TRUE(eventually([&] { return ticks_.calls() == 2; }));
  EXPECT_NE(stopped_log().find("Replaced prior background loop"), std::string::npos);
}

TEST_F(BackgroundExecutorTest, BreakerEndsTheLoopAfterConsecutiveRateLimitedTicks) {
  auto& ex = executor(5, 2);
  ticks_.answer([](std::size_t) { return true; });
  ex.start_radur(id_, "helper", continuous(1), ticks_.fn());
  ASSERT_TRUE(eventually([&] { return !ex.has_loop(id_); }));
  // With a threshold of 2 the first limited tick brings the count to 1 and the second ends the
  // loop, so there is no third call.
  EXPECT_EQ(ticks_.calls(), 2u);
  const std::string text = stopped_log();
  EXPECT_NE(text.find("Continuous loop: tick failed on provider rate-limit"), std::string::npos);
  EXPECT_NE(text.find("Continuous loop: provider rate-limited for 2 consecutive ticks — stopping the autonomous loop"),
            std::string::npos);
}

TEST_F(BackgroundExecutorTest, ATickThatIsNotRateLimitedResetsTheBreaker) {
  auto& ex = executor(5, 2);
  ticks_.answer([](std::size_t i) { return i % 2 == 0; });  // limited, fine, limited, fine, ...
  ex.start_radur(id_, "helper", continuous(1), ticks_.fn());
  // Six calls include three limited ones, at indexes 0, 2 and 4. A breaker counting the total
  // would trip at index 2; the calls between reset it, so the count does not get past 1.
  ASSERT_TRUE(eventually([&] { return ticks_.calls() >= 6; }));
  EXPECT_TRUE(ex.has_loop(id_));
}

TEST_F(BackgroundExecutorTest, AThresholdOfZeroNeverTrips) {
  auto& ex = executor(5, 0);
  ticks_.answer([](std::size_t) { return true; });
  ex.start_radur(id_, "helper", continuous(1), ticks_.fn());
  // Six limited ticks in a row would trip a small threshold; zero has to mean that the breaker is
  // off, not that it trips at once.
  ASSERT_TRUE(eventually([&] { return ticks_.calls() >= 6; }));
  EXPECT_TRUE(ex.has_loop(id_));
}

TEST_F(BackgroundExecutorTest, APauseOutlivesARestartButNotAStop) {
  auto& ex = executor();
  ex.resume_radur(id_);  // never paused: nothing
  // The pause is set before a loop exists and must hold for both starts below, so it belongs to
  // the agent's id and not to a loop.
  ex.pause_radur(id_);
  ex.start_radur(id_, "helper", continuous(1), ticks_.fn());
  ex.start_radur(id_, "helper", continuous(1), ticks_.fn());
  EXPECT_TRUE(ex.is_paused(id_));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(ticks_.calls(), 0u);

  ex.resume_radur(id_);
  ASSERT_TRUE(eventually([&] { return ticks_.calls() >= 1; }));
  ex.pause_radur(id_);
  ex.stop_radur(id_);
  EXPECT_FALSE(ex.is_paused(id_));
  const std::string text = stopped_log();
  EXPECT_NE(text.find("Continuous loop: skipping tick (paused)"), std::string::npos);
  // The resume at the top met no pause and logged nothing, so the one line comes from the later
  // resume.
  EXPECT_EQ(occurrences(text, "Background loop resumed"), 1u);
}

TEST_F(BackgroundExecutorTest, ThePermitCountBoundsTicksAcrossAgents) {
  auto& ex = executor(1);
  const RadurId other = RadurId::random();
  ticks_.block();
  ex.start_radur(id_, "one", continuous(1), ticks_.fn());
  ex.start_radur(other, "two", continuous(1), ticks_.fn());
  // Either agent may win the single permit, so the test checks the total and leaves open whose
  // tick it is.
  ASSERT_TRUE(eventually([&] { return ticks_.calls() == 1; }));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(ticks_.calls(), 1u);

  ticks_.release();
  ASSERT_TRUE(eventually([&] { return ticks_.calls_for(id_) >= 1 && ticks_.calls_for(other) >= 1; }));
  // The held tick is the telling part: had the second agent been let in then, two ticks would have
  // been waiting together and the maximum would be 2.
  EXPECT_EQ(ticks_.max_in_flight(), 1);
}

TEST_F(BackgroundExecutorTest, ShutdownEndsEveryLoopAndAbortsTheTicksInFlight) {
  auto& ex = executor();
  ticks_.block();
  ex.start_radur(id_, "one", continuous(1), ticks_.fn());
  // One loop of each kind, because each writes a shutdown line of its own. Both ticks must be in
  // flight before the stop for the aborted count to reach 2.
  ex.start_radur(RadurId::random(), "two", periodic("every 1s"), ticks_.fn());
  ASSERT_TRUE(eventually([&] { return ticks_.calls() == 2; }));
  shutdown_.request_stop();
  ASSERT_TRUE(eventually([&] { return ex.loop_count() == 0 && ticks_.aborted() == 2; }));
  const std::string text = stopped_log();
  EXPECT_NE(text.find("Continuous loop: shutdown signal received"), std::string::npos);
  EXPECT_NE(text.find("Periodic loop: shutdown signal received"), std::string::npos);
}

TEST_F(BackgroundExecutorTest, ATickThatThrowsIsLoggedAndTheLoopGoesOn) {
  auto& ex = executor();
  ticks_.throw_on_tick();
  ex.start_radur(id_, "helper", continuous(1), ticks_.fn());
  // The first tick already throws, so a second call shows that the exception ended the tick and
  // not the loop.
  ASSERT_TRUE(eventually([&] { return ticks_.calls() >= 2; }));
  EXPECT_NE(stopped_log().find("Continuous loop: agent tick task panicked or was aborted"), std::string::npos);
}

TEST_F(BackgroundExecutorTest, PeriodicSchedules) {
  auto& ex = executor();
  // An interval of 0 runs every second, with a warning.
  ex.start_radur(id_, "helper", periodic("every 0s"), ticks_.fn());
  ASSERT_TRUE(eventually([&] { return ticks_.calls() >= 2; }));
  // The prompt quotes the schedule as it was written, "every 0s", and not the clamped interval.
  EXPECT_EQ(ticks_.prompt(0),
            "[SCHEDULED TICK] You are running on a periodic schedule (every 0s). Perform your routine duties. "
            "Radur: helper");
  // Stopped here so that the later check for zero loops is not upset by this one.
  ex.stop_radur(id_);

  // A calendar expression that never fires starts nothing.
  const RadurId never = RadurId::random();
  // The expression asks for 30 February, a date that does not exist, so there is no next firing to
  // wait for.
  ex.start_radur(never, "never", periodic("0 0 30 2 *"), ticks_.fn());
  EXPECT_FALSE(ex.has_loop(never));

  // Reactive and proactive schedules start no loop.
  ex.start_radur(never, "never", ScheduleMode{}, ticks_.fn());
  ex.start_radur(never, "never", ScheduleMode{ScheduleMode::Proactive{{"all"}}}, ticks_.fn());
  EXPECT_EQ(ex.loop_count(), 0u);

  // A six-field calendar firing every second ticks on the wall clock.
  const std::size_t before = ticks_.calls();
  ex.start_radur(never, "clock", periodic("* * * * * *"), ticks_.fn());
  // This schedule is not shortened by kSecond, so the first tick can take about a real second,
  // well inside the 15 second limit. Counting by id keeps the earlier agent's ticks out.
  ASSERT_TRUE(eventually([&] { return ticks_.calls_for(never) >= 1; }));
  EXPECT_GT(ticks_.calls(), before);

  const std::string text = stopped_log();
  EXPECT_NE(text.find("Periodic schedule interval below minimum; clamping to avoid a busy loop"), std::string::npos);
  EXPECT_NE(text.find("Periodic schedule is a calendar cron expression that cannot be parsed or never fires"),
            std::string::npos);
  EXPECT_NE(text.find("Proactive agent — triggers handle activation"), std::string::npos);
}

TEST_F(BackgroundExecutorTest, ContinuousIntervalOfZeroIsClamped) {
  auto& ex = executor();
  ex.start_radur(id_, "helper", continuous(0), ticks_.fn());
  ASSERT_TRUE(eventually([&] { return ticks_.calls() >= 1; }));
  const std::string text = stopped_log();
  EXPECT_NE(text.find("Continuous check_interval_secs below minimum; clamping to avoid a busy loop"),
            std::string::npos);
  // The warning carries both values: 0 was asked for and 1 is used, which is one schedule second
  // or 10 ms here.
  EXPECT_NE(text.find("requested=0"), std::string::npos);
  EXPECT_NE(text.find("clamped=1"), std::string::npos);
}

}  // namespace
}  // namespace corvexa::kernel::background
