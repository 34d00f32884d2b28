#pragma once

// The command queue: how many pieces of agent work of each kind may run at
// once. Work is divided into four lanes, each a counting semaphore whose
// permit count is the lane's capacity; a caller takes a permit of its lane
// before it runs an agent turn and gives it back afterwards. The kernel builds
// the queue at boot from `[queue.concurrency]`, resizes the lanes when the
// configuration is reloaded, and shows them through GET "/queue/status".
//
// Threading: every operation may be called from any thread at once. Each
// lane has its own readers-writer lock, held only to copy or replace the
// lane's semaphore handle, never while a caller waits for a permit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string_view>

#include "core/semaphore.h"

namespace corvexa::runtime::tools::process {

enum class Lane : std::uint8_t { Main, Cron, Subagent, Trigger };

inline constexpr std::array<Lane, 4> kLanes = {Lane::Main, Lane::Cron, Lane::Subagent, Lane::Trigger};

// "main", "cron", "subagent" or "trigger".
std::string_view lane_name(Lane lane);

// The histogram of the time work waits for a lane permit, labelled `lane`.
inline constexpr std::string_view kQueueWaitMetric = "corvexa_queue_wait_seconds";

// One lane as it is now: its semaphore (shared, so it outlives a resize
// while permits taken from it are out) and the permit count it was made with.
struct LaneState {
  std::shared_ptr<core::Semaphore> semaphore;
  std::uint32_t capacity = 0;
};

// Blocking. Waits for a permit of `semaphore`, a handle of `lane` taken
// earlier, and records the wait in kQueueWaitMetric. Nothing when `stop`
// fired first or the semaphore was closed.
std::optional<core::Semaphore::Permit> acquire_lane_permit(Lane lane, core::Semaphore& semaphore,
                                                           const std::stop_token& stop);

class CommandQueue {
 public:
  // Lanes whose semaphores hold exactly these numbers of permits.
  static std::unique_ptr<CommandQueue> with_capacities(std::uint32_t main, std::uint32_t cron, std::uint32_t subagent,
                                                       std::uint32_t trigger);

  // The lane's current semaphore. A resize replaces it, so a caller fetches
  // the handle again when it needs the current one.
  std::shared_ptr<core::Semaphore> semaphore_for_lane(Lane lane) const;
  // The lane's semaphore and capacity, read under the lane's read lock.
  LaneState read_lane(Lane lane) const;

  // A capacity of 0 is raised to 1. An equal capacity changes nothing;
  // another puts a new semaphore in place of the old one: permits taken from
  // the old one stay valid and go back to it, new work draws from the new
  // one, so for a while the lane may run more than its new capacity.
  void resize_lane(Lane lane, std::uint32_t capacity);

  // Blocking. acquire_lane_permit() of the lane's current semaphore.
  std::optional<core::Semaphore::Permit> acquire(Lane lane, const std::stop_token& stop) const;

  // Closes every lane's semaphore (the kernel is shutting down): waits end
  // and no later acquisition succeeds; permits held stay valid.
  void close();

 private:
  struct Slot {
    mutable std::shared_mutex lock;
    LaneState state;  // guarded by lock
  };
  CommandQueue() = default;
  Slot& slot(Lane lane) { return slots_[static_cast<std::size_t>(lane)]; }
  const Slot& slot(Lane lane) const { return slots_[static_cast<std::size_t>(lane)]; }

  std::array<Slot, kLanes.size()> slots_;
};

}  // namespace corvexa::runtime::tools::process
