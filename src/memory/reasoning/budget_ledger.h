#pragma once

// The reasoning budget ledger: one row per answered reasoning request in
// the `reasoning_budget` table (created on demand), from which the month's
// spend is summed before each request.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/time.h"
#include "memory/db/connection_pool.h"
#include "memory/reasoning/reasoning_types.h"

namespace corvexa::core::sqlite {
class Connection;
}

namespace corvexa::memory::reasoning {

// The longest preview of a question kept in a ledger row, in bytes.
inline constexpr std::size_t kBudgetPreviewMaxBytes = 100;

struct BudgetRecord {
  std::string timestamp;  // RFC 3339 UTC
  ReasoningLevel level = ReasoningLevel::Minimal;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  double estimated_cost_usd = 0.0;
  std::string query_preview;

  // Stamped now, token counts 0, the label cut to at most
  // kBudgetPreviewMaxBytes on a character boundary.
  static BudgetRecord new_now(ReasoningLevel level, std::string_view label, double cost);
};

// Creates the table when it is missing.
std::expected<void, ReasoningError> ensure_table(core::sqlite::Connection& connection);

// The first instant of `now`'s UTC month as "YYYY-MM-01T00:00:00+00:00".
std::string month_start_text(core::Timestamp now);

// Threading: shared by the engine; every call borrows its own connection.
class BudgetTracker {
 public:
  // `monthly_limit_usd` of 0 or less means no limit.
  BudgetTracker(std::shared_ptr<ConnectionPool> pool, double monthly_limit_usd)
      : pool_(std::move(pool)), monthly_limit_usd_(monthly_limit_usd) {}

  double monthly_limit_usd() const { return monthly_limit_usd_; }

  // Blocking. Appends one row (the table is made sure of first).
  std::expected<void, ReasoningError> record(BudgetRecord record) const;
  // Blocking. The sum of the costs recorded at or after `month_start`.
  std::expected<double, ReasoningError> spent_since(std::string_view month_start) const;

 private:
  std::shared_ptr<ConnectionPool> pool_;
  double monthly_limit_usd_;
};

}  // namespace corvexa::memory::reasoning
