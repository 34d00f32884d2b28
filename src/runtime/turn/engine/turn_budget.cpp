/*
 * Measures a turn's token spend and compares it with an optional limit, after a call (exceeded_by)
 * and ahead of one (next_call_passes); only the former records anything.
 */
#include "runtime/turn/engine/turn_budget.h"

#include <algorithm>

namespace corvexa::runtime::turn::engine {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

// With 10'000 input tokens, 8'000 of them cache reads, and 500 output tokens, the spend is 2'500.
std::uint64_t spent_tokens(const llm::TokenUsage& usage) {
  const std::uint64_t input =
      usage.input_tokens > usage.cache_read_input_tokens ? usage.input_tokens - usage.cache_read_input_tokens : 0;
  return saturating_add(input, usage.output_tokens);
}

bool TurnBudget::exceeded_by(const llm::TokenUsage& total) {
  if (!limit_) return false;
  const std::uint64_t spent = spent_tokens(total);
  if (spent <= *limit_) return false;
  exceeded_ = true;
  spent_at_stop_ = spent;
  return true;
}

std::optional<BudgetProjection> TurnBudget::next_call_passes(const llm::TokenUsage& total,
                                                             const llm::TokenUsage& last) const {
  if (!limit_ || *limit_ == 0) return std::nullopt;
  // With 90'000 spent, a last call of 2'000 and a limit of 94'000, the estimate rises to 4'096 and
  // 94'096 passes the limit.
  const BudgetProjection projection{spent_tokens(total), std::max(spent_tokens(last), kMinNextCallEstimate)};
  if (saturating_add(projection.spent, projection.next) <= *limit_) return std::nullopt;
  return projection;
}

}  // namespace corvexa::runtime::turn::engine
