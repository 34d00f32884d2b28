#pragma once

// ReasoningEngine answers one question at one level: it gathers facts from
// memory, lists them at Minimal or has the language model answer from them
// at the other levels, estimates the cost, and keeps the month's spend in
// the budget ledger. When the month's spend has reached the limit the
// budget action "block" refuses, and any other action lowers levels above
// Low to Low.
//
// Threading: immutable once built; `reason` blocks for its database and
// model work and may run on several threads at once (the spend check and
// the record are separate statements, so concurrent requests can together
// pass the limit).

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "memory/reasoning/budget_ledger.h"
#include "memory/reasoning/reasoning_llm.h"
#include "memory/reasoning/reasoning_types.h"
#include "types/identity/ids.h"

namespace corvexa::memory {
class MemorySubstrate;
}

namespace corvexa::memory::reasoning {

struct ReasoningRequest {
  std::string question;
  ReasoningLevel level = ReasoningLevel::Medium;
  std::optional<types::RadurId> radur_id;  // scopes every fact source
  std::optional<std::size_t> max_facts;    // overrides the level's default
};

class ReasoningEngine {
 public:
  explicit ReasoningEngine(std::shared_ptr<MemorySubstrate> memory) : memory_(std::move(memory)) {}

  ReasoningEngine with_llm(std::shared_ptr<ReasoningLlm> llm) &&;
  ReasoningEngine with_budget(std::shared_ptr<const BudgetTracker> budget, std::string action) &&;

  // Blocking.
  std::expected<ReasoningResult, ReasoningError> reason(const ReasoningRequest& request) const;

 private:
  std::expected<ReasoningResult, ReasoningError> reason_minimal(const ReasoningRequest& request) const;
  std::expected<ReasoningResult, ReasoningError> reason_with_llm(const ReasoningRequest& request,
                                                                 ReasoningLevel level) const;

  std::shared_ptr<MemorySubstrate> memory_;
  std::shared_ptr<ReasoningLlm> llm_;
  std::shared_ptr<const BudgetTracker> budget_;
  std::string budget_action_ = "warn";
};

}  // namespace corvexa::memory::reasoning
