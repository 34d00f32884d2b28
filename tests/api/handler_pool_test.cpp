// The handler pool: each lane holds as many jobs as its threads and queue
// allow and refuses the next at once; a full lane never blocks the other;
// every accepted job runs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "api/server/handler_pool.h"

namespace corvexa::api {
namespace {

using namespace std::chrono_literals;

// Jobs that hold their worker until released.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  HandlerPool::Job held(std::atomic<int>& ran) {
    return [this, &ran] {
      opened.wait();
      ++ran;
    };
  }
};

TEST(HandlerPool, AFullLaneRefusesAtOnceAndTheOtherLaneStillRuns) {
  HandlerPoolOptions options;
  options.quick = {2, 1};
  options.waiting = {3, 0};
  HandlerPool pool(options);
  Gate gate;
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.try_post(HandlerLane::Waiting, gate.held(ran)));
  EXPECT_FALSE(pool.try_post(HandlerLane::Waiting, gate.held(ran))) << "the waiting lane has no queue";
  EXPECT_EQ(pool.load(HandlerLane::Waiting), 3u);

  // The quick lane is not touched by the waiting one being full.
  std::promise<void> quick_ran;
  ASSERT_TRUE(pool.try_post(HandlerLane::Quick, [&quick_ran] { quick_ran.set_value(); }));
  EXPECT_EQ(quick_ran.get_future().wait_for(30s), std::future_status::ready);
  // The job has run but its worker counts it until it returns.
  for (int i = 0; i < 30000 && pool.load(HandlerLane::Quick) != 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(pool.load(HandlerLane::Quick), 0u);

  // Two running and one queued fill it; the fourth is refused.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.try_post(HandlerLane::Quick, gate.held(ran)));
  EXPECT_FALSE(pool.try_post(HandlerLane::Quick, gate.held(ran)));

  gate.open.set_value();
  ASSERT_TRUE(pool.wait_idle(30s));
  EXPECT_EQ(ran.load(), 6) << "every accepted job runs, the queued one too";
  EXPECT_EQ(pool.load(HandlerLane::Quick), 0u);
  // Room again once the jobs are done.
  EXPECT_TRUE(pool.try_post(HandlerLane::Waiting, [] {}));
  ASSERT_TRUE(pool.wait_idle(30s));
}

TEST(HandlerPool, AThrowingJobLeavesItsWorkerServingAndAStoppedPoolRefuses) {
  HandlerPoolOptions options;
  options.quick = {1, 4};
  HandlerPool pool(options);
  ASSERT_TRUE(pool.try_post(HandlerLane::Quick, [] { throw std::runtime_error("boom"); }));
  std::promise<void> after;
  ASSERT_TRUE(pool.try_post(HandlerLane::Quick, [&after] { after.set_value(); }));
  EXPECT_EQ(after.get_future().wait_for(30s), std::future_status::ready);
  ASSERT_TRUE(pool.wait_idle(30s));
  pool.stop();
  EXPECT_FALSE(pool.try_post(HandlerLane::Quick, [] {}));
}

}  // namespace
}  // namespace corvexa::api
