#pragma once

// MeteringEngine: the kernel's budget authority. It sits on the usage store
// and adds what the store does not know: the configured limits (handed in
// per call), the money that calls in flight have claimed but not spent yet
// (the reservation ledger), the estimate of what a call will cost, and the
// exhaustion marks that let fallback drivers skip a provider whose budget is
// used up.
//
// Threading: shared by reference; any thread may call any operation. The
// ledger's lock is held only for a read, a compare or an addition, never
// across a database call.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/serde/describe.h"
#include "llm/exhaustion_store.h"
#include "memory/usage/usage_store.h"
#include "runtime/catalog/model_catalog.h"
#include "types/config/books/budget.h"
#include "types/config/users/users.h"
#include "types/error.h"
#include "types/identity/resource_quota.h"
#include "types/model/currency.h"

namespace corvexa::kernel {

// The US-dollar total reserved by calls in flight; never negative.
class CostReservationLedger {
 public:
  double pending() const;
  // Takes `amount` back (nothing for 0 or less); the total stops at 0.
  void release(double amount);

 private:
  friend class MeteringEngine;
  mutable std::mutex mutex_;
  double reserved_ = 0.0;  // guarded by mutex_
};

// One reservation, owned by the turn that made it. It gives its amount back
// exactly once: when settled, or when dropped unsettled (a failed or
// abandoned turn). Settling records nothing; the call's real cost reaches
// the sums through the usage record.
class MeteringReservation {
 public:
  MeteringReservation() = default;  // reserves nothing
  MeteringReservation(MeteringReservation&& other) noexcept;
  MeteringReservation& operator=(MeteringReservation&& other) noexcept;
  MeteringReservation(const MeteringReservation&) = delete;
  MeteringReservation& operator=(const MeteringReservation&) = delete;
  ~MeteringReservation();

  void settle();
  double amount() const { return amount_; }

 private:
  friend class MeteringEngine;
  MeteringReservation(std::shared_ptr<CostReservationLedger> ledger, double amount)
      : ledger_(std::move(ledger)), amount_(amount) {}

  std::shared_ptr<CostReservationLedger> ledger_;
  double amount_ = 0.0;
};

// An amount in the currency it was estimated in.
struct EstimatedCost {
  double amount = 0.0;
  std::string currency{types::kUsd};

  static EstimatedCost usd(double amount) { return {amount, std::string(types::kUsd)}; }
  // The amount in US dollars through `fx`; without a rate, the amount itself
  // when it is in dollars, else 0.
  double usd_value(const types::FxConfig& fx) const;
};

// The global spend against the global caps; the `_pct` values are fractions.
struct BudgetStatus {
  double hourly_spend = 0.0;
  double hourly_limit = 0.0;
  double hourly_pct = 0.0;
  double daily_spend = 0.0;
  double daily_limit = 0.0;
  double daily_pct = 0.0;
  double monthly_spend = 0.0;
  double monthly_limit = 0.0;
  double monthly_pct = 0.0;
  double alert_threshold = 0.0;
  std::uint64_t default_max_llm_tokens_per_hour = 0;

  friend bool operator==(const BudgetStatus&, const BudgetStatus&) = default;
};

constexpr auto serde_describe(serde::Tag<BudgetStatus>) {
  using serde::field;
  using R = BudgetStatus;
  return serde::record<R>(
      "BudgetStatus", field("hourly_spend", &R::hourly_spend), field("hourly_limit", &R::hourly_limit),
      field("hourly_pct", &R::hourly_pct), field("daily_spend", &R::daily_spend), field("daily_limit", &R::daily_limit),
      field("daily_pct", &R::daily_pct), field("monthly_spend", &R::monthly_spend),
      field("monthly_limit", &R::monthly_limit), field("monthly_pct", &R::monthly_pct),
      field("alert_threshold", &R::alert_threshold),
      field("default_max_llm_tokens_per_hour", &R::default_max_llm_tokens_per_hour));
}

// The worst-case cost of a call of `model`: the catalogue's prices per
// million tokens in the entry's currency (cache reads at a tenth of the input
// price, cache writes at 1.25 times it), or 1.0 / 3.0 US dollars for a model
// the catalogue does not know or does not price.
EstimatedCost estimate_cost(const types::ModelCatalogEntry* entry, std::uint64_t input_tokens,
                            std::uint64_t output_tokens, std::uint64_t cache_read_tokens,
                            std::uint64_t cache_creation_tokens);
EstimatedCost estimate_cost_with_catalog(const runtime::catalog::ModelCatalog& catalog, std::string_view model,
                                         std::uint64_t input_tokens, std::uint64_t output_tokens,
                                         std::uint64_t cache_read_tokens, std::uint64_t cache_creation_tokens);

class MeteringEngine {
 public:
  explicit MeteringEngine(std::shared_ptr<memory::UsageStore> store)
      : store_(std::move(store)), ledger_(std::make_shared<CostReservationLedger>()) {}

  // Attaches the shared exhaustion store (replacing one set before); set
  // before the engine is shared.
  void with_exhaustion_store(std::shared_ptr<llm::ProviderExhaustionStore> store) { exhaustion_ = std::move(store); }
  // The marks active now, ordered by provider; none without a store.
  std::vector<llm::ExhaustionSnapshotRow> exhaustion_snapshot() const {
    return exhaustion_ ? exhaustion_->snapshot() : std::vector<llm::ExhaustionSnapshotRow>{};
  }

  // Stores `record` without any limit test.
  std::expected<void, types::CorvexaError> record(const memory::UsageRecord& record) const;
  // Stores `record` only when the agent's quota, the global caps and the
  // record's provider's caps all hold (one transaction); otherwise
  // QuotaExceeded naming the first limit passed, and nothing is stored.
  std::expected<void, types::CorvexaError> check_all_and_record(const memory::UsageRecord& record,
                                                                const types::ResourceQuota& quota,
                                                                const types::BudgetConfig& budget) const;
  // Fails once spend plus pending reservations reaches a global cap.
  std::expected<void, types::CorvexaError> check_global_budget(const types::BudgetConfig& budget) const;
  // Reserves `estimated_usd` (a negative or NaN estimate counts as 0) unless
  // spend plus pending plus it would pass a global cap.
  std::expected<MeteringReservation, types::CorvexaError> reserve_global_budget(const types::BudgetConfig& budget,
                                                                               double estimated_usd) const;
  // Fails once the user's spend reaches one of their caps.
  std::expected<void, types::CorvexaError> check_user_budget(const types::UserId& user,
                                                             const types::UserBudgetConfig& budget) const;
  // Fails, and flags the provider exhausted, once its spend or hourly tokens
  // reach one of its caps. A store error flags nothing.
  std::expected<void, types::CorvexaError> check_provider_budget(std::string_view provider,
                                                                 const types::ProviderBudget& budget) const;
  // Marks `provider` exhausted for an hour (nothing without an exhaustion
  // store).
  void flag_provider_budget_exhausted(std::string_view provider) const;
  std::expected<BudgetStatus, types::CorvexaError> budget_status(const types::BudgetConfig& budget) const;

  const CostReservationLedger& ledger() const { return *ledger_; }
  const memory::UsageStore& usage_store() const { return *store_; }

 private:
  std::shared_ptr<memory::UsageStore> store_;
  std::shared_ptr<CostReservationLedger> ledger_;
  std::shared_ptr<llm::ProviderExhaustionStore> exhaustion_;
};

}  // namespace corvexa::kernel
