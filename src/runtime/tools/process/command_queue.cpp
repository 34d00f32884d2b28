#include "runtime/tools/process/command_queue.h"

#include <chrono>
#include <mutex>
#include <string>

#include "core/metrics.h"

namespace corvexa::runtime::tools::process {

namespace {

constexpr std::array<std::string_view, kLanes.size()> kLaneNames = {"main", "cron", "subagent", "trigger"};

}  // namespace

std::string_view lane_name(Lane lane) { return kLaneNames[static_cast<std::size_t>(lane)]; }

std::unique_ptr<CommandQueue> CommandQueue::with_capacities(std::uint32_t main, std::uint32_t cron,
                                                            std::uint32_t subagent, std::uint32_t trigger) {
  std::unique_ptr<CommandQueue> queue(new CommandQueue());
  const std::array<std::uint32_t, kLanes.size()> capacities = {main, cron, subagent, trigger};
  for (const Lane lane : kLanes) {
    const std::uint32_t capacity = capacities[static_cast<std::size_t>(lane)];
    queue->slot(lane).state = LaneState{core::Semaphore::make(capacity), capacity};
  }
  return queue;
}

std::shared_ptr<core::Semaphore> CommandQueue::semaphore_for_lane(Lane lane) const { return read_lane(lane).semaphore; }

LaneState CommandQueue::read_lane(Lane lane) const {
  const Slot& s = slot(lane);
  std::shared_lock guard(s.lock);
  return s.state;
}

void CommandQueue::resize_lane(Lane lane, std::uint32_t capacity) {
  if (capacity == 0) capacity = 1;
  Slot& s = slot(lane);
  std::unique_lock guard(s.lock);
  if (s.state.capacity == capacity) return;
  s.state = LaneState{core::Semaphore::make(capacity), capacity};
}

std::optional<core::Semaphore::Permit> CommandQueue::acquire(Lane lane, const std::stop_token& stop) const {
  return acquire_lane_permit(lane, *semaphore_for_lane(lane), stop);
}

std::optional<core::Semaphore::Permit> acquire_lane_permit(Lane lane, core::Semaphore& semaphore,
                                                           const std::stop_token& stop) {
  const auto started = std::chrono::steady_clock::now();
  auto permit = semaphore.acquire(stop);
  const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - started;
  if (permit) core::metrics::observe(kQueueWaitMetric, {{"lane", std::string(lane_name(lane))}}, waited.count());
  return permit;
}

void CommandQueue::close() {
  for (const Lane lane : kLanes) semaphore_for_lane(lane)->close();
}

}  // namespace corvexa::runtime::tools::process
