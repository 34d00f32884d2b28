#pragma once

// NetworkLedger: what each agent has read from the network in the last hour,
// the half of the agent scheduler's ledger that the tool dispatch meters.
// The dispatch asks `check` before a metered network tool runs and `record`s
// the bytes the tool read afterwards. Nothing is persisted: a restart starts
// every agent with an empty hour.
//
// The hour is rolling: a transfer counts for 3,600 seconds after it was
// recorded. Each agent keeps at most kMaxTransfersPerRadur transfers; past
// that the two oldest are merged into one (stamped with the later time), so
// memory stays bounded and no byte is forgotten early.
//
// Threading: any thread may call any operation; one mutex guards the map and
// is held only for the arithmetic, never across a call out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <unordered_map>

#include "types/error.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

// The horizon of the network limit.
inline constexpr std::chrono::seconds kNetworkWindow{3600};
// Transfers one agent keeps before the oldest are merged.
inline constexpr std::size_t kMaxTransfersPerRadur = 4096;

class NetworkLedger {
 public:
  using Clock = std::chrono::steady_clock;

  // QuotaExceeded "Network byte limit exceeded: {bytes} / {limit} bytes per
  // hour" when the agent's bytes of the hour before `now` reach
  // `limit_per_hour` (reaching it exactly already fails); a limit of 0 is no
  // limit. Prunes what aged out; changes nothing else.
  std::expected<void, types::CorvexaError> check(const types::RadurId& radur, std::uint64_t limit_per_hour,
                                                 Clock::time_point now = Clock::now());
  // Adds `bytes` read at `now` (0 does nothing).
  void record(const types::RadurId& radur, std::uint64_t bytes, Clock::time_point now = Clock::now());
  // The agent's bytes of the hour before `now` (saturating).
  std::uint64_t bytes_in_last_hour(const types::RadurId& radur, Clock::time_point now = Clock::now());
  // Forgets the agent's transfers, so a spent quota is free again at once.
  void reset(const types::RadurId& radur);

 private:
  struct Transfer {
    Clock::time_point at;
    std::uint64_t bytes = 0;
  };
  using History = std::deque<Transfer>;

  // The sum of `history` after dropping what is older than the window
  // before `now`. Called with mutex_ held.
  static std::uint64_t prune_and_sum(History& history, Clock::time_point now);

  std::mutex mutex_;
  std::unordered_map<types::RadurId, History> history_;  // guarded by mutex_
};

}  // namespace corvexa::kernel
