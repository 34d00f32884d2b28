/*
 * Adds up the bytes each agent read over a rolling hour and refuses once the sum reaches the
 * limit. Transfers sit in a queue per agent, oldest first, and prune_and_sum drops aged ones from
 * the front whenever a history is read or extended. mutex_ is not recursive, so check takes no
 * lock itself and reaches the map only through bytes_in_last_hour.
 */
#include "kernel/metering/network_ledger.h"

#include <fmt/format.h>

#include <limits>

namespace corvexa::kernel {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// Popping stops at the first entry young enough, so entries must stay in time order; one exactly
// 3,600 seconds old still counts.
std::uint64_t NetworkLedger::prune_and_sum(History& history, Clock::time_point now) {
  // Near the clock's epoch the horizon cannot be formed: nothing ages out.
  if (now >= Clock::time_point::min() + kNetworkWindow) {
    const Clock::time_point horizon = now - kNetworkWindow;
    while (!history.empty() && history.front().at < horizon) history.pop_front();
  }
  std::uint64_t sum = 0;
  for (const Transfer& transfer : history) sum = saturating_add(sum, transfer.bytes);
  return sum;
}

std::expected<void, types::CorvexaError> NetworkLedger::check(const types::RadurId& radur,
                                                              std::uint64_t limit_per_hour, Clock::time_point now) {
  if (limit_per_hour == 0) return {};
  const std::uint64_t used = bytes_in_last_hour(radur, now);
  if (used < limit_per_hour) return {};
  return std::unexpected(types::CorvexaError::quota_exceeded(
      fmt::format("Network byte limit exceeded: {} / {} bytes per hour", used, limit_per_hour)));
}

void NetworkLedger::record(const types::RadurId& radur, std::uint64_t bytes, Clock::time_point now) {
  if (bytes == 0) return;
  std::lock_guard lock(mutex_);
  History& history = history_[radur];
  prune_and_sum(history, now);
  history.push_back({now, bytes});
  // At 4,097 entries the two oldest become one, which brings the queue back to 4,096.
  if (history.size() > kMaxTransfersPerRadur) {
    // The merged entry takes the later stamp: it ages out no earlier than
    // either part would have.
    Transfer oldest = history.front();
    history.pop_front();
    history.front().bytes = saturating_add(history.front().bytes, oldest.bytes);
  }
}

std::uint64_t NetworkLedger::bytes_in_last_hour(const types::RadurId& radur, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto it = history_.find(radur);
  if (it == history_.end()) return 0;
  const std::uint64_t sum = prune_and_sum(it->second, now);
  // An idle agent keeps no map entry; the sum is taken first because the erase destroys the
  // history.
  if (it->second.empty()) history_.erase(it);
  return sum;
}

void NetworkLedger::reset(const types::RadurId& radur) {
  std::lock_guard lock(mutex_);
  history_.erase(radur);
}

}  // namespace corvexa::kernel
