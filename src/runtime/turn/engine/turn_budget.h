#pragma once

// The per-turn token budget (LoopOptions::per_turn_token_budget): what the
// turn has spent against it, whether it is used up, and whether the next
// call would likely pass it. The spend counts input tokens less cache reads,
// plus output tokens. One turn owns one and uses it from its own thread.

#include <cstdint>
#include <optional>

#include "llm/completion.h"

namespace corvexa::runtime::turn::engine {

// The least a next model call is assumed to cost against the per-turn budget.
inline constexpr std::uint64_t kMinNextCallEstimate = 4'096;

// The tokens a budget counts of `usage` (saturating).
std::uint64_t spent_tokens(const llm::TokenUsage& usage);

// The spend so far and the estimate of the next call.
struct BudgetProjection {
  std::uint64_t spent = 0;
  std::uint64_t next = 0;
  friend bool operator==(const BudgetProjection&, const BudgetProjection&) = default;
};

class TurnBudget {
 public:
  // No limit: never exceeded, never near.
  explicit TurnBudget(std::optional<std::uint64_t> limit) : limit_(limit) {}

  // Whether the turn's `total` spend is above the limit; when it is, that
  // spend is kept for the stop reply.
  bool exceeded_by(const llm::TokenUsage& total);
  // Whether a check found the limit passed, and the spend it found.
  bool exceeded() const { return exceeded_; }
  std::uint64_t spent_at_stop() const { return spent_at_stop_; }
  std::optional<std::uint64_t> limit() const { return limit_; }

  // The projection when a positive limit would be passed by the spend so far
  // plus the next call, estimated as the last call's spend and at least
  // kMinNextCallEstimate; none otherwise.
  std::optional<BudgetProjection> next_call_passes(const llm::TokenUsage& total, const llm::TokenUsage& last) const;

 private:
  std::optional<std::uint64_t> limit_;
  bool exceeded_ = false;
  std::uint64_t spent_at_stop_ = 0;
};

}  // namespace corvexa::runtime::turn::engine
