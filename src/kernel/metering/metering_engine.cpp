/*
 * Prices model calls and holds spending to hourly, daily and monthly caps. Recorded spend comes
 * from the usage store, while money promised to calls still running sits in a ledger shared
 * between the engine and its reservations. Reserving adds an estimate to that ledger, and settling
 * or destroying the reservation takes it out again. The global checks count both sums; the user
 * and provider checks look at recorded usage alone.
 */
#include "kernel/metering/metering_engine.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <utility>

#include "core/log.h"

namespace corvexa::kernel {

using memory::UsageWindow;
using types::CorvexaError;

namespace {

using memory::kUsageWindows;
using memory::window_word;

// Prices of a model the catalogue does not price, US dollars per million.
constexpr double kFallbackInputPerM = 1.0;
constexpr double kFallbackOutputPerM = 3.0;
// Both factors multiply the input price: at 1.0 per million, cache reads cost 0.10 and cache
// writes 1.25 per million.
constexpr double kCacheReadFactor = 0.1;
constexpr double kCacheWriteFactor = 1.25;

// The order hour, day, month has to match kUsageWindows, because the loops below index both with
// the same number.
std::array<double, 3> caps_of(const types::BudgetConfig& b) {
  return {b.max_hourly_usd, b.max_daily_usd, b.max_monthly_usd};
}

// Takes `input` as including the cached tokens, so these are subtracted before the full input
// price applies. With the fallback prices, 1,000,000 input of which 600,000 are cache reads and
// 200,000 cache writes, plus 100,000 output, gives 0.20 + 0.06 + 0.25 + 0.30 = 0.81.
double priced(double input_per_m, double output_per_m, std::uint64_t input, std::uint64_t output,
              std::uint64_t cache_read, std::uint64_t cache_write) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The sum stops at the maximum instead of wrapping, since a small wrapped value would bill
  // cached tokens as fresh. Cached counts above `input` likewise leave zero fresh tokens, not a
  // huge unsigned difference.
  const std::uint64_t cached = cache_read > kMax - cache_write ? kMax : cache_read + cache_write;
  const std::uint64_t fresh = input > cached ? input - cached : 0;
  auto millions = [](std::uint64_t n) { return static_cast<double>(n) / 1'000'000.0; };
  return millions(fresh) * input_per_m + millions(cache_read) * input_per_m * kCacheReadFactor +
         millions(cache_write) * input_per_m * kCacheWriteFactor + millions(output) * output_per_m;
}

}  // namespace

double CostReservationLedger::pending() const {
  std::lock_guard lock(mutex_);
  return reserved_;
}

void CostReservationLedger::release(double amount) {
  // Written as a negation so that NaN returns here too; subtracted, it would turn the whole ledger
  // into NaN. The floor at zero below absorbs rounding left over from adding and subtracting
  // doubles.
  if (!(amount > 0.0)) return;
  std::lock_guard lock(mutex_);
  reserved_ = std::max(reserved_ - amount, 0.0);
}

// The source is left with no ledger and a zero amount, so its destructor releases nothing and the
// sum is given back once.
MeteringReservation::MeteringReservation(MeteringReservation&& other) noexcept
    : ledger_(std::move(other.ledger_)), amount_(std::exchange(other.amount_, 0.0)) {}

MeteringReservation& MeteringReservation::operator=(MeteringReservation&& other) noexcept {
  if (this != &other) {
    // Gives back what this object already holds before taking over the other's; otherwise that
    // amount would stay pending in the ledger.
    settle();
    ledger_ = std::move(other.ledger_);
    amount_ = std::exchange(other.amount_, 0.0);
  }
  return *this;
}

MeteringReservation::~MeteringReservation() { settle(); }

// An empty ledger pointer marks a settled reservation, so settling early and then running the
// destructor releases the amount only once.
void MeteringReservation::settle() {
  if (!ledger_) return;
  ledger_->release(amount_);
  ledger_.reset();
}

// An amount in a foreign currency that `fx` cannot convert counts as 0.0 rather than being read as
// dollars.
double EstimatedCost::usd_value(const types::FxConfig& fx) const {
  if (auto converted = fx.convert(amount, currency, types::kUsd)) return *converted;
  return types::is_usd(currency) ? amount : 0.0;
}

// Uses the entry's own prices and currency when it has them. A null entry, or an unpriced one in
// dollars, gets the fallback rates: 1,000,000 uncached input and 100,000 output make 1.00 + 0.30 =
// 1.30 dollars.
EstimatedCost estimate_cost(const types::ModelCatalogEntry* entry, std::uint64_t input, std::uint64_t output,
                            std::uint64_t cache_read, std::uint64_t cache_write) {
  const auto fallback = [&] {
    return EstimatedCost::usd(priced(kFallbackInputPerM, kFallbackOutputPerM, input, output, cache_read, cache_write));
  };
  if (!entry) return fallback();
  std::string currency = types::normalize_currency(entry->currency);
  const bool chatgpt = entry->provider == "chatgpt";
  // Known prices of zero mean a free model, except for the "chatgpt" provider, where two zeros are
  // treated as unpriced and lead to the fallback.
  const bool is_priced =
      entry->pricing_known && !(entry->input_cost_per_m == 0.0 && entry->output_cost_per_m == 0.0 && chatgpt);
  if (is_priced) {
    return {priced(entry->input_cost_per_m, entry->output_cost_per_m, input, output, cache_read, cache_write),
            std::move(currency)};
  }
  // The fallback rates are in dollars, so an unpriced entry in another currency yields zero in
  // that currency instead of a number in the wrong unit.
  if (currency == types::kUsd || chatgpt) return fallback();
  return {0.0, std::move(currency)};
}

EstimatedCost estimate_cost_with_catalog(const runtime::catalog::ModelCatalog& catalog, std::string_view model,
                                         std::uint64_t input, std::uint64_t output, std::uint64_t cache_read,
                                         std::uint64_t cache_write) {
  return estimate_cost(catalog.find_model(model), input, output, cache_read, cache_write);
}

// Stores the usage without weighing it against any limit.
std::expected<void, CorvexaError> MeteringEngine::record(const memory::UsageRecord& record) const {
  return store_->record(record);
}

// Gathers the quota, global and provider limits into one structure and leaves both the check and
// the write to a single store call. A record without a provider name, or whose provider has no
// budget entry, keeps the default provider limits. Pending reservations are not passed along.
std::expected<void, CorvexaError> MeteringEngine::check_all_and_record(const memory::UsageRecord& record,
                                                                      const types::ResourceQuota& quota,
                                                                      const types::BudgetConfig& budget) const {
  memory::UsageLimits limits;
  limits.radur_hourly = quota.max_cost_per_hour_usd;
  limits.radur_daily = quota.max_cost_per_day_usd;
  limits.radur_monthly = quota.max_cost_per_month_usd;
  limits.global_hourly = budget.max_hourly_usd;
  limits.global_daily = budget.max_daily_usd;
  limits.global_monthly = budget.max_monthly_usd;
  if (!record.provider.empty()) {
    if (auto it = budget.providers.find(record.provider); it != budget.providers.end()) {
      limits.provider_hourly = it->second.max_cost_per_hour_usd;
      limits.provider_daily = it->second.max_cost_per_day_usd;
      limits.provider_monthly = it->second.max_cost_per_month_usd;
      limits.provider_tokens_hourly = it->second.max_tokens_per_hour;
    }
  }
  return store_->check_all_with_provider_and_record(record, limits);
}

std::expected<void, CorvexaError> MeteringEngine::check_global_budget(const types::BudgetConfig& budget) const {
  const double pending = ledger_->pending();
  const auto caps = caps_of(budget);
  for (std::size_t w = 0; w < kUsageWindows.size(); ++w) {
    // A cap of zero or less means no limit for that window, which also saves the store query.
    if (!(caps[w] > 0)) continue;
    auto spent = store_->global_spend(kUsageWindows[w]);
    if (!spent) return std::unexpected(std::move(spent.error()));
    const double total = *spent + pending;
    if (total >= caps[w]) {
      return std::unexpected(CorvexaError::quota_exceeded(
          fmt::format("Global {} budget exceeded: ${:.4f} / ${:.4f}", window_word(kUsageWindows[w]), total, caps[w])));
    }
  }
  return {};
}

// Tests the caps and adds the estimate under one hold of the ledger lock, so two callers cannot
// both claim the last of a budget. Landing exactly on the cap is allowed here: with a cap of 10,
// 9.00 spent and 0.50 pending, a call of 0.50 passes and a further 0.01 is refused.
std::expected<MeteringReservation, CorvexaError> MeteringEngine::reserve_global_budget(
    const types::BudgetConfig& budget, double estimated_usd) const {
  const auto caps = caps_of(budget);
  std::array<double, 3> spent{};
  // The spends are read before the ledger is locked: never a database call
  // under the lock.
  for (std::size_t w = 0; w < kUsageWindows.size(); ++w) {
    if (!(caps[w] > 0)) continue;
    auto s = store_->global_spend(kUsageWindows[w]);
    if (!s) return std::unexpected(std::move(s.error()));
    spent[w] = *s;
  }
  // A negative or NaN estimate counts as zero, so it can neither shrink the pending sum nor spoil
  // it.
  const double clamped = estimated_usd > 0.0 ? estimated_usd : 0.0;
  std::lock_guard lock(ledger_->mutex_);
  for (std::size_t w = 0; w < kUsageWindows.size(); ++w) {
    if (!(caps[w] > 0)) continue;
    // Reads reserved_ directly because pending() would lock the same mutex again.
    if (spent[w] + ledger_->reserved_ + clamped > caps[w]) {
      return std::unexpected(CorvexaError::quota_exceeded(fmt::format(
          "Global {} budget would be exceeded: spent ${:.4f} + pending ${:.4f} + this call ${:.4f} > limit ${:.4f}",
          window_word(kUsageWindows[w]), spent[w], ledger_->reserved_, estimated_usd, caps[w])));
    }
  }
  // The amount is added even when no cap is set. The caller has to keep the returned reservation
  // alive, as dropping it gives the amount back at once.
  ledger_->reserved_ += clamped;
  return MeteringReservation(ledger_, clamped);
}

std::expected<void, CorvexaError> MeteringEngine::check_user_budget(const types::UserId& user,
                                                                   const types::UserBudgetConfig& budget) const {
  const std::array<double, 3> caps = {budget.max_hourly_usd, budget.max_daily_usd, budget.max_monthly_usd};
  for (std::size_t w = 0; w < kUsageWindows.size(); ++w) {
    if (!(caps[w] > 0)) continue;
    auto spent = store_->user_spend(user, kUsageWindows[w]);
    if (!spent) return std::unexpected(std::move(spent.error()));
    if (*spent >= caps[w]) {
      return std::unexpected(CorvexaError::quota_exceeded(fmt::format(
          "User {} exceeded {} cost budget: ${:.4f} / ${:.4f}", user.to_string(), window_word(kUsageWindows[w]), *spent, caps[w])));
    }
  }
  return {};
}

// Checks the cost windows first, then the hourly tokens. Either refusal also flags the provider
// before returning, whereas a failed store query returns its error without flagging.
std::expected<void, CorvexaError> MeteringEngine::check_provider_budget(std::string_view provider,
                                                                       const types::ProviderBudget& budget) const {
  const std::array<double, 3> caps = {budget.max_cost_per_hour_usd, budget.max_cost_per_day_usd,
                                      budget.max_cost_per_month_usd};
  for (std::size_t w = 0; w < kUsageWindows.size(); ++w) {
    if (!(caps[w] > 0)) continue;
    auto spent = store_->provider_spend(provider, kUsageWindows[w]);
    if (!spent) return std::unexpected(std::move(spent.error()));
    if (*spent >= caps[w]) {
      flag_provider_budget_exhausted(provider);
      return std::unexpected(CorvexaError::quota_exceeded(fmt::format(
          "Provider '{}' exceeded {} cost budget: ${:.4f} / ${:.4f}", provider, window_word(kUsageWindows[w]), *spent, caps[w])));
    }
  }
  // Zero tokens per hour means no token cap.
  if (budget.max_tokens_per_hour != 0) {
    auto used = store_->query_provider_tokens_hourly(provider);
    if (!used) return std::unexpected(std::move(used.error()));
    if (*used >= budget.max_tokens_per_hour) {
      flag_provider_budget_exhausted(provider);
      return std::unexpected(CorvexaError::quota_exceeded(fmt::format(
          "Provider '{}' exceeded hourly token budget: {} / {}", provider, *used, budget.max_tokens_per_hour)));
    }
  }
  return {};
}

// Does nothing when the engine has no exhaustion store. The end of the mark is taken from the
// steady clock, so changes to the wall clock do not shift it.
void MeteringEngine::flag_provider_budget_exhausted(std::string_view provider) const {
  if (!exhaustion_) return;
  core::log::event(core::log::Level::Info, "operator budget cap reached; flagging provider in exhaustion store",
                   {{"provider", provider}});
  exhaustion_->mark_exhausted(std::string(provider), llm::ExhaustionReason::BudgetExceeded,
                              std::chrono::steady_clock::now() + llm::kLongExhaustion);
}

// Queries every window, capped or not, so spend is reported even where no limit applies. Pending
// reservations are left out, so the totals can be lower than those the global check uses.
std::expected<BudgetStatus, CorvexaError> MeteringEngine::budget_status(const types::BudgetConfig& budget) const {
  std::array<double, 3> spent{};
  for (std::size_t w = 0; w < kUsageWindows.size(); ++w) {
    auto s = store_->global_spend(kUsageWindows[w]);
    if (!s) return std::unexpected(std::move(s.error()));
    spent[w] = *s;
  }
  const auto caps = caps_of(budget);
  // A fraction, not a percentage: 2.50 of 10.00 gives 0.25, and overspending goes above 1. An
  // unset cap gives 0.0 and avoids a division by zero.
  auto pct = [](double s, double cap) { return cap > 0 ? s / cap : 0.0; };
  // Filled by position, so the order here has to follow the field order of BudgetStatus.
  return BudgetStatus{spent[0], caps[0], pct(spent[0], caps[0]), spent[1], caps[1], pct(spent[1], caps[1]),
                      spent[2], caps[2], pct(spent[2], caps[2]), budget.alert_threshold,
                      budget.default_max_llm_tokens_per_hour};
}

}  // namespace corvexa::kernel
