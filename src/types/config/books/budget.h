#pragma once

// The `[budget]` section: the daemon-wide spending caps in US dollars, the
// per-provider caps, and the token settings around them. Plain values.

#include <cstdint>
#include <map>
#include <string>

#include "core/serde/describe.h"

namespace corvexa::types {

// One provider's caps; 0 means no cap.
struct ProviderBudget {
  double max_cost_per_hour_usd = 0.0;
  double max_cost_per_day_usd = 0.0;
  double max_cost_per_month_usd = 0.0;
  std::uint64_t max_tokens_per_hour = 0;

  friend bool operator==(const ProviderBudget&, const ProviderBudget&) = default;
};

struct BudgetConfig {
  double max_hourly_usd = 0.0;  // caps of all agents together; 0 (or less): none
  double max_daily_usd = 0.0;
  double max_monthly_usd = 0.0;
  double alert_threshold = 0.8;  // fraction of a cap at which warnings start
  std::uint64_t default_max_llm_tokens_per_hour = 0;
  std::map<std::string, ProviderBudget> providers;  // keyed by the exact provider id
  float default_burst_ratio = 0.0F;                 // within 0.0 to 1.0
  std::uint64_t max_tokens_per_turn = 0;

  friend bool operator==(const BudgetConfig&, const BudgetConfig&) = default;
};

// The reader of `default_burst_ratio`: a number that must be finite and
// within 0.0 to 1.0.
bool read_default_burst_ratio(const serde::Value& v, float& out, serde::ReadContext& ctx);

constexpr auto serde_describe(serde::Tag<ProviderBudget>) {
  using serde::field;
  using R = ProviderBudget;
  return serde::record<R>("ProviderBudget", field("max_cost_per_hour_usd", &R::max_cost_per_hour_usd),
                          field("max_cost_per_day_usd", &R::max_cost_per_day_usd),
                          field("max_cost_per_month_usd", &R::max_cost_per_month_usd),
                          field("max_tokens_per_hour", &R::max_tokens_per_hour))
      .defaults_from_record();
}

constexpr auto serde_describe(serde::Tag<BudgetConfig>) {
  using serde::field;
  using R = BudgetConfig;
  return serde::record<R>("BudgetConfig", field("max_hourly_usd", &R::max_hourly_usd),
                          field("max_daily_usd", &R::max_daily_usd), field("max_monthly_usd", &R::max_monthly_usd),
                          field("alert_threshold", &R::alert_threshold),
                          field("default_max_llm_tokens_per_hour", &R::default_max_llm_tokens_per_hour),
                          field("providers", &R::providers),
                          field("default_burst_ratio", &R::default_burst_ratio).read_with(read_default_burst_ratio),
                          field("max_tokens_per_turn", &R::max_tokens_per_turn))
      .defaults_from_record();
}

}  // namespace corvexa::types
