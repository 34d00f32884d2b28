/*
 * Charges each registered agent's tokens against a fixed hour and a rolling minute. reserve_tokens
 * adds an amount to the hour's total up front; the reservation later comes back through settle_at,
 * which swaps that amount for the real usage, or release_at, which takes it off again. An epoch
 * stamped on the window and copied into the reservation tells whether the amount is still part of
 * the current total. Reservations share ownership of the scheduler, so it must itself be held by a
 * shared_ptr.
 */
#include "kernel/metering/radur_scheduler.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace corvexa::kernel {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t floor_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// ratio * limit in single precision, truncated and saturated.
std::uint64_t burst_limit_of(float ratio, std::uint64_t limit) {
  // A ratio of 0.2 on 100,000 tokens per hour gives 20,000 per minute. A result of 0 switches the
  // burst test off in reserve_tokens.
  const float product = ratio * static_cast<float>(limit);
  // The negated comparison also catches NaN, which must not reach the integer cast.
  if (!(product > 0.0F)) return 0;
  // As a float this constant rounds to 2^64, and converting a value that large to 64 bits would be
  // undefined.
  if (product >= 18446744073709551615.0F) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

}  // namespace

TokenReservation& TokenReservation::operator=(TokenReservation&& other) noexcept {
  if (this != &other) {
    // Whatever this object still holds goes back first; overwriting it would leave that amount
    // charged until the window restarts.
    release();
    owner_ = std::move(other.owner_);
    radur_ = other.radur_;
    amount_ = other.amount_;
    epoch_ = other.epoch_;
    other.owner_.reset();
  }
  return *this;
}

TokenReservation::~TokenReservation() { release(); }

void TokenReservation::settle(const llm::TokenUsage& usage) {
  if (!owner_) return;
  // Emptying owner_ before the call makes a second settle, a release or the destructor return
  // early, so the amount is accounted for once.
  auto owner = std::move(owner_);
  owner->settle_at(radur_, amount_, epoch_, usage, RadurScheduler::Clock::now());
}

void TokenReservation::release() {
  if (!owner_) return;
  auto owner = std::move(owner_);
  owner->release_at(radur_, amount_, epoch_, RadurScheduler::Clock::now());
}

// One counter serves all agents, so an agent that is unregistered and registered again cannot meet
// an old reservation's epoch. Counting starts at 1, which leaves 0 for reservations that charged
// nothing.
std::uint64_t RadurScheduler::next_epoch() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

void RadurScheduler::register_radur(const types::RadurId& radur, const types::ResourceQuota& quota) {
  std::lock_guard lock(mutex_);
  Tracker tracker;
  tracker.quota = quota;
  tracker.window_start = Clock::now();
  tracker.epoch = next_epoch();
  // Registering a known agent again replaces its counters as well as its quota; reservations still
  // open then no longer match the epoch.
  trackers_[radur] = std::move(tracker);
}

void RadurScheduler::unregister(const types::RadurId& radur) {
  std::lock_guard lock(mutex_);
  trackers_.erase(radur);
}

void RadurScheduler::set_default_burst_ratio(float ratio) {
  // std::clamp would let NaN through, so non-finite ratios become 0 first, infinity included.
  default_burst_ratio_.store(std::isfinite(ratio) ? std::clamp(ratio, 0.0F, 1.0F) : 0.0F);
}

void RadurScheduler::restart_if_expired(Tracker& tracker, Clock::time_point now) {
  if (now - tracker.window_start < kTokenWindow) return;
  tracker.usage = {};
  // The new hour starts at this touch, not where the old one ended: a window from 10:00 first
  // touched at 11:20 runs from 11:20.
  tracker.window_start = now;
  tracker.epoch = next_epoch();
  tracker.token_history.clear();
}

std::expected<TokenReservation, types::CorvexaError> RadurScheduler::reserve_tokens(const types::RadurId& radur,
                                                                                    std::uint64_t estimate,
                                                                                    Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto it = trackers_.find(radur);
  if (it == trackers_.end()) return TokenReservation{};
  Tracker& t = it->second;
  restart_if_expired(t, now);
  // A tracked agent's settlement counts even when nothing was reserved.
  TokenReservation reservation;
  reservation.owner_ = shared_from_this();
  reservation.radur_ = radur;
  const std::uint64_t limit = t.quota.max_llm_tokens_per_hour.value_or(0);
  if (limit == 0) return reservation;
  const std::uint64_t burst = burst_limit_of(t.quota.effective_burst_ratio(default_burst_ratio_.load()), limit);
  while (!t.token_history.empty() && now - t.token_history.front().first > kBurstWindow) t.token_history.pop_front();
  std::uint64_t recent = 0;
  for (const auto& [at, tokens] : t.token_history) recent = saturating_add(recent, tokens);
  std::uint64_t amount = estimate;
  if (burst > 0) {
    if (estimate != 0 && recent >= burst) {
      return std::unexpected(types::CorvexaError::quota_exceeded(fmt::format(
          "Token burst limit would be exceeded: {} tokens already in the last minute (max {}/min)", recent, burst)));
    }
    // The estimate is cut to the room left in the minute rather than refused: with a burst limit
    // of 20,000, 15,000 recent tokens and an estimate of 8,000, 5,000 are reserved.
    amount = std::min(estimate, floor_sub(burst, recent));
  }
  // The total already includes other open reservations, so concurrent turns cannot claim the same
  // room. Landing exactly on the limit passes.
  const std::uint64_t total = saturating_add(t.used(), amount);
  if (total > limit) {
    return std::unexpected(types::CorvexaError::quota_exceeded(
        fmt::format("Token limit would be exceeded: {} + {} reserved > {}", t.used(), amount, limit)));
  }
  t.used() = total;
  reservation.amount_ = amount;
  reservation.epoch_ = t.epoch;
  return reservation;
}

void RadurScheduler::settle_at(const types::RadurId& radur, std::uint64_t amount, std::uint64_t epoch,
                               const llm::TokenUsage& usage, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto it = trackers_.find(radur);
  if (it == trackers_.end()) return;
  Tracker& t = it->second;
  restart_if_expired(t, now);
  // With 12,000 used, 5,000 of them reserved here, and 3,200 really spent, the total becomes
  // 10,200. After a restart nothing is subtracted and the real usage is charged to the new window.
  const std::uint64_t total = saturating_add(usage.input_tokens, usage.output_tokens);
  // A reservation from a window since restarted was already forgotten.
  const std::uint64_t base = amount != 0 && epoch == t.epoch ? floor_sub(t.used(), amount) : t.used();
  t.used() = saturating_add(base, total);
  t.usage.input_tokens = saturating_add(t.usage.input_tokens, usage.input_tokens);
  t.usage.output_tokens = saturating_add(t.usage.output_tokens, usage.output_tokens);
  t.usage.llm_calls += 1;
  // Tokens served from the provider's prompt cache do not count against the
  // burst limit, though they do against the hour.
  t.token_history.emplace_back(now, saturating_add(floor_sub(usage.input_tokens, usage.cache_read_input_tokens),
                                                   usage.output_tokens));
}

void RadurScheduler::release_at(const types::RadurId& radur, std::uint64_t amount, std::uint64_t epoch,
                                Clock::time_point now) {
  if (amount == 0) return;
  std::lock_guard lock(mutex_);
  const auto it = trackers_.find(radur);
  if (it == trackers_.end()) return;
  // The restart must come before the epoch comparison: an expired window gets a new epoch here,
  // and the old amount is then not taken from a total that no longer holds it.
  restart_if_expired(it->second, now);
  if (epoch == it->second.epoch) it->second.used() = floor_sub(it->second.used(), amount);
}

void RadurScheduler::record_tool_calls(const types::RadurId& radur, std::uint32_t count) {
  if (count == 0) return;
  std::lock_guard lock(mutex_);
  const auto it = trackers_.find(radur);
  if (it == trackers_.end()) return;
  restart_if_expired(it->second, Clock::now());
  it->second.usage.tool_calls += count;
}

void RadurScheduler::reset_usage(const types::RadurId& radur) {
  std::lock_guard lock(mutex_);
  const auto it = trackers_.find(radur);
  if (it == trackers_.end()) return;
  it->second.usage = {};
  it->second.window_start = Clock::now();
  // The new epoch keeps open reservations from subtracting their amounts from the zeroed total;
  // settling one still charges its real usage. The quota stays.
  it->second.epoch = next_epoch();
  it->second.token_history.clear();
}

std::optional<RadurUsageSnapshot> RadurScheduler::get_usage(const types::RadurId& radur) const {
  std::lock_guard lock(mutex_);
  const auto it = trackers_.find(radur);
  if (it == trackers_.end()) return std::nullopt;
  return it->second.usage;
}

}  // namespace corvexa::kernel
