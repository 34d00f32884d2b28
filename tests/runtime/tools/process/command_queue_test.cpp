// The command lanes: their names, a resize that raises a zero, keeps an
// equal capacity's semaphore, and admits new work at once on a smaller new
// semaphore while the old one's permits are still out; and a close that
// ends the waits for a permit.

#include <gtest/gtest.h>

#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/metrics.h"
#include "runtime/tools/process/command_queue.h"

namespace corvexa::runtime::tools::process {
namespace {

TEST(CommandLanes, NamesFollowTheLaneOrder) {
  const std::vector<std::string_view> names = {lane_name(Lane::Main), lane_name(Lane::Cron),
                                               lane_name(Lane::Subagent), lane_name(Lane::Trigger)};
  EXPECT_EQ(names, (std::vector<std::string_view>{"main", "cron", "subagent", "trigger"}));
}

TEST(CommandLanes, StartWithTheGivenCapacities) {
  const auto queue = CommandQueue::with_capacities(3, 2, 3, 8);
  const std::vector<std::uint32_t> expected = {3, 2, 3, 8};
  for (const Lane lane : kLanes) {
    // The expected list is indexed by the lane's numeric value, so it must stay in the order of
    // the enumerators.
    const auto state = queue->read_lane(lane);
    EXPECT_EQ(state.capacity, expected[static_cast<std::size_t>(lane)]) << lane_name(lane);
    EXPECT_EQ(state.semaphore->available(), state.capacity) << lane_name(lane);
  }
}

TEST(CommandLanes, ResizeToZeroLeavesOnePermit) {
  const auto queue = CommandQueue::with_capacities(3, 2, 3, 8);
  // A lane with no permits would admit nothing, so a request for 0 is raised to 1.
  queue->resize_lane(Lane::Trigger, 0);
  const auto state = queue->read_lane(Lane::Trigger);
  EXPECT_EQ(state.capacity, 1u);
  EXPECT_EQ(state.semaphore->available(), 1u);
}

TEST(CommandLanes, ResizeToTheSameCapacityKeepsTheSemaphoreAndItsHolders) {
  const auto queue = CommandQueue::with_capacities(3, 2, 3, 8);
  const auto before = queue->semaphore_for_lane(Lane::Cron);
  // One of the two permits is held across the resize, which makes a replaced semaphore visible:
  // the kept one has 2 - 1 = 1 available, while a new one would have 2.
  auto held = queue->acquire(Lane::Cron, {});
  ASSERT_TRUE(held);
  queue->resize_lane(Lane::Cron, 2);
  EXPECT_EQ(queue->semaphore_for_lane(Lane::Cron), before);
  EXPECT_EQ(before->available(), 1u);
}

TEST(CommandLanes, ShrinkingAdmitsNewWorkWhileOldPermitsAreOut) {
  const auto queue = CommandQueue::with_capacities(3, 2, 3, 8);
  const auto old = queue->semaphore_for_lane(Lane::Main);
  std::vector<core::Semaphore::Permit> running;
  // Three permits fit the capacity of 3, so none of these calls waits, and the dereference relies
  // on that. After them the old semaphore is empty.
  for (int i = 0; i < 3; ++i) running.push_back(*queue->acquire(Lane::Main, {}));
  EXPECT_FALSE(old->try_acquire());

  queue->resize_lane(Lane::Main, 1);
  // Trying instead of waiting means that a wrong resize fails the test and does not hang it.
  auto next = queue->semaphore_for_lane(Lane::Main)->try_acquire();
  EXPECT_TRUE(next);
  EXPECT_FALSE(queue->semaphore_for_lane(Lane::Main)->try_acquire());
  // The old permits go back to the semaphore they came from.
  running.clear();
  EXPECT_EQ(old->available(), 3u);
  // The new semaphore's only permit is still held by next. Had the old permits been returned here,
  // the count would be above 0.
  EXPECT_EQ(queue->read_lane(Lane::Main).semaphore->available(), 0u);
}

TEST(CommandLanes, CloseEndsAWaitForAFullLane) {
  const auto queue = CommandQueue::with_capacities(1, 1, 1, 1);
  auto held = queue->acquire(Lane::Subagent, {});
  ASSERT_TRUE(held);
  // An empty optional would mean that the waiter never stored an answer, which is different from a
  // refused permit. It is read only after the join, so it needs no lock.
  std::optional<bool> got;
  std::thread waiter([&] { got = queue->acquire(Lane::Subagent, {}).has_value(); });
  // The close may come before the waiter has started to wait. The result is the same in either
  // order, because acquire also fails on a queue already closed, as the last check shows with a
  // lane that is free.
  queue->close();
  waiter.join();
  EXPECT_EQ(got, false);
  EXPECT_FALSE(queue->acquire(Lane::Cron, {}));
}

TEST(CommandLanes, AStopEndsAWaitWithoutAPermit) {
  const auto queue = CommandQueue::with_capacities(1, 1, 1, 1);
  auto held = queue->acquire(Lane::Main, {});
  std::stop_source stop;
  // The stop is requested before acquire is called, and the lane's one permit is held, so the call
  // has to give up and not wait for ever.
  stop.request_stop();
  EXPECT_FALSE(queue->acquire(Lane::Main, stop.get_token()));
}

TEST(CommandLanes, AGrantedPermitRecordsItsWaitUnderTheLane) {
  const auto queue = CommandQueue::with_capacities(1, 1, 1, 1);
  // The histograms are shared by the whole process, so the test compares the count before and
  // after. Zero stands for a lane that has no sample yet.
  const auto count = [] {
    for (const auto& sample : core::metrics::histograms()) {
      if (sample.name == kQueueWaitMetric &&
          sample.labels == core::metrics::Labels{{"lane", "cron"}}) {
        return sample.count;
      }
    }
    return std::uint64_t{0};
  };
  const std::uint64_t before = count();
  { auto permit = queue->acquire(Lane::Cron, {}); }
  EXPECT_EQ(count(), before + 1);
}

}  // namespace
}  // namespace corvexa::runtime::tools::process
