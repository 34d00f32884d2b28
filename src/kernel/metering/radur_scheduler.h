#pragma once

// RadurScheduler: the in-memory ledger of what each agent used in its
// current hour (LLM tokens, LLM calls, tool calls), with the two token
// limits a turn must pass before it runs: the hourly ceiling
// (`max_llm_tokens_per_hour`) and the per-minute burst limit (a ratio of
// that ceiling). A turn reserves its estimate and receives a
// TokenReservation, which it settles with the tokens really used or releases
// when the turn fails; a reservation dropped unsettled releases itself. The
// hour is fixed: it starts at registration and restarts lazily at the first
// touch an hour later. The network half of the ledger is NetworkLedger.
// Nothing is persisted.
//
// Threading: any thread. One mutex guards the quota and tracker maps; it is
// held for one read-modify-write of one agent and never across a call out.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "llm/completion.h"
#include "types/error.h"
#include "types/identity/ids.h"
#include "types/identity/resource_quota.h"

namespace corvexa::kernel {

inline constexpr std::chrono::seconds kTokenWindow{3600};
inline constexpr std::chrono::seconds kBurstWindow{60};

// An agent's counters of its current hour.
struct RadurUsageSnapshot {
  std::uint64_t total_tokens = 0;  // open reservations included
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t tool_calls = 0;
  std::uint64_t llm_calls = 0;
};

class RadurScheduler;

// Tokens held for one turn. Move-only; settle() or release() consumes it,
// and dropping it unsettled gives the amount back exactly once.
class TokenReservation {
 public:
  TokenReservation() = default;
  TokenReservation(TokenReservation&& other) noexcept { *this = std::move(other); }
  TokenReservation& operator=(TokenReservation&& other) noexcept;
  TokenReservation(const TokenReservation&) = delete;
  TokenReservation& operator=(const TokenReservation&) = delete;
  ~TokenReservation();

  // Charges the turn's real usage in place of the reserved amount.
  void settle(const llm::TokenUsage& usage);
  // Gives the amount back, charging nothing.
  void release();
  std::uint64_t amount() const { return amount_; }

 private:
  friend class RadurScheduler;
  std::shared_ptr<RadurScheduler> owner_;  // null: nothing to settle
  types::RadurId radur_;
  std::uint64_t amount_ = 0;
  std::uint64_t epoch_ = 0;
};

class RadurScheduler : public std::enable_shared_from_this<RadurScheduler> {
 public:
  using Clock = std::chrono::steady_clock;

  // Stores the agent's quota and starts it on a fresh window.
  void register_radur(const types::RadurId& radur, const types::ResourceQuota& quota);
  void unregister(const types::RadurId& radur);
  // The global `default_burst_ratio`, clamped into [0.0, 1.0].
  void set_default_burst_ratio(float ratio);

  // QuotaExceeded "Token burst limit would be exceeded: ..." when the last
  // minute already used the burst limit, or "Token limit would be exceeded:
  // ..." when the reservation would pass the hourly ceiling; nothing is
  // charged then. An agent without a quota, or with no ceiling, gets an
  // empty reservation.
  std::expected<TokenReservation, types::CorvexaError> reserve_tokens(const types::RadurId& radur,
                                                                      std::uint64_t estimate, Clock::time_point now = Clock::now());
  void record_tool_calls(const types::RadurId& radur, std::uint32_t count);
  // Zeroes the agent's window.
  void reset_usage(const types::RadurId& radur);
  // None for an agent that is not registered.
  std::optional<RadurUsageSnapshot> get_usage(const types::RadurId& radur) const;

  // For the reservation and for tests that move time: settle and release at
  // `now`.
  void settle_at(const types::RadurId& radur, std::uint64_t amount, std::uint64_t epoch, const llm::TokenUsage& usage,
                 Clock::time_point now);
  void release_at(const types::RadurId& radur, std::uint64_t amount, std::uint64_t epoch, Clock::time_point now);

 private:
  struct Tracker {
    types::ResourceQuota quota;
    Clock::time_point window_start;
    std::uint64_t epoch = 0;
    RadurUsageSnapshot usage;
    std::uint64_t& used() { return usage.total_tokens; }
    std::deque<std::pair<Clock::time_point, std::uint64_t>> token_history;
  };
  void restart_if_expired(Tracker& tracker, Clock::time_point now);
  static std::uint64_t next_epoch();

  mutable std::mutex mutex_;
  std::unordered_map<types::RadurId, Tracker> trackers_;  // guarded by mutex_
  std::atomic<float> default_burst_ratio_{0.0F};
};

}  // namespace corvexa::kernel
