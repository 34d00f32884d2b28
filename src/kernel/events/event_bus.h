#pragma once

// EventBus: the kernel's in-process fan-out of kernel events. Each published
// event goes to every receiver of one global broadcast channel (a receiver
// more than kEventChannelCapacity events behind loses the oldest and learns
// how many), and into a bounded history that the API reads. Publishing is a
// synchronous call on the publisher's thread; the bus owns no thread.
// Losses are counted, and reported at most once every 10 seconds.
//
// Threading: every operation may be called from any thread; the history and
// the last-warning instant each have their own mutex, held only briefly.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "core/broadcast.h"
#include "types/event/kernel_event.h"

namespace corvexa::kernel {

inline constexpr std::size_t kEventChannelCapacity = 4096;
inline constexpr std::size_t kEventHistoryCapacity = 1000;
inline constexpr std::size_t kEventHistorySnapshot = 500;
inline constexpr std::chrono::seconds kEventDropWarningInterval{10};

using SharedEvent = std::shared_ptr<const types::Event>;

class EventBus {
 public:
  EventBus();

  // Non-blocking. Records the event in the history and sends it on the
  // global channel unless it is addressed to one agent (no agent channels
  // exist, so such an event reaches only the history). Never fails.
  void publish_sync(types::Event event);
  // A receiver of the events published from now on.
  core::BroadcastReceiver<SharedEvent> subscribe_all() const { return global_.subscribe(); }
  // Copies of the newest history entries, newest first, at most 500.
  std::vector<types::Event> history() const;
  // Counts `lagged` lost events of the subscriber `context` and writes the
  // rate-limited error.
  void record_consumer_lag(std::uint64_t lagged, std::string_view context);
  // The next event of `receiver`; lag reports are recorded and skipped.
  // None when the channel closed or `stop` fired.
  std::optional<SharedEvent> recv_counting_lag(core::BroadcastReceiver<SharedEvent>& receiver,
                                               std::string_view context, std::stop_token stop = {});
  std::uint64_t total_dropped() const { return total_dropped_.load(); }

 private:
  core::BroadcastSender<SharedEvent> global_{kEventChannelCapacity};
  mutable std::mutex history_mutex_;
  std::deque<SharedEvent> history_;  // guarded by history_mutex_, oldest first
  std::atomic<std::uint64_t> total_dropped_{0};
  std::mutex warning_mutex_;
  std::chrono::steady_clock::time_point last_drop_warning_;  // guarded by warning_mutex_
};

}  // namespace corvexa::kernel
